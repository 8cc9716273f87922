// The memory of the embedded-stream phase: small files that inflate to far more than the
// memory budget are searched within it, and the files kept for rebuilding within its limit are
// the same whatever order the searches end in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/memory_io.h"
#include "tests/support/heap_meter.h"
#include "tests/support/plan_test_reader.h"
#include "tests/support/test_data.h"
#include "tests/support/zlib_stream.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// A gzip file of `zeros` zero bytes: some 40 KB for 40 MiB.
Bytes GzipOfZeros(size_t zeros) { return testing::ZlibDeflate(Bytes(zeros, 0), 9, 31, 9); }

TEST(EmbeddedMemory, ExpansionStaysWithinTheMemoryBudget) {
  if (!testing::HeapMeterWorks()) GTEST_SKIP() << "the heap is watched only in builds with AddressSanitizer";
  constexpr uint64_t kBudget = 64ull << 20;
  plantest::Files f;
  for (size_t i = 0; i < 4; ++i) f.Add("zeros" + std::to_string(i) + ".gz", GzipOfZeros((40u << 20) + i));
  Settings settings;
  settings.codec = "zstd-1";
  settings.resources.threads = 2;
  settings.resources.memory = kBudget;
  plantest::CountingReader reader(&f.bytes);
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  testing::ResetHeapPeak();
  ASSERT_TRUE(Compress(f.entries, reader, settings, archive, &info, &error)) << error;
  const uint64_t peak = testing::HeapPeak();
  EXPECT_LT(peak, kBudget);
  // Each file would need 40 MiB: none fits a quarter of the budget, so all are stored whole.
  EXPECT_TRUE(info.recipes.empty());
}

// The largest file is searched first and takes the longest: zlib finds its settings last of all
// (level 2, memLevel 9), while the small ones match at once. With several threads the small ones
// end first; the limit keeps the big one and some of the small ones all the same.
TEST(EmbeddedMemory, TheFilesKeptAtTheLimitAreTheSameAtEveryRun) {
  plantest::Files f;
  f.Add("big.gz", testing::ZlibDeflate(testdata::Words(96 << 10, 99), 2, 31, 9));
  for (uint32_t i = 0; i < 16; ++i)
    f.Add("small" + std::to_string(i) + ".gz", testing::ZlibDeflate(testdata::Words(24 << 10, i), 6, 31));
  Settings settings;
  settings.codec = "zstd-1";
  // Half of it for the files kept: the big one and most of the small ones.
  settings.resources.memory = 1ull << 20;
  std::vector<uint8_t> first;
  for (int threads : {1, 4, 2}) {
    settings.resources.threads = threads;
    plantest::CountingReader reader(&f.bytes);
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Compress(f.entries, reader, settings, archive, &info, &error)) << error;
    ASSERT_GT(info.recipes.size(), 1u);
    ASSERT_LT(info.recipes.size(), f.entries.size());
    EXPECT_EQ(info.recipes.front().target, 0u) << threads << " threads";
    if (first.empty())
      first = archive.bytes();
    else
      EXPECT_EQ(archive.bytes(), first) << threads << " threads";
  }
}

}  // namespace
}  // namespace vorn
