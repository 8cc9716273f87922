// The stream sources over a stream's files and over memory, and the parts reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compress/parts_reader.h"
#include "compress/stream_sources.h"
#include "core/memory_io.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

struct Files {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<Entry> entries;
  std::vector<uint32_t> list;

  void Add(std::vector<uint8_t> b) {
    Entry e;
    e.name = "f" + std::to_string(entries.size());
    e.size = b.size();
    entries.push_back(e);
    list.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.push_back(std::move(b));
  }
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> all;
    for (const auto& b : bytes) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

Files Mixed() {
  Files f;
  f.Add(testdata::Random(3000, 1));
  f.Add({});
  f.Add(testdata::Random(1, 2));
  f.Add(std::vector<uint8_t>(70000, 'a'));
  f.Add({});
  f.Add(testdata::Random(12345, 3));
  return f;
}

TEST(Joined, ReadsTheConcatenationInPiecesOfAnySize) {
  Files f = Mixed();
  const std::vector<uint8_t> want = f.Joined();
  MemoryReader reader(&f.bytes);
  std::mt19937 rng(7);
  for (bool random_access : {false, true}) {
    Joined joined(reader, f.entries, f.list, random_access);
    std::vector<uint8_t> got;
    for (;;) {
      std::vector<uint8_t> piece(rng() % 5000 + 1);
      size_t n = joined.Read(piece.data(), piece.size());
      if (n == 0) break;
      got.insert(got.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(joined.failed(), kNoFailedEntry);
  }
  Joined joined(reader, f.entries, f.list, true);
  for (uint64_t at : {0ull, 2999ull, 3000ull, 3001ull, 50000ull, 85000ull}) {
    std::vector<uint8_t> piece(want.size() - at);
    ASSERT_TRUE(joined.ReadAt(at, piece.data(), piece.size())) << at;
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), want.begin() + at)) << at;
  }
  uint8_t byte;
  EXPECT_FALSE(joined.ReadAt(want.size(), &byte, 1));
  EXPECT_TRUE(joined.ReadAt(want.size(), &byte, 0));
}

// A reader whose file 3 gives a system error after its first 500 bytes.
class FailingReader : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    return (file != 3 || pos + n <= 500) && MemoryReader::Read(file, pos, dst, n);
  }
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }
  std::string Failure(size_t file) override { return file == 3 ? " (Input/output error)" : ""; }
};

// A read error in the middle of a file names the file and the reason; a file that ended early
// is a file that changed.
TEST(Joined, ReadErrorsAreNotChangedFiles) {
  Files f = Mixed();
  FailingReader reader(&f.bytes);
  for (bool random_access : {false, true}) {
    Joined joined(reader, f.entries, f.list, random_access);
    std::vector<uint8_t> all(100000);
    EXPECT_LT(joined.Read(all.data(), all.size()), all.size());
    EXPECT_EQ(joined.failed(), 3u);
    EXPECT_EQ(joined.FailureText(), "cannot read f3 (Input/output error)");
  }
  Files shrunk = Mixed();
  shrunk.bytes[3].resize(100);
  MemoryReader shrunk_reader(&shrunk.bytes);
  Joined joined(shrunk_reader, shrunk.entries, shrunk.list, true);
  std::vector<uint8_t> all(100000);
  joined.Read(all.data(), all.size());
  EXPECT_EQ(joined.FailureText(), "a file changed while being read");
}

TEST(Joined, EmptyShrunkAndUnreadableFiles) {
  Files empty;
  empty.Add({});
  empty.Add({});
  MemoryReader empty_reader(&empty.bytes);
  Joined nothing(empty_reader, empty.entries, empty.list, false);
  uint8_t buffer[64];
  EXPECT_EQ(nothing.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(nothing.failed(), kNoFailedEntry);

  // A file that became shorter than planned ends the stream early without naming it.
  Files shrunk = Mixed();
  shrunk.bytes[3].resize(100);
  MemoryReader shrunk_reader(&shrunk.bytes);
  Joined short_stream(shrunk_reader, shrunk.entries, shrunk.list, false);
  std::vector<uint8_t> all(100000);
  EXPECT_EQ(short_stream.Read(all.data(), all.size()), 3001u);
  EXPECT_EQ(short_stream.Read(all.data(), all.size()), 0u);
  EXPECT_EQ(short_stream.failed(), kNoFailedEntry);

  // A file the reader cannot open at all is named.
  Files missing = Mixed();
  missing.bytes.resize(5);
  MemoryReader missing_reader(&missing.bytes);
  StreamReport stream;
  stream.files = missing.list;
  StreamInput input(missing_reader, missing.entries, stream, false);
  EXPECT_EQ(input.Read(all.data(), all.size()), 3000u + 1 + 70000);
  EXPECT_EQ(input.Read(all.data(), all.size()), 0u);
  EXPECT_EQ(input.failed(), 5u);
}

TEST(MemorySource, CountsWhatItHandsOut) {
  MemorySource none(nullptr, 0);
  uint8_t buffer[10];
  EXPECT_EQ(none.Read(buffer, 10), 0u);
  EXPECT_EQ(none.total(), 0u);

  std::vector<uint8_t> data = testdata::Random(25);
  MemorySource source(data.data(), data.size());
  std::vector<uint8_t> out;
  VectorSink sink(&out);
  size_t n;
  while ((n = source.Read(buffer, 10)) > 0) EXPECT_TRUE(sink.Write(buffer, n));
  EXPECT_EQ(out, data);
  EXPECT_EQ(source.total(), 25u);
}

// A reader that counts the reads that reach it and records the read-ahead plan it was given.
class CountingReader : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    ++reads;
    return MemoryReader::Read(file, pos, dst, n);
  }
  void ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order) override { plan = std::move(order); }
  int reads = 0;
  std::vector<std::pair<uint32_t, uint64_t>> plan;
};

TEST(PartsReader, HeldCopiesAndParts) {
  std::vector<std::vector<uint8_t>> files = {testdata::Random(1000, 1), testdata::Random(500, 2)};
  CountingReader inner(&files);
  PartsReader parts(inner, 2);
  parts.AddPart({1, 2, 3});
  parts.HoldRoom(2, 1 << 20);
  parts.Hold(0, files[0]);
  parts.Hold(2, {9, 9});  // an appended entry is never held

  uint8_t buf[1000];
  // Positional reads leave the copy alone; a range past it goes to the caller's reader.
  EXPECT_TRUE(parts.ReadAt(0, 0, buf, 1000));
  EXPECT_TRUE(parts.OpenFile(0)->ReadAt(10, buf, 990));
  EXPECT_EQ(inner.reads, 0);
  EXPECT_FALSE(parts.ReadAt(0, 900, buf, 200));
  EXPECT_EQ(inner.reads, 1);

  // A sequential read that ends exactly at the copy's end frees it.
  EXPECT_TRUE(parts.Read(0, 0, buf, 600));
  EXPECT_TRUE(parts.Read(0, 600, buf, 400));
  EXPECT_EQ(0, std::memcmp(buf, files[0].data() + 600, 400));
  EXPECT_EQ(inner.reads, 1);
  EXPECT_TRUE(parts.Read(0, 600, buf, 400));
  EXPECT_EQ(inner.reads, 2);

  // Appended entries are served from their bytes only.
  EXPECT_TRUE(parts.Read(2, 1, buf, 2));
  EXPECT_EQ(buf[0], 2);
  EXPECT_TRUE(parts.Read(2, 3, buf, 0));
  EXPECT_FALSE(parts.Read(2, 2, buf, 2));
  EXPECT_FALSE(parts.ReadAt(3, 0, buf, 0));
  EXPECT_TRUE(parts.OpenFile(2)->ReadAt(0, buf, 3));
  EXPECT_FALSE(parts.OpenFile(2)->ReadAt(1, buf, 3));

  // The read-ahead plan goes on without what memory serves.
  parts.Hold(1, files[1]);
  parts.ReadAhead({{2, 3}, {1, 500}, {0, 1000}});
  EXPECT_EQ(inner.plan, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 1000}}));
  parts.ReadAhead({{2, 3}, {1, 500}});
  EXPECT_TRUE(inner.plan.empty());
}

TEST(PartsReader, OffersBeyondTheBudgetAreRefused) {
  std::vector<std::vector<uint8_t>> files = {testdata::Random(100, 1), testdata::Random(100, 2)};
  CountingReader inner(&files);
  PartsReader zero(inner, 2);
  zero.HoldRoom(2, 0);
  zero.Hold(0, files[0]);
  zero.Hold(1, {});
  uint8_t buf[100];
  EXPECT_TRUE(zero.Read(0, 0, buf, 100));
  EXPECT_EQ(inner.reads, 1);

  PartsReader some(inner, 2);
  some.HoldRoom(2, 150);
  some.Hold(0, files[0]);
  some.Hold(1, files[1]);  // 200 offered in all: refused
  EXPECT_TRUE(some.Read(0, 0, buf, 50));
  EXPECT_TRUE(some.Read(1, 0, buf, 50));
  EXPECT_EQ(inner.reads, 2);
}

}  // namespace
}  // namespace vorn
