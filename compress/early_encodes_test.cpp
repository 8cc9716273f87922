// Speculative whole-stream encodes: when they start, how a block takes one over without coding
// again, how one that no block takes is stopped without a trace in the progress, and that a
// compression gives the same archive with and without them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "compress/block_stages.h"
#include "compress/codec_choice.h"
#include "compress/compress.h"
#include "compress/early_encodes.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kKiB = 1024;

// Codes with bsc, counts its encodes and reports every coded byte to the progress.
class Counting : public Codec {
 public:
  mutable std::atomic<int> encodes{0};
  uint8_t Id() const override { return kCodecBsc; }
  std::string Name() const override { return "bsc-e1"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override {
    ++encodes;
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
  std::vector<uint8_t> candidates, dotnet;
  std::atomic<uint64_t> progress{0};
  Settings settings;
  uint64_t memory = 1ull << 30;
  uint64_t block_limit = kUnlimitedBlock;
  bool members = false;
  MemoryReader reader{&files};
  SpeculationList list;

  Speculation() {
    settings.codec = "bsc-e1";
    settings.progress = &progress;
  }
  ~Speculation() { WaitForSpeculation stop(list); }

  size_t Add(std::vector<uint8_t> bytes, const Codec* codec, uint8_t candidate) {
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
    candidates.push_back(candidate);
    dotnet.push_back(0);
    return streams.size() - 1;
  }
  BlockSizing Sizing() const { return BlockSizing{streams, codecs, settings, settings.resources.threads, memory, block_limit}; }
  void Launch() {
    BlockSizing sizing = Sizing();
    LaunchSpeculation(SpeculationRequest{sizing, entries, reader, dotnet, candidates, members}, &list);
  }
  // Runs the block stages; the speculative encodes are taken over unless `take` is false.
  bool Blocks(MemoryArchive* archive, bool take, std::vector<BlockReport>* reports = nullptr) {
    BlockSizing sizing = Sizing();
    BlockPlan plan = PlanBlocks(sizing, entries, nullptr, progress_total());
    const std::vector<uint8_t> routed(streams.size(), 0);
    std::vector<Speculative*> taken = TakeOverSpeculation(plan, streams, codecs, routed, list);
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

TEST(Speculation, StartsOnlyOnSpareThreadsForSingleBlockStreams) {
  struct Case {
    const char* what;
    int threads;
    int candidates;
    size_t started;
    void (*change)(Speculation&, size_t eligible);
  };
  const Case cases[] = {
      {"a spare thread", 3, 1, 1, nullptr},
      {"one thread", 1, 1, 0, nullptr},
      {"two threads per candidate leave none", 4, 2, 0, nullptr},
      {"no mathcodec candidate", 8, 0, 0, nullptr},
      {"members still to de-duplicate", 8, 1, 0, [](Speculation& s, size_t) { s.members = true; }},
      {"switched off", 8, 1, 0, [](Speculation&, size_t) { setenv("VORN_NO_SPECULATION", "1", 1); }},
      {"an x64 stream", 8, 1, 0, [](Speculation& s, size_t e) { s.streams[e].filter = 2; }},
      {"a spreadsheet stream", 8, 1, 0, [](Speculation& s, size_t e) { s.streams[e].filter = 12; }},
      {"a JPEG stream", 8, 1, 0, [](Speculation& s, size_t e) { s.streams[e].filter = 13; }},
      {"a .NET candidate", 8, 1, 0, [](Speculation& s, size_t e) { s.dotnet[e] = 1; }},
      {"a stored stream", 8, 1, 0, [](Speculation& s, size_t e) { s.codecs[e] = &SharedStoreCodec(); }},
      {"a stream of two blocks", 8, 1, 0, [](Speculation& s, size_t) { s.block_limit = 100 * kKiB; }},
      {"beyond half the budget", 8, 1, 0, [](Speculation& s, size_t) { s.memory = 600 * kKiB; }},
  };
  const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e1");
  for (const Case& c : cases) {
    Speculation s;
    s.settings.resources.threads = c.threads;
    for (int k = 0; k < c.candidates; ++k) s.Add(testdata::Words(1000, k), bsc.get(), 1);
    const size_t eligible = s.Add(testdata::Words(150 * kKiB), bsc.get(), 0);
    if (c.change) c.change(s, eligible);
    s.Launch();
    unsetenv("VORN_NO_SPECULATION");
    EXPECT_EQ(s.list.size(), c.started) << c.what;
  }
}

// Also for a filtered stream, which the speculative encode filters as it reads it.
TEST(Speculation, TakenOverWithoutEncodingAgain) {
  for (uint8_t filter : {0, 1}) {
    SCOPED_TRACE(filter);
    Counting counting;
    const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e1");
    Speculation s;
    s.settings.resources.threads = 4;
    s.Add(testdata::Words(2000), bsc.get(), 1);
    const size_t i = s.Add(testdata::ReadFile("/usr/lib/x86_64-linux-gnu/libc.so.6", 300 * kKiB), &counting, 0);
    s.streams[i].filter = filter;
    s.Launch();
    ASSERT_EQ(s.list.size(), 1u);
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
    s.Add(testdata::Words(2000), bsc.get(), 1);
    const size_t i = s.Add(testdata::Words(300 * kKiB, 3), &counting, 0);
    s.Launch();
    ASSERT_EQ(s.list.size(), 1u) << c.what;
    s.list[0]->result.wait();
    ASSERT_GT(s.progress.load(), 0u) << c.what;
    c.change(s, i, bsc.get());
    BlockSizing sizing = s.Sizing();
    BlockPlan plan = PlanBlocks(sizing, s.entries, nullptr, s.progress_total());
    std::vector<Speculative*> taken =
        TakeOverSpeculation(plan, s.streams, s.codecs, std::vector<uint8_t>(s.streams.size(), 0), s.list);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), static_cast<long>(taken.size())) << c.what;
    EXPECT_EQ(s.progress.load(), 0u) << c.what;
    EXPECT_TRUE(s.list[0]->output.empty()) << c.what;
  }
}

std::vector<uint8_t> CsvRows(int rows) {
  std::string text;
  for (int k = 0; k < rows; ++k) text += std::to_string(k * 7919) + ",item" + std::to_string(k % 17) + ",1\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Compresses a table, binary data, machine code and noise with the fast preset on four
// threads and checks the archive by extracting it; the archive, or nothing on a failure.
std::vector<uint8_t> CompressTestFiles(int filter) {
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
  settings.tier = FindTier("fast");
  settings.resources.threads = 4;
  settings.filter = filter;
  settings.progress = &progress;
  MemoryReader reader(&files);
  MemoryArchive archive;
  std::string error;
  ArchiveInfo info;
  if (!Compress(entries, reader, settings, archive, &info, &error)) {
    ADD_FAILURE() << error;
    return {};
  }
  EXPECT_EQ(progress.load(), input);
  // A forced filter reaches every stream but the stored and the compressed ones.
  for (const StreamReport& s : info.streams) {
    if (filter >= 0) {
      EXPECT_EQ(s.filter, s.codec == "store" || s.file_class == kClassCompressed ? 0 : filter) << s.codec;
    }
  }
  CompareWriter compare(&reader);
  if (!Decompress(archive, Resources{.threads = 2}, compare, nullptr, &error, nullptr, nullptr)) {
    ADD_FAILURE() << error;
    return {};
  }
  return archive.bytes();
}

TEST(Speculation, CompressionGivesTheSameArchiveWithAndWithout) {
  std::vector<uint8_t> archives[2];
  for (int run = 0; run < 2; ++run) {
    if (run == 1) setenv("VORN_NO_SPECULATION", "1", 1);
    archives[run] = CompressTestFiles(-1);
    unsetenv("VORN_NO_SPECULATION");
  }
  EXPECT_FALSE(archives[0].empty());
  EXPECT_EQ(archives[0], archives[1]);
}

// A forced filter reaches every stream that is not stored, and extraction undoes it.
TEST(Probes, ForcedFilterRoundTrip) { EXPECT_FALSE(CompressTestFiles(2).empty()); }

}  // namespace
}  // namespace vorn
