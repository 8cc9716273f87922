// The .NET filter on synthetic PE/CLI images and on a real assembly: what it rewrites, what it
// leaves alone, its mark, and bit-exact restoration, alone and through the block driver.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "exe/dotnet_filter.h"
#include "exe/qbin.h"
#include "tests/support/pe_builder.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;
using testpe::ImageSpec;
using testpe::Method;

uint32_t U32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

Bytes Encoded(Bytes b) {
  filter_dotnet_encode(b.data(), b.size());
  return b;
}
Bytes Decoded(Bytes b) {
  filter_dotnet_decode(b.data(), b.size());
  return b;
}

// Methods with contiguous 4-byte aligned bodies, and abstract, P/Invoke and runtime methods
// (RVA 0) between them.
ImageSpec Assembly() {
  ImageSpec spec;
  spec.methods = {
      {0, 0, testpe::TinyBody(3)},
      {0, 0x0400, {}},  // abstract
      {0, 0, testpe::TinyBody(7)},
      {0, 0x2000, {}},  // P/Invoke
      {0, 0, testpe::FatBodyWithSection(9)},
      {3, 0, {}},       // runtime
      {0, 0, testpe::TinyBody(11)},
  };
  spec.method_lists = {1, 1, 3, 7};
  return spec;
}

TEST(DotnetFilter, RewritesMethodAddressesAndIndexColumns) {
  const testpe::Image image = testpe::Build(Assembly());
  const Bytes enc = Encoded(image.bytes);
  ASSERT_NE(enc, image.bytes);
  // TypeDef.MethodList 1, 1, 3, 7 as differences.
  std::vector<uint16_t> lists;
  for (size_t r = 0; r < 4; ++r) lists.push_back(U16(enc, image.typedef_rows + 14 * r + 12));
  EXPECT_EQ(lists, (std::vector<uint16_t>{1, 0, 2, 4}));
  // The first body keeps its RVA; every later body follows its predecessor, so stores 0.
  std::vector<uint32_t> rvas;
  for (size_t r = 0; r < 7; ++r) rvas.push_back(U32(enc, image.methoddef_rows + image.methoddef_row_size * r));
  EXPECT_EQ(rvas, (std::vector<uint32_t>{U32(image.bytes, image.methoddef_rows), 0, 0, 0, 0, 0, 0}));
  // MethodDef.ParamList 1..7 as differences of 1.
  for (size_t r = 1; r < 7; ++r) EXPECT_EQ(U16(enc, image.methoddef_rows + 14 * r + 12), 1);
  // The mark, and nothing else changed in the CLI header.
  EXPECT_EQ(U32(enc, image.cli + 16), 0x80000001u);
  EXPECT_EQ(Decoded(enc), image.bytes);
  // A second pass changes nothing: the image carries the mark.
  EXPECT_EQ(Encoded(enc), enc);
}

TEST(DotnetFilter, LeavesAloneWhatItCannotTake) {
  ImageSpec uncompressed = Assembly();
  uncompressed.tables_stream_uncompressed = true;
  ImageSpec beyond = Assembly();
  beyond.table_above_2c = true;
  ImageSpec native = Assembly();
  native.cli_directory = false;
  const Bytes whole = testpe::Build(Assembly()).bytes;
  const struct {
    const char* what;
    Bytes bytes;
  } kCases[] = {
      {"a \"#-\" tables stream", testpe::Build(uncompressed).bytes},
      {"a table above 0x2C", testpe::Build(beyond).bytes},
      {"no CLI header directory", testpe::Build(native).bytes},
      {"below 512 bytes", Bytes(whole.begin(), whole.begin() + 511)},
  };
  for (const auto& c : kCases) EXPECT_EQ(Encoded(c.bytes), c.bytes) << c.what;

  // An image whose "MZ" lies in the last 512 bytes of the buffer is not looked at.
  Bytes tail = vorn::testdata::Words(4000, 2);
  const Bytes image = testpe::Build(Assembly()).bytes;
  tail.insert(tail.end() - 300, image.begin(), image.begin() + 200);
  EXPECT_EQ(Encoded(tail), tail);
}

TEST(DotnetFilter, ImagesBackToBackAndAfterANativeImage) {
  ImageSpec native = Assembly();
  native.cli_directory = false;
  const Bytes first = testpe::Build(native).bytes;
  const testpe::Image second = testpe::Build(Assembly());
  const Bytes gap = vorn::testdata::Words(777, 5);
  Bytes buffer = first;
  buffer.insert(buffer.end(), second.bytes.begin(), second.bytes.end());
  buffer.insert(buffer.end(), gap.begin(), gap.end());
  buffer.insert(buffer.end(), second.bytes.begin(), second.bytes.end());
  const Bytes enc = Encoded(buffer);
  // The native image and the bytes between the images are untouched; both .NET images change.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), enc.begin()));
  const size_t gap_at = first.size() + second.bytes.size();
  EXPECT_TRUE(std::equal(gap.begin(), gap.end(), enc.begin() + gap_at));
  EXPECT_EQ(U32(enc, first.size() + second.cli + 16), 0x80000001u);
  EXPECT_EQ(U32(enc, gap_at + gap.size() + second.cli + 16), 0x80000001u);
  EXPECT_EQ(Decoded(enc), buffer);
}

TEST(DotnetFilter, Amd64ImagesFilterTheirNativeCode) {
  for (bool plus : {false, true}) {
    ImageSpec spec = Assembly();
    spec.machine = 0x8664;
    spec.pe32_plus = plus;
    spec.native = testpe::NativeCode(6000);
    const testpe::Image image = testpe::Build(spec);
    const Bytes enc = Encoded(image.bytes);
    const Bytes native_before(image.bytes.begin() + image.native, image.bytes.begin() + image.native + 6000);
    const Bytes native_after(enc.begin() + image.native, enc.begin() + image.native + 6000);
    EXPECT_NE(native_before, native_after) << plus;
    EXPECT_EQ(Decoded(enc), image.bytes) << plus;
  }
  // A 32-bit image's native bytes stay as they are.
  ImageSpec spec = Assembly();
  spec.native = testpe::NativeCode(6000);
  const testpe::Image image = testpe::Build(spec);
  const Bytes enc = Encoded(image.bytes);
  EXPECT_TRUE(std::equal(enc.begin() + image.native, enc.end(), image.bytes.begin() + image.native));
}

TEST(DotnetFilter, AMarkedImageFailsTheDriversCheck) {
  ImageSpec spec = Assembly();
  spec.marked = true;
  const Bytes marked = testpe::Build(spec).bytes;
  EXPECT_EQ(Encoded(marked), marked);
  EXPECT_NE(Decoded(marked), marked);  // the inverse would change it: callers check round trips

  QelBinConfig config;
  config.filter = 3;
  config.codec = 1;
  QelBinMetrics metrics;
  const Bytes packed = qelbin_compress(marked, metrics, config);
  EXPECT_EQ(packed[5], 0);
  ASSERT_FALSE(metrics.stages.empty());
  EXPECT_EQ(metrics.stages[0].name, "filter:none");
  EXPECT_EQ(qelbin_decompress(packed, nullptr, nullptr, 2, marked.size()), marked);
}

// A real assembly that the setup script installs.
Bytes Mscorlib() {
  const Bytes b = vorn::testdata::ReadFile("/usr/lib/mono/4.5/mscorlib.dll");
  EXPECT_GT(b.size(), 1000000u) << "missing /usr/lib/mono/4.5/mscorlib.dll: run tools/setup.sh";
  return b;
}

TEST(DotnetFilter, RealAssemblyRestoredBitForBit) {
  const Bytes lib = Mscorlib();
  ASSERT_FALSE(lib.empty());
  const Bytes enc = Encoded(lib);
  size_t changed = 0;
  for (size_t k = 0; k < lib.size(); ++k) changed += enc[k] != lib[k];
  EXPECT_GT(changed, 10000u);
  EXPECT_EQ(Decoded(enc), lib);

  // Through the driver with the order-1 back end: the filter is kept, the bytes come back, and
  // the filtered form codes smaller.
  QelBinConfig config;
  config.filter = 3;
  config.codec = 1;
  config.blocks = 2;
  config.threads = 2;
  QelBinMetrics metrics;
  const Bytes packed = qelbin_compress(lib, metrics, config);
  EXPECT_EQ(packed[5], 3);
  EXPECT_EQ(qelbin_decompress(packed, nullptr, nullptr, 3, lib.size()), lib);
  config.filter = 0;
  EXPECT_LT(packed.size(), qelbin_compress(lib, metrics, config).size());
}

// Damaged images: whatever the filter makes of them, the driver's checked filter gives the
// input back, and neither direction reads out of bounds.
TEST(DotnetFilter, MutatedImagesRoundTripThroughTheDriver) {
  ImageSpec spec = Assembly();
  spec.machine = 0x8664;
  spec.native = testpe::NativeCode(800);
  const Bytes image = testpe::Build(spec).bytes;
  std::mt19937 rng(7);
  QelBinConfig config;
  config.filter = 3;
  QelBinMetrics metrics;
  for (int round = 0; round < 300; ++round) {
    Bytes b = image;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    Bytes scratch = b;
    filter_dotnet_decode(scratch.data(), scratch.size());
    const Bytes packed = qelbin_compress(b, metrics, config);
    ASSERT_EQ(qelbin_decompress(packed, nullptr, nullptr, 1, b.size()), b) << round;
  }
}

}  // namespace
}  // namespace qelbin
