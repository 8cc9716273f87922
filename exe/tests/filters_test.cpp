// The executables codec's filters: the worked vectors of each transform, round trips at any
// stream position, and liblzma's branch converters as the oracle for ARM, ARM-Thumb and ARM64.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <vector>

#include "exe/exe_filters.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the buffer by value and filters that copy in place, leaving the caller's data intact. The
// position is the stream offset of the first byte, and Dec needs the same type and position to
// undo the change.
Bytes Enc(uint8_t type, Bytes b, uint64_t position = 0) {
  filter_x86_encode_at(type, b.data(), b.size(), position);
  return b;
}
Bytes Dec(uint8_t type, Bytes b, uint64_t position = 0) {
  filter_x86_decode_at(type, b.data(), b.size(), position);
  return b;
}

// Plants bytes in a buffer of 0x90, the x86 NOP, so nothing around them looks like a branch. The
// planted bytes must fit, since the copy does not grow the buffer.
Bytes At(size_t size, size_t offset, Bytes bytes) {
  Bytes b(size, 0x90);
  std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
  return b;
}

TEST(ExeFilters, WorkedVectors) {
  // The x86 and x64 filters add the address of the next instruction to a relative operand. The
  // call at 0 ends at 5, so 0 becomes 5; at 100 it ends at 105, so -1 becomes 104, or 0x68; the
  // RIP operand's instruction starts at 1 and ends at 7. ARM64 counts in words, so a BL at 8 gains
  // 2. The utf16 filter gathers the low bytes before the high ones.
  const struct {
    const char* what;
    uint8_t type;
    Bytes in, out;
  } kCases[] = {
      {"x86 call at 0", 1, At(8, 0, {0xE8, 0, 0, 0, 0}), At(8, 0, {0xE8, 5, 0, 0, 0})},
      {"x86 call back at 100", 1, At(110, 100, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF}), At(110, 100, {0xE8, 0x68, 0, 0, 0})},
      {"x86 far operand skips its bytes", 1, At(10, 0, {0xE8, 0xE8, 0, 0, 0x12}), At(10, 0, {0xE8, 0xE8, 0, 0, 0x12})},
      {"x86 four bytes", 1, {0xE8, 0, 0, 0}, {0xE8, 0, 0, 0}},
      {"x64 RIP operand with six bytes", 2, At(7, 1, {0x8B, 0x05, 0, 0, 0, 0}), At(7, 1, {0x8B, 0x05, 7, 0, 0, 0})},
      {"x64 RIP operand one byte short", 2, {0x8B, 0x05, 0, 0, 0}, {0x8B, 0x05, 0, 0, 0}},
      {"arm64 BL at 8", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x94}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0x94}},
      {"utf16 of four bytes", 10, {1, 2, 3, 4}, {1, 3, 2, 4}},
      {"utf16 of three bytes", 10, {1, 2, 3}, {1, 2, 3}},
      {"riscv below eight bytes", 11, {0xEF, 0, 0, 0, 0x17, 0, 0}, {0xEF, 0, 0, 0, 0x17, 0, 0}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Enc(c.type, c.in), c.out) << c.what;
    // Decodes the listed vector, not what Enc returned, so matching mistakes in both directions
    // cannot cancel out.
    EXPECT_EQ(Dec(c.type, c.out), c.in) << c.what;
  }

  // wav and float touch whole 4096-byte blocks only.
  const Bytes noise = vorn::testdata::Random(8191, 3);
  for (uint8_t type : {7, 9}) {
    const Bytes short_block(noise.begin(), noise.begin() + 4095);
    EXPECT_EQ(Enc(type, short_block), short_block);
    const Bytes out = Enc(type, noise);
    EXPECT_NE(Bytes(out.begin(), out.begin() + 4096), Bytes(noise.begin(), noise.begin() + 4096));
    EXPECT_EQ(Bytes(out.begin() + 4096, out.end()), Bytes(noise.begin() + 4096, noise.end()));
  }

  // bmp: 56 bytes hold no pixel; a 32-bit bitmap steps by 4 and keeps every fourth byte.
  const Bytes small = vorn::testdata::Random(56, 4);
  EXPECT_EQ(Enc(8, small), small);
  Bytes bitmap = vorn::testdata::Random(54 + 400, 5);
  bitmap[0] = 'B';
  bitmap[1] = 'M';
  bitmap[28] = 32;
  // Bytes 28 and 29 are the bitmap header's bits per pixel, little-endian. Both are set because
  // the rest of the header is random.
  bitmap[29] = 0;
  const Bytes out = Enc(8, bitmap);
  for (size_t at = 54; at + 4 <= bitmap.size(); at += 4) {
    EXPECT_EQ(out[at + 3], bitmap[at + 3]);
    // The cast brings the difference back to a byte: 3 - 5 is -2 as an int but 254 in the output.
    EXPECT_EQ(out[at], static_cast<uint8_t>(bitmap[at] - bitmap[at + 1]));
  }
}

TEST(ExeFilters, RoundTripsAtAnyPosition) {
  Bytes code = vorn::testdata::ReadFile("/proc/self/exe", 150000);
  const Bytes arm = vorn::testdata::ReadFile("/usr/arm-linux-gnueabihf/lib/libc.so.6", 150000);
  ASSERT_GE(arm.size(), 150000u) << "missing sample: run tools/setup.sh";
  code.insert(code.end(), arm.begin(), arm.end());
  const Bytes noise = vorn::testdata::Random(70001, 8);
  // Runs past 11, the last filter id the container accepts: types 12 and 13 must give their input
  // back too.
  for (uint8_t type = 0; type < 14; ++type) {
    for (const Bytes* in : {static_cast<const Bytes*>(&code), &noise}) {
      // The last position lies far above 4 GiB, so both directions have to reduce addresses to the
      // operand's width in the same way.
      for (uint64_t position : {0ull, 4096ull, 0x1234568ull, 0xFFFFFFFF00000010ull}) {
        const Bytes enc = Enc(type, *in, position);
        EXPECT_EQ(Dec(type, enc, position), *in) << int(type) << " at " << position;
      }
    }
  }
  // The position changes the result: decoding needs the same one.
  const Bytes x86_at0 = Enc(1, code, 0);
  EXPECT_NE(x86_at0, Enc(1, code, 4096));
  EXPECT_NE(Dec(1, x86_at0, 4096), code);
}

// liblzma's branch converter over `in` at `start`, in its encoding or decoding direction.
Bytes Lzma(lzma_vli filter, bool encode, const Bytes& in, uint32_t start) {
  lzma_options_bcj bcj{start};
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 0);
  // In liblzma a branch converter cannot end a filter chain, so LZMA2 follows it as a lossless
  // carrier. To get the converter's encoding, the data is packed with it and unpacked without it;
  // to get its decoding, it is packed without and unpacked with it.
  const lzma_filter with[] = {{filter, &bcj}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter without[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that LZMA2 cannot shrink, which grows slightly; a full buffer would make
  // the encoder return an error.
  Bytes packed(in.size() + in.size() / 8 + 4096);
  size_t packed_size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(encode ? with : without, nullptr, in.data(), in.size(), packed.data(), &packed_size,
                                   packed.size()),
            LZMA_OK);
  Bytes out(in.size());
  size_t in_pos = 0, out_pos = 0;
  EXPECT_EQ(lzma_raw_buffer_decode(encode ? without : with, nullptr, packed.data(), &in_pos, packed_size, out.data(),
                                   &out_pos, out.size()),
            LZMA_OK);
  return out;
}

TEST(ExeFilters, ArmConvertersEqualLiblzma) {
  const struct {
    uint8_t type;
    lzma_vli lzma;
    const char* sample;
  } kCases[] = {
      {4, LZMA_FILTER_ARM64, "/usr/aarch64-linux-gnu/lib/libc.so.6"},
      {5, LZMA_FILTER_ARMTHUMB, "/usr/arm-linux-gnueabihf/lib/libc.so.6"},
      {6, LZMA_FILTER_ARM, "/usr/arm-linux-gnueabihf/lib/libc.so.6"},
  };
  for (const auto& c : kCases) {
    const Bytes code = vorn::testdata::ReadFile(c.sample, 400000);
    ASSERT_EQ(code.size(), 400000u) << "missing sample " << c.sample << ": run tools/setup.sh";
    // liblzma wants start offsets aligned to the instruction size, at most 4 bytes for these
    // converters, and all three are.
    for (uint32_t start : {0u, 4096u, 0x100000u}) {
      EXPECT_EQ(Enc(c.type, code, start), Lzma(c.lzma, true, code, start)) << int(c.type) << " at " << start;
      // Decodes the unfiltered code, not Enc's output, so the inverse is compared with liblzma on
      // its own.
      EXPECT_EQ(Dec(c.type, code, start), Lzma(c.lzma, false, code, start)) << int(c.type) << " at " << start;
    }
  }
}

}  // namespace
}  // namespace qelbin
