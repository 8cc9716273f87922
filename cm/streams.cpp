/*
 * Keeps the running facts about the coded bytes up to date, one Update per byte, for values() to
 * read. Update shifts the histories, stores the byte in the ring, steps either the text facts or
 * the x86 tracker, and then looks up what followed the last byte and pair before. During the whole
 * step count is still the position of the new byte; it moves on at the very end. Reset must run
 * before the first Update, because it sizes the ring and follower tables and fills the class
 * tables.
 */
#include "cm/streams.h"

#include <algorithm>
#include <cstring>

namespace qelstreams {
namespace {

constexpr uint64_t kWordMul = 0x2F0F3B6D;

bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

uint8_t class2_of(int c) {
  if (is_blank(c)) return 0;
  if (is_lower(c) || is_upper(c) || c >= 0x80) return 1;
  if (is_digit(c)) return 2;
  return 3;
}

uint8_t class3_of(int c) {
  if (is_blank(c)) return 0;
  if (is_lower(c)) return 1;
  if (is_upper(c)) return 2;
  if (is_digit(c)) return 3;
  switch (c) {
    case '(': case '[': case '{': case '<': return 4;
    case ')': case ']': case '}': case '>': return 5;
    case ',': case '.': case ':': case ';': case '-': case '!': case '?': case '"': case '\'': return 6;
    default: return 7;
  }
}

uint8_t class4_of(int c) {
  if (c == '\t' || c == ' ') return 1;
  // Tab, newline and carriage return lie below 0x20, so they have to be picked out before the
  // control test on the next line.
  if (c == '\n' || c == '\r') return 8;
  if (c < 0x20 || c == 0x7F) return 0;
  if (is_lower(c)) return 2;
  if (is_upper(c)) return 3;
  if (is_digit(c)) return 4;
  if (c == '<') return 6;
  if (c == '>') return 7;
  if (c >= 0x80) return 9;
  return 5;
}

bool is_mark(int c) {
  switch (c) {
    case '\n': case '"': case '\'': case '#': case '(': case ')': case '*': case ':':
    case '<': case '=': case '>': case '[': case ']': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

template <bool text>
void Streams<text>::Reset() {
  // The buffers are moved out before the members are overwritten with defaults and put back
  // afterwards, so a repeated Reset clears them without allocating again.
  std::vector<uint8_t> ring = std::move(byte_ring);
  std::vector<uint32_t> a1 = std::move(after1);
  std::vector<uint32_t> a2 = std::move(after2);
  *this = Streams();
  ring.assign(size_t(1) << kRingBits, 0);
  a1.assign(256, 0);
  a2.assign(65536, 0);
  byte_ring = std::move(ring);
  after1 = std::move(a1);
  after2 = std::move(a2);
  for (int c = 0; c < 256; ++c) {
    class2[c] = class2_of(c);
    class3[c] = class3_of(c);
    class4[c] = class4_of(c);
  }
}

template <bool text>
void Streams<text>::Update(uint8_t ch) {
  // Must precede the shift of last8, whose top byte is about to drop out.
  older8 = (older8 << 8) | (last8 >> 56);
  last8 = (last8 << 8) | ch;
  const uint32_t p1 = uint32_t(last8 >> 8) & 0xFF;
  const uint32_t p2 = uint32_t(last8 >> 16) & 0xFF;
  uint8_t* ring = byte_ring.data();
  ring[count & kRingMask] = ch;
  if constexpr (text) {
    text_step(ch);
  } else {
    tracker.update(ch);
  }
  class2_hist = (class2_hist << 2) | class2[ch];
  class3_hist = (class3_hist << 3) | class3[ch];
  class4_hist = (class4_hist << 4) | class4[ch];
  // The tables hold the follower's position plus one, so 0 means the context has not occurred.
  // Storing before the lookup below matters in runs: after "aa" the follower found for 'a' is the
  // second 'a' itself.
  after1[p1] = count + 1;
  after2[(p2 << 8) | p1] = count + 1;

  // The byte and, from its previous occurrence on, the two bytes that followed it.
  auto followers = [&](uint64_t record, uint32_t at) {
    if (at == 0) return record;
    // A position more than kRingMask bytes back has been overwritten in the ring, so its byte is
    // left out and its flag bit stays 0.
    if (count >= at - 1 && count - (at - 1) <= kRingMask)
      record |= uint64_t(ring[(at - 1) & kRingMask]) << 32 | uint64_t(1) << 40;
    if (count >= at && count - at <= kRingMask) record |= uint64_t(ring[at & kRingMask]) << 44 | uint64_t(1) << 52;
    return record;
  };
  // In "aba", after the last 'a' at position 2, after1['a'] is 2: the followers are 'b' from
  // position 1 and the 'a' just stored at position 2.
  order1_next = followers(ch, after1[ch]);
  const uint32_t pair = (p1 << 8) | ch;
  order2_next = followers(uint64_t(ch) | uint64_t(pair) << 16 | uint64_t(1) << 32, after2[pair]);
  count += 1;
}

template <bool text>
void Streams<text>::text_step(uint8_t ch) {
  const int lc = is_upper(ch) ? ch + 32 : ch;
  if (is_lower(lc)) {
    word_hash = (word_hash + uint64_t(lc)) * kWordMul + kWordMul;
  } else if (word_hash != 0) {
    // A zero hash means no open word, so further non-letters leave the previous word in place.
    prev_word_hash = word_hash;
    word_hash = 0;
  }

  if (ch == '\n') {
    line_first = 0;
    line_column = 0;
  } else {
    if (line_column == 0) line_first = ch;
    line_column += 1;
  }

  if (is_blank(ch)) {
    if (token_shape != 0) prev_token_shape = token_shape;
    token_shape = 0;
    space_run = std::min<uint32_t>(space_run + 1, 7);
    letter_run = 0;
  } else {
    // Three bits per byte, the latest 21 bytes kept: "Ab1" has classes 2, 1, 3 and gives octal
    // 213. Non-blank classes are never 0, so an open token's shape is not 0 either.
    token_shape = ((token_shape << 3) | class3[ch]) & 0x7FFFFFFFFFFFFFFF;
    space_run = 0;
    letter_run = is_lower(lc) ? std::min<uint32_t>(letter_run + 1, 255) : 0;
  }

  if (ch == '\n') {
    prev_line_begin = line_begin;
    line_begin = uint64_t(count) + 1;
  }
  above = 0;
  if (line_begin != 0) {
    // line_column already counts the new byte, so this is the position above the next byte. After
    // "abc\nx" the line begins are 0 and 4 and the column is 1, which gives 'b'. A shorter
    // previous line gives 0.
    const uint64_t a = prev_line_begin + line_column;
    if (a < line_begin && count >= a && count - a <= kRingMask) above = byte_ring[a & kRingMask];
  }

  if (is_mark(ch)) {
    mark = ch;
    since_mark = 0;
  } else if (since_mark <= 999) {
    since_mark += 1;
  }

  // Runs before the push and pop below, so an opening bracket counts as content of the level
  // around it and a closing one as content of the level it closes.
  if (bracket_depth > 0) {
    const int d = bracket_depth;
    if (inside_count[d] == 0) first_inside[d] = ch;
    inside_count[d] += 1;
  }

  if (ch == '(' || ch == '[' || ch == '{') {
    // A full stack drops its outermost entry and shifts the others down, so the innermost 32
    // brackets stay known.
    if (bracket_depth == kStackDepth) {
      std::memmove(&open[1], &open[2], kStackDepth - 1);
      std::memmove(&first_inside[1], &first_inside[2], kStackDepth - 1);
      std::memmove(&inside_count[1], &inside_count[2], (kStackDepth - 1) * sizeof(uint32_t));
      bracket_depth = kStackDepth - 1;
    }
    bracket_depth += 1;
    open[bracket_depth] = ch;
    first_inside[bracket_depth] = 0;
    inside_count[bracket_depth] = 0;
  } else if (ch == ')' || ch == ']' || ch == '}') {
    const uint8_t partner = ch == ')' ? '(' : ch == ']' ? '[' : '{';
    // A closing bracket that does not match the top is ignored, so "(]" leaves '(' open.
    if (bracket_depth > 0 && open[bracket_depth] == partner) bracket_depth -= 1;
  }
}

template <bool text>
uint64_t Streams<text>::value(Stream s) const {
  if (int(s) >= kStreamCount) return 0;
  uint64_t v[kStreamCount];
  values(v);
  return v[int(s)];
}

// The header declares both instantiations extern, so users of Reset, Update and value link against
// these.
template struct Streams<true>;
template struct Streams<false>;

}  // namespace qelstreams
