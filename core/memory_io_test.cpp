/*
 * Exercises the in-memory readers, writers and archive at their edges: empty ranges at the end,
 * reads one byte too long, short or differing files, and a full collector. Small literal buffers
 * act as the original files, and the comparing writer also serves as the inner writer whose
 * refusal the counting test needs. The last test checks how progress rounds when scaled.
 */
#include <gtest/gtest.h>

#include "core/memory_io.h"

namespace vorn {
namespace {

TEST(MemoryArchive, Bounds) {
  MemoryArchive a;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(a.Write(bytes, 3));
  // Position 3 is the end of the archive: zero bytes fit there, one does not.
  EXPECT_TRUE(a.WriteAt(3, bytes, 0));
  EXPECT_FALSE(a.WriteAt(3, bytes, 1));
  EXPECT_EQ(a.Size(), 3u);
  EXPECT_TRUE(a.WriteAt(1, bytes, 2));
  EXPECT_EQ(a.bytes(), (std::vector<uint8_t>{1, 1, 2}));
  EXPECT_FALSE(a.Truncate(4));
  EXPECT_EQ(a.Size(), 3u);
  EXPECT_TRUE(a.Truncate(3));
  EXPECT_TRUE(a.Truncate(1));
  uint8_t out[2];
  EXPECT_FALSE(a.ReadAt(0, out, 2));
  EXPECT_TRUE(a.ReadBack(0, out, 1));
  EXPECT_EQ(out[0], 1);
  // The sum of this position and 1 would wrap to 0 and look valid, so the position itself must be
  // compared with the size.
  EXPECT_FALSE(a.ReadAt(~0ull, out, 1));
}

TEST(MemoryReader, Bounds) {
  std::vector<std::vector<uint8_t>> files = {{1, 2, 3}};
  MemoryReader r(&files);
  uint8_t out[3];
  // The file index is checked even when no bytes are asked for.
  EXPECT_FALSE(r.Read(1, 0, out, 0));
  EXPECT_TRUE(r.Read(0, 3, out, 0));
  EXPECT_FALSE(r.Read(0, 2, out, 2));
  EXPECT_TRUE(r.Read(0, 1, out, 2));
  EXPECT_EQ(out[0], 2);
  // MemoryReader does not override OpenFile, so this reads through the base class's handle.
  auto handle = r.OpenFile(0);
  uint8_t via[3];
  ASSERT_TRUE(handle->ReadAt(0, via, 3));
  EXPECT_EQ(std::vector<uint8_t>(via, via + 3), files[0]);
}

TEST(CompareWriter, MismatchesAndShortFiles) {
  std::vector<std::vector<uint8_t>> files = {{1, 2, 3}};
  MemoryReader r(&files);
  CompareWriter w(&r);
  Entry e;
  e.name = "a.txt";
  e.size = 3;
  std::string error;
  const uint8_t good[] = {1, 2, 3, 4}, bad[] = {1, 9};
  ASSERT_TRUE(w.Open(0, e, &error));
  EXPECT_TRUE(w.Write(0, good, 2, &error));
  EXPECT_FALSE(w.Close(0, &error));
  EXPECT_EQ(error, "MISMATCH in a.txt (short)");
  // The failed Close left the entry open at position 2, and two more bytes would reach 4, past the
  // size of 3.
  EXPECT_FALSE(w.Write(0, good + 2, 2, &error));
  EXPECT_EQ(error, "MISMATCH in a.txt");
  // Reopening resets the position to 0 without a Commit or Abort in between.
  ASSERT_TRUE(w.Open(0, e, &error));
  EXPECT_FALSE(w.Write(0, bad, 2, &error));
  ASSERT_TRUE(w.Open(0, e, &error));
  EXPECT_TRUE(w.Write(0, good, 3, &error));
  EXPECT_TRUE(w.Close(0, &error));
  EXPECT_TRUE(w.Commit(0, &error));
}

TEST(MemoryCollector, Limit) {
  MemoryCollector c(10);
  Entry e;
  std::string error;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(c.Open(2, e, &error));
  EXPECT_TRUE(c.Write(2, five, 5, &error));
  EXPECT_TRUE(c.Write(2, five, 5, &error));
  EXPECT_FALSE(c.overflow());
  // Ten bytes exactly fill the limit, so the eleventh is refused and not stored.
  EXPECT_FALSE(c.Write(2, five, 1, &error));
  EXPECT_EQ(error, "too large for memory");
  EXPECT_TRUE(c.overflow());
  EXPECT_EQ(c.files()[2].size(), 10u);
  c.Abort(2);
  EXPECT_TRUE(c.files()[2].empty());
}

TEST(CountingWriter, CountsSuccessfulWrites) {
  std::vector<std::vector<uint8_t>> files = {{1, 2, 3}};
  MemoryReader r(&files);
  CompareWriter inner(&r);
  std::atomic<uint64_t> counter{0};
  CountingWriter w(&inner, &counter);
  Entry e;
  e.size = 3;
  std::string error;
  const uint8_t data[] = {1, 2, 3};
  w.Open(0, e, &error);
  EXPECT_TRUE(w.Write(0, data, 3, &error));
  // The first write reached the end, so the inner writer refuses this one and neither count moves.
  EXPECT_FALSE(w.Write(0, data, 1, &error));
  EXPECT_EQ(w.total(), 3u);
  EXPECT_EQ(counter.load(), 3u);
}

TEST(Progress, ScaledCounter) {
  std::atomic<uint64_t> counter{0};
  Progress p;
  p.counter = &counter;
  p.scale = 0.5;
  p.Advance(3);
  EXPECT_EQ(counter.load(), 1u);
  p.Advance(3);
  // The total of 6 scales to 3, so the second call adds 2: the half lost from 1.5 is made up.
  EXPECT_EQ(counter.load(), 3u);
  EXPECT_EQ(p.done, 6u);
}

}  // namespace
}  // namespace vorn
