// The probes over streams held in memory: codec candidates and long-range choices, the store
// decisions, filters, mathcodec candidates and the routing trial with a stand-in mathcodec.
#include <gtest/gtest.h>

#include <algorithm>

#include "compress/block_plan.h"
#include "compress/probes.h"
#include "core/memory_io.h"
#include "tests/support/filter_samples.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1ull << 20;

// Each row is a growing number, a number below 977 and one of 13 names: with seed 1 the first two
// rows are "1,1,name0" and "7920,32,name1". The seed shifts the two numbers, so two files of the
// same length differ. The product k * 7919 is computed as int, which holds up to about 271000
// rows; the largest caller asks for 250000.
std::vector<uint8_t> CsvRows(int rows, uint32_t seed = 1) {
  std::string text;
  for (int k = 0; k < rows; ++k)
    text += std::to_string(k * 7919 + seed) + "," + std::to_string((k * 31 + seed) % 977) + ",name" +
            std::to_string(k % 13) + "\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Streams of files held in memory, probed with one request.
struct ProbeRun {
  // files[i] holds the bytes of entries[i]. The reader is given this vector's address, so a test
  // may still change a file after Add, and a ProbeRun must stay where it was built.
  std::vector<std::vector<uint8_t>> files;
  std::vector<Entry> entries;
  std::vector<StreamReport> streams;
  Settings settings;
  // A copy of the preset, so that a test can change its limits and codec lists before Go without
  // touching the shared one. settings.tier points at this copy.
  Tier tier;
  FilterTools tools;
  CodecMaker maker = MakeCodec;
  bool routing = false;
  uint64_t memory = 1ull << 30;
  ProbeResults results;
  MemoryReader reader{&files};
  // The early encodes are made from the sizing. Members are destroyed in reverse order, so early,
  // declared last, goes before the sizing, the reader and the results.
  std::unique_ptr<BlockSizing> sizing;
  std::unique_ptr<EarlyEncodes> early;

  // The name must be one FindTier knows, since its result is dereferenced. A null preset leaves
  // settings.tier unset, for runs that name their codec instead.
  explicit ProbeRun(const char* preset = "fast") {
    if (preset) {
      tier = *FindTier(preset);
      settings.tier = &tier;
    }
  }

  // Adds a stream of the given files; returns its index.
  size_t Add(uint8_t file_class, std::vector<std::vector<uint8_t>> bytes, uint8_t kind = 0) {
    StreamReport s;
    s.file_class = file_class;
    s.kind = kind;
    for (auto& b : bytes) {
      Entry e;
      e.name = "s" + std::to_string(streams.size()) + "/f" + std::to_string(s.files.size());
      // The size is taken before the bytes are moved into files below; after the move b no longer
      // holds them.
      e.size = b.size();
      e.file_class = file_class;
      // The index is read before the push_back, so it is the place the entry is about to take. If
      // the first stream has two files, the second stream's first file is entry 2.
      s.files.push_back(static_cast<uint32_t>(entries.size()));
      s.raw_size += e.size;
      entries.push_back(e);
      files.push_back(std::move(b));
    }
    streams.push_back(s);
    return streams.size() - 1;
  }

  // Runs the probes once over everything added so far. Streams, settings, memory and maker must be
  // set before the call, and the results are read after it. It returns false only for a cancelled
  // run; a failed read shows in results.errors.
  bool Go(int threads = 2) {
    // The old early encodes go first, because the next line replaces the sizing they were made
    // from.
    early.reset();
    // The sizing is built before the probes run, on the same chosen and fast_path vectors that
    // RunProbes then fills through results.
    sizing = std::make_unique<BlockSizing>(BlockSizing{streams, results.codecs.chosen, settings, threads, memory,
                                                       kUnlimitedBlock, nullptr, &results.fast_path});
    early = std::make_unique<EarlyEncodes>(SpeculationRequest{*sizing, entries, reader, false}, streams.size());
    // The values are matched to ProbeRequest's members by position, so a member added in the
    // middle shifts them. The false after routing is members_recorded: no member de-duplication
    // follows, so the probe may settle the unwind-data filter itself.
    ProbeRequest request{streams, entries, reader, settings, threads, memory, kUnlimitedBlock, routing, false,
                         tools, maker, UnwindProbeLimits{}, early.get()};
    return RunProbes(request, &results);
  }
  std::string Chosen(size_t s) const { return results.codecs.chosen[s]->Name(); }
};

TEST(Probes, CandidatesFromTheMediaKindsList) {
  // One size below media_skip_from and one exactly at it. 300 KiB keeps both candidates and zstd-3
  // wins; at 1 MiB only the last of the list, lzma-2, is left, so the limit itself already counts
  // as large.
  for (uint64_t size : {uint64_t{300 * kKiB}, uint64_t{kMiB}}) {
    ProbeRun run;
    run.tier.media_codecs[0] = {"zstd-3", "lzma-2"};
    run.tier.media_skip_from = kMiB;
    run.Add(kClassMedia, {testdata::Words(size)});
    run.Add(kClassMedia, {testdata::Words(size)}, 2);  // a kind without a list of its own
    ASSERT_TRUE(run.Go());
    const auto& candidates = run.results.codecs.candidates;
    ASSERT_EQ(candidates[0].size(), size < kMiB ? 2u : 1u);
    EXPECT_EQ(run.Chosen(0), size < kMiB ? "zstd-3" : "lzma-2");
    EXPECT_EQ(run.Chosen(1), "bsc-e1");
  }
}

// This build's filters with stand-ins for the worksheet (12) and the JPEG (13) preparations.
const FilterTable& WithPreparations() {
  // Built once and kept for the whole run of the program, because each ProbeRun stores only the
  // table's address.
  static const FilterTable table = [] {
    FilterTable t = BuiltFilters();
    // Both directions report success and leave the bytes as they are. The tests look only at which
    // filter number a stream is given, so no real preparation is needed.
    const FilterRow whole{.resized = true,
                          .forward = [](std::vector<uint8_t>*) { return true; },
                          .inverse = [](std::vector<uint8_t>*, uint64_t) { return true; }};
    FilterRow sheet = whole, jpeg = whole;
    sheet.id = 12;
    sheet.name = "sheet";
    sheet.claims = [](uint8_t file_class, uint8_t kind) { return file_class == kClassText && kind == 1; };
    jpeg.id = 13;
    jpeg.name = "jpeg";
    jpeg.claims = [](uint8_t file_class, uint8_t kind) { return file_class == kClassCompressed && kind == 1; };
    t.Add(sheet);
    t.Add(jpeg);
    return t;
  }();
  return table;
}

TEST(Probes, StoreDecisionsAndTheirLimits) {
  struct Case {
    const char* what;
    const char* codec;  // named codec, or empty for the fast preset
    uint8_t file_class;
    std::vector<uint8_t> data;
    uint8_t kind;
    const char* chosen;
    uint8_t filter;
  };
  // Cases come in pairs around one rule: 64 KiB of random binary data is stored while one byte
  // less is not, and the same data that is stored under the preset keeps its codec when the codec
  // was named.
  const Case cases[] = {
      {"64 KiB of random binary data", "", kClassBinary, testdata::Random(64 * kKiB), 0, "store", 0},
      {"random binary data under 64 KiB", "", kClassBinary, testdata::Random(64 * kKiB - 1), 0, "bsc-e1", 0},
      {"random executable", "", kClassExecutable, testdata::Random(100 * kKiB), 0, "store", 0},
      {"random text is never stored by that test", "", kClassText, testdata::Random(100 * kKiB), 0, "bsc-e1", 0},
      {"compressible binary data", "", kClassBinary, testdata::Words(100 * kKiB), 0, "bsc-e1", 0},
      {"a compressed stream that does not shrink", "", kClassCompressed, testdata::Random(100 * kKiB), 0, "store", 0},
      {"a compressed stream that shrinks", "", kClassCompressed, testdata::Words(100 * kKiB), 0, "bsc-e1", 0},
      {"JPEG images are stored for their filter", "", kClassCompressed, testdata::Words(10 * kKiB), 1, "store", 13},
      {"a named codec is never replaced by store", "zstd-3", kClassBinary, testdata::Random(64 * kKiB), 0, "zstd-3", 0},
      {"a named codec keeps a compressed stream", "zstd-3", kClassCompressed, testdata::Random(64 * kKiB), 0, "zstd-3",
       0},
      {"JPEG images with a named codec", "zstd-3", kClassCompressed, testdata::Words(10 * kKiB), 1, "zstd-3", 13},
  };
  for (const Case& c : cases) {
    ProbeRun run;
    // Without this table filter 13 would be unknown, and the JPEG rows could not expect it.
    run.tools.table = &WithPreparations();
    run.settings.codec = c.codec;
    run.Add(c.file_class, {c.data}, c.kind);
    ASSERT_TRUE(run.Go()) << c.what;
    EXPECT_EQ(run.results.errors[0], "") << c.what;
    EXPECT_EQ(run.Chosen(0), c.chosen) << c.what;
    EXPECT_EQ(run.streams[0].filter, c.filter) << c.what;
  }
}

// The limit is measured rather than written down, so a change in the codec's ratio does not break
// the test.
TEST(Probes, CompressedStreamKeepsItsCodecOnlyUnderProbePercent) {
  // Half random, half text: about two thirds of its size after coding.
  std::vector<uint8_t> data = testdata::Random(150 * kKiB, 9);
  std::vector<uint8_t> words = testdata::Words(150 * kKiB);
  data.insert(data.end(), words.begin(), words.end());
  std::vector<uint8_t> coded;
  ASSERT_TRUE(MakeCodec("bsc-e2")->Encode(data.data(), data.size(), BlockHint(), &coded));
  // Rounded up, so the coded size is within percent of the data but above percent - 1. For 204600
  // of 307200 bytes the share is 66.6, percent is 67, and the loop below tries 66 (stored) and 67
  // (keeps its codec).
  const int percent = static_cast<int>((coded.size() * 100 + data.size() - 1) / data.size());
  // Guards the sample itself: the two limits tried below must lie well inside the range, between
  // data that nearly vanishes and data that hardly shrinks.
  ASSERT_GT(percent, 30);
  ASSERT_LT(percent, 90);
  for (int p : {percent - 1, percent}) {
    ProbeRun run;
    run.tier.probe_percent = p;
    run.Add(kClassCompressed, {data});
    ASSERT_TRUE(run.Go());
    EXPECT_EQ(run.Chosen(0), p == percent ? "bsc-e1" : "store") << p;
  }
}

TEST(Probes, LongRangeStreamsTakeTheLongRangeCodecAndAFittingWindow) {
  struct Case {
    uint8_t file_class;
    uint64_t size;
    const char* chosen;
    uint8_t window;
  };
  // The window is the smallest w for which 256 KiB << w holds the stream: 600 KiB does not fit 512
  // KiB (w = 1) but fits 1 MiB (w = 2), and 256 KiB fits with w = 0.
  const Case cases[] = {
      {kClassBinary, 3 * kMiB, "zstd-9", 4},      // the preset's long-range codec; 256 KiB << 4 holds 3 MiB
      {kClassBinary, 256 * kKiB, "zstd-9", 0},
      {kClassExecutable, 600 * kKiB, "lzma-1", 2},  // the class's own lzma codec
      {kClassText, 3 * kMiB, "bsc-e1", 7},          // no long-range codec for text
  };
  for (const Case& c : cases) {
    ProbeRun run;
    run.Add(c.file_class, {testdata::Words(c.size)});
    run.streams[0].long_range = true;
    // Starts larger than any of these streams needs (256 KiB << 7 is 32 MiB), so a window that was
    // fitted can be told from one left alone, as in the text case.
    run.streams[0].window = 7;
    ASSERT_TRUE(run.Go());
    EXPECT_EQ(run.Chosen(0), c.chosen) << c.size;
    EXPECT_EQ(run.streams[0].window, c.window) << c.size;
    EXPECT_EQ(run.results.codecs.candidates[0].back()->Name(), c.chosen);
  }
}

TEST(Probes, LongRangeContextMixingTakesTheLargestLevelThatFits) {
  // MakeCodec gives null for a codec this build does not have.
  if (!MakeCodec("qelcm-bal")) GTEST_SKIP() << "no context-mixing codec in this build";
  struct Case {
    uint64_t memory;
    const char* chosen;
    uint8_t window;
  };
  const Case cases[] = {
      {64ull << 30, "qelcm-bal9", 9},
      {1, "qelcm-bal", 9},  // no level fits: the codec and the window stay
  };
  for (const Case& c : cases) {
    // No preset here: the codec is named, and the level is chosen from the memory budget alone, 64
    // GiB against a single byte. The window stays 9 in both cases, although 100 KiB would fit a
    // far smaller one.
    ProbeRun run(nullptr);
    run.settings.codec = "qelcm-bal";
    run.memory = c.memory;
    run.Add(kClassText, {testdata::Words(100 * kKiB)});
    run.streams[0].long_range = true;
    run.streams[0].window = 9;
    ASSERT_TRUE(run.Go());
    EXPECT_EQ(run.Chosen(0), c.chosen);
    EXPECT_EQ(run.streams[0].window, c.window);
  }
}

TEST(Probes, DegenerateStreamsTakeTheFastCodec) {
  const uint64_t n = 6 * kMiB;
  // Zeros wherever the four-piece sample looks, random bytes in one place between its pieces.
  std::vector<uint8_t> hidden(n, 0);
  // 2 MiB + 1 MiB + 64 KiB, so the noise covers the range from 3 MiB + 64 KiB to 3 MiB + 192 KiB.
  // A check that trusted the four-piece sample alone would take this stream for zeros.
  const uint64_t gap = n / 3 + kMiB + 64 * kKiB;
  const std::vector<uint8_t> noise = testdata::Random(128 * kKiB);  // wider than the spots lie apart
  std::copy(noise.begin(), noise.end(), hidden.begin() + static_cast<ptrdiff_t>(gap));
  ProbeRun run("balanced");
  // Two files of 3 MiB, so the stream is only long enough when its files are taken together; the
  // single 1 MiB file below is too short.
  const size_t zeros = run.Add(kClassBinary, {std::vector<uint8_t>(n / 2, 0), std::vector<uint8_t>(n / 2, 0)});
  const size_t data = run.Add(kClassBinary, {hidden});
  const size_t small = run.Add(kClassBinary, {std::vector<uint8_t>(kMiB, 0)});
  const size_t text = run.Add(kClassText, {std::vector<uint8_t>(n, ' ')});
  ASSERT_TRUE(run.Go());
  EXPECT_EQ(run.Chosen(zeros), "zstd-9");
  EXPECT_EQ(run.results.fast_path[zeros], 1);
  EXPECT_EQ(run.Chosen(data), "qelcm-bal");
  EXPECT_EQ(run.Chosen(small), "qelcm-bal");  // short: coded as it is
  EXPECT_EQ(run.Chosen(text), "bsc-e2");      // not a context-mixing stream
  for (size_t s : {data, small, text}) EXPECT_EQ(run.results.fast_path[s], 0) << s;

  // Short blocks keep a long degenerate stream side by side and small.
  run.streams[zeros].raw_size = 1ull << 31;
  BlockSizing sizing{run.streams, run.results.codecs.chosen, run.settings, 8, 1ull << 30, kUnlimitedBlock,
                     nullptr, &run.results.fast_path};
  EXPECT_EQ(StreamBlockSize(sizing, zeros, 1ull << 31), 32 * kMiB);
}

TEST(Probes, FiltersAreGivenOnlyWhenThisBuildCanApplyThem) {
  struct Case {
    const char* what;
    bool usable;
    int forced;
    uint8_t file_class;
    uint8_t kind;
    std::vector<uint8_t> data;
    uint8_t filter;
    uint8_t dotnet;
  };
  const std::vector<uint8_t> words = testdata::Words(20 * kKiB);
  // In the forced column -1 and 255 both leave the choice to the probes, and other values name a
  // filter. The kind is not always the filter's number: kind 7 gives filter 11.
  const Case cases[] = {
      {"a forced filter this build lacks", false, 1, kClassBinary, 0, words, 0, 0},
      {"a forced filter", true, 1, kClassBinary, 0, words, 1, 0},
      {"a forced filter on text", true, 9, kClassText, 0, words, 9, 0},
      {"a forced filter skips compressed streams", true, 1, kClassCompressed, 0, words, 0, 0},
      {"a forced filter skips stored streams", true, 1, kClassBinary, 0, testdata::Random(64 * kKiB), 0, 0},
      {"x64 code by its kind", true, -1, kClassExecutable, 2, words, 2, 0},
      {"auto is the choice by kind", true, 255, kClassExecutable, 2, words, 2, 0},
      {"arm64 code by its kind", true, -1, kClassExecutable, 4, words, 4, 0},
      {"risc-v code by its kind", true, -1, kClassExecutable, 7, words, 11, 0},
      {"x64 code without the filter in this build", false, -1, kClassExecutable, 2, words, 0, 0},
      // Words come back from the .NET filter unchanged.
      {".NET assemblies are decided by their round trip", true, -1, kClassExecutable, 3, words, 3, 1},
      {"a spreadsheet goes to the filter that claims it", true, -1, kClassText, 1, words, 12, 0},
      {"a spreadsheet without its filter", false, -1, kClassText, 1, words, 0, 0},
  };
  for (const Case& c : cases) {
    ProbeRun run;
    // Without this the run keeps its default tools, which is how a build lacking the filters is
    // played.
    if (c.usable) run.tools.table = &WithPreparations();
    run.settings.filter = c.forced;
    run.Add(c.file_class, {c.data}, c.kind);
    ASSERT_TRUE(run.Go()) << c.what;
    EXPECT_EQ(run.streams[0].filter, c.filter) << c.what;
    EXPECT_EQ(run.results.dotnet[0], c.dotnet) << c.what;
    // The round trip settles a .NET stream in its probe: it is encoded early.
    if (c.dotnet) {
      EXPECT_EQ(run.early->list().size(), 1u) << c.what;
    }
  }
}

// 16-bit stereo PCM samples behind a WAVE header.
std::vector<uint8_t> Wave(const std::vector<uint8_t>& samples) {
  // Appends the number with its lowest byte first, as WAVE headers need, whatever the byte order
  // of the machine.
  auto u32 = [](std::vector<uint8_t>* v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v->push_back(static_cast<uint8_t>(x >> (8 * k)));
  };
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after its own first 8 bytes. The header is 44 bytes long, so
  // 400 bytes of samples give 436.
  u32(&v, static_cast<uint32_t>(36 + samples.size()));
  for (char c : std::string("WAVEfmt ")) v.push_back(static_cast<uint8_t>(c));
  u32(&v, 16);
  // Two 16-bit fields written as one number: the low half is the format, the high half the channel
  // count, giving the bytes 01 00 02 00.
  u32(&v, 1 | 2 << 16);  // PCM, two channels
  u32(&v, 44100);
  u32(&v, 44100 * 4);
  u32(&v, 4 | 16 << 16);  // 4 bytes per frame, 16 bits
  for (char c : std::string("data")) v.push_back(static_cast<uint8_t>(c));
  u32(&v, static_cast<uint32_t>(samples.size()));
  v.insert(v.end(), samples.begin(), samples.end());
  return v;
}

TEST(Probes, FiltersFoundByTheContentDetectors) {
  struct Case {
    const char* what;
    uint8_t file_class;
    std::vector<uint8_t> data;
    // A list because machine code may rightly get either of two filters; the test does not fix
    // which one the detector prefers.
    std::vector<uint8_t> filters;  // any of these
  };
  const Case cases[] = {
      {"x86-64 machine code of unknown kind", kClassExecutable,
       testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 512 * kKiB), {1, 2}},
      {"binary words", kClassBinary, testdata::Words(300 * kKiB), {0}},
      {"audio", kClassMedia, Wave(filtersamples::Audio(100000)), {7}},
      {"a bitmap", kClassMedia, filtersamples::Bitmap(512, 256, 32), {8}},
  };
  for (const Case& c : cases) {
    ProbeRun run;
    run.tools = BuiltFilterTools();
    run.Add(c.file_class, {c.data});
    ASSERT_TRUE(run.Go()) << c.what;
    EXPECT_NE(std::find(c.filters.begin(), c.filters.end(), run.streams[0].filter), c.filters.end())
        << c.what << ": " << int{run.streams[0].filter};
  }
}

TEST(Probes, RecordStreamsBecomeMathcodecCandidates) {
  struct Case {
    const char* what;
    uint8_t file_class;
    std::vector<std::vector<uint8_t>> files;
    bool routing;
    uint8_t candidate;
  };
  // The text limit is eight record lines for the stream as a whole, so 4 + 4 lines in two files
  // pass and 7 in one do not. Binary data needs at least 256 KiB and a single file: two files of
  // 200 KiB fail despite their larger sum.
  const Case cases[] = {
      {"eight comma-separated lines", kClassText, {CsvRows(8)}, true, 1},
      {"seven comma-separated lines", kClassText, {CsvRows(7)}, true, 0},
      {"records spread over two files", kClassText, {CsvRows(4), CsvRows(4, 2)}, true, 1},
      {"routing switched off", kClassText, {CsvRows(50)}, false, 0},
      {"code needs leading tags", kClassCode, {CsvRows(50)}, true, 0},
      {"one large binary file", kClassBinary, {testdata::Words(256 * kKiB)}, true, 1},
      {"a binary file under 256 KiB", kClassBinary, {testdata::Words(256 * kKiB - 1)}, true, 0},
      {"two binary files", kClassBinary, {testdata::Words(200 * kKiB), testdata::Words(200 * kKiB, 2)}, true, 0},
      {"executables never", kClassExecutable, {testdata::Words(300 * kKiB)}, true, 0},
  };
  for (const Case& c : cases) {
    ProbeRun run;
    run.routing = c.routing;
    run.Add(c.file_class, c.files);
    ASSERT_TRUE(run.Go()) << c.what;
    EXPECT_EQ(run.results.mathcodec[0], c.candidate) << c.what;
    // A candidate's routing trial runs and is logged; the mathcodec finds no structure it could
    // use in these small samples, so every candidate keeps its class's codec.
    EXPECT_EQ(run.results.routed[0], 0) << c.what;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the log begins with "probe ".
    EXPECT_EQ(run.results.mathcodec_logs[0].rfind("probe ", 0) == 0, c.candidate != 0) << c.what;
  }
}

// Stands in for the mathcodec: codes with bsc and reports a given share of that size, or refuses.
class StandIn : public Codec {
 public:
  // Static because the maker is a plain function pointer and cannot carry a setting to the objects
  // it makes. Probe threads read it, so it is set before Go and left alone until Go returns.
  static int percent;
  uint8_t Id() const override { return kCodecMathcodec; }
  std::string Name() const override { return "mathcodec-b"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override {
    if (percent == 0) return false;
    std::vector<uint8_t> coded;
    if (!bsc_->Encode(data, n, hint, &coded)) return false;
    // Only the size matters to the trial, so the bytes are filler: 1000 coded bytes at 90 percent
    // become 900. Decode refuses, as this output cannot be turned back.
    out->assign(coded.size() * static_cast<size_t>(percent) / 100, static_cast<uint8_t>(n));
    return true;
  }
  bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }

 private:
  // The same codec the fast preset gives text, so percent 100 is a tie with the class's codec and
  // anything lower is a gain of known size.
  std::unique_ptr<Codec> bsc_ = MakeCodec("bsc-e1");
};
int StandIn::percent = 100;

std::unique_ptr<Codec> MakeStandIn(const std::string& name) {
  return name == "mathcodec-b" ? std::make_unique<StandIn>() : nullptr;
}

TEST(Probes, RoutingTrialAgainstTheClassCodec) {
  struct Case {
    const char* what;
    int percent;
    uint64_t rows;
    uint8_t routed;
    const char* log_end;
    bool kept;
  };
  // 5000 rows stay far below 4 MiB and are tried whole, while 250000 rows exceed it and are tried
  // in part. The same 90 percent therefore wins in the first case and is a near miss in the third:
  // a partial trial must win by more.
  const Case cases[] = {
      {"a whole small stream won", 90, 5000, 1, ": routed", true},
      {"a partial trial won by far", 50, 250000, 1, ": routed", false},
      {"a near miss", 90, 250000, 0, ": a near miss, the class's codec", false},
      {"no gain", 100, 5000, 0, "", false},
      {"a refusal", 0, 5000, 0, "", false},
  };
  for (const Case& c : cases) {
    StandIn::percent = c.percent;
    ProbeRun run;
    run.routing = true;
    run.maker = MakeStandIn;
    const size_t s = run.Add(kClassText, {CsvRows(static_cast<int>(c.rows))});
    ASSERT_TRUE(run.Go()) << c.what;
    const std::string& log = run.results.mathcodec_logs[s];
    EXPECT_EQ(run.results.routed[s], c.routed) << c.what << ": " << log;
    EXPECT_TRUE(run.early->list().empty()) << c.what << ": a mathcodec candidate is not encoded early";
    const std::string end = c.log_end;
    // Compares the end of the log. The min keeps the start from wrapping below zero when the log
    // is shorter than the expected end; an empty end matches every log.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << c.what << ": " << log;
    EXPECT_NE(log.find(c.percent == 0 ? "mathcodec refused" : "probe "), std::string::npos) << log;
    // Only a trial that coded the whole stream has output worth keeping; after a partial win the
    // stream must still be coded in full.
    EXPECT_EQ(!run.results.kept[s].empty(), c.kept) << c.what;
    if (c.routed) {
      EXPECT_EQ(run.results.mathcodec_names[s], "mathcodec-b");
      EXPECT_GT(run.results.reference_per_mib[s], 0u);
    }
    if (run.streams[s].raw_size > 4 * kMiB) {
      EXPECT_EQ(log.rfind("stage 1: mathcodec ", 0), 0u) << log;
    }
  }
}

TEST(Probes, ReadFailuresAndCancellation) {
  ProbeRun run;
  run.Add(kClassBinary, {testdata::Words(100 * kKiB)});
  run.Add(kClassBinary, {testdata::Words(100 * kKiB)});
  // entries[1].size still says 100 KiB, so reads past the tenth byte fail while the file itself
  // still opens. That is why the error speaks of a changed file and names none.
  run.files[1].resize(10);  // shorter than planned: the sample cannot be read
  ASSERT_TRUE(run.Go());
  EXPECT_EQ(run.results.errors[0], "");
  EXPECT_EQ(run.results.errors[1], "a file changed while being read");
  // Only the stream that was read is encoded early.
  for (const auto& encode : run.early->list()) EXPECT_EQ(encode->stream, 0u);

  // Set before the run starts, so Go has to give up without finishing the probes, and declared
  // before the run that holds its address.
  std::atomic<bool> cancel{true};
  ProbeRun stopped;
  stopped.settings.cancel = &cancel;
  stopped.Add(kClassText, {testdata::Words(1000)});
  EXPECT_FALSE(stopped.Go());
}

}  // namespace
}  // namespace vorn
