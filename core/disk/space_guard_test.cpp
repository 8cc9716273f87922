#include "core/disk/space_guard.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory_io.h"

namespace vorn {
namespace {

// A disk of `free` bytes that the writer fills.
struct FakeDisk {
  uint64_t free;
  uint64_t written = 0;
  uint64_t Free() const { return written >= free ? 0 : free - written; }
};

TEST(SpaceGuard, AnArchiveThatUnpacksToMoreThanTheDiskHoldsStopsBeforeItIsFull) {
  FakeDisk disk{SpaceGuard::kReserve + (40ull << 20)};
  NullWriter sink;
  SpaceGuard guard(&sink, "/target", [&] { return disk.Free(); });
  Entry bomb;
  bomb.name = "zeros";
  bomb.size = 1000;  // declares little, unpacks to much
  std::string error;
  ASSERT_TRUE(guard.Open(0, bomb, &error)) << error;
  const std::vector<uint8_t> chunk(1 << 20);
  bool stopped = false;
  for (int i = 0; i < 1000 && !stopped; ++i) {
    stopped = !guard.Write(0, chunk.data(), chunk.size(), &error);
    if (!stopped) disk.written += chunk.size();
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(guard.failed());
  EXPECT_EQ(error, "not enough free space in /target: the extraction stopped before the disk was full");
  EXPECT_GE(disk.Free(), SpaceGuard::kReserve - SpaceGuard::kLookEvery);

  // A file that declares more than there is never starts.
  FakeDisk small{SpaceGuard::kReserve + 10};
  SpaceGuard second(&sink, "/t", [&] { return small.Free(); });
  Entry big;
  big.name = "big";
  big.size = 11;
  EXPECT_FALSE(second.Open(1, big, &error));
  EXPECT_TRUE(second.failed());
  SpaceGuard third(&sink, "/t", [&] { return small.Free(); });
  big.size = 10;
  EXPECT_TRUE(third.Open(1, big, &error)) << error;
  EXPECT_FALSE(third.failed());
}

}  // namespace
}  // namespace vorn
