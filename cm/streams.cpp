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

uint64_t bucket5(uint32_t n) { return n < 2 ? n : n < 4 ? 2 : n < 8 ? 3 : n < 16 ? 4 : 5; }
uint64_t bucket6(uint32_t n) { return n < 16 ? bucket5(n) : n < 64 ? 5 : 6; }

using S = Stream;

// Streams listed in hashing order.
constexpr WideContext kText[kWideContexts] = {
    {100, 2, {S::bracket_inner, S::class3_4}, 0xB8EEA42EE97B70A0, 0xFF66E80915213D14},
    {101, 2, {S::last_mark, S::class3_4}, 0x0ADBCB3A113F6477, 0x7A46A7CBBBBDBB21},
    {102, 2, {S::match_byte, S::bracket_top}, 0x5CC8F2453903584E, 0xF526678E625A392E},
    {103, 2, {S::class3_8, S::order2_next}, 0xAEB6195060C74C25, 0x7006275108F6B73B},
    {104, 2, {S::prev_token_shape, S::last_mark}, 0x00A3405B888B3FFC, 0xEAE5E713AF933548},
    {105, 2, {S::byte_above, S::line_first}, 0x52906766B04F33D3, 0x65C5A6D6562FB355},
    {106, 2, {S::match_byte, S::token_shape}, 0xA47D8E71D81327AA, 0xE0A56698FCCC3162},
    {107, 3, {S::last_mark, S::byte1, S::byte2}, 0xF66AB57CFFD71B81, 0x5B85265BA368AF6F},
    {108, 2, {S::token_shape, S::word_hash}, 0x4857DC88279B0F58, 0xD664E61E4A052D7C},
    {109, 2, {S::word_hash, S::line_first}, 0x9A4503934F5F032F, 0x5144A5E0F0A1AB89},
    {110, 2, {S::prev_word_hash, S::class2_4}, 0xEC322A9E7722F706, 0xCC2465A3973E2996},
    {111, 2, {S::space_run, S::word_hash}, 0x3E1F51A99EE6EADD, 0x470425663DDAA7A3},
    {112, 2, {S::byte2, S::word_length}, 0x900C78B4C6AADEB4, 0xC1E3E528E47725B0},
    {113, 2, {S::class3_4, S::order2_next}, 0xE1F99FBFEE6ED28B, 0x3CC3A4EB8B13A3BD},
    {114, 2, {S::class3_4, S::order1_next}, 0x33E6C6CB1632C662, 0xB7A364AE31B021CA},
    {115, 2, {S::byte_above, S::class3_4}, 0x85D3EDD63DF6BA39, 0x32832470D84C9FD7},
};

constexpr WideContext kBinary[kWideContexts] = {
    {100, 1, {S::order1_next}, 0xB8EEA42EE97B70A0, 0xFF66E80915213D14},
    {101, 1, {S::order2_next}, 0x0ADBCB3A113F6477, 0x7A46A7CBBBBDBB21},
    {102, 3, {S::match_byte, S::match_state, S::byte1}, 0x5CC8F2453903584E, 0xF526678E625A392E},
    {103, 1, {S::class2_12}, 0xAEB6195060C74C25, 0x7006275108F6B73B},
    {104, 2, {S::match_state, S::class2_4}, 0x00A3405B888B3FFC, 0xEAE5E713AF933548},
    {105, 2, {S::class3_8, S::order2_next}, 0x52906766B04F33D3, 0x65C5A6D6562FB355},
    {106, 1, {S::last8}, 0xA47D8E71D81327AA, 0xE0A56698FCCC3162},
    {107, 2, {S::byte3, S::class4_6}, 0xF66AB57CFFD71B81, 0x5B85265BA368AF6F},
    {108, 2, {S::class4_8, S::byte1}, 0x4857DC88279B0F58, 0xD664E61E4A052D7C},
    {109, 3, {S::match_byte, S::byte1, S::byte2}, 0x9A4503934F5F032F, 0x5144A5E0F0A1AB89},
    {110, 2, {S::byte1, S::class4_4}, 0xEC322A9E7722F706, 0xCC2465A3973E2996},
    {111, 1, {S::last12_hash}, 0x3E1F51A99EE6EADD, 0x470425663DDAA7A3},
    {112, 4, {S::op_state, S::op_prev1, S::op_prev2, S::op_pending}, 0x900C78B4C6AADEB4, 0xC1E3E528E47725B0},
    {113, 3, {S::pos_mod4, S::byte4, S::byte8}, 0xE1F99FBFEE6ED28B, 0x3CC3A4EB8B13A3BD},
    {114, 3, {S::op_state, S::op_code, S::op_modrm}, 0x33E6C6CB1632C662, 0xB7A364AE31B021CA},
    {115, 3, {S::pos_mod8, S::byte8, S::byte16}, 0x85D3EDD63DF6BA39, 0x32832470D84C9FD7},
};

}  // namespace

template <bool text>
void Streams<text>::Reset() {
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
  after1[p1] = count + 1;
  after2[(p2 << 8) | p1] = count + 1;

  // The byte and, from its previous occurrence on, the two bytes that followed it.
  auto followers = [&](uint64_t record, uint32_t at) {
    if (at == 0) return record;
    if (count >= at - 1 && count - (at - 1) <= kRingMask)
      record |= uint64_t(ring[(at - 1) & kRingMask]) << 32 | uint64_t(1) << 40;
    if (count >= at && count - at <= kRingMask) record |= uint64_t(ring[at & kRingMask]) << 44 | uint64_t(1) << 52;
    return record;
  };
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
    const uint64_t a = prev_line_begin + line_column;
    if (a < line_begin && count >= a && count - a <= kRingMask) above = byte_ring[a & kRingMask];
  }

  if (is_mark(ch)) {
    mark = ch;
    since_mark = 0;
  } else if (since_mark <= 999) {
    since_mark += 1;
  }

  if (bracket_depth > 0) {
    const int d = bracket_depth;
    if (inside_count[d] == 0) first_inside[d] = ch;
    inside_count[d] += 1;
  }

  if (ch == '(' || ch == '[' || ch == '{') {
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

template <bool text>
void Streams<text>::values(uint64_t* v) const {
  const int d = bracket_depth;
  v[int(S::byte1)] = last8 & 0xFF;
  v[int(S::byte2)] = (last8 >> 8) & 0xFF;
  v[int(S::byte3)] = (last8 >> 16) & 0xFF;
  v[int(S::byte4)] = (last8 >> 24) & 0xFF;
  v[int(S::byte8)] = last8 >> 56;
  v[int(S::byte12)] = (older8 >> 24) & 0xFF;
  v[int(S::byte16)] = older8 >> 56;
  v[int(S::pos_mod4)] = count & 3;
  v[int(S::pos_mod8)] = count & 7;
  v[int(S::class2_4)] = class2_hist & 0xFF;
  v[int(S::class2_8)] = class2_hist & 0xFFFF;
  v[int(S::class2_12)] = class2_hist & 0xFFFFFF;
  v[int(S::class3_4)] = class3_hist & 0xFFF;
  v[int(S::class3_8)] = class3_hist & 0xFFFFFF;
  v[int(S::class4_4)] = class4_hist & 0xFFFF;
  v[int(S::class4_6)] = class4_hist & 0xFFFFFF;
  v[int(S::class4_8)] = class4_hist;
  v[int(S::token_shape)] = token_shape;
  v[int(S::prev_token_shape)] = prev_token_shape;
  v[int(S::word_hash)] = word_hash;
  v[int(S::prev_word_hash)] = prev_word_hash;
  v[int(S::word_length)] = std::min<uint32_t>(letter_run, 15);
  v[int(S::space_run)] = space_run;
  v[int(S::bracket_top)] = d == 0 ? 0 : (uint64_t(std::min(d, 3)) << 8) | open[d];
  v[int(S::bracket_inner)] =
      d == 0 ? 0 : (bucket5(inside_count[d]) << 8) | first_inside[d] | (uint64_t(open[d]) << 12);
  v[int(S::last_mark)] = (uint64_t(mark) << 8) | bucket6(since_mark);
  v[int(S::line_first)] = line_first;
  v[int(S::byte_above)] = above;
  v[int(S::match_byte)] = match_byte;
  v[int(S::match_state)] = match_state;
  v[int(S::order1_next)] = order1_next;
  v[int(S::order2_next)] = order2_next;
  v[int(S::last8)] = last8;
  const uint64_t b = older8 & 0xFFFFFFFF;
  uint64_t x = (b ^ (b >> 30)) * 0xBF58476D1CE4E5B9;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
  v[int(S::last12_hash)] = (x >> 31) ^ x ^ last8;
  v[int(S::op_state)] = tracker.state | (uint64_t(tracker.left) << 3);
  v[int(S::op_code)] = (uint64_t((tracker.rex & 8) | tracker.map) << 8) | tracker.opcode;
  v[int(S::op_modrm)] = tracker.state >= 4 ? tracker.modrm : 0;
  v[int(S::op_prev1)] = tracker.last_op;
  v[int(S::op_prev2)] = tracker.prev_op;
  v[int(S::op_pending)] = tracker.state != 0 ? tracker.opcode : 0;
}

template struct Streams<true>;
template struct Streams<false>;

const WideContext* wide_contexts(bool text) { return text ? kText : kBinary; }

}  // namespace qelstreams
