/*
 * Cuts single lines into tokens for template fitting. For plain or delimited text, pick_delim
 * finds a separator and tokens_x splits a line into numbers, words, blanks and single bytes,
 * adding empty tokens for empty fields. For XML and JSON lines, lex_line builds a key in which
 * slot markers replace the variable content, so lines of equal structure get equal keys.
 */
#include "mathcodec/discover/line_tokens.h"

#include <cstring>

namespace m2 {

namespace {

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the `n` bytes at p match the pattern, 'd' standing for any digit.
bool shape(const unsigned char* p, uint64_t avail, const char* pattern) {
  // The length test comes first, so callers may pass whatever is left of the line, even 0 bytes.
  const uint64_t n = std::strlen(pattern);
  if (avail < n) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (pattern[i] == 'd' ? !digit(p[i]) : p[i] != static_cast<unsigned char>(pattern[i])) return false;
  return true;
}

// The date-time token with a space (16 or 19 bytes) at pos, or 0.
uint64_t spaced_date_time(const unsigned char* b, uint64_t pos, uint64_t len) {
  if (!shape(b + pos, len - pos, "dddd-dd-dd dd:dd")) return 0;
  const uint64_t after = pos + 16;
  // The token must not run on into a digit or colon: a time of 12:30:45 gives 19, but 12:30:455
  // gives 0, since the 16-byte form would then be followed by a colon.
  if (shape(b + after, len - after, ":dd") && (after + 3 >= len || (!digit(b[after + 3]) && b[after + 3] != ':')))
    return 19;
  if (after >= len || (!digit(b[after]) && b[after] != ':')) return 16;
  return 0;
}

uint64_t slash_date(const unsigned char* b, uint64_t pos, uint64_t len) {
  if (!shape(b + pos, len - pos, "dd/dd/dddd")) return 0;
  // Looking at both sides keeps a date from being cut out of a longer run of digits and slashes.
  if (pos > 0 && (b[pos - 1] == '/' || digit(b[pos - 1]))) return 0;
  if (pos + 10 < len && (b[pos + 10] == '/' || digit(b[pos + 10]))) return 0;
  return 10;
}

}  // namespace

// Returns the end of the number or dashed date at pos, or pos itself when there is none, as for a
// lone sign.
uint64_t tok_num(const unsigned char* b, uint64_t pos, uint64_t end) {
  if (shape(b + pos, end - pos, "dddd-dd-dd")) return shape(b + pos + 10, end - pos - 10, "Tdd:dd:ddZ") ? pos + 20 : pos + 10;
  uint64_t i = pos;
  if (i < end && (b[i] == '+' || b[i] == '-')) ++i;
  const uint64_t first = i;
  while (i < end && digit(b[i])) ++i;
  // A dot belongs to the number only with a digit behind it: "3." ends before the dot, ".5" is one
  // number, and "1.2.3" splits into "1.2" and ".3".
  if (i + 1 < end && b[i] == '.' && digit(b[i + 1])) {
    i += 1;
    while (i < end && digit(b[i])) ++i;
    return i;
  }
  return i > first ? i : pos;
}

namespace dtx {

int pick_delim(const mcvec<std::string_view>& lines, uint64_t n) {
  if (lines.empty()) return -1;
  const char candidates[] = {',', ';', '\t', '|'};
  int best = -1;
  uint64_t best_count = 0;
  for (char c : candidates) {
    uint64_t count = 0;
    for (std::string_view l : lines) count += l.find(c) != std::string_view::npos;
    // The share is taken of n, so 50 lines need 45 with the character. On equal counts the earlier
    // candidate stays.
    if (static_cast<double>(count) >= 0.9 * static_cast<double>(n) && (best < 0 || count > best_count)) {
      best = static_cast<unsigned char>(c);
      best_count = count;
    }
  }
  return best;
}

void tokens_x(const unsigned char* b, uint64_t len, int delim, mcvec<DTok>& out) {
  out.clear();
  for (uint64_t pos = 0; pos < len;) {
    const unsigned char c = b[pos];
    if (digit(c) || c == '+' || c == '-' || c == '.') {
      uint64_t n = 0;
      // Dates with a space or slashes are joined only in delimited text; elsewhere the space stays
      // a token of its own.
      if (delim >= 0 && digit(c)) {
        n = spaced_date_time(b, pos, len);
        if (n == 0) n = slash_date(b, pos, len);
      }
      if (n == 0) n = tok_num(b, pos, len) - pos;
      if (n > 0) {
        out.push_back({1, static_cast<uint32_t>(pos), static_cast<uint32_t>(pos + n)});
        pos += n;
        continue;
      }
    }
    uint64_t end = pos + 1;
    int kind = 4;
    if (letter(c) || c == '_') {
      kind = 2;
      while (end < len && (letter(b[end]) || digit(b[end]) || b[end] == '_')) ++end;
    } else if (c == ' ') {
      kind = 3;
      while (end < len && b[end] == ' ') ++end;
    }
    out.push_back({kind, static_cast<uint32_t>(pos), static_cast<uint32_t>(end)});
    pos = end;
  }
  // The second pass gives empty fields a zero-length token of kind 1. With a comma delimiter,
  // ",a,," gets them at offsets 0, 3 and 4.
  if (delim < 0 || std::memchr(b, delim, len) == nullptr) return;
  auto is_delim = [&](const DTok& t) { return t.kind == 4 && b[t.start] == static_cast<unsigned char>(delim); };
  mcvec<DTok> rebuilt;
  bool field_start = true;
  for (size_t i = 0; i < out.size(); ++i) {
    const DTok& t = out[i];
    if (is_delim(t) && field_start) rebuilt.push_back({1, t.start, t.start});
    // A carriage return ending the line is not field content, so the empty last field goes in
    // front of it.
    if (t.kind == 4 && b[t.start] == '\r' && t.end == len && i > 0 && is_delim(out[i - 1]))
      rebuilt.push_back({1, t.start, t.start});
    rebuilt.push_back(t);
    if (is_delim(t))
      field_start = true;
    else if (t.kind != 3)
      field_start = false;
  }
  if (!rebuilt.empty() && is_delim(rebuilt.back()))
    rebuilt.push_back({1, static_cast<uint32_t>(len), static_cast<uint32_t>(len)});
  out = std::move(rebuilt);
}

namespace {

void add_slot(std::string& key, mcvec<MSpan>* spans, uint64_t from, uint64_t to) {
  key += kSlotMarker;
  if (spans) spans->push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
}

// The end of the construct at the '<' at pos (just past its '>'), or 0 when it is not closed.
uint64_t construct_end(const unsigned char* b, uint64_t pos, uint64_t len) {
  // min_off is the least offset at which '>' can close, 6 for a comment and 11 for CDATA, so that
  // the closing pair cannot overlap the opening characters.
  auto closed = [&](char twice, uint64_t min_off) -> uint64_t {
    for (uint64_t i = pos + min_off; i < len; ++i)
      if (b[i] == '>' && b[i - 1] == static_cast<unsigned char>(twice) && b[i - 2] == static_cast<unsigned char>(twice))
        return i + 1;
    return 0;
  };
  if (shape(b + pos, len - pos, "<!--")) return closed('-', 6);
  if (shape(b + pos, len - pos, "<![CDATA[")) return closed(']', 11);
  const void* gt = std::memchr(b + pos, '>', len - pos);
  return gt ? static_cast<uint64_t>(static_cast<const unsigned char*>(gt) - b) + 1 : 0;
}

bool lex_xml(const unsigned char* b, uint64_t len, std::string& key, mcvec<MSpan>* spans) {
  for (uint64_t pos = 0; pos < len;) {
    if (b[pos] == '<') {
      const uint64_t end = construct_end(b, pos, len);
      // key and spans may be partly filled here; lex_line resets them when it falls back to plain
      // text.
      if (end == 0) return false;
      key.append(reinterpret_cast<const char*>(b + pos), end - pos);
      pos = end;
      continue;
    }
    uint64_t end = pos;
    // A run with a byte above the space becomes one slot, surrounding blanks included, while a
    // blank run is copied so that indentation stays part of the key.
    bool text = false;
    while (end < len && b[end] != '<') text |= b[end++] > 0x20;
    if (text)
      add_slot(key, spans, pos, end);
    else
      key.append(reinterpret_cast<const char*>(b + pos), end - pos);
    pos = end;
  }
  return true;
}

bool structural(unsigned char c) {
  return c < '!' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Member names stay in the key and values become slots: {"a": "x", "n": 12} gives two slots,
// covering x and 12, with the quotes around x kept in the key.
void lex_json(const unsigned char* b, uint64_t len, std::string& key, mcvec<MSpan>* spans) {
  for (uint64_t pos = 0; pos < len;) {
    const unsigned char c = b[pos];
    if (c == '"') {
      uint64_t i = pos + 1;
      while (i < len && b[i] != '"') i += b[i] == '\\' ? 2 : 1;
      // A backslash skips two bytes, so i can pass len. An unclosed string goes into the key as it
      // stands, without a slot.
      if (i >= len) {
        key.append(reinterpret_cast<const char*>(b + pos), len - pos);
        return;
      }
      uint64_t after = i + 1;
      while (after < len && b[after] == ' ') ++after;
      if (after < len && b[after] == ':') {
        key.append(reinterpret_cast<const char*>(b + pos), i + 1 - pos);
      } else {
        key += '"';
        add_slot(key, spans, pos + 1, i);
        key += '"';
      }
      pos = i + 1;
    } else if (structural(c)) {
      key += static_cast<char>(c);
      ++pos;
    } else {
      uint64_t end = pos;
      while (end < len && !structural(b[end]) && b[end] != '"') ++end;
      add_slot(key, spans, pos, end);
      pos = end;
    }
  }
}

}  // namespace

// Putting the span texts back in place of the markers, in order, restores the line. Callers that
// need just the key may pass null for spans.
bool lex_line(const unsigned char* b, uint64_t len, std::string& key, mcvec<MSpan>* spans) {
  key.clear();
  if (spans) spans->clear();
  // Leading blanks are skipped only to choose the lexer; both lexers read from the line's start
  // and keep them.
  uint64_t first = 0;
  while (first < len && b[first] < '!') ++first;
  bool markup = false;
  if (first < len && b[first] == '<') {
    markup = lex_xml(b, len, key, spans);
  } else if (first < len && (b[first] == '{' || b[first] == '[')) {
    lex_json(b, len, key, spans);
    markup = true;
  }
  if (!markup) {
    key.assign(reinterpret_cast<const char*>(b), len);
    if (spans) spans->clear();
  }
  return markup;
}

}  // namespace dtx
}  // namespace m2
