// The streaming filters: every id on real data of its kind and on random bytes, cut into
// random pieces in both directions; liblzma's branch filters as the oracle for arm, armt and
// arm64; worked vectors for the rest.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/filter_table.h"
#include "core/model.h"
#include "tests/support/filter_samples.h"
#include "filters/filter_stream.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs `in` through a fresh filter state in pieces of random sizes, as a caller must: each
// piece begins with the bytes the previous call held back. Checks the piece contract on the way.
Bytes Pieces(uint8_t id, bool forward, const Bytes& in, std::mt19937& rng) {
  FilterStream f;
  f.id = id;
  f.forward = forward;
  Bytes out, pending;
  size_t at = 0;
  for (;;) {
    // About one piece in four has 0 to 16 bytes, so that instructions, pixels and blocks are cut
    // in the middle and calls with nothing new occur. The others may reach 199999 bytes.
    size_t k = rng() % 4 == 0 ? rng() % 17 : rng() % 200000;
    k = std::min(k, in.size() - at);
    pending.insert(pending.end(), in.begin() + at, in.begin() + at + k);
    at += k;
    // Set as soon as the input is used up, so empty input still gets one final call, with no
    // bytes.
    const bool final = at == in.size();
    // Kept to show that the filter left the unfinished tail alone. A changed tail would be
    // filtered a second time when it is offered again.
    const Bytes offered = pending;
    size_t n = f.Process(pending.data(), pending.size(), final);
    EXPECT_LE(n, pending.size());
    if (final) {
      EXPECT_EQ(n, pending.size());
    }
    // A count that is too large has already failed the expectation above; the clamp keeps the
    // iterators below inside the buffer.
    n = std::min(n, pending.size());
    EXPECT_TRUE(std::equal(pending.begin() + n, pending.end(), offered.begin() + n)) << "held-back bytes changed";
    out.insert(out.end(), pending.begin(), pending.begin() + n);
    pending.erase(pending.begin(), pending.begin() + n);
    // The position must equal the bytes given out so far, not those offered, or branch targets in
    // the next piece would be computed from the wrong address.
    EXPECT_EQ(f.position, out.size());
    if (final) return out;
  }
}

// The buffer is taken by value, so the caller's input stays as it was for later comparison.
Bytes Encoded(uint8_t id, Bytes b) {
  EXPECT_EQ(FilterEncode(id, b.data(), b.size()), b.size());
  return b;
}

Bytes Decoded(uint8_t id, Bytes b) {
  EXPECT_EQ(FilterDecode(id, b.data(), b.size()), b.size());
  return b;
}

// Counts positions whose bytes differ. `b` must be at least as long as `a`.
size_t Differing(const Bytes& a, const Bytes& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST(FilterStream, AnyPiecesEqualOnePassAndUndoExactly) {
  // The fixed seed makes a failing sequence of cuts repeatable.
  std::mt19937 rng(14);
  for (uint8_t id : filtersamples::kStreamingIds) {
    const Bytes matching = filtersamples::Matching(id, 600000);
    ASSERT_GE(matching.size(), 100000u) << FilterName(id) << ": missing sample (run tools/setup.sh)";
    for (const Bytes& input : {matching, testdata::Random(300007, id)}) {
      const Bytes encoded = Encoded(id, input);
      if (&input == &matching) {
        EXPECT_GT(Differing(encoded, input), input.size() / 1000) << FilterName(id);
      }
      EXPECT_EQ(Decoded(id, encoded), input) << FilterName(id);
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Pieces(id, true, input, rng), encoded) << FilterName(id) << " round " << round;
        // The generator has moved on since the line above, so the stream is undone with other cuts
        // than it was filtered with. Both directions must therefore be independent of where the
        // pieces end.
        EXPECT_EQ(Pieces(id, false, encoded, rng), input) << FilterName(id) << " round " << round;
      }
    }
  }
}

// liblzma's branch filter `filter` over `in`, in its encoding or decoding direction: LZMA2 with
// the branch filter in front on one side and without it on the other.
Bytes LzmaBranchFilter(lzma_vli filter, bool encode, const Bytes& in) {
  // A raw liblzma chain cannot end in a branch filter, so LZMA2 closes it. LZMA2 is lossless, and
  // with the branch filter on one side alone its effect is what remains in the result.
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 0);
  const lzma_filter with[] = {{filter, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter without[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Room for input that does not compress, such as the random bytes the test below passes in.
  Bytes packed(in.size() + in.size() / 8 + 4096);
  size_t packed_size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(encode ? with : without, nullptr, in.data(), in.size(), packed.data(),
                                   &packed_size, packed.size()),
            LZMA_OK);
  Bytes out(in.size());
  size_t in_pos = 0, out_pos = 0;
  // To show the decoding direction, the data is packed without the branch filter and unpacked with
  // it, which applies the inverse to bytes that were never filtered.
  EXPECT_EQ(lzma_raw_buffer_decode(encode ? without : with, nullptr, packed.data(), &in_pos, packed_size,
                                   out.data(), &out_pos, out.size()),
            LZMA_OK);
  EXPECT_EQ(out_pos, in.size());
  return out;
}

TEST(FilterStream, ArmFiltersEqualLiblzma) {
  const struct {
    uint8_t id;
    lzma_vli lzma;
  } kCases[] = {{kFilterArm64, LZMA_FILTER_ARM64}, {kFilterArmThumb, LZMA_FILTER_ARMTHUMB}, {kFilterArm, LZMA_FILTER_ARM}};
  for (const auto& c : kCases) {
    const Bytes code = testdata::ReadFile(filtersamples::CodePath(c.id));
    ASSERT_GE(code.size(), 500000u) << FilterName(c.id) << ": missing sample (run tools/setup.sh)";
    for (const Bytes& input : {code, testdata::Random(200003, 5)}) {
      EXPECT_EQ(Encoded(c.id, input), LzmaBranchFilter(c.lzma, true, input)) << FilterName(c.id);
      // The inverse is run on the unfiltered input, not on encoded bytes. That compares it with
      // liblzma on its own, so an error shared by both directions of our filter cannot cancel out.
      EXPECT_EQ(Decoded(c.id, input), LzmaBranchFilter(c.lzma, false, input)) << FilterName(c.id);
    }
  }
}

// The x86 and x64 rules byte by byte, and the arm64 rules word by word, as plain loops: the
// filters skip runs without candidates with vector instructions and must agree with these.
void PlainX86(Bytes& d, bool rip) {
  // Opcode bytes accepted in front of a RIP-relative operand; with `rip` false the list has no
  // effect.
  static const std::vector<uint8_t> kRip = {0x01, 0x03, 0x09, 0x0B, 0x13, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                                            0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x80, 0x81, 0x83, 0x84, 0x85,
                                            0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xF7, 0xFF};
  // Adds the shift and keeps 25 bits, sign-extended, so the top byte of the result is again 0 or
  // 0xFF and the inverse recognises the same operand. For example 0x00FFFFFF + 5 = 0x01000004 has
  // bit 24 set and becomes 0xFF000004.
  auto move = [&](size_t at, uint32_t shift) {
    uint32_t v = d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24;
    v = (v + shift) & 0x1FFFFFF;
    if (v & 0x1000000) v |= 0xFE000000;
    for (int k = 0; k < 4; ++k) d[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  size_t e = 0;
  // Six bytes are the longest form: opcode, ModRM and a 4-byte displacement. A 5-byte call that
  // ends the data is left for the check after the loop.
  for (; e + 6 <= d.size();) {
    // Masking with 0xC7 drops the register field and leaves mod 00 with r/m 101, the RIP-relative
    // form. 0x05 passes; 0x45 has mod 01 and does not.
    bool rel = rip && std::count(kRip.begin(), kRip.end(), d[e]) && (d[e + 1] & 0xC7) == 5;
    if (d[e] == 0xE8 || d[e] == 0xE9) {
      // A displacement counts from the end of the instruction, hence e + 5 here and e + 6 below. A
      // top byte other than 0 or 0xFF means a distance too far to convert.
      if (d[e + 4] == 0 || d[e + 4] == 0xFF) move(e + 1, static_cast<uint32_t>(e + 5));
      // The operand is skipped even when it was not converted, so that its bytes are not taken for
      // opcodes. Encoder and decoder thus stay in step.
      e += 5;
    } else if (rel) {
      if (d[e + 5] == 0 || d[e + 5] == 0xFF) move(e + 2, static_cast<uint32_t>(e + 6));
      e += 6;
    } else {
      ++e;
    }
  }
  if (e + 5 <= d.size() && (d[e] == 0xE8 || d[e] == 0xE9) && (d[e + 4] == 0 || d[e + 4] == 0xFF))
    move(e + 1, static_cast<uint32_t>(e + 5));
}

void PlainArm64(Bytes& d) {
  for (size_t i = 0; i + 4 <= d.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, &d[i], 4);
    const uint32_t p = static_cast<uint32_t>(i);
    // BL holds a 26-bit word offset, so the byte position is divided by 4 and the sum wraps within
    // 26 bits. At 0x1000 an offset of 1 becomes 0x401.
    if ((w >> 26) == 0x25) {
      w = 0x94000000 | ((w + (p >> 2)) & 0x03FFFFFF);
    } else if ((w & 0x9F000000) == 0x90000000) {
      // ADRP splits its page count: the low 2 bits sit in bits 29 and 30 of the word, the other 19
      // in bits 5 to 23.
      uint32_t imm = ((w >> 29) & 3) | ((w >> 3) & 0x1FFFFC);  // 21-bit page count
      uint32_t top = imm >> 17;                                 // bits 17 to 20
      // Only counts whose top four bits are equal are moved. The sum below is kept to 18 bits and
      // sign-extended, so the stored count passes this same test when it is undone.
      if (top != 0 && top != 15) continue;
      uint32_t moved = imm + (p >> 12);
      uint32_t stored = (moved & 0x1FFFF) | ((moved & 0x20000) ? 0x1E0000 : 0);
      // Worked case: a count of 0 at position 0x3000 becomes 3, which sets bits 29 and 30 and
      // turns 0x90000000 into 0xF0000000.
      w = (w & 0x9000001F) | ((stored & 3) << 29) | ((stored >> 2) << 5);
    }
    std::memcpy(&d[i], &w, 4);
  }
}

TEST(FilterStream, VectorSkipsAgreeWithPlainLoops) {
  std::mt19937 rng(5);
  // Real code, random bytes, and bytes rich in candidates (E8, E9, 8B 05, BL and ADRP words).
  std::vector<Bytes> inputs = {filtersamples::Matching(kFilterX64, 400000),
                               filtersamples::Matching(kFilterArm64, 400000), testdata::Random(100003, 9)};
  // The odd length leaves a tail that fills neither a 4-byte word nor a vector, so the end of the
  // data is compared as well.
  Bytes dense(100003);
  const uint8_t kBytes[] = {0xE8, 0xE9, 0x8B, 0x05, 0x00, 0xFF, 0x94, 0x90, 0xF0, 0x15};
  for (auto& b : dense) b = kBytes[rng() % std::size(kBytes)];
  inputs.push_back(dense);
  for (const Bytes& in : inputs) {
    for (uint8_t id : {kFilterX86, kFilterX64, kFilterArm64}) {
      // The plain loops cover encoding from position 0; they have no inverse and no notion of
      // pieces.
      Bytes want = in;
      if (id == kFilterArm64)
        PlainArm64(want);
      else
        PlainX86(want, id == kFilterX64);
      EXPECT_EQ(Encoded(id, in), want) << FilterName(id);
    }
  }
}

// One Process call on a fresh state: the settings before it, the bytes in and out, and the count
// it must return. When `done` is less than the length, the rest of `out` repeats the input.
struct Vector {
  const char* name;
  uint8_t id;
  bool forward;
  bool final;
  uint64_t position;
  Bytes in, out;
  size_t done;
};

TEST(FilterStream, WorkedVectors) {
  // Some cases by the numbers. The RIP-relative mov ends at offset 7, so 0x10 becomes 0x17. In the
  // far displacement case the first call is skipped whole, and the second ends at offset 10, which
  // is its new operand. The arm BL counts from 8 bytes ahead in words, giving 2; the armt pair
  // counts from 4 bytes ahead in halfwords, also 2. The short utf16 block puts a and c from even
  // offsets first, then b and d, and leaves the odd last byte in place.
  const Vector kVectors[] = {
      {"x86 final call of 5 bytes", 1, true, true, 0, {0xE8, 0, 0, 0, 0}, {0xE8, 5, 0, 0, 0}, 5},
      {"x86 final backward call", 1, true, true, 0, {0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, {0xE8, 0, 0, 0, 0}, 5},
      {"x86 non-final 5 bytes wait", 1, true, false, 0, {0xE8, 0, 0, 0, 0}, {0xE8, 0, 0, 0, 0}, 0},
      {"x86 far displacement skipped whole",
       1, true, true, 0,
       {0xE8, 0, 0, 0, 0x80, 0xE8, 0, 0, 0, 0},
       {0xE8, 0, 0, 0, 0x80, 0xE8, 10, 0, 0, 0}, 10},
      {"x86 target becomes absolute", 1, true, true, 0x1000, {0xE9, 0x10, 0, 0, 0}, {0xE9, 0x15, 0x10, 0, 0}, 5},
      {"x86 result wraps into 25 bits", 1, true, true, 0, {0xE8, 0xFF, 0xFF, 0xFF, 0}, {0xE8, 4, 0, 0, 0xFF}, 5},
      {"x86 undo", 1, false, true, 0x1000, {0xE9, 0x15, 0x10, 0, 0}, {0xE9, 0x10, 0, 0, 0}, 5},
      {"x86 non-final stops before the last 5 bytes",
       1, true, false, 0,
       {0x90, 0x90, 0xE8, 0, 0, 0, 0},
       {0x90, 0x90, 0xE8, 0, 0, 0, 0}, 2},
      {"x64 RIP-relative mov",
       2, true, true, 0,
       {0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x90},
       {0x48, 0x8B, 0x05, 0x17, 0, 0, 0, 0x90}, 8},
      {"x86 leaves RIP-relative operands",
       1, true, true, 0,
       {0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x90},
       {0x48, 0x8B, 0x05, 0x10, 0, 0, 0, 0x90}, 8},
      {"x64 mod 01 is no RIP operand",
       2, true, true, 0,
       {0x8B, 0x45, 0x10, 0, 0, 0, 0x90},
       {0x8B, 0x45, 0x10, 0, 0, 0, 0x90}, 7},
      {"arm64 BL", 4, true, true, 0x1000, {0x01, 0, 0, 0x94}, {0x01, 0x04, 0, 0x94}, 4},
      {"arm64 ADRP", 4, true, true, 0x3000, {0, 0, 0, 0x90}, {0, 0, 0, 0xF0}, 4},
      {"arm64 ADRP beyond 2^17 pages", 4, true, true, 0x100000, {0, 0, 0x10, 0x90}, {0, 0, 0x10, 0x90}, 4},
      {"arm64 non-final whole words", 4, true, false, 0, {0, 0, 0, 0x94, 0, 0}, {0, 0, 0, 0x94, 0, 0}, 4},
      {"arm BL", 6, true, true, 0, {0, 0, 0, 0xEB, 0, 0, 0, 0xEA}, {2, 0, 0, 0xEB, 0, 0, 0, 0xEA}, 8},
      {"armt BL pair", 5, true, true, 0, {0, 0xF0, 0, 0xF8}, {0, 0xF0, 2, 0xF8}, 4},
      {"riscv 7 bytes non-final", 11, true, false, 0, {0xEF, 0, 0x80, 0, 0x13, 0, 0}, {0xEF, 0, 0x80, 0, 0x13, 0, 0}, 0},
      {"riscv 7 bytes final", 11, true, true, 0, {0xEF, 0, 0x80, 0, 0x13, 0, 0}, {0xEF, 0, 0x80, 0, 0x13, 0, 0}, 7},
      {"riscv JAL ra becomes absolute",
       11, true, true, 0x100,
       {0xEF, 0x00, 0x80, 0x00, 0x13, 0, 0, 0},
       {0xEF, 0x00, 0x00, 0x84, 0x13, 0, 0, 0}, 8},
      {"riscv JAL x0 is no call",
       11, true, true, 0x100,
       {0x6F, 0x00, 0x80, 0x00, 0x13, 0, 0, 0},
       {0x6F, 0x00, 0x80, 0x00, 0x13, 0, 0, 0}, 8},
      {"riscv AUIPC and JALR pair",
       11, true, true, 0x1000,
       {0x97, 0x52, 0x34, 0x12, 0xE7, 0x80, 0x82, 0x67},
       {0x17, 0x71, 0x0E, 0x28, 0x12, 0x34, 0x66, 0x78}, 8},
      {"riscv AUIPC pair, negative offset",
       11, true, true, 0,
       {0x97, 0x52, 0x34, 0x12, 0xE7, 0x80, 0x82, 0xFF},
       {0x17, 0x71, 0x0E, 0x28, 0x12, 0x34, 0x4F, 0xF8}, 8},
      {"riscv AUIPC pair undone",
       11, false, true, 0x1000,
       {0x17, 0x71, 0x0E, 0x28, 0x12, 0x34, 0x66, 0x78},
       {0x97, 0x52, 0x34, 0x12, 0xE7, 0x80, 0x82, 0x67}, 8},
      {"utf16 short final block", 10, true, true, 0, {'a', 'b', 'c', 'd', 'e'}, {'a', 'c', 'b', 'd', 'e'}, 5},
      {"utf16 short final block undone", 10, false, true, 0, {'a', 'c', 'b', 'd', 'e'}, {'a', 'b', 'c', 'd', 'e'}, 5},
      {"utf16 one byte", 10, true, true, 0, {'a'}, {'a'}, 1},
      {"none", 0, true, false, 0, {1, 2, 3}, {1, 2, 3}, 3},
      {".NET passes through", 3, true, false, 0, {1, 2, 3}, {1, 2, 3}, 3},
      {"unknown id passes through", 200, false, false, 0, {1, 2, 3}, {1, 2, 3}, 3},
  };
  for (const Vector& v : kVectors) {
    FilterStream f;
    f.id = v.id;
    f.forward = v.forward;
    f.position = v.position;
    Bytes data = v.in;
    // The return value is checked apart from the bytes, because a filter could leave the data
    // right and still claim or hold back too much.
    EXPECT_EQ(f.Process(data.data(), data.size(), v.final), v.done) << v.name;
    EXPECT_EQ(data, v.out) << v.name;
    EXPECT_EQ(f.position, v.position + v.done) << v.name;
  }
}

TEST(FilterStream, DataFilterBlocks) {
  // wav: only whole 4096-byte blocks change.
  for (size_t n : {4095, 4096, 5000}) {
    // A frame is 4 bytes, and the extra one makes sure that n bytes exist when n is not a multiple
    // of 4.
    const Bytes audio = filtersamples::Audio(n / 4 + 1);
    Bytes in(audio.begin(), audio.begin() + n);
    Bytes out = Encoded(kFilterWav, in);
    // 4095 gives 0, while 4096 and 5000 both give 4096, so the last case has 904 bytes that must
    // stay unchanged.
    const size_t whole = n - n % 4096;
    EXPECT_EQ(Bytes(out.begin() + whole, out.end()), Bytes(in.begin() + whole, in.end())) << n;
    EXPECT_EQ(Differing(out, in) > 0, whole > 0) << n;
  }
  EXPECT_EQ(Encoded(kFilterWav, Bytes(4096, 0)), Bytes(4096, 0));
  // Left a ramp of 3 per frame, right 5 above it: the residuals vanish after two frames.
  Bytes ramp(4096);
  // The samples are 16-bit little-endian, left before right.
  for (size_t k = 0; k < 1024; ++k) {
    uint16_t l = static_cast<uint16_t>(3 * k), r = static_cast<uint16_t>(3 * k + 5);
    ramp[4 * k] = static_cast<uint8_t>(l);
    ramp[4 * k + 1] = static_cast<uint8_t>(l >> 8);
    ramp[4 * k + 2] = static_cast<uint8_t>(r);
    ramp[4 * k + 3] = static_cast<uint8_t>(r >> 8);
  }
  // The expected bytes fit a prediction that continues the line through the two frames before,
  // starting from zeros. Side: 5, then 5 - 10 = -5, then 5 - 10 + 5 = 0. Left: 0, then 3, then 6 -
  // 6 = 0. Zigzag maps 5 to 10, 3 to 6 and -5 to 9. The high bytes are zero.
  Bytes want(4096, 0);
  want[1] = 10;  // side 5, zigzagged
  want[2] = 6;   // left step 3, zigzagged
  want[3] = 9;   // side residual -5, zigzagged
  EXPECT_EQ(Encoded(kFilterWav, ramp), want);
  // Equal channels: zero side residuals at every odd offset.
  Bytes mono = filtersamples::Audio(1024);
  // Copies the left sample over the right one in each frame, so the difference between the
  // channels is zero.
  for (size_t k = 0; k < 1024; ++k) std::copy_n(&mono[4 * k], 2, &mono[4 * k + 2]);
  Bytes coded = Encoded(kFilterWav, mono);
  for (size_t i = 1; i < 4096; i += 2) ASSERT_EQ(coded[i], 0) << i;

  // float: byte planes in the order 0, 2, 1, 3.
  Bytes groups;
  for (int k = 0; k < 1024; ++k) groups.insert(groups.end(), {0, 1, 2, 3});
  Bytes planes;
  for (uint8_t b : {0, 2, 1, 3}) planes.insert(planes.end(), 1024, b);
  EXPECT_EQ(Encoded(kFilterFloat, groups), planes);
  EXPECT_EQ(Decoded(kFilterFloat, planes), groups);

  // utf16: nothing moves until a whole block or the end of the stream is there.
  FilterStream wait;
  wait.id = kFilterUtf16;
  // One byte short of a 65536-byte block.
  Bytes text = filtersamples::Utf16Text(65535);
  EXPECT_EQ(wait.Process(text.data(), text.size(), false), 0u);
  EXPECT_EQ(text, filtersamples::Utf16Text(65535));
  // The call above finished nothing, so the state is still at position 0 and can take a new
  // buffer. Two blocks are finished here and the last 100 bytes are held back.
  Bytes two = filtersamples::Utf16Text(2 * 65536 + 100);
  EXPECT_EQ(wait.Process(two.data(), two.size(), false), 2u * 65536);
  // The second half of a filtered block holds the bytes from odd offsets, which are the zero high
  // bytes of this text.
  EXPECT_EQ(Bytes(two.begin() + 32768, two.begin() + 65536), Bytes(32768, 0));
  EXPECT_EQ(Bytes(two.begin() + 65536 + 32768, two.begin() + 2 * 65536), Bytes(32768, 0));
}

TEST(FilterStream, BitmapPixels) {
  // Below 55 bytes nothing changes; the header is never touched.
  for (size_t n : {0, 1, 53, 54}) {
    Bytes b = filtersamples::Bitmap(1, 1, 24);
    // Cuts the bitmap down to part of its header, or at 54 to the whole header with no pixel byte.
    b.resize(n);
    EXPECT_EQ(Encoded(kFilterBmp, b), b) << n;
  }
  // Green predicts blue and red, and the previous green predicts green.
  Bytes plain(54, 0);
  // Two 3-byte pixels in blue, green, red order and one left-over byte.
  plain.insert(plain.end(), {10, 20, 30, 11, 22, 33, 7});
  Bytes want(54, 0);
  // First pixel: 10 - 20 = -10, stored as 246; green 20 - 0 = 20; 30 - 20 = 10. Second: 11 - 22 =
  // -11, stored as 245; green 22 - 20 = 2; 33 - 22 = 11. The 7 is no whole pixel and stays.
  want.insert(want.end(), {246, 20, 10, 245, 2, 11, 7});
  EXPECT_EQ(Encoded(kFilterBmp, plain), want);
  // A 32-bit bitmap has 4-byte pixels whose fourth byte stays; 24-bit ones 3-byte pixels.
  const Bytes wide = filtersamples::Bitmap(64, 8, 32);
  const Bytes coded = Encoded(kFilterBmp, wide);
  EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 54), Bytes(wide.begin(), wide.begin() + 54));
  for (size_t at = 54 + 3; at < wide.size(); at += 4) ASSERT_EQ(coded[at], wide[at]) << at;
  // Past the header, one 4-byte pixel and the blue byte lies the green of the second pixel. With 3
  // bytes per pixel this offset would be another channel, so the check also shows that the pixel
  // size was read correctly.
  EXPECT_EQ(coded[54 + 4 + 1], 2);  // green rises by 2 per pixel along a row
  const Bytes narrow = filtersamples::Bitmap(64, 8, 24);
  EXPECT_EQ(Encoded(kFilterBmp, narrow)[54 + 3 + 1], 2);
  // Pieces that end inside the header or inside a pixel give the one-pass result.
  std::mt19937 rng(8);
  // Both pixel sizes are cut at random, since the size chosen at the start and the last green must
  // survive from one call to the next.
  for (const Bytes& b : {wide, narrow}) {
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(Pieces(kFilterBmp, true, b, rng), Encoded(kFilterBmp, b));
      EXPECT_EQ(Pieces(kFilterBmp, false, Encoded(kFilterBmp, b), rng), b);
    }
  }
}

TEST(FilterStream, NamesAndWholeBufferForms) {
  // The rows this library and the executables engine register; other ids are another library's.
  const char* const kNames[] = {"none", "x86",   "x64",   ".NET",  "arm64", "armt", "arm",       "wav",
                                "bmp",  "float", "utf16", "riscv", nullptr, nullptr, "x64+unwind"};
  const FilterTable& table = BuiltFilters();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int id = 0; id < 256; ++id) {
    const uint8_t f = static_cast<uint8_t>(id);
    // Ids named in the list must have that name. The others, including the two null entries 12 and
    // 13, take the name of their registered row, or "unknown" when there is none.
    const char* want = id < 15 && kNames[id] ? kNames[id] : table.Find(f) ? table.Find(f)->name : "unknown";
    EXPECT_STREQ(FilterName(f), want) << id;
    if (id >= 1 && id < 15 && kNames[id]) {
      // Of the listed filters, 3 and 14 are not streaming, so they must not be reported as such.
      EXPECT_EQ(table.Streaming(f), id <= 11 && id != 3) << id;
      EXPECT_TRUE(table.Usable(f)) << id;
    }
  }
  const Bytes code = filtersamples::Matching(kFilterX86, 200000);
  Bytes x86 = code;
  X86Encode(x86.data(), x86.size());
  EXPECT_EQ(x86, Encoded(kFilterX86, code));
  X86Decode(x86.data(), x86.size());
  EXPECT_EQ(x86, code);
}

// The classification finds the worksheet and JPEG files by their detectors' names and first
// bytes; the probes ask the unwind filter's detector about the files of an x64 stream.
TEST(FilterTable, DetectorsFindTheFilesOfTheirFilters) {
  const FilterTable& table = BuiltFilters();
  const struct {
    const char* name;
    int id;  // of the row that names it, 0 for none
  } names[] = {{"xl/worksheets/sheet1.xml", kFilterXlsx}, {"Book/XL/Worksheets/Sheet2.XML", kFilterXlsx},
               {"xl/worksheets/sub/sheet1.xml", 0},      {"worksheets.xml", 0},
               {"photo.JPG", kFilterJpeg},               {"a.jfif", kFilterJpeg},
               {"jpg/readme.txt", 0},                    {"program.exe", 0}};
  for (const auto& c : names) {
    // The cases show that letter case and leading folders do not matter, that a worksheet must lie
    // directly in its folder, and that "jpg" counts as an extension but not as a folder name.
    const FilterRow* row = table.Naming(c.name);
    EXPECT_EQ(row ? row->id : 0, c.id) << c.name;
    if (row) {
      EXPECT_EQ(row->detector.file_class, row->id == kFilterXlsx ? kClassText : kClassCompressed) << c.name;
    }
  }
  ASSERT_NE(table.Detecting(kClassText), nullptr);
  ASSERT_NE(table.Detecting(kClassCompressed), nullptr);
  EXPECT_EQ(table.Detecting(kClassText)->id, kFilterXlsx);
  EXPECT_EQ(table.Detecting(kClassCompressed)->id, kFilterJpeg);
  // The unwind filter has a detector but no file class, so looking up executables must not return
  // it.
  EXPECT_EQ(table.Detecting(kClassExecutable), nullptr);

  const std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  const FilterDetector& sheets = table.Detecting(kClassText)->detector;
  const auto* text = reinterpret_cast<const uint8_t*>(sheet.data());
  EXPECT_EQ(sheets.detect("xl/worksheets/sheet1.xml", text, sheet.size()), 1);
  // Right content under a name that does not fit: for worksheets both must agree.
  EXPECT_EQ(sheets.detect("notes.xml", text, sheet.size()), 0);
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0}, png[] = {0x89, 'P', 'N', 'G'};
  const FilterDetector& jpegs = table.Detecting(kClassCompressed)->detector;
  // For JPEG the first bytes decide. The name "x" says nothing and still matches, while a PNG
  // named x.jpg does not, nor do three bytes of a real JPEG.
  EXPECT_EQ(jpegs.detect("x", jpeg, 4), 1);
  EXPECT_EQ(jpegs.detect("x.jpg", png, 4), 0);
  EXPECT_EQ(jpegs.detect("x.jpg", jpeg, 3), 0);

  const FilterRow* unwind = table.Find(kFilterX64Unwind);
  ASSERT_NE(unwind, nullptr);
  EXPECT_EQ(unwind->detector.file_class, FilterDetector::kNoClass);
  EXPECT_EQ(unwind->detector.head, 4096u);
  // Zeros have no MZ signature, which is a definite no.
  Bytes image(256, 0);
  EXPECT_EQ(unwind->detector.detect("a.dll", image.data(), image.size()), 0);
  image[0] = 'M';
  image[1] = 'Z';
  // Offset 60 of an MZ file holds the position of its PE header. The header at 250 starts inside
  // the 256 bytes but runs past them, so the answer must be -1, distinct from the 0 above.
  image[60] = 250;  // a PE header past the bytes given
  EXPECT_EQ(unwind->detector.detect("a.dll", image.data(), image.size()), -1);
}

}  // namespace
}  // namespace vorn
