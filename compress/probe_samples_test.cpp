// The stream sample and the tests the probes run on it: records, incompressible data, the
// saving a compressed stream must show and the choice of a machine-code filter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compress/probe_samples.h"
#include "core/codec.h"
#include "core/memory_io.h"
#include "filters/filter_stream.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

std::vector<uint8_t> Lines(const std::vector<std::string>& lines) {
  std::vector<uint8_t> bytes;
  for (const std::string& line : lines) {
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.push_back('\n');
  }
  return bytes;
}

// `n` lines made by `line(k)`.
template <typename Make>
std::vector<std::string> Rows(int n, Make line) {
  std::vector<std::string> rows;
  for (int k = 0; k < n; ++k) rows.push_back(line(k));
  return rows;
}

std::string Csv(int k) { return std::to_string(k * 7919) + "," + std::string(k % 5 + 1, 'x') + "," + std::to_string(k); }

TEST(LooksLikeRecords, LinesOfOneShape) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool tags_only;
    bool records;
  };
  const Case cases[] = {
      {"eight comma-separated lines", Rows(8, Csv), false, true},
      {"seven comma-separated lines", Rows(7, Csv), false, false},
      {"seven identical lines", Rows(7, [](int) { return std::string("same,same,same"); }), false, false},
      {"commas inside quotes do not count",
       Rows(8, [](int k) { return "a,b,c,\"" + std::string(k + 1, ',') + "\""; }), false, true},
      {"lines without a common shape",
       Rows(12, [](int k) { return std::string(k + 1, 'w') + std::string(k % 3, ',') + std::string(k % 4, ';'); }),
       false, false},
      {"tab-separated lines", Rows(9, [](int k) { return std::to_string(k * k * 131) + "\tname\t" + std::to_string(k); }),
       false, true},
      {"leading tags only", Rows(8, [](int k) { return "{\"id\":" + std::to_string(k * 977) + std::string(k, ' ') + "}"; }),
       true, true},
      {"comma-separated lines have no leading tags", Rows(8, Csv), true, false},
      {"a tag ends at its colon",
       Rows(8, [](int k) { return std::string(k % 2 ? "{\"id\":" : "{\"idx\":") + std::to_string(k * 977) + "}"; }),
       true, false},
      {"an open tag ends at its space", Rows(10, [](int k) { return "  <row n=\"" + std::to_string(k * 31) + "\"/>"; }),
       true, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Lines(c.lines);
    EXPECT_EQ(LooksLikeRecords(bytes.data(), bytes.size(), {}, c.tags_only), c.records) << c.what;
  }
}

TEST(LooksLikeRecords, FilesAreJudgedApart) {
  // Two files of four rows each: each is regular on its own, and together they reach eight lines.
  std::vector<uint8_t> first = Lines(Rows(4, Csv));
  std::vector<uint8_t> second = Lines(Rows(4, [](int k) { return "x;y;" + std::to_string(k); }));
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(LooksLikeRecords(both.data(), both.size(), {first.size()}, false));
  // A tail without a newline is no line: seven lines and a tail are not records.
  std::vector<uint8_t> short_of_one = Lines(Rows(7, Csv));
  const std::string tail = Csv(7);
  short_of_one.insert(short_of_one.end(), tail.begin(), tail.end());
  EXPECT_FALSE(LooksLikeRecords(short_of_one.data(), short_of_one.size(), {}, false));
  // Starts beyond the data are ignored.
  EXPECT_TRUE(LooksLikeRecords(both.data(), both.size(), {first.size(), both.size() + 10}, false));
}

// Any bytes and any starts, also unsorted or beyond the data, are judged without a fault; the
// judgement of a buffer does not depend on starts beyond it.
TEST(LooksLikeRecords, AnyBytesAndStarts) {
  std::mt19937 rng(7);
  const char alphabet[] = "\n\n,,;\t|\"<{ :/>ab0";
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(rng() % 5000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : rng());
    std::vector<uint64_t> starts(rng() % 6);
    for (auto& s : starts) s = rng() % (bytes.size() + 100);
    const bool judged = LooksLikeRecords(bytes.data(), bytes.size(), starts, round % 2);
    std::vector<uint64_t> beyond = starts;
    beyond.push_back(bytes.size() + 1);
    EXPECT_EQ(LooksLikeRecords(bytes.data(), bytes.size(), beyond, round % 2), judged) << round;
  }
}

TEST(LooksIncompressible, FlatSamplesFromSixtyFourKiBThatDoNotShrink) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sample;
    bool incompressible;
  };
  std::vector<uint8_t> repeated = testdata::Random(32 * 1024, 5);
  repeated.insert(repeated.end(), repeated.begin(), repeated.end());
  // Every byte value equally often, but each byte within 64 above the one before it.
  std::vector<uint8_t> drifting = testdata::Random(kMiB, 3);
  for (size_t i = 1; i < drifting.size(); ++i) drifting[i] = static_cast<uint8_t>(drifting[i - 1] + drifting[i] % 64);
  const Case cases[] = {
      {"64 KiB of random bytes", testdata::Random(64 * 1024), true},
      {"1 MiB of random bytes", testdata::Random(kMiB, 2), true},
      {"one byte short of 64 KiB", testdata::Random(64 * 1024 - 1), false},
      {"words", testdata::Words(200000), false},
      {"zeros", std::vector<uint8_t>(100000, 0), false},
      {"flat but repeated", repeated, false},
      {"1 MiB flat but each byte tied to the one before", drifting, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksIncompressible(c.sample, 1), c.incompressible) << c.what;
}

TEST(ProbeSaves, TrueExactlyUpToThePercent) {
  const std::vector<uint8_t> sample = testdata::Words(100000);
  std::vector<uint8_t> coded;
  ASSERT_TRUE(MakeCodec("bsc-e2")->Encode(sample.data(), sample.size(), BlockHint(), &coded));
  const int percent = static_cast<int>((coded.size() * 100 + sample.size() - 1) / sample.size());
  EXPECT_TRUE(ProbeSaves(sample, percent, 1));
  EXPECT_FALSE(ProbeSaves(sample, percent - 1, 1));
  EXPECT_FALSE(ProbeSaves(testdata::Random(100000), 98, 1));
  EXPECT_TRUE(ProbeSaves(testdata::Random(100000), 101, 1));
}

// A large sample is first looked at cheaply; the look must not miss a compressible piece that
// lies away from the heads of the sample's quarters, where the glance reads. Its groups are coded
// on several threads here.
TEST(ProbeSaves, LargeSamplesJudgedWholeUnlessFlatThroughout) {
  const int threads = 3;
  const std::vector<uint8_t> random = testdata::Random(kMiB, 7);
  EXPECT_FALSE(ProbeSaves(random, 98, threads));
  EXPECT_TRUE(LooksIncompressible(random, threads));

  std::vector<uint8_t> mixed = random;
  const std::vector<uint8_t> words = testdata::Words(96 * 1024);
  std::memcpy(mixed.data() + 600 * 1024, words.data(), words.size());  // between the quarters' heads
  EXPECT_TRUE(ProbeSaves(mixed, 98, threads));  // the words save about 6 %
  EXPECT_FALSE(LooksIncompressible(mixed, threads));

  // Of a 4 MiB sample only spread pieces are coded: they see what lies across the sample.
  std::vector<uint8_t> large = testdata::Random(4 * kMiB, 8);
  const std::vector<uint8_t> text = testdata::Words(512 * 1024);
  std::memcpy(large.data() + 3 * kMiB, text.data(), text.size());
  EXPECT_FALSE(ProbeSaves(testdata::Random(4 * kMiB, 9), 98, threads));
  EXPECT_TRUE(ProbeSaves(large, 98, threads));  // two pieces of sixteen are text
  EXPECT_FALSE(LooksIncompressible(large, threads));
}

// Test filters: filter 1 or 2 turns the data into zeros (which codes to nearly nothing), or
// leaves it alone.
template <int kZeroing>
size_t Zeroing(uint8_t filter, uint8_t* data, size_t n) {
  if (kZeroing & (1 << filter)) std::memset(data, 0, n);
  return n;
}
// Filter 1 zeroes the data, filter 2 every other byte: x64 is better than none but not than x86.
size_t HalfX64(uint8_t filter, uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (filter == 1 || i % 2 == 0) data[i] = 0;
  return n;
}

TEST(DegenerateTest, RunsAndShortPatternsButNothingWithContent) {
  const size_t n = 1 << 20;
  std::vector<uint8_t> pattern(n);
  const std::vector<uint8_t> motif = testdata::Random(40, 5);
  for (size_t i = 0; i < n; ++i) pattern[i] = motif[i % motif.size()];
  std::vector<uint8_t> scattered(n, 0xff);  // one byte in 8192 breaks the run: twice the limit
  for (size_t i = 4096; i < n; i += 8192) scattered[i] = static_cast<uint8_t>(i >> 13);
  std::vector<uint8_t> sparse(n, 0xff);  // one byte in 65536 breaks the run (two misses each)
  for (size_t i = 32768; i < n; i += 65536) sparse[i] = 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool degenerate;
  } cases[] = {
      {"zeros", std::vector<uint8_t>(n, 0), true},
      {"a run of another byte", std::vector<uint8_t>(n, 'a'), true},
      {"a short pattern over and over", pattern, true},
      {"a run broken now and then", sparse, true},
      {"a run broken too often", scattered, false},
      {"text", testdata::Words(n), false},
      {"random bytes", testdata::Random(n), false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    DegenerateTest whole(c.data.size());
    whole.Add(c.data.data(), c.data.size());
    EXPECT_EQ(whole.Holds(), c.degenerate) << c.what;
    // Fed in pieces the context runs on: the same answer.
    DegenerateTest pieces(c.data.size());
    for (size_t at = 0; at < c.data.size(); at += 4096) pieces.Add(c.data.data() + at, 4096);
    EXPECT_EQ(pieces.Holds(), c.degenerate) << c.what;
  }
  // A degenerate start does not excuse what follows.
  DegenerateTest mixed(n + n / 16);
  mixed.Add(std::vector<uint8_t>(n, 0).data(), n);
  mixed.Add(testdata::Words(n / 16).data(), n / 16);
  EXPECT_FALSE(mixed.Holds());
}

TEST(PickFilter, AFilterMustSaveHalfAPercent) {
  struct Case {
    const char* what;
    ProbeFilterFn apply;
    uint8_t filter;
  };
  const Case cases[] = {
      {"no filters in this build", nullptr, 0},
      {"neither filter helps", Zeroing<0>, 0},
      {"x86 helps", Zeroing<2>, 1},
      {"x64 helps", Zeroing<4>, 2},
      {"both help as much: x64 must beat x86", Zeroing<6>, 1},
      {"x64 helps less than x86", HalfX64, 1},
  };
  const std::vector<uint8_t> sample = testdata::Random(50000, 3);
  for (const Case& c : cases) EXPECT_EQ(PickFilter(sample, c.apply), c.filter) << c.what;
}

TEST(PickFilter, MachineCodeTakesAFilterAndTextDoesNot) {
  const std::vector<uint8_t> code = testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 512 * 1024);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(PickFilter(code, FilterEncode), 0);
  EXPECT_EQ(PickFilter(testdata::ReadFile("/usr/share/common-licenses/GPL-3"), FilterEncode), 0);
}

// A reader that fails every read of one file.
class FailingReader : public MemoryReader {
 public:
  FailingReader(const std::vector<std::vector<uint8_t>>* files, size_t bad) : MemoryReader(files), bad_(bad) {}
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    return file != bad_ && MemoryReader::Read(file, pos, dst, n);
  }
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }

 private:
  size_t bad_;
};

TEST(StreamSample, WholeSmallStreamsAndFourPiecesOfLargeOnes) {
  std::vector<std::vector<uint8_t>> files = {testdata::Random(3 * kMiB, 1), testdata::Random(kMiB + 17, 2),
                                             testdata::Random(6 * kMiB, 3)};
  std::vector<Entry> entries(files.size());
  StreamReport stream;
  std::vector<uint8_t> all;
  for (size_t i = 0; i < files.size(); ++i) {
    entries[i].name = "file" + std::to_string(i);
    entries[i].size = files[i].size();
    stream.files.push_back(static_cast<uint32_t>(i));
    stream.raw_size += files[i].size();
    all.insert(all.end(), files[i].begin(), files[i].end());
  }
  MemoryReader reader(&files);
  std::vector<uint8_t> sample;
  std::string error;
  ASSERT_TRUE(LoadStreamSample(stream, reader, entries, &sample, &error)) << error;
  ASSERT_EQ(sample.size(), 4 * kMiB);
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = k * (stream.raw_size - kMiB) / 3;
    EXPECT_TRUE(std::equal(sample.begin() + k * kMiB, sample.begin() + (k + 1) * kMiB, all.begin() + at)) << k;
  }

  StreamReport small;
  small.files = {1};
  small.raw_size = files[1].size();
  std::vector<uint8_t> whole;
  ASSERT_TRUE(LoadStreamSample(small, reader, entries, &whole, &error));
  EXPECT_EQ(whole, files[1]);

  FailingReader failing(&files, 2);
  std::vector<uint8_t> none;
  EXPECT_FALSE(LoadStreamSample(stream, failing, entries, &none, &error));
  EXPECT_EQ(error, "cannot read file2");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vorn
