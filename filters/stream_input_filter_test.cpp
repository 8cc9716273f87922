// The stream source that the block pipeline reads: the files of a stream, joined and passed
// through the stream's filter, read in requests of any size, equal one pass of the filter over
// the concatenation; and the archive round trip of every streaming filter.
#include <gtest/gtest.h>

#include <random>

#include "compress/stream_sources.h"
#include "core/memory_io.h"
#include "core/filter_table.h"
#include "tests/support/filter_samples.h"
#include "filters/filter_stream.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

struct Files {
  std::vector<Bytes> bytes;
  std::vector<Entry> entries;
  StreamReport stream;

  void Add(Bytes b) {
    Entry e;
    e.name = "f" + std::to_string(entries.size());
    e.size = b.size();
    entries.push_back(e);
    stream.files.push_back(static_cast<uint32_t>(bytes.size()));
    stream.raw_size += b.size();
    bytes.push_back(std::move(b));
  }
  Bytes Joined() const {
    Bytes all;
    for (const Bytes& b : bytes) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

// A stream of about 2.6 MiB, more than the source's buffer holds at once, cut into files of
// odd sizes with an empty one among them.
Files StreamOf(uint8_t id) {
  Bytes data = filtersamples::Matching(id, 1800001);
  Bytes noise = testdata::Random(900001, id);
  data.insert(data.end(), noise.begin(), noise.end());
  Files f;
  f.stream.filter = id;
  const size_t cuts[] = {0, 1, 70001, 70001, 1300000, data.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) f.Add(Bytes(data.begin() + cuts[i], data.begin() + cuts[i + 1]));
  return f;
}

TEST(StreamInputFilter, ReadsEqualOnePassOverTheJoinedFiles) {
  std::mt19937 rng(3);
  for (uint8_t id : filtersamples::kStreamingIds) {
    Files f = StreamOf(id);
    Bytes want = f.Joined();
    FilterEncode(id, want.data(), want.size());
    MemoryReader reader(&f.bytes);
    for (bool random_access : {false, true}) {
      StreamInput input(reader, f.entries, f.stream, random_access);
      Bytes got;
      for (;;) {
        Bytes piece(rng() % 3 == 0 ? rng() % 100 + 1 : rng() % 3000000 + 1);
        size_t n = input.Read(piece.data(), piece.size());
        if (n == 0) break;
        got.insert(got.end(), piece.begin(), piece.begin() + n);
      }
      EXPECT_EQ(got, want) << FilterName(id);
      EXPECT_EQ(input.failed(), kNoFailedEntry);
    }
  }
}

// Fails every read of one entry.
class FailingReader : public EntryReader {
 public:
  FailingReader(const std::vector<Bytes>* files, size_t bad) : inner_(files), bad_(bad) {}
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    return file != bad_ && inner_.Read(file, pos, dst, n);
  }
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }

 private:
  MemoryReader inner_;
  size_t bad_;
};

TEST(StreamInputFilter, UnreadableFileEndsTheStreamAndIsNamed) {
  Files f = StreamOf(kFilterX64);
  FailingReader reader(&f.bytes, 4);
  StreamInput input(reader, f.entries, f.stream, false);
  Bytes piece(1 << 16);
  uint64_t total = 0;
  while (size_t n = input.Read(piece.data(), piece.size())) total += n;
  EXPECT_LE(total, f.stream.raw_size - f.bytes[4].size());
  EXPECT_EQ(input.failed(), 4u);
}

}  // namespace
}  // namespace vorn
