/*
 * Feeds short byte strings into the text and binary flavours of Streams and compares the derived
 * stream values with numbers worked out by hand. A case starts from a freshly reset object, pushes
 * bytes in order through Update, then reads value() or the public fields. The expected numbers
 * depend on the whole input so far, so later checks in a test build on the bytes fed earlier in
 * it. The wide hash tests take a complete array of stream values and check both fixed results and
 * that the four-lane version agrees with the single one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "cm/streams.h"
#include "cm/wide_hashes.h"

namespace {

using qelstreams::Stream;
using qelstreams::Streams;

template <bool text>
std::unique_ptr<Streams<text>> fresh() {
  // Reset is called even on a new object, so tests start from the state Reset defines, whatever
  // the constructor leaves behind.
  auto s = std::make_unique<Streams<text>>();
  s->Reset();
  return s;
}

template <bool text>
void feed(Streams<text>& s, const std::string& bytes) {
  // Going through unsigned char keeps a byte such as 0x80 at 128 on platforms where plain char is
  // signed.
  for (unsigned char c : bytes) s.Update(c);
}

uint64_t v(const Streams<true>& s, Stream x) { return s.value(x); }

TEST(CmStreams, FreshValues) {
  auto t = fresh<true>();
  auto b = fresh<false>();
  for (int i = 0; i < qelstreams::kStreamCount; ++i) {
    // 256 lies just above the byte range, so a fresh match_byte differs from every real byte, 0
    // included.
    const uint64_t expected = Stream(i) == Stream::match_byte ? 256 : 0;
    EXPECT_EQ(t->value(Stream(i)), expected) << i;
    EXPECT_EQ(b->value(Stream(i)), expected) << i;
  }
  // The cast to Stream does not check that an enumerator exists, so value() itself has to answer 0
  // for these numbers.
  EXPECT_EQ(t->value(Stream(40)), 0u);
  EXPECT_EQ(t->value(Stream(255)), 0u);
}

TEST(CmStreams, WideHashesAtBlockStart) {
  auto t = fresh<true>();
  auto b = fresh<false>();
  const auto* tc = qelstreams::kTextWide;
  const auto* bc = qelstreams::kBinaryWide;
  uint64_t tv[qelstreams::kStreamCount], bv[qelstreams::kStreamCount];
  t->values(tv);
  b->values(bv);
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // argument in two.
  EXPECT_EQ((qelstreams::wide_hash_at<true, 0>(tv)), 0x8697AD83u);
  EXPECT_EQ((qelstreams::wide_hash_at<false, 0>(bv)), 0xDDF83724u);
  EXPECT_EQ((qelstreams::wide_hash_at<true, 2>(tv)), 0x366FAE9Eu);
  EXPECT_EQ((qelstreams::wide_hash_at<false, 2>(bv)), 0x0D259526u);
  // Both tables must list the same ids in the same order and agree in entry and spread.
  for (int i = 0; i < qelstreams::kWideContexts; ++i) {
    EXPECT_EQ(tc[i].id, 100 + i);
    EXPECT_EQ(bc[i].id, 100 + i);
    EXPECT_EQ(tc[i].entry, bc[i].entry);
    EXPECT_EQ(tc[i].spread, bc[i].spread);
  }
}

// Four contexts hashed side by side give each one's own hash, whatever the
// mix of stream counts in the group (the binary groups mix one to four).
template <bool text, int... K>
void expect_four_match_one(const uint64_t* values) {
  // _mm256_store_si256 needs a 32-byte aligned target and may fault on any other address.
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), qelstreams::wide_hashes4<text, K...>(values));
  const uint32_t one[4] = {qelstreams::wide_hash_at<text, K>(values)...};
  // Each lane is 64 bits wide and the single hash 32, so equality also requires the upper half of
  // the lane to be zero.
  for (int l = 0; l < 4; ++l) EXPECT_EQ(lanes[l], one[l]) << text << " lane " << l;
}

TEST(CmStreams, FourWideHashesMatchOneAtATime) {
  // The fixed seed gives the same values in every run, so a failing trial can be repeated.
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 50; ++trial) {
    uint64_t values[qelstreams::kStreamCount];
    // Even trials use full 64-bit values and odd trials only the low 16 bits, which covers both
    // large and small stream values.
    for (uint64_t& v : values) v = trial % 2 == 0 ? rng() : rng() & 0xFFFF;
    expect_four_match_one<true, 0, 1, 2, 3>(values);
    expect_four_match_one<true, 4, 5, 6, 7>(values);
    expect_four_match_one<true, 8, 9, 10, 11>(values);
    expect_four_match_one<true, 12, 13, 14, 15>(values);
    expect_four_match_one<false, 0, 1, 2, 3>(values);
    expect_four_match_one<false, 4, 5, 6, 7>(values);
    expect_four_match_one<false, 8, 9, 10, 11>(values);
    expect_four_match_one<false, 12, 13, 14, 15>(values);
    // Context 0 appears twice and the numbers are out of order, so a lane may depend only on its
    // own context number, not on its neighbours or on consecutive numbering.
    expect_four_match_one<false, 15, 0, 12, 0>(values);
  }
}

TEST(CmStreams, ByteHistoryAndClasses) {
  auto s = fresh<true>();
  std::string bytes;
  for (int i = 1; i <= 16; ++i) bytes += char(i);
  feed(*s, bytes);
  // After the bytes 1 to 16, byteN is the Nth most recent one: byte1 is 16 and byte16 is 1. last8
  // packs bytes 9 to 16 with the newest in the lowest eight bits.
  const struct {
    Stream stream;
    uint64_t value;
  } cases[] = {
      {Stream::byte1, 16}, {Stream::byte2, 15},  {Stream::byte3, 14},   {Stream::byte4, 13},
      {Stream::byte8, 9},  {Stream::byte12, 5},  {Stream::byte16, 1},   {Stream::pos_mod4, 0},
      {Stream::pos_mod8, 0}, {Stream::last8, 0x090A0B0C0D0E0F10},
  };
  for (const auto& c : cases) EXPECT_EQ(v(*s, c.stream), c.value) << int(c.stream);

  auto t = fresh<true>();
  feed(*t, "aZ7(,\n\x80<");
  // class2: a 1, Z 1, 7 2, ( 3, , 3, \n 0, 0x80 1, < 3
  EXPECT_EQ(v(*t, Stream::class2_4), 0b11000111u);
  // Two bits per byte with the oldest highest: 01 01 10 11 11 00 01 11. Only eight bytes were fed,
  // so the bits above these stay 0.
  EXPECT_EQ(v(*t, Stream::class2_12), 0b0101101111000111u);
  // class3: ( 4, , 6, \n 0, 0x80 7, < 4
  EXPECT_EQ(v(*t, Stream::class3_4), 0b110000111100u);
  // class4: 7 4, ( 5, , 5, \n 8, 0x80 9, < 6
  EXPECT_EQ(v(*t, Stream::class4_4), 0x5896u);
  // One hex digit per byte. Here 'a' is 2 and 'Z' is 3, while class2 puts both in class 1.
  EXPECT_EQ(v(*t, Stream::class4_8), 0x23455896u);
}

TEST(CmStreams, Followers) {
  auto s = fresh<false>();
  s->Update('a');
  // A fresh history reads as zero bytes, so the first byte is entered under index 0 in both
  // tables.
  EXPECT_EQ(s->after1[0], 1u);
  EXPECT_EQ(s->after2[0], 1u);
  s->Update('a');
  // A byte equal to the byte before it has itself as follower.
  EXPECT_EQ(s->order1_next, uint64_t('a') | uint64_t('a') << 32 | uint64_t(1) << 40);
  // The input is now "aabcab". The last 'b' is at index 5 and the one before it at index 2,
  // followed by 'c' and 'a'. Those two bytes go to bits 32 and 44, and bits 40 and 52 mark them as
  // present. After "aa" only one byte had followed the earlier 'a', so the second place stayed
  // empty.
  feed(*s, "bcab");
  // 'b' followed before by 'c' then 'a'; the pair "ab" by 'c' then 'a'.
  EXPECT_EQ(s->order1_next, uint64_t('b') | uint64_t('c') << 32 | uint64_t(1) << 40 | uint64_t('a') << 44 |
                                uint64_t(1) << 52);
  const uint64_t pair = uint64_t('a') << 8 | 'b';
  // The pair sits in bits 16 to 31 with its older byte on top. Bit 32 is set even without
  // followers, as the 'z' case shows; 'c' is 0x63 and already has its lowest bit set, so here the
  // OR changes nothing.
  EXPECT_EQ(s->order2_next, uint64_t('b') | pair << 16 | uint64_t('c') << 32 | uint64_t(1) << 32 |
                                uint64_t(1) << 40 | uint64_t('a') << 44 | uint64_t(1) << 52);
  // A pair never seen before has only its own bytes.
  s->Update('z');
  EXPECT_EQ(s->order2_next, uint64_t('z') | (uint64_t('b') << 8 | 'z') << 16 | uint64_t(1) << 32);
}

TEST(CmStreams, Lines) {
  auto s = fresh<true>();
  const struct {
    char byte;
    uint64_t line_first, above;
  } steps[] = {
      {'a', 'a', 0}, {'b', 'a', 0}, {'\n', 0, 'a'}, {'c', 'c', 'b'}, {'d', 'c', '\n'}, {'e', 'c', 0},
      {'\n', 0, 'c'}, {'x', 'x', 'd'},
  };
  // byte_above belongs to the column that the next byte will take. After 'd' that is the third
  // column, where the line above holds its '\n'; after 'e' the line above has ended, so the value
  // is 0.
  for (const auto& st : steps) {
    s->Update(uint8_t(st.byte));
    EXPECT_EQ(v(*s, Stream::line_first), st.line_first) << st.byte;
    EXPECT_EQ(v(*s, Stream::byte_above), st.above) << st.byte;
  }
}

TEST(CmStreams, WordsTokensAndRuns) {
  auto s = fresh<true>();
  feed(*s, "Ab1 ");
  EXPECT_EQ(v(*s, Stream::token_shape), 0u);
  // Three bits per character, oldest highest: 2 for 'A', 1 for 'b', 3 for '1'.
  EXPECT_EQ(v(*s, Stream::prev_token_shape), (2u << 6) | (1u << 3) | 3u);
  EXPECT_EQ(v(*s, Stream::space_run), 1u);
  const uint64_t k = 0x2F0F3B6D;
  // 'A' is hashed as 'a' and the digit does not enter the hash. The arithmetic is unsigned 64-bit,
  // so the product simply wraps.
  const uint64_t ab = (('a' * k + k) + 'b') * k + k;
  EXPECT_EQ(v(*s, Stream::word_hash), 0u);
  EXPECT_EQ(v(*s, Stream::prev_word_hash), ab);

  // The run is 21 spaces long by now, but the stream stops at 7.
  feed(*s, std::string(20, ' '));
  EXPECT_EQ(v(*s, Stream::space_run), 7u);
  // Two different caps apply to the same 300 letters: the field stops at 255 and the stream at 15.
  feed(*s, std::string(300, 'q'));
  EXPECT_EQ(s->letter_run, 255u);
  EXPECT_EQ(v(*s, Stream::word_length), 15u);
  s->Update('.');
  EXPECT_EQ(v(*s, Stream::word_length), 0u);

  feed(*s, "x=");
  EXPECT_EQ(v(*s, Stream::last_mark), uint64_t('=') << 8);
  // since_mark stops at 1000, and the low bits of last_mark hold a coarse step of that distance, 0
  // right after the mark and 6 here.
  feed(*s, std::string(1500, 'y'));
  EXPECT_EQ(s->since_mark, 1000u);
  EXPECT_EQ(v(*s, Stream::last_mark), uint64_t('=') << 8 | 6);
}

TEST(CmStreams, Brackets) {
  auto s = fresh<true>();
  feed(*s, "(ab");
  EXPECT_EQ(v(*s, Stream::bracket_top), (1u << 8) | '(');
  // The low byte is the first byte inside the bracket, the 2 stands for the two bytes since it
  // opened, and the bracket itself starts at bit 12.
  EXPECT_EQ(v(*s, Stream::bracket_inner), (2u << 8) | 'a' | (uint64_t('(') << 12));
  feed(*s, "]>");  // neither pops
  EXPECT_EQ(s->bracket_depth, 1);
  s->Update(')');
  EXPECT_EQ(v(*s, Stream::bracket_top), 0u);
  EXPECT_EQ(v(*s, Stream::bracket_inner), 0u);

  feed(*s, "[{");
  for (int i = 0; i < 31; ++i) s->Update('(');
  // 33 opens: the oldest ('[') is gone and '{' is at the bottom.
  EXPECT_EQ(s->bracket_depth, 32);
  EXPECT_EQ(s->open[1], '{');
  // The depth part of the stream stops at 3 although 32 brackets are open.
  EXPECT_EQ(v(*s, Stream::bracket_top), (3u << 8) | '(');
  for (int i = 0; i < 31; ++i) s->Update(')');
  EXPECT_EQ(s->bracket_depth, 1);
  // ']' would close the '[' if that were still stored; the unchanged depth shows that only '{' is
  // left.
  s->Update(']');
  EXPECT_EQ(s->bracket_depth, 1);
  s->Update('}');
  EXPECT_EQ(s->bracket_depth, 0);
}

TEST(CmStreams, TextAndTrackerValuesStayApart) {
  // The explicit length is needed because the text contains zero bytes, at which construction from
  // a plain literal would stop.
  const std::string code("\x48\x8B\x05\x01\x02\x03\x04\x0F\x85\x10\x00\x00\x00(word) \n", 21);
  auto t = fresh<true>();
  auto b = fresh<false>();
  feed(*t, code);
  feed(*b, code);
  // Both loops rely on the enumerators of each group being consecutive in Stream.
  for (int i = int(Stream::op_state); i <= int(Stream::op_pending); ++i) EXPECT_EQ(t->value(Stream(i)), 0u) << i;
  for (int i = int(Stream::token_shape); i <= int(Stream::byte_above); ++i)
    EXPECT_EQ(b->value(Stream(i)), 0u) << i;
  // Without these two checks the test would also pass if neither flavour filled its own streams.
  EXPECT_NE(b->value(Stream::op_prev1) | b->value(Stream::op_prev2), 0u);
  EXPECT_NE(t->value(Stream::prev_word_hash), 0u);
}

TEST(CmStreams, TrackerStreams) {
  auto b = fresh<false>();
  feed(*b, std::string("\x48\x8B\x05\x01\x02", 5));
  // State 5 is a displacement with two of its four bytes still to come, so the value is 5 + 2 * 8
  // = 21.
  EXPECT_EQ(b->value(Stream::op_state), 5u | (2u << 3));
  EXPECT_EQ(b->value(Stream::op_code), (8u << 8) | 0x8B);
  EXPECT_EQ(b->value(Stream::op_modrm), 0x05u);
  EXPECT_EQ(b->value(Stream::op_pending), 0x8Bu);
  feed(*b, std::string("\x03\x04", 2));
  EXPECT_EQ(b->value(Stream::op_state), 0u);
  EXPECT_EQ(b->value(Stream::op_prev1), 0x8Bu);
  // X86Tracker::finish keeps its modrm field, so the stream has to report 0 by itself once no
  // instruction is open.
  EXPECT_EQ(b->value(Stream::op_modrm), 0u);
  EXPECT_EQ(b->value(Stream::op_pending), 0u);
}

TEST(CmStreams, ResetClearsEverything) {
  auto s = fresh<true>();
  feed(*s, "some (text) with \"marks\"\n  and lines");
  // Set by hand so that Reset has a changed value to bring back to 256.
  s->match_byte = 7;
  s->Reset();
  auto t = fresh<true>();
  for (int i = 0; i < qelstreams::kStreamCount; ++i) EXPECT_EQ(s->value(Stream(i)), t->value(Stream(i))) << i;
  // Old contents here need not show up in value() at once, so they are compared directly.
  EXPECT_EQ(s->byte_ring, t->byte_ring);
  EXPECT_EQ(s->after2, t->after2);
}

TEST(CmWideHashes, BracketByteAtBlockStart) {
  QelContexts c;
  // With nothing seen only the constant bit is left, so v is 0x1000000. Times the multiplier
  // modulo 2^64 that is 0xB97F4A7C15000000, and adding the second constant leaves 0x48B9C536 in
  // the upper half.
  EXPECT_EQ(qeldrive::bracket_byte_hash(c), 0x48B9C536u);
}

}  // namespace
