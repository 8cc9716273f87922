// Similarity groups: which large files join, the root of a group, the block limit, and the same
// groups for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compress/plan/gear.h"
#include "compress/plan/groups.h"
#include "tests/support/plan_test_reader.h"

namespace vorn {
namespace {

using plantest::CountingReader;
using plantest::Files;
using plantest::Noise;

constexpr uint64_t kMiB = 1ull << 20;

std::vector<uint8_t> Spliced(const std::vector<uint8_t>& from, size_t shared, uint64_t seed) {
  std::vector<uint8_t> out = Noise(from.size(), seed);
  std::copy(from.begin(), from.begin() + static_cast<ptrdiff_t>(shared), out.begin());
  return out;
}

TEST(GearTable, SplitMixOutputsFromSeedZero) {
  const auto& gear = GearTable();
  EXPECT_EQ(gear[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(gear[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(gear[2], 0x06C45D188009454Full);
}

// A file's fingerprint is the sorted set of the hashes below the sample bound after each of its
// bytes, one hash running over the whole file, whatever pieces and stretches it is read in.
TEST(Fingerprint, SameSamplesAsOneHashOverTheFile) {
  const auto& gear = GearTable();
  Files f;
  for (const uint64_t size : {uint64_t{0}, uint64_t{100}, uint64_t{255}, uint64_t{256}, uint64_t{4099}, kMiB + 7,
                              3 * kMiB + 1000})
    f.Add("f" + std::to_string(size), Noise(size, size + 1));
  std::vector<uint8_t> text(2 * kMiB + 333);
  for (size_t i = 0; i < text.size(); ++i) text[i] = "the cat sat on the mat, "[i % 24] ^ (i % 4099 == 0);
  f.Add("text", text);
  CountingReader reader(&f.bytes);
  for (size_t e = 0; e < f.bytes.size(); ++e) {
    std::vector<uint64_t> expected;
    uint64_t a = 0;
    for (uint8_t b : f.bytes[e]) {
      a = 2 * a + gear[b];
      if (a < kGearSampleBelow) expected.push_back(a);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<uint64_t> got;
    ASSERT_TRUE(Fingerprint(reader, e, f.bytes[e].size(), nullptr, &got));
    EXPECT_EQ(got, expected) << f.entries[e].name;
  }
}

TEST(FindGroups, LargeSimilarFilesJoinUnderTheirSmallestIndex) {
  Files f;
  const auto a = Noise(8 * kMiB, 1);
  auto b = a;
  b[4 * kMiB] ^= 1;
  f.Add("small.bin", Noise(kMiB, 2));                 // 0: too small
  f.Add("other.bin", Noise(8 * kMiB, 3));             // 1: shares nothing
  f.Add("b.bin", b);                                  // 2: one byte from a
  f.Add("a.bin", a);                                  // 3
  f.Add("a.jpg", a);                                  // 4: another class
  f.Add("part.bin", Spliced(a, 3 * kMiB, 5));         // 5: shares 3 of 8 MiB: too little for binary
  f.Add("c1.jpg", Spliced(a, 3 * kMiB, 6));           // 6: the same share joins compressed files
  f.entries[4].file_class = f.entries[6].file_class = kClassCompressed;
  const std::vector<uint8_t> kinds(f.entries.size(), 0);
  const std::vector<uint32_t> expected = {kNotDuplicate, 1, 2, 2, 4, 5, 4};
  for (int threads : {1, 8}) {
    CountingReader reader(&f.bytes);
    std::vector<uint32_t> roots;
    std::string error;
    ASSERT_TRUE(FindGroups(f.entries, kinds, reader, threads, nullptr, GroupOptions{}, &roots, &error)) << error;
    EXPECT_EQ(roots, expected) << threads << " threads";
    EXPECT_EQ(reader.BytesRead(0), 0u);
  }
}

TEST(FindGroups, TheBlockLimitAndTheSwitch) {
  Files f;
  const auto a = Noise(8 * kMiB, 1);
  auto b = a, c = a;
  b[100] ^= 1;
  c[200] ^= 1;
  f.Add("a", a);
  f.Add("b", b);
  f.Add("c", c);
  const std::vector<uint8_t> kinds(3, 0);
  struct Case {
    GroupOptions options;
    size_t under_a;  // files whose root is a
    size_t alone;    // files that are their own root, a aside
  };
  const Case cases[] = {
      {{true, false, 20 * kMiB}, 2, 1},  // a third file of 8 MiB would pass the limit
      {{true, false, 24 * kMiB}, 3, 0},
  };
  for (const Case& k : cases) {
    CountingReader reader(&f.bytes);
    std::vector<uint32_t> roots;
    std::string error;
    ASSERT_TRUE(FindGroups(f.entries, kinds, reader, 2, nullptr, k.options, &roots, &error));
    EXPECT_EQ(static_cast<size_t>(std::count(roots.begin(), roots.end(), 0u)), k.under_a);
    EXPECT_EQ(static_cast<size_t>((roots[1] == 1) + (roots[2] == 2)), k.alone);
  }
  CountingReader reader(&f.bytes);
  std::vector<uint32_t> roots;
  std::string error;
  ASSERT_TRUE(FindGroups(f.entries, kinds, reader, 2, nullptr, GroupOptions{false, false, ~0ull}, &roots, &error));
  EXPECT_EQ(roots, std::vector<uint32_t>(3, kNotDuplicate));
  EXPECT_EQ(reader.TotalRead(), 0u);
}

TEST(FindGroups, UnreadableFilesAndCancellation) {
  Files f;
  f.Add("a", Noise(5 * kMiB, 1));
  f.Add("b", Noise(5 * kMiB, 2));
  const std::vector<uint8_t> kinds(2, 0);
  std::vector<uint32_t> roots;
  std::string error;
  {
    CountingReader reader(&f.bytes);
    reader.MakeUnreadable(1);
    EXPECT_FALSE(FindGroups(f.entries, kinds, reader, 2, nullptr, GroupOptions{}, &roots, &error));
    EXPECT_EQ(error, "cannot read b");
  }
  {
    CountingReader reader(&f.bytes);
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(FindGroups(f.entries, kinds, reader, 2, &cancel, GroupOptions{}, &roots, &error));
    EXPECT_EQ(error, "cancelled");
  }
}

}  // namespace
}  // namespace vorn
