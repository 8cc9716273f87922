// Duplicate detection: what is found, what is read, and failures.
#include <gtest/gtest.h>

#include "compress/plan/duplicates.h"
#include "tests/support/plan_test_reader.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using plantest::CountingReader;
using plantest::Files;
using plantest::Noise;

constexpr uint64_t kKiB = 1024;

TEST(FindDuplicates, EveryDuplicatePointsAtTheFirstCopyForAnyThreadCount) {
  Files f;
  const auto gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  const auto big = Noise(3 * 1024 * kKiB + 5, 1);
  auto big_late = big;
  big_late.back() ^= 1;  // same size and first 64 KiB, differs in its last byte
  f.Add("a", gpl);                 // 0
  f.Add("b", big);                 // 1
  f.Add("c", gpl);                 // 2 -> 0
  f.Add("d", big_late);            // 3
  f.Add("e", big);                 // 4 -> 1
  f.Add("f", gpl);                 // 5 -> 0
  f.Add("g", big_late);            // 6 -> 3
  f.Add("h", {});                  // 7
  f.Add("i", {});                  // 8 -> 7, without a read
  f.Add("j", Noise(100, 2));       // 9
  f.Add("k", Noise(100, 3));       // 10: same size, other bytes
  const std::vector<uint32_t> expected = {kNotDuplicate, kNotDuplicate, 0, kNotDuplicate, 1, 0, 3,
                                          kNotDuplicate, 7, kNotDuplicate, kNotDuplicate};
  for (int threads : {1, 3, 8}) {
    Files run = f;
    CountingReader reader(&run.bytes);
    std::string error;
    ASSERT_TRUE(FindDuplicates(run.All(), run.entries, reader, threads, nullptr, &error)) << error;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.entries[i].duplicate_of, expected[i]) << i;
  }
  // A file listed before its twin is not changed when the list leaves the twin out.
  Files run = f;
  CountingReader reader(&run.bytes);
  std::string error;
  ASSERT_TRUE(FindDuplicates({2, 5, 9}, run.entries, reader, 2, nullptr, &error));
  EXPECT_EQ(run.entries[2].duplicate_of, kNotDuplicate);
  EXPECT_EQ(run.entries[5].duplicate_of, 2u);
}

TEST(FindDuplicates, ReadsOnlyWhatItMust) {
  Files f;
  const auto shared_head = Noise(100 * kKiB, 4);
  auto other_tail = shared_head;
  other_tail[90 * kKiB] ^= 0x55;
  f.Add("unique size", Noise(70 * kKiB, 5));       // 0: never read
  f.Add("shared head 1", shared_head);             // 1: read in full
  f.Add("shared head 2", other_tail);              // 2: read in full, no duplicate
  f.Add("own head", Noise(100 * kKiB, 6));         // 3: read up to 64 KiB only
  f.Add("own head too", Noise(100 * kKiB, 7));     // 4: the same
  f.Add("small 1", Noise(1000, 8));                // 5: read once, its CRC is its prefix CRC
  f.Add("small 2", Noise(1000, 9));                // 6: the same
  f.Add("small 1 again", Noise(1000, 8));          // 7: prefix CRC, then compared with 5
  CountingReader reader(&f.bytes);
  std::string error;
  ASSERT_TRUE(FindDuplicates(f.All(), f.entries, reader, 2, nullptr, &error)) << error;
  EXPECT_EQ(reader.BytesRead(0), 0u);
  EXPECT_EQ(reader.BytesRead(3), 64 * kKiB);
  EXPECT_EQ(reader.BytesRead(4), 64 * kKiB);
  EXPECT_EQ(reader.BytesRead(5), 2000u);
  EXPECT_EQ(reader.BytesRead(6), 1000u);
  EXPECT_EQ(reader.BytesRead(7), 2000u);
  // The prefix, the whole file for its CRC; no comparison, the CRCs differ.
  EXPECT_EQ(reader.BytesRead(1), 64 * kKiB + 100 * kKiB);
  EXPECT_EQ(reader.BytesRead(2), 64 * kKiB + 100 * kKiB);
  for (size_t i = 0; i < 7; ++i) EXPECT_FALSE(f.entries[i].IsDuplicate()) << f.entries[i].name;
  EXPECT_EQ(f.entries[7].duplicate_of, 5u);
}

TEST(FindDuplicates, UnreadableFilesAndCancellationChangeNothing) {
  Files f;
  f.Add("a", Noise(5000, 7));
  f.Add("b", Noise(5000, 7));
  f.Add("lonely", Noise(7000, 8));
  f.Add("c", Noise(5000, 7));
  {
    Files run = f;
    CountingReader reader(&run.bytes);
    reader.MakeUnreadable(2);  // its size is its own: never read, never noticed
    reader.MakeUnreadable(3);
    std::string error;
    EXPECT_FALSE(FindDuplicates(run.All(), run.entries, reader, 2, nullptr, &error));
    EXPECT_EQ(error, "cannot read c");
    for (const Entry& e : run.entries) EXPECT_FALSE(e.IsDuplicate());
  }
  {
    Files run = f;
    CountingReader reader(&run.bytes);
    std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_FALSE(FindDuplicates(run.All(), run.entries, reader, 2, &cancel, &error));
    EXPECT_EQ(error, "cancelled");
    for (const Entry& e : run.entries) EXPECT_FALSE(e.IsDuplicate());
  }
}

}  // namespace
}  // namespace vorn
