// Extracting to disk holds little for each file of a block: what an extraction keeps grows with
// a block's bytes, not with the number of files in it. A block checked before its files are
// written has them committed one by one; a block decoded as a stream, checked only at its end,
// has its files wait staged on disk, with a small record each in the disk writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/disk/disk_writer.h"
#include "core/extract/decompress.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "tests/support/archive_builder.h"
#include "tests/support/heap_meter.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr size_t kFew = 200, kMany = 2000;

std::string FileName(size_t i) { return "d" + std::to_string(i / 500) + "/file" + std::to_string(i); }

double PerFile(uint64_t few_peak, uint64_t many_peak) {
  return (static_cast<double>(many_peak) - static_cast<double>(few_peak)) / (kMany - kFew);
}

struct Extracted {
  uint64_t peak = 0;  // heap bytes held at most during the extraction
  int placed = 0;
};

// One block of `count` files sharing 1 MiB, extracted to disk.
Extracted ExtractOneBlock(size_t count) {
  const uint64_t bytes = 1 << 20;
  const std::vector<uint8_t> pool = testdata::Random(bytes, 21);
  testing::ArchivePlan plan;
  StreamReport stream;
  for (size_t i = 0; i < count; ++i) {
    const size_t from = bytes * i / count, to = bytes * (i + 1) / count;
    stream.files.push_back(plan.Add(FileName(i), std::vector<uint8_t>(pool.begin() + from, pool.begin() + to)));
  }
  plan.streams = {stream};
  plan.block_size = bytes;
  std::vector<uint8_t> archive;
  std::string error;
  Extracted run;
  if (!testing::BuildArchive(plan, &archive, &error)) {
    ADD_FAILURE() << error;
    return run;
  }
  plan = testing::ArchivePlan();
  TempFolder folder;
  MemoryArchive source(std::move(archive));
  DiskWriter writer((folder / "out").string(), false);
  writer.set_threads(1);  // written on the calling thread: no bytes wait in the writer's queue
  testing::ResetHeapPeak();
  EXPECT_TRUE(Decompress(source, Resources{.threads = 2}, writer, nullptr, &error, nullptr, nullptr)) << error;
  run.peak = testing::HeapPeak();
  run.placed = writer.files();
  return run;
}

TEST(ExtractMemory, FilesOfACheckedBlockAreCommittedOneByOne) {
  if (!testing::HeapMeterWorks()) GTEST_SKIP() << "the heap is watched only in builds with AddressSanitizer";
  const Extracted few = ExtractOneBlock(kFew), many = ExtractOneBlock(kMany);
  EXPECT_EQ(few.placed, static_cast<int>(kFew));
  EXPECT_EQ(many.placed, static_cast<int>(kMany));
  // The archive's own list of files costs about two hundred bytes per file; the writers add
  // next to nothing to it.
  const double per_file = PerFile(few.peak, many.peak);
  RecordProperty("bytes_per_file", std::to_string(per_file));
  EXPECT_LT(per_file, 400.0) << "peaks " << few.peak << " and " << many.peak;
}

// What the disk writer holds while `count` files of 100 bytes wait, closed, for their commit.
uint64_t HeldUntilCommit(size_t count) {
  TempFolder folder;
  DiskWriter writer((folder / "out").string(), false);
  writer.set_threads(1);
  const std::vector<uint8_t> bytes = testdata::Random(100, 3);
  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    entries[i].name = FileName(i);
    entries[i].size = bytes.size();
  }
  std::string error;
  testing::ResetHeapPeak();
  for (size_t i = 0; i < count; ++i) {
    if (!writer.Open(i, entries[i], &error) || !writer.Write(i, bytes.data(), bytes.size(), &error) ||
        !writer.Close(i, &error)) {
      ADD_FAILURE() << error;
      return 0;
    }
  }
  const uint64_t held = testing::HeapPeak();
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(writer.Commit(i, &error)) << error;
  EXPECT_TRUE(writer.Finish(&error)) << error;
  EXPECT_EQ(writer.files(), static_cast<int>(count));
  return held;
}

TEST(ExtractMemory, FilesWaitingForTheirCommitAreStagedOnDisk) {
  if (!testing::HeapMeterWorks()) GTEST_SKIP() << "the heap is watched only in builds with AddressSanitizer";
  // Well below what the extraction's estimate counts for each file (kHeldPerFile and its name).
  const double per_file = PerFile(HeldUntilCommit(kFew), HeldUntilCommit(kMany));
  RecordProperty("bytes_per_file", std::to_string(per_file));
  EXPECT_LT(per_file, static_cast<double>(kHeldPerFile));
}

}  // namespace
}  // namespace vorn
