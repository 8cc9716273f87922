#include "cm/byte_contexts.h"

#include <cstring>

namespace {

constexpr uint64_t kWordMul = 0x2f0f3b6d5a4c3e1b;

constexpr bool is_lower(uint8_t b) { return b >= 'a' && b <= 'z'; }
constexpr bool is_upper(uint8_t b) { return b >= 'A' && b <= 'Z'; }
constexpr bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
constexpr uint8_t upper(uint8_t b) { return is_lower(b) ? uint8_t(b - 32) : b; }

// Character kinds: table A (12-nibble history) and table B (8-nibble history).
struct KindPair {
  uint8_t a, b;
};

constexpr KindPair kind_of(uint8_t c) {
  if (c >= 128) return {15, 0};
  if (is_lower(c)) return {0, 0};
  if (is_upper(c)) return {1, 0};
  if (is_digit(c)) return {2, 0};
  switch (c) {
    case ' ': return {3, 1};
    case '\n': case '\r': return {4, 2};
    case '\t': return {5, 3};
    case '_': return {6, 0};
    case '(': return {7, 4};
    case '[': return {7, 6};
    case '{': return {7, 7};
    case ')': return {8, 5};
    case ']': return {8, 6};
    case '}': return {8, 7};
    case '"': case '\'': case '`': return {9, 8};
    case '=': return {10, 9};
    case '!': case '%': case '&': case '*': case '+': case '-': case '/':
    case '<': case '>': case '^': case '|': case '~':
      return {10, 10};
    case ',': return {11, 11};
    case ';': return {11, 12};
    case ':': return {11, 13};
    case '.': return {12, 14};
    case '#': case '$': case '\\': case '@': return {13, 15};
    default: return {14, 15};
  }
}

constexpr uint8_t byte_kind(uint8_t c) {
  if (c == 0) return 0;
  if (c <= 3) return 1;
  if (c <= 15) return 2;
  if (c <= 31) return 3;
  if (c == ' ') return 4;
  if (is_digit(c)) return 6;
  if (is_upper(c)) return 7;
  if (is_lower(c)) return 8;
  if (c <= 126) return 5;
  if (c <= 143) return 9;
  if (c <= 191) return 10;
  if (c <= 223) return 11;
  if (c <= 239) return 12;
  if (c <= 253) return 13;
  return c == 254 ? 14 : 15;
}

constexpr bool opens(uint8_t c) {
  switch (c) {
    case '\n': case '"': case '$': case '(': case '*': case '<': case '[': case '\\': case '{':
      return true;
    default:
      return false;
  }
}

// The opening partner of a closing byte, 0 for any other byte.
constexpr uint8_t partner(uint8_t c) {
  switch (c) {
    case ')': return '(';
    case '>': return '<';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
  }
}

// The run kind: letters and "_" are "a", digits "0", blanks " ", any other byte itself.
constexpr uint8_t run_kind(uint8_t b) {
  if (b == '_' || is_lower(b) || is_upper(b)) return 'a';
  if (is_digit(b)) return '0';
  if (b == '\t' || b == '\r' || b == ' ') return ' ';
  return b;
}

// Everything Update needs to know about a byte, looked up once instead of
// branching on the byte's value (those branches follow the text and are
// mispredicted at nearly every byte).
struct ByteFacts {
  uint8_t kind_a;
  uint8_t kind_b;
  uint8_t kind_c;
  uint8_t run;       // run kind
  uint8_t merges;    // 1 when a run of this kind stays one entry
  uint8_t bracket;   // 1 opens, 2 closes, 0 neither
  uint8_t partner;   // the opening partner of a closing byte
  uint8_t letter;    // the lower-case letter, 0 for any other byte
};

struct FactTable {
  ByteFacts facts[256];
};

constexpr FactTable make_facts() {
  FactTable t{};
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = uint8_t(i);
    const KindPair k = kind_of(b);
    const uint8_t run = run_kind(b);
    const uint8_t l = is_upper(b) ? uint8_t(b + 32) : b;
    t.facts[i] = ByteFacts{k.a,
                           k.b,
                           byte_kind(b),
                           run,
                           uint8_t(run == ' ' || run == '0' || run == 'a'),
                           uint8_t(opens(b) ? 1 : partner(b) != 0 ? 2 : 0),
                           partner(b),
                           uint8_t(is_lower(l) ? l : 0)};
  }
  return t;
}

constexpr FactTable kFacts = make_facts();

}  // namespace

void QelContexts::Update(uint8_t b) {
  const ByteFacts& f = kFacts.facts[b];
  if (!ring.empty()) ring[count & (kRingBytes - 1)] = b;
  recent = (recent << 8) | b;
  count += 1;

  update_brackets(b);
  if (words_on == 1) update_words(b);

  runs = runs_after(b);

  kinds_a = ((kinds_a << 4) & 0xfffffffffff0) | f.kind_a;
  kinds_b = ((kinds_b << 4) & 0xfffffff0) | f.kind_b;
  byte_kinds = byte_kinds_after(b);

  update_lines(b);
}

uint64_t QelByteState::byte_kinds_after(uint8_t b) const {
  return ((byte_kinds << 4) | kFacts.facts[b].kind_c) & 0xFFFFFFFF;
}

uint64_t QelContexts::word_after(uint8_t b) const {
  const uint8_t l = kFacts.facts[b].letter;
  return ((word + l) * kWordMul + kWordMul) & (0 - uint64_t(l != 0));
}

uint64_t QelContexts::runs_after(uint8_t b) const {
  const ByteFacts& f = kFacts.facts[b];
  const uint64_t merged = 0 - uint64_t((f.run == (runs & 0xFF)) & (f.merges != 0));
  return (runs & merged) | (((runs << 8) | f.run) & ~merged);
}

uint8_t QelContexts::bracket_after(uint8_t b) const {
  const ByteFacts& f = kFacts.facts[b];
  const uint8_t top = depth > 0 ? brackets[depth - 1] : 0;
  if (f.bracket == 0) return top;
  if (f.bracket == 1) return b;
  return depth > 1 && top == f.partner ? brackets[depth - 2] : 0;
}

void QelContexts::update_brackets(uint8_t b) {
  const ByteFacts& f = kFacts.facts[b];
  if (f.bracket == 0) {
    since_bracket = uint8_t(since_bracket + (since_bracket != 255));
    return;
  }
  since_bracket = 0;
  if (f.bracket == 1) {
    if (depth == 16) {
      std::memmove(brackets, brackets + 1, 15);
      depth = 15;
    }
    brackets[depth++] = b;
  } else if (depth > 0 && brackets[depth - 1] == f.partner) {
    --depth;
  } else {
    depth = 0;
  }
}

// Inside a word and at its end the same few stores are made, so the letter
// test selects values instead of branching.
void QelContexts::update_words(uint8_t b) {
  const uint8_t l = kFacts.facts[b].letter;
  const uint64_t in = 0 - uint64_t(l != 0);  // all ones for a letter
  after_word = 0;
  if (stems_on == 1 && ((word != 0) & (l == 0))) {
    word_before = last_word;
    last_word = stem_hash();
    after_word = (b == ' ' || b == '\n') ? 1 : 0;
  }
  uint64_t& prefix = prefixes[letters % 4];
  prefix ^= (prefix ^ word) & in;
  const uint32_t ended = 0u - uint32_t(word != 0);
  letters = ((letters + 1) & uint32_t(in)) | (letters & ~uint32_t(in) & ~ended);
  word = word_after(b);
}

// The word's hash without a common English ending (-ing, -er/-es/-ed, -ly, -s).
uint64_t QelContexts::stem_hash() const {
  const uint32_t n = letters;
  const uint8_t c1 = upper(uint8_t(recent >> 8));
  const uint8_t c2 = upper(uint8_t(recent >> 16));
  const uint8_t c3 = upper(uint8_t(recent >> 24));
  // The ending's length is found with plain logic rather than a chain of
  // branches that each word's letters would steer differently.
  const uint32_t ing = (n >= 6) & (c3 == 'I') & (c2 == 'N') & (c1 == 'G');
  const uint32_t two = (n >= 5) & (((c2 == 'E') & ((c1 == 'R') | (c1 == 'S') | (c1 == 'D'))) | ((c2 == 'L') & (c1 == 'Y')));
  const uint32_t one = (n >= 4) & (c1 == 'S');
  const uint32_t cut = ing ? 3 : two ? 2 : one;
  const uint64_t stem = prefixes[(n - cut) % 4];
  return cut != 0 ? stem : word;
}

void QelContexts::update_lines(uint8_t b) {
  if (b == '\n') {
    indent = 0;
    line_start = 0;
    prev_line_at = line_at;
    line_at = count;
  } else if (line_start == 0) {
    if (b == ' ' || b == '\t') {
      if (indent != 255) indent = uint8_t(indent + (b == ' ' ? 1 : 8));
    } else {
      line_start = b;
    }
  }

  if (ring.empty()) return;
  // The column facts change from byte to byte without a pattern, so they are
  // selected rather than branched on; the ring read is masked into the ring.
  const uint32_t col = count - line_at;
  const uint32_t prev = line_at - prev_line_at;
  const uint64_t up = ring[(prev_line_at + col) & (kRingBytes - 1)];
  const uint64_t above = up & (0 - uint64_t((col < prev) & (prev < 0x400001)));
  const uint64_t c = col;
  const uint64_t from25 = 0 - uint64_t(c >= 25), from40 = 0 - uint64_t(c >= 40);
  uint64_t q = (c & ~from25) | ((24 + ((c - 24) >> 2)) & from25);
  q = (q & ~from40) | (43 & from40);
  column = b | (above << 12) | (((q + 1) << 8) & (0 - uint64_t(c > 0)));
}
