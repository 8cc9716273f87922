// Early whole-stream encodes: when they start, how a block takes one over without coding again,
// how one that no block takes is stopped without a trace in the progress, that a cancelled
// compression leaves none running, and that a compression gives the same archive with and
// without them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "compress/block_stages.h"
#include "compress/codec_choice.h"
#include "compress/compress.h"
#include "compress/early_encodes.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kKiB = 1024;

// Codes with bsc, counts its encodes and reports every coded byte to the progress; with
// `fail_first` its first encode runs out of memory.
class Counting : public Codec {
 public:
  mutable std::atomic<int> encodes{0};
  bool fail_first = false;
  uint8_t Id() const override { return kCodecBsc; }
  std::string Name() const override { return "bsc-e1"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override {
    if (++encodes == 1 && fail_first) throw std::bad_alloc();
    if (hint.progress) hint.progress->Advance(n);
    return bsc_->Encode(data, n, BlockHint(), out);
  }
  bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  uint64_t MaxBlock() const override { return bsc_->MaxBlock(); }

 private:
  std::unique_ptr<Codec> bsc_ = MakeCodec("bsc-e1");
};

struct Speculation {
  std::vector<std::vector<uint8_t>> files;
  std::vector<Entry> entries;
  std::vector<StreamReport> streams;
  std::vector<const Codec*> codecs;
  std::atomic<uint64_t> progress{0};
  Settings settings;
  uint64_t memory = 1ull << 30;
  uint64_t block_limit = kUnlimitedBlock;
  bool members = false;
  size_t unbegun = 0;  // probes that have not begun
  MemoryReader reader{&files};
  std::unique_ptr<BlockSizing> sizing;
  std::unique_ptr<EarlyEncodes> early;

  Speculation() {
    settings.codec = "bsc-e1";
    settings.progress = &progress;
  }

  size_t Add(std::vector<uint8_t> bytes, const Codec* codec) {
    Entry e;
    e.name = "f" + std::to_string(entries.size());
    e.size = bytes.size();
    StreamReport s;
    s.files = {static_cast<uint32_t>(entries.size())};
    s.raw_size = e.size;
    entries.push_back(e);
    files.push_back(std::move(bytes));
    streams.push_back(s);
    codecs.push_back(codec);
    return streams.size() - 1;
  }
  BlockSizing Sizing() const { return BlockSizing{streams, codecs, settings, settings.resources.threads, memory, block_limit}; }
  // The streams' probes begin, but `unbegun`; those of `offered` settle their streams, then all
  // of them end but `running`, which go on.
  void Probe(const std::vector<size_t>& offered, size_t running = 0) {
    sizing = std::make_unique<BlockSizing>(Sizing());
    early = std::make_unique<EarlyEncodes>(SpeculationRequest{*sizing, entries, reader, members}, streams.size());
    const size_t begun = streams.size() - unbegun;
    for (size_t i = 0; i < begun; ++i) early->ProbeBegins();
    for (size_t i : offered) early->Offer(i);
    for (size_t i = running; i < begun; ++i) early->ProbeEnds();
  }
  SpeculationList& list() { return early->list(); }
  // Runs the block stages; the early encodes are taken over unless `take` is false.
  bool Blocks(MemoryArchive* archive, bool take, std::vector<BlockReport>* reports = nullptr) {
    BlockSizing sizing = Sizing();
    BlockPlan plan = PlanBlocks(sizing, entries, nullptr, progress_total());
    const std::vector<uint8_t> routed(streams.size(), 0);
    early->Close();
    std::vector<Speculative*> taken = TakeOverSpeculation(plan, streams, codecs, routed, list());
    BlockWork work{entries, reader, streams, codecs, SharedStoreCodec(), nullptr, plan, settings, settings.resources.threads,
                   memory, *archive, nullptr, "", take ? &taken : nullptr};
    BlockStages stages(work);
    const bool ok = stages.Run();
    if (reports) *reports = stages.reports();
    return ok;
  }
  uint64_t progress_total() const {
    uint64_t total = 0;
    for (const Entry& e : entries) total += e.size;
    return total;
  }
};

TEST(Speculation, StartsOnIdleThreadsForSettledSingleBlockStreams) {
  struct Case {
    const char* what;
    int threads;
    size_t running;  // probes still running
    size_t started;
    void (*change)(Speculation&, size_t eligible);
  };
  const Case cases[] = {
      {"the probes are over", 2, 0, 1, nullptr},
      {"a thread the probes leave idle", 3, 1, 1, nullptr},
      {"one thread", 1, 0, 0, nullptr},
      {"every thread probing or planning", 2, 2, 0, nullptr},
      {"half the threads while probes run", 2, 1, 0, nullptr},
      {"a probe still to begin", 8, 0, 0, [](Speculation& s, size_t) { s.unbegun = 1; }},
      {"members still to de-duplicate", 8, 0, 0, [](Speculation& s, size_t) { s.members = true; }},
      {"switched off", 8, 0, 0, [](Speculation& s, size_t) { s.settings.switches.no_speculation = true; }},
      {"an x64 stream, settled by its probe", 8, 0, 1, [](Speculation& s, size_t e) { s.streams[e].filter = 2; }},
      {"an x64 stream with unwind data", 8, 0, 1, [](Speculation& s, size_t e) { s.streams[e].filter = 14; }},
      {"a spreadsheet stream", 8, 0, 0, [](Speculation& s, size_t e) { s.streams[e].filter = 12; }},
      {"a JPEG stream", 8, 0, 0, [](Speculation& s, size_t e) { s.streams[e].filter = 13; }},
      {"a stored stream", 8, 0, 0, [](Speculation& s, size_t e) { s.codecs[e] = &SharedStoreCodec(); }},
      {"a stream of two blocks", 8, 0, 0, [](Speculation& s, size_t) { s.block_limit = 100 * kKiB; }},
      {"beyond half the budget", 8, 0, 0, [](Speculation& s, size_t) { s.memory = 600 * kKiB; }},
  };
  const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e1");
  for (const Case& c : cases) {
    Speculation s;
    s.settings.resources.threads = c.threads;
    s.Add(testdata::Words(1000), bsc.get());
    const size_t eligible = s.Add(testdata::Words(150 * kKiB), bsc.get());
    if (c.change) c.change(s, eligible);
    s.Probe({eligible}, c.running);
    EXPECT_EQ(s.list().size(), c.started) << c.what;
  }
}

// Holds every encode until it is opened.
class Gated : public Codec {
 public:
  uint8_t Id() const override { return kCodecBsc; }
  std::string Name() const override { return "bsc-e1"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    open_.wait(false);
    out->assign(data, data + n / 2);
    return true;
  }
  bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  void Open() {
    open_ = true;
    open_.notify_all();
  }

 private:
  mutable std::atomic<bool> open_{false};
};

// A settled stream waits for a thread: it starts when a probe or an encode gives one back, the
// longest first; while probes run, the encodes take fewer than half the threads.
TEST(Speculation, WaitingStreamsStartLongestFirstAsThreadsComeFree) {
  Gated gated;
  Speculation s;
  s.settings.resources.threads = 3;
  const size_t shorter = s.Add(testdata::Words(100 * kKiB, 1), &gated);
  const size_t longer = s.Add(testdata::Words(200 * kKiB, 2), &gated);
  const size_t middle = s.Add(testdata::Words(150 * kKiB, 3), &gated);
  s.Add(testdata::Words(1000, 4), &gated);
  s.Probe({shorter, longer, middle}, 4);
  EXPECT_EQ(s.list().size(), 0u);
  s.early->ProbeEnds();
  EXPECT_EQ(s.list().size(), 0u);
  s.early->ProbeEnds();
  ASSERT_EQ(s.list().size(), 1u);
  EXPECT_EQ(s.list()[0]->stream, longer);
  s.early->ProbeEnds();  // while a probe runs, more than half the threads stay with the probes
  EXPECT_EQ(s.list().size(), 1u);
  s.early->ProbeEnds();  // the planning thread goes on
  ASSERT_EQ(s.list().size(), 2u);
  EXPECT_EQ(s.list()[1]->stream, middle);
  Speculative* first = s.list()[0].get();
  gated.Open();
  first->result.wait();
  ASSERT_EQ(s.list().size(), 3u);
  EXPECT_EQ(s.list()[2]->stream, shorter);
}

// Cancelled while its encodes run, the compression's early encodes are stopped and waited for:
// none runs on, and none reports progress any more.
TEST(Speculation, CancellationLeavesNoTaskBehind) {
  // Encodes until it is told to stop, and counts the encodes under way.
  class Endless : public Codec {
   public:
    mutable std::atomic<int> running{0};
    mutable std::atomic<int> begun{0};
    uint8_t Id() const override { return kCodecBsc; }
    std::string Name() const override { return "bsc-e1"; }
    bool Encode(const uint8_t*, size_t, const BlockHint& hint, std::vector<uint8_t>*) const override {
      ++running;
      ++begun;
      begun.notify_all();
      try {
        for (;;) {
          hint.progress->Advance(1);
          hint.progress->ThrowIfCancelled();
        }
      } catch (...) {
        --running;
        throw;
      }
    }
    bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  };
  Endless endless;
  std::atomic<bool> cancel{false};
  {
    Speculation s;
    s.settings.resources.threads = 4;
    s.settings.cancel = &cancel;
    s.Add(testdata::Words(100 * kKiB, 1), &endless);
    s.Add(testdata::Words(120 * kKiB, 2), &endless);
    s.Probe({0, 1});
    ASSERT_EQ(s.list().size(), 2u);
    for (int b = endless.begun.load(); b < 2; b = endless.begun.load()) endless.begun.wait(b);
    cancel = true;
    // The compression gives up here, and its early encodes go out of scope with it.
  }
  EXPECT_EQ(endless.running.load(), 0);
}

// Also for a filtered stream, which the speculative encode filters as it reads it.
TEST(Speculation, TakenOverWithoutEncodingAgain) {
  for (uint8_t filter : {0, 1}) {
    SCOPED_TRACE(filter);
    Counting counting;
    const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e1");
    Speculation s;
    s.settings.resources.threads = 4;
    s.Add(testdata::Words(2000), bsc.get());
    const size_t i = s.Add(testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 300 * kKiB), &counting);
    s.streams[i].filter = filter;
    s.Probe({i});
    ASSERT_EQ(s.list().size(), 1u);
    MemoryArchive speculated;
    std::vector<BlockReport> reports;
    ASSERT_TRUE(s.Blocks(&speculated, true, &reports));
    EXPECT_EQ(counting.encodes.load(), 1);
    EXPECT_EQ(s.progress.load(), s.progress_total());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].codec, "bsc-e1");

    // Coded again in the pipeline, the stream gives the same block.
    s.progress = 0;
    MemoryArchive coded;
    ASSERT_TRUE(s.Blocks(&coded, false));
    EXPECT_EQ(counting.encodes.load(), 2);
    EXPECT_EQ(coded.bytes(), speculated.bytes());
    EXPECT_EQ(s.progress.load(), s.progress_total());
  }
}

// An early encode that gives up leaves its block to read the stream and encode it as usual.
TEST(Speculation, BlockOfAFailedEncodeReadsAndEncodesItself) {
  Counting counting;
  counting.fail_first = true;
  Speculation s;
  s.settings.resources.threads = 4;
  const size_t i = s.Add(testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 300 * kKiB), &counting);
  s.streams[i].filter = 1;
  s.Probe({i});
  ASSERT_EQ(s.list().size(), 1u);
  MemoryArchive speculated;
  ASSERT_TRUE(s.Blocks(&speculated, true));
  EXPECT_EQ(counting.encodes.load(), 2);
  EXPECT_EQ(s.progress.load(), s.progress_total());
  MemoryArchive coded;
  ASSERT_TRUE(s.Blocks(&coded, false));
  EXPECT_EQ(coded.bytes(), speculated.bytes());
}

TEST(Speculation, TakenBlocksAreReadFirstAndNotReadAhead) {
  std::vector<StreamReport> streams(3);
  streams[0].files = {0};
  streams[1].files = {1, 2};
  streams[2].files = {3};
  BlockPlan plan;  // block i is stream i
  plan.order = {0, 2, 1};
  plan.read_ahead = {{0, 10}, {3, 10}, {1, 5}, {2, 5}};
  Speculative encode;
  encode.stream = 1;
  ReadTakenFirst({nullptr, &encode, nullptr}, streams, &plan);
  EXPECT_EQ(plan.order, (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(plan.read_ahead, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 10}, {3, 10}}));
}

TEST(Speculation, DroppedEncodeLeavesTheProgressUnchanged) {
  struct Case {
    const char* what;
    void (*change)(Speculation&, size_t stream, const Codec* other);
  };
  const Case cases[] = {
      {"the stream's codec changed", [](Speculation& s, size_t i, const Codec* other) { s.codecs[i] = other; }},
      {"the stream's filter changed", [](Speculation& s, size_t i, const Codec*) { s.streams[i].filter = 1; }},
      {"the stream is cut into blocks", [](Speculation& s, size_t, const Codec*) { s.block_limit = 100 * kKiB; }},
  };
  const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e1");
  for (const Case& c : cases) {
    Counting counting;
    Speculation s;
    s.settings.resources.threads = 4;
    s.Add(testdata::Words(2000), bsc.get());
    const size_t i = s.Add(testdata::Words(300 * kKiB, 3), &counting);
    s.Probe({i});
    ASSERT_EQ(s.list().size(), 1u) << c.what;
    s.list()[0]->result.wait();
    ASSERT_GT(s.progress.load(), 0u) << c.what;
    c.change(s, i, bsc.get());
    BlockSizing sizing = s.Sizing();
    BlockPlan plan = PlanBlocks(sizing, s.entries, nullptr, s.progress_total());
    s.early->Close();
    std::vector<Speculative*> taken =
        TakeOverSpeculation(plan, s.streams, s.codecs, std::vector<uint8_t>(s.streams.size(), 0), s.list());
    EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), static_cast<long>(taken.size())) << c.what;
    EXPECT_EQ(s.progress.load(), 0u) << c.what;
    EXPECT_TRUE(s.list()[0]->output.empty()) << c.what;
  }
}

std::vector<uint8_t> CsvRows(int rows) {
  std::string text;
  for (int k = 0; k < rows; ++k) text += std::to_string(k * 7919) + ",item" + std::to_string(k % 17) + ",1\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct Compressed {
  std::vector<uint8_t> archive;  // empty on a failure
  ArchiveInfo info;
};

// Compresses a table, binary data, machine code and noise with a preset on four threads and
// checks the archive by extracting it.
Compressed CompressTestFiles(int filter, const char* tier = "fast") {
  std::vector<std::vector<uint8_t>> files = {CsvRows(3000), testdata::Words(400 * kKiB, 4),
                                             testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 300 * kKiB),
                                             testdata::Random(70 * kKiB, 6)};
  const char* names[] = {"table.csv", "a.bin", "libc.so", "noise.raw"};
  const uint8_t classes[] = {kClassText, kClassBinary, kClassBinary, kClassMedia};
  std::vector<Entry> entries;
  uint64_t input = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Entry e;
    e.name = names[i];
    e.size = files[i].size();
    e.file_class = classes[i];
    entries.push_back(e);
    input += e.size;
  }
  std::atomic<uint64_t> progress{0};
  Settings settings;
  settings.tier = FindTier(tier);
  settings.resources.threads = 4;
  settings.filter = filter;
  settings.progress = &progress;
  MemoryReader reader(&files);
  MemoryArchive archive;
  std::string error;
  Compressed out;
  if (!Compress(entries, reader, settings, archive, &out.info, &error)) {
    ADD_FAILURE() << error;
    return out;
  }
  EXPECT_EQ(progress.load(), input);
  CompareWriter compare(&reader);
  if (!Decompress(archive, Resources{.threads = 2}, compare, nullptr, &error, nullptr, nullptr)) {
    ADD_FAILURE() << error;
    return out;
  }
  out.archive = archive.bytes();
  return out;
}

TEST(Speculation, CompressionGivesTheSameArchiveWithAndWithout) {
  for (const char* tier : {"fast", "balanced"}) {
    Compressed runs[2];
    for (int run = 0; run < 2; ++run) {
      ScopedSwitches switches;
      if (run == 1) switches.Add("VORN_NO_SPECULATION=1");
      runs[run] = CompressTestFiles(-1, tier);
    }
    EXPECT_FALSE(runs[0].archive.empty()) << tier;
    EXPECT_EQ(runs[0].archive, runs[1].archive) << tier;
    // Once the probes are over, three of the four threads are free for the settled streams.
    EXPECT_GT(runs[0].info.early_blocks, 0u) << tier;
    EXPECT_EQ(runs[1].info.early_blocks, 0u) << tier;
  }
}

// A forced filter reaches every stream but the stored and the compressed ones, and extraction
// undoes it.
TEST(Probes, ForcedFilterRoundTrip) {
  const uint8_t forced = kFilterX64;
  const Compressed run = CompressTestFiles(forced);
  ASSERT_FALSE(run.archive.empty());
  size_t filtered = 0;
  for (const StreamReport& s : run.info.streams) {
    const bool exempt = s.codec == "store" || s.file_class == kClassCompressed;
    EXPECT_EQ(s.filter, exempt ? 0 : forced) << s.codec;
    filtered += exempt ? 0 : 1;
  }
  EXPECT_GT(filtered, 0u);
}

}  // namespace
}  // namespace vorn
