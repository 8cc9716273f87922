// The memory of the embedded-stream phase: small files that inflate to far more than the
// memory budget are searched within it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/memory_io.h"
#include "tests/support/heap_meter.h"
#include "tests/support/plan_test_reader.h"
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

}  // namespace
}  // namespace vorn
