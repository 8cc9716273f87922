/*
 * Checks the reader against real files whose sizes lie around its limits. Most tests give a plan,
 * read through ReadAll and compare with the remembered contents; to tell memory from disk, some
 * rewrite the files after the read-ahead and look at which version comes back. The timing of the
 * background threads is open except where WaitForReadAhead fixes it, so tests without that call
 * must hold for any interleaving.
 */
#include "core/disk/disk_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/disk_test_util.h"

namespace vorn {
namespace {

using disktest::Spill;
namespace fs = std::filesystem;

// Linux lists one entry per thread of the process in this folder.
size_t ThreadCount() {
  size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Reads front to back as the consumer does, with a shorter last chunk: 12345 bytes by 5000 gives
// 5000, 5000 and 2345. For a size of 0 it never calls the reader.
std::string ReadAll(EntryReader* reader, size_t file, uint64_t size, uint64_t chunk) {
  std::string bytes(size, '\0');
  for (uint64_t at = 0; at < size; at += chunk) {
    uint64_t n = std::min(chunk, size - at);
    if (!reader->Read(file, at, reinterpret_cast<uint8_t*>(&bytes[at]), n)) return "<failed>";
  }
  return bytes;
}


class Reader : public ::testing::Test {
 protected:
  // Files of 0 bytes to 6 MiB; the largest are read ahead only into the system cache.
  void SetUp() override {
    // 4 << 20 is exactly the held limit and is still kept in memory; one byte more is not. The
    // size (1 << 20) + 3 does not divide evenly into pieces of 1 MiB.
    const size_t sizes[] = {0, 1, 1000, 65536, (1 << 20) + 3, (4 << 20), (4 << 20) + 1, 6 << 20, 12345};
    for (size_t size : sizes) {
      contents.push_back(disktest::RandomBytes(size, static_cast<uint32_t>(contents.size())));
      paths.push_back(dir / ("f" + std::to_string(paths.size())));
      Spill(paths.back(), contents.back());
    }
  }
  std::vector<std::pair<uint32_t, uint64_t>> PlanAll() const {
    std::vector<std::pair<uint32_t, uint64_t>> plan;
    for (size_t i = 0; i < contents.size(); ++i) plan.emplace_back(static_cast<uint32_t>(i), contents[i].size());
    return plan;
  }
  TempFolder dir;
  // The reader keeps a pointer to this vector, so tests add their extra paths before they make
  // one.
  std::vector<fs::path> paths;
  std::vector<std::string> contents;
};

TEST_F(Reader, SameBytesWithAndWithoutAPlan) {
  const size_t threads_before = ThreadCount();
  {
    DiskReader reader(&paths);
    for (size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(ReadAll(&reader, i, contents[i].size(), 100000), contents[i]) << i;
    EXPECT_EQ(ThreadCount(), threads_before);  // no plan, no threads
    uint8_t byte;
    // An index past the list is refused before a file is opened.
    EXPECT_FALSE(reader.Read(paths.size(), 0, &byte, 1));
    EXPECT_FALSE(reader.Read(1, 1, &byte, 1));  // past the end
    // Zero bytes exactly at the end are a valid read, unlike the one byte asked for above.
    EXPECT_TRUE(reader.Read(1, 1, &byte, 0));
  }
  // The small chunk takes many reads from one slot; the large one, 16 MiB, exceeds every file, so
  // each non-empty file is one read.
  for (uint64_t chunk : {uint64_t{333}, uint64_t{1} << 24}) {
    DiskReader reader(&paths);
    reader.ReadAhead(PlanAll());
    for (size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(ReadAll(&reader, i, contents[i].size(), chunk), contents[i]) << i;
  }
}

TEST_F(Reader, HeldFilesComeFromMemoryUntilTaken) {
  DiskReader reader(&paths);
  reader.ReadAhead(PlanAll());
  // Without this wait a slot might not be filled when the files are rewritten, and either version
  // could be read.
  reader.WaitForReadAhead();
  // Change every file on disk: what the plan holds in memory is what is read.
  for (const fs::path& path : paths) Spill(path, "changed");
  EXPECT_EQ(ReadAll(&reader, 0, 0, 1), "");
  EXPECT_EQ(ReadAll(&reader, 1, 1, 1), contents[1]);
  const std::string& small = contents[2];  // two reads of one small file, both from memory
  std::string half(500, '\0');
  // This read stops in the middle of the 1000 bytes, so the slot keeps its data for the next one.
  ASSERT_TRUE(reader.Read(2, 0, reinterpret_cast<uint8_t*>(&half[0]), 500));
  EXPECT_EQ(half, small.substr(0, 500));
  ASSERT_TRUE(reader.Read(2, 500, reinterpret_cast<uint8_t*>(&half[0]), 500));
  EXPECT_EQ(half, small.substr(500));
  // Its data is gone after the last byte: the next read goes to disk.
  EXPECT_TRUE(reader.Read(2, 0, reinterpret_cast<uint8_t*>(&half[0]), 7));
  EXPECT_EQ(half.substr(0, 7), "changed");
  // Skipping to the last file drops everything held between; those files now come from disk.
  EXPECT_EQ(ReadAll(&reader, 8, contents[8].size(), 5000), contents[8]);
  // Slot 3 now lies behind the consumer, so the seven bytes of "changed" come from the disk.
  EXPECT_EQ(ReadAll(&reader, 3, 7, 7), "changed");
  // Files larger than the held limit were only pulled through the cache.
  EXPECT_EQ(ReadAll(&reader, 7, 7, 7), "changed");
}

// A failed read keeps the system's reason; a read past the end has none.
TEST_F(Reader, FailuresKeepTheirReason) {
  // A folder can be opened for reading and fails only at the read itself, while the missing path
  // fails at the open. The two cover both places where an error number arises.
  const size_t folder = paths.size(), missing = folder + 1;
  paths.push_back(dir / "folder");
  paths.push_back(dir / "missing");
  fs::create_directory(paths[folder]);
  DiskReader reader(&paths);
  uint8_t byte = 0;
  EXPECT_FALSE(reader.Read(folder, 0, &byte, 1));
  EXPECT_EQ(reader.Failure(folder), " (Is a directory)");
  EXPECT_FALSE(reader.ReadAt(missing, 0, &byte, 1));
  EXPECT_EQ(reader.Failure(missing), " (No such file or directory)");
  auto handle = reader.OpenFile(folder);
  // Opening the folder succeeds, so its failure has to be noted by the handle's read.
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->ReadAt(0, &byte, 1));
  EXPECT_EQ(reader.Failure(folder), " (Is a directory)");
  EXPECT_FALSE(reader.Read(1, contents[1].size(), &byte, 1));
  // The file simply ended and no system call failed, so there is no reason to show.
  EXPECT_EQ(reader.Failure(1), "");
  EXPECT_EQ(reader.Failure(0), "");
}

TEST_F(Reader, AShrunkFileIsNotHeldAndFailsFromDisk) {
  DiskReader reader(&paths);
  std::vector<std::pair<uint32_t, uint64_t>> plan = {{2, 1000}, {3, 65536}};
  // The plan still promises 1000 bytes where only 400 are left, so the background read falls short
  // and the slot is not held.
  Spill(paths[2], contents[2].substr(0, 400));
  reader.ReadAhead(plan);
  reader.WaitForReadAhead();
  std::string bytes(1000, '\0');
  EXPECT_FALSE(reader.Read(2, 0, reinterpret_cast<uint8_t*>(&bytes[0]), 1000));
  // The earlier failure does not stick: a request within the 400 bytes succeeds from disk.
  EXPECT_TRUE(reader.Read(2, 0, reinterpret_cast<uint8_t*>(&bytes[0]), 400));
  EXPECT_EQ(bytes.substr(0, 400), contents[2].substr(0, 400));
  EXPECT_EQ(ReadAll(&reader, 3, contents[3].size(), 4096), contents[3]);
}

TEST_F(Reader, ANewPlanNeverServesTheOldOne) {
  const size_t first = paths.size();
  for (int round = 0; round < 8; ++round) {
    paths.push_back(dir / ("r" + std::to_string(round)));
    Spill(paths.back(), "old " + std::to_string(round));
  }
  DiskReader reader(&paths);
  for (uint32_t round = 0; round < 8; ++round) {
    const uint32_t file = static_cast<uint32_t>(first + round);
    std::vector<std::pair<uint32_t, uint64_t>> plan = PlanAll();
    // Round 0 puts the file first in the plan, round 1 second and round 2 third, so that the
    // threads are at different points when the plan is replaced.
    plan.insert(plan.begin() + round % 3, {file, 5});  // "old N" and "new N" are equally long
    reader.ReadAhead(plan);
    // In rounds 3 and 7 the old bytes are certainly in memory by now; in the others the old plan
    // may be replaced while the file is being read.
    if (round % 4 == 3) reader.WaitForReadAhead();
    const std::string fresh = "new " + std::to_string(round);
    Spill(paths[file], fresh);
    // The file was rewritten after the first plan, so only a read made for this second plan can
    // give the new text.
    reader.ReadAhead({{file, fresh.size()}, {2, 1000}});
    EXPECT_EQ(ReadAll(&reader, file, fresh.size(), 3), fresh);
    EXPECT_EQ(ReadAll(&reader, 2, 1000, 1000), contents[2]);
  }
}

TEST_F(Reader, LongPlansOfEmptyFilesAndEarlyDestruction) {
  std::vector<fs::path> many;
  // 5000 slots are more than the window's 4096 entries, so the last ones are reached only as the
  // consumer advances. ReadAll asks for nothing from the empty files, which makes the consumer
  // step over every other slot.
  for (int i = 0; i < 5000; ++i) many.push_back(paths[i % 2]);  // files of 0 and 1 bytes
  std::vector<std::pair<uint32_t, uint64_t>> plan;
  for (uint32_t i = 0; i < many.size(); ++i) plan.emplace_back(i, i % 2);
  {
    DiskReader reader(&many);
    reader.ReadAhead(plan);
    for (size_t i = 0; i < many.size(); ++i)
      ASSERT_EQ(ReadAll(&reader, i, i % 2, 1), contents[i % 2]) << i;
  }
  for (int round = 0; round < 5; ++round) {
    DiskReader reader(&paths);
    reader.ReadAhead(PlanAll());  // destroyed while its threads read and wait
  }
}

TEST_F(Reader, PositionalReadsAndHandles) {
  DiskReader reader(&paths);
  reader.ReadAhead(PlanAll());
  const std::string& big = contents[7];
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string part(100000, '\0');
      // The threads start at 17, 1000017, 2000017 and 3000017, all well inside the file of 6 MiB.
      uint64_t pos = 1000000u * t + 17;
      if (reader.ReadAt(7, pos, reinterpret_cast<uint8_t*>(&part[0]), part.size()) &&
          part == big.substr(pos, part.size()))
        ++good;
      std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(7);
      std::string again(1000, '\0');
      // The second read continues where the first ended and needs no seek; the third goes back to
      // the start and does. The buffer is reused, so the comparison sees the second read only.
      if (handle && handle->ReadAt(pos, reinterpret_cast<uint8_t*>(&again[0]), 1000) &&
          handle->ReadAt(pos + 1000, reinterpret_cast<uint8_t*>(&again[0]), 1000) &&
          again == big.substr(pos + 1000, 1000) &&
          handle->ReadAt(0, reinterpret_cast<uint8_t*>(&again[0]), 1000) && again == big.substr(0, 1000))
        ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  // Each of the four threads scores once for ReadAt and once for its handle.
  EXPECT_EQ(good.load(), 8);
  uint8_t byte;
  // The index is checked first, so even a read of no bytes fails for a file that is not in the
  // list.
  EXPECT_FALSE(reader.ReadAt(paths.size(), 0, &byte, 0));
  EXPECT_EQ(reader.OpenFile(paths.size()), nullptr);
  EXPECT_TRUE(reader.ReadAt(0, 0, &byte, 0));
  EXPECT_FALSE(reader.ReadAt(1, 0, &byte, 2));
  fs::remove(paths[1]);
  // A read of no bytes still opens the file, so its removal shows.
  EXPECT_FALSE(reader.ReadAt(1, 0, &byte, 0));
  EXPECT_EQ(reader.OpenFile(1), nullptr);
}

}  // namespace
}  // namespace vorn
