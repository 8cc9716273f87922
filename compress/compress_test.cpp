// The compression driver end to end: archives are parsed with the container reader and every
// block is decoded with the shared decoders and compared with the input.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crc32c.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/format/container.h"
#include "core/memory_io.h"
#include "core/varint.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// `entries` and `files` run in parallel: index i names an entry and holds its bytes. The readers
// and Holds look files up by entry index, so both vectors must grow together.
struct Input {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> files;

  void Add(const std::string& name, std::vector<uint8_t> bytes, uint8_t file_class = kClassBinary) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    // The time rises by one with each position, so Holds notices entries that come back with
    // another entry's time.
    e.mtime = 1700000000000000000ll + static_cast<int64_t>(entries.size());
    e.mode = 0644;
    e.file_class = file_class;
    entries.push_back(e);
    files.push_back(std::move(bytes));
  }
  void AddFolder(const std::string& name) {
    Entry e;
    e.name = name;
    e.directory = true;
    entries.push_back(e);
    // A folder gets an empty byte vector to keep the later indexes aligned.
    files.emplace_back();
  }
};

using testdata::Words;

// Leaves the tier unset, so the driver takes its explicit-codec paths and blocks are unlimited
// unless a test sets a block size.
Settings WithCodec(const std::string& codec, int threads = 1) {
  Settings s;
  s.codec = codec;
  s.resources.threads = threads;
  return s;
}

// Parses the archive and decodes every block, comparing it with the input's stream bytes.
testing::AssertionResult Holds(const MemoryArchive& written, const Input& input, Parsed* out = nullptr) {
  // Checks the archive in three steps: the parsed tables against the input entries, each block
  // decoded on its own, and finally a full extraction. Call it after compression, when
  // `input.entries` is back to its original length.
  MemoryArchive archive(written.bytes());
  Parsed parsed;
  std::string error;
  if (!Parse(archive, &parsed, &error)) return testing::AssertionFailure() << "parse: " << error;
  if (parsed.from_copy) return testing::AssertionFailure() << "the front did not parse";
  if (parsed.entries.size() != input.entries.size()) return testing::AssertionFailure() << "entry count";
  for (size_t i = 0; i < input.entries.size(); ++i) {
    const Entry& a = parsed.entries[i];
    const Entry& b = input.entries[i];
    // The size is compared for files only; a folder's size is ignored.
    if (a.name != b.name || a.directory != b.directory || (!a.directory && a.size != b.size) || a.mtime != b.mtime)
      return testing::AssertionFailure() << "entry " << i << " differs";
  }
  std::vector<std::vector<uint8_t>> streams;
  for (const StreamReport& s : parsed.streams) {
    std::vector<uint8_t> bytes;
    // A stream's expected content is the bytes of its files joined in the listed order. Block
    // offsets count within this joined run.
    for (uint32_t f : s.files) bytes.insert(bytes.end(), input.files[f].begin(), input.files[f].end());
    streams.push_back(std::move(bytes));
  }
  for (size_t b = 0; b < parsed.blocks.size(); ++b) {
    const Record& r = parsed.blocks[b];
    // The decoder follows the codec recorded in the block, which may differ from the requested
    // one, for example when the data was stored.
    const Codec* decoder = DecoderFor(r.codec);
    if (!decoder) return testing::AssertionFailure() << "block " << b << ": no decoder";
    std::vector<uint8_t> raw(r.raw_size);
    // Record positions count from the archive's first byte, so they index the byte vector
    // directly.
    const uint8_t* packed = archive.bytes().data() + r.position;
    if (!decoder->Decode(packed, r.packed_size, raw.data(), raw.size(), nullptr))
      return testing::AssertionFailure() << "block " << b << " does not decode";
    // The checksum covers the raw bytes, so it is checked for filtered streams as well, before
    // they are skipped below.
    if (Crc32c(raw.data(), raw.size()) != r.crc) return testing::AssertionFailure() << "block " << b << " crc";
    // A filtered stream holds its files' filtered bytes: the extraction below checks those.
    if (parsed.streams[r.stream].filter != 0) continue;
    const std::vector<uint8_t>& stream = streams[r.stream];
    if (!std::equal(raw.begin(), raw.end(), stream.begin() + r.offset))
      return testing::AssertionFailure() << "block " << b << " differs from its input";
  }
  MemoryReader reader(&input.files);
  // Extraction output is compared with the input files, which covers filters and anything else
  // that the check of single blocks passes over.
  CompareWriter compare(&reader);
  if (!Decompress(archive, Resources{.threads = 2}, compare, nullptr, &error, nullptr, nullptr))
    return testing::AssertionFailure() << "extract: " << error;
  if (out) *out = std::move(parsed);
  return testing::AssertionSuccess();
}

// `input.entries` goes in by reference, so a test can look at the vector after the call or
// compress it a second time.
bool CompressInput(Input& input, const Settings& settings, MemoryArchive* archive, std::string* error,
         ArchiveInfo* info = nullptr) {
  MemoryReader reader(&input.files);
  return Compress(input.entries, reader, settings, *archive, info, error);
}

TEST(Compress, RequestChecks) {
  Input good;
  good.Add("a.txt", Words(100, 1));
  // A copy of the good input with two bad names added. "b/../c" comes first, so it is the one the
  // message must name.
  Input unsafe = good;
  unsafe.Add("b/../c", Words(10, 2));
  unsafe.Add("/d", Words(10, 3));
  struct Case {
    Input* input;
    Settings settings;
    std::string message;
  };
  Settings none;
  // Requests with several faults pin down the order of the checks: tier or codec first, then the
  // codec name, then the entry names. The unsafe input gets as far as the name check only with
  // "store", a codec that exists.
  Case cases[] = {
      {&good, none, "no tier or codec given"},
      {&good, WithCodec("zstd-99"), "unknown codec zstd-99"},
      {&good, WithCodec("qelcm-max12"), "unknown codec qelcm-max12"},
      {&unsafe, none, "no tier or codec given"},
      {&unsafe, WithCodec("nonsense"), "unknown codec nonsense"},
      {&unsafe, WithCodec("store"), "cannot store the name b/../c"},
  };
  for (Case& c : cases) {
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(CompressInput(*c.input, c.settings, &archive, &error));
    EXPECT_EQ(error, c.message);
    // A refused request must leave the sink untouched.
    EXPECT_EQ(archive.Size(), 0u) << c.message;
  }
}

TEST(Compress, AnEmptyListMakesACompleteArchive) {
  // The first round has no entries at all; the second has a folder, an empty file and a link, none
  // of which has bytes to code. Both must give a complete archive without streams or blocks.
  for (bool folders : {false, true}) {
    Input input;
    if (folders) {
      input.AddFolder("dir");
      input.Add("dir/empty", {});
      // The link starts as a copy of the empty file's entry, so its size is 0 and its time is the
      // same; only the name and the target change.
      input.entries.push_back(input.entries[1]);
      input.entries.back().name = "dir/link";
      input.entries.back().link = "empty";
      input.files.emplace_back();
    }
    MemoryArchive archive;
    std::string error;
    ArchiveInfo info;
    ASSERT_TRUE(CompressInput(input, WithCodec("zstd-3"), &archive, &error, &info)) << error;
    ASSERT_GE(archive.Size(), 4u);
    EXPECT_EQ(std::string(archive.bytes().begin(), archive.bytes().begin() + 4), "VORN");
    Parsed parsed;
    EXPECT_TRUE(Holds(archive, input, &parsed));
    EXPECT_TRUE(parsed.streams.empty());
    EXPECT_TRUE(parsed.blocks.empty());
    EXPECT_TRUE(info.streams.empty());
    EXPECT_TRUE(info.blocks.empty());
    EXPECT_EQ(info.level, "explicit codec");
    EXPECT_EQ(info.input_bytes, 0u);
    // Tables this small stay plain, and so does the end record; the trailer points just past
    // the end byte.
    const std::vector<uint8_t>& bytes = archive.bytes();
    // Byte 5 carries the flag for packed tables, and 0 means plain.
    EXPECT_EQ(bytes[5], 0);
    // The last 16 bytes begin with the 8-byte position of the end record and finish with the four
    // letters "VORT". The byte before that position is the end byte, and the byte at it is the
    // codec of the end record.
    uint64_t end = GetFixed(bytes.data() + bytes.size() - 16, 8);
    // An ASSERT, because the next lines use `end` as an index.
    ASSERT_LT(end, bytes.size());
    EXPECT_EQ(bytes[end - 1], 0xFF);
    EXPECT_EQ(bytes[end], kCodecStore);
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "VORT");
  }
}

TEST(Compress, TablesArePackedWhenThatSavesBytes) {
  if (!MakeCodec("bsc-e2")) GTEST_SKIP() << "the block-sorting coder is not in this build";
  Input input;
  // 400 long paths that differ only in their numbers make tables with much repetition, so packing
  // them pays.
  for (int i = 0; i < 400; ++i)
    input.Add("projects/avelor/sources/module" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt",
              Words(100 + i, i), kClassText);
  for (bool plain : {false, true}) {
    Settings settings = WithCodec("zstd-3");
    settings.switches.plain_tables = plain;
    MemoryArchive archive;
    std::string error;
    bool ok = CompressInput(input, settings, &archive, &error);
    ASSERT_TRUE(ok) << error;
    const std::vector<uint8_t>& bytes = archive.bytes();
    // The same input is written both ways, and only the `plain_tables` switch decides the flag.
    // Byte 7 is checked as the tables' codec only when they are packed.
    EXPECT_EQ(bytes[5], plain ? 0 : kPackedTablesFlag);
    if (!plain) {
      EXPECT_EQ(bytes[7], kCodecTables);
    }
    // The end record is packed by the tables codec, or by the block-sorting coder when the
    // tables are to stay plain.
    uint64_t end = GetFixed(bytes.data() + bytes.size() - 16, 8);
    EXPECT_EQ(bytes[end], plain ? kCodecBsc : kCodecTables);
    EXPECT_TRUE(Holds(archive, input));
  }
}

TEST(Compress, FiftyFilesOfOneMiBAndALargeFile) {
  Input input;
  // Numbering from 100 keeps all the names equally long, so their alphabetical order is also their
  // numeric order.
  for (int i = 0; i < 50; ++i) input.Add("doc" + std::to_string(100 + i) + ".txt", Words(kMiB, i), kClassText);
  input.Add("large.txt", Words(5 * kMiB, 99), kClassText);
  MemoryArchive archive;
  std::string error;
  ArchiveInfo info;
  ASSERT_TRUE(CompressInput(input, WithCodec("zstd-1", 2), &archive, &error, &info)) << error;
  Parsed parsed;
  ASSERT_TRUE(Holds(archive, input, &parsed));
  // The 50 small files are split into streams of 32 and 18, and the 5 MiB file, at index 50, gets
  // a stream of its own.
  ASSERT_EQ(parsed.streams.size(), 3u);
  EXPECT_EQ(parsed.streams[0].files.size(), 32u);
  EXPECT_EQ(parsed.streams[1].files.size(), 18u);
  EXPECT_EQ(parsed.streams[2].files, (std::vector<uint32_t>{50}));
  // 50 files of 1 MiB and one of 5 MiB.
  EXPECT_EQ(info.input_bytes, 55 * kMiB);
  EXPECT_LT(archive.Size(), info.input_bytes / 2);
  ASSERT_EQ(info.streams.size(), 3u);
  EXPECT_EQ(info.streams[0].codec, "zstd-1");
  ASSERT_EQ(info.blocks.size(), parsed.blocks.size());
  // The positions in the report must match those the parser finds in the written archive.
  for (size_t b = 0; b < info.blocks.size(); ++b) EXPECT_EQ(info.blocks[b].position, parsed.blocks[b].position);
}

TEST(Compress, IncompressibleDataIsStored) {
  Input input;
  // Random bytes do not shrink under lzma-1, so the block has to fall back to plain storage, with
  // a packed size equal to the raw 300000.
  input.Add("noise.bin", testdata::Random(300000, 5));
  MemoryArchive archive;
  std::string error;
  ArchiveInfo info;
  ASSERT_TRUE(CompressInput(input, WithCodec("lzma-1"), &archive, &error, &info)) << error;
  Parsed parsed;
  ASSERT_TRUE(Holds(archive, input, &parsed));
  ASSERT_EQ(parsed.blocks.size(), 1u);
  EXPECT_EQ(parsed.blocks[0].codec, kCodecStore);
  EXPECT_EQ(parsed.blocks[0].packed_size, 300000u);
  // The report names the codec that was really used, taken from the block, and not the requested
  // lzma-1.
  EXPECT_EQ(info.streams[0].codec, "store");
}

TEST(Compress, AFortyMiBStreamGoesThroughTheStreamedMode) {
  Input input;
  // 25 MiB of words and 15 MiB of noise make one file of 40 MiB. With an explicit codec and no
  // block size it must stay a single block.
  std::vector<uint8_t> bytes = Words(25 * kMiB, 1);
  std::vector<uint8_t> noise = testdata::Random(15 * kMiB, 2);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
  input.Add("a.bin", std::move(bytes));
  std::atomic<uint64_t> progress{0};
  Settings settings = WithCodec("store");
  settings.progress = &progress;
  MemoryArchive archive;
  std::string error;
  ArchiveInfo info;
  ASSERT_TRUE(CompressInput(input, settings, &archive, &error, &info)) << error;
  Parsed parsed;
  ASSERT_TRUE(Holds(archive, input, &parsed));
  ASSERT_EQ(parsed.blocks.size(), 1u);
  EXPECT_EQ(parsed.blocks[0].raw_size, 40 * kMiB);
  // The checksum in the report has to equal the one recorded in the archive.
  EXPECT_EQ(info.blocks[0].crc, parsed.blocks[0].crc);
  // Progress counts raw input bytes, and after a successful run it has reached the full 40 MiB.
  EXPECT_EQ(progress.load(), 40 * kMiB);
}

TEST(Compress, FilesThatChangeOrCannotBeRead) {
  struct Case {
    std::string codec;
    uint64_t planned, present;
    bool missing;
    std::string message;
  };
  // `planned` is the size the entry claims and `present` is what the reader can deliver. Each
  // fault is tried with a small zstd-1 file and with a 40 MiB stored one, the size used by the
  // streamed-mode test above.
  const Case cases[] = {
      {"zstd-1", 2 * kMiB, kMiB, false, "a file changed while being read"},
      {"store", 40 * kMiB, 20 * kMiB, false, "a file changed while being read"},
      {"zstd-1", 2 * kMiB, 0, true, "cannot read gone.bin"},
      {"store", 40 * kMiB, 0, true, "cannot read gone.bin"},
  };
  for (const Case& c : cases) {
    Input input;
    input.Add("first.bin", Words(1000, 1));
    input.Add("gone.bin", Words(c.present, 2));
    // Changing the size after Add imitates a file that shrank between listing and reading.
    input.entries[1].size = c.planned;
    // Without its byte vector, index 1 no longer exists for the reader, which stands for a file
    // that has vanished.
    if (c.missing) input.files.pop_back();
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(CompressInput(input, WithCodec(c.codec), &archive, &error));
    EXPECT_EQ(error, c.message) << c.codec;
    // Failure also has to leave the caller's vector at its original length.
    EXPECT_EQ(input.entries.size(), 2u);
  }
}

// Holds every read past `gate` bytes until the cancel flag is up, and tells when the first
// such read arrived, so the cancel lands mid-run however the threads are scheduled.
class GatedReader : public EntryReader {
 public:
  GatedReader(const std::vector<std::vector<uint8_t>>* files, uint64_t gate, std::atomic<bool>* reached,
              const std::atomic<bool>* cancel)
      : inner_(files), gate_(gate), reached_(reached), cancel_(cancel) {}
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    // A read that ends exactly at the gate still passes; one that reaches a single byte further
    // waits.
    if (pos + n > gate_) {
      // The flag must go up before the wait begins: the stopper raises `cancel` only after seeing
      // it, so the reverse order would block both threads.
      reached_->store(true);
      while (!cancel_->load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return inner_.Read(file, pos, dst, n);
  }
  // Both ways of reading go through the gate, so neither can slip past it.
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }

 private:
  MemoryReader inner_;
  uint64_t gate_;
  std::atomic<bool>* reached_;
  const std::atomic<bool>* cancel_;
};

TEST(Compress, CancellingFromAnotherThreadStopsWithinABlock) {
  struct Case {
    std::string codec;
    uint64_t block_size;
    int threads;
  };
  // One case codes a single unlimited block on one thread, where the cancel must take effect
  // inside the block. The other has 1 MiB blocks and two threads.
  const Case cases[] = {{"store", 0, 1}, {"zstd-3", kMiB, 2}};
  for (const Case& c : cases) {
    Input input;
    input.Add("big.bin", Words(64 * kMiB, 3));
    std::atomic<uint64_t> progress{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> reached{false};
    Settings settings = WithCodec(c.codec, c.threads);
    settings.block_size = c.block_size;
    settings.progress = &progress;
    settings.cancel = &cancel;
    // The loop also ends on `cancel`, so the thread can be joined even if the gate is never
    // reached.
    std::thread stopper([&] {
      while (!reached.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      cancel.store(true);
    });
    GatedReader reader(&input.files, 4 * kMiB, &reached, &cancel);
    MemoryArchive archive;
    std::string error;
    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // which terminates the program.
    EXPECT_FALSE(Compress(input.entries, reader, settings, archive, nullptr, &error));
    cancel.store(true);  // frees the stopper should no read pass the gate
    stopper.join();
    EXPECT_EQ(error, "cancelled") << c.codec;
    // Less than the full 64 MiB of progress shows that the run stopped early and did not merely
    // report the cancel at the end.
    EXPECT_LT(progress.load(), 64 * kMiB) << c.codec;
  }
}

// A mixed input for the tests that compare whole archives: a folder, the shared samples, 20 texts
// of different lengths (20000 to 38943 bytes), noise and an empty file.
Input Varied() {
  Input input;
  input.AddFolder("src");
  for (const testdata::Sample& s : testdata::Samples()) input.Add("src/" + s.name, s.bytes);
  for (int i = 0; i < 20; ++i) input.Add("notes/n" + std::to_string(i) + ".txt", Words(20000 + 997 * i, i), kClassText);
  input.Add("data.bin", testdata::Random(700000, 9));
  input.Add("empty", {});
  return input;
}

TEST(Compress, TheSameInputGivesTheSameArchiveForAnyThreadCount) {
  std::vector<Settings> requests = {WithCodec("zstd-5"), WithCodec("lzma-1")};
  // Blocks of 256 KiB divide the input into several pieces, giving the threads work that can
  // finish out of order.
  for (Settings& s : requests) s.block_size = 256 * 1024;
  Settings fast;
  fast.tier = FindTier("fast");
  // The tier joins the test only when this build can make all the codecs it asks for.
  if (UnknownCodec(fast).empty()) requests.push_back(fast);
  for (Settings& settings : requests) {
    std::vector<uint8_t> first;
    // One thread comes first because its archive is the reference for the other two runs.
    for (int threads : {1, 2, 8}) {
      Input input = Varied();
      settings.resources.threads = threads;
      MemoryArchive archive;
      std::string error;
      ASSERT_TRUE(CompressInput(input, settings, &archive, &error)) << error;
      if (threads == 1) {
        // Decoding the reference is enough, since the others must equal it byte for byte.
        EXPECT_TRUE(Holds(archive, input));
        first = archive.bytes();
      } else {
        EXPECT_EQ(archive.bytes(), first) << settings.codec << " with " << threads << " threads";
      }
    }
  }
}

TEST(Compress, ATinyMemoryBudgetGivesTheSameArchive) {
  std::vector<uint8_t> archives[2];
  // The budget also serves as the array index, so archives[1] is the one made with a budget of 1.
  // The budget may change how the work is scheduled but not the bytes written.
  for (uint64_t memory : {0ull, 1ull}) {
    Input input = Varied();
    Settings settings = WithCodec("zstd-5", 8);
    // Small blocks and 8 threads give the budget many pieces of work to limit.
    settings.block_size = 64 * 1024;
    settings.resources.memory = memory;
    MemoryArchive archive;
    std::string error;
    ASSERT_TRUE(CompressInput(input, settings, &archive, &error)) << error;
    EXPECT_TRUE(Holds(archive, input));
    archives[memory] = archive.bytes();
  }
  EXPECT_EQ(archives[0], archives[1]);
}

TEST(Compress, TheSameVectorCompressesTwice) {
  Input input = Varied();
  // Marks that a planning run would leave behind, or a careless caller set.
  input.entries[2].duplicate_of = 1;
  input.entries[3].rebuilt = true;
  input.entries[4].part = true;
  std::vector<uint8_t> archives[2];
  // The second round uses the vector as the first one left it. Holds runs each time, because two
  // archives that are wrong in the same way would still be equal.
  for (auto& bytes : archives) {
    MemoryArchive archive;
    std::string error;
    ASSERT_TRUE(CompressInput(input, WithCodec("zstd-3", 2), &archive, &error)) << error;
    EXPECT_TRUE(Holds(archive, input));
    bytes = archive.bytes();
  }
  EXPECT_EQ(archives[0], archives[1]);
}

// A sink that records where every write landed.
class RecordingSink : public MemoryArchive {
 public:
  bool Write(const uint8_t* data, size_t n) override {
    // Tell is asked before the write, so the recorded offset is where the data begins.
    offsets.push_back(Tell());
    return MemoryArchive::Write(data, n);
  }
  std::vector<uint64_t> offsets;
};

TEST(Compress, TheArchiveStartsAtTheSinksFirstByte) {
  Input input = Varied();
  RecordingSink sink;
  MemoryReader reader(&input.files);
  std::string error;
  ASSERT_TRUE(Compress(input.entries, reader, WithCodec("zstd-3"), sink, nullptr, &error)) << error;
  ASSERT_FALSE(sink.offsets.empty());
  // The first write must land on byte 0, because readers use the recorded positions as offsets
  // from the start.
  EXPECT_EQ(sink.offsets[0], 0u);
  EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().begin() + 4), "VORN");
  EXPECT_TRUE(Holds(sink, input));

  // Bytes already in the sink would shift every position the archive records.
  MemoryArchive used(std::vector<uint8_t>{1, 2, 3});
  std::string error2;
  EXPECT_FALSE(Compress(input.entries, reader, WithCodec("zstd-3"), used, nullptr, &error2));
  EXPECT_EQ(error2, "the archive sink is not empty");
  // The size is still 3, so the refusal came before anything was written.
  EXPECT_EQ(used.Size(), 3u);
}

TEST(Compress, SurveyLinesGoToStandardError) {
  Input input;
  for (int i = 0; i < 3; ++i) input.Add("f" + std::to_string(i), Words(300000, i));
  Settings settings = WithCodec("lzma-1", 2);
  settings.block_size = 256 * 1024;
  // An empty value and the codec in use both give survey lines; "zstd-9", which no block is coded
  // with, must give none.
  for (const char* own : {"", "lzma-1", "zstd-9"}) {
    // "nonsense" is no codec, so it has to be left out without failing the run.
    settings.switches.survey = "zstd-1,nonsense,store";
    settings.switches.survey_own = own;
    MemoryArchive archive;
    std::string error;
    ArchiveInfo info;
    testing::internal::CaptureStderr();
    bool ok = CompressInput(input, settings, &archive, &error, &info);
    // The capture is ended before the ASSERT below, so a failed run does not leave standard error
    // redirected.
    std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(Holds(archive, input));
    if (std::string(own) == "zstd-9") {
      EXPECT_EQ(lines, "");
      continue;
    }
    size_t count = 0;
    // `count` goes up once per line, and each line must start with its own number: "survey,0,",
    // then "survey,1,".
    for (size_t at = 0; at < lines.size(); ++count) {
      size_t end = lines.find('\n', at);
      // An ASSERT, since a line without its newline would leave `end` unusable for the substr call
      // and the next step.
      ASSERT_NE(end, std::string::npos);
      std::string line = lines.substr(at, end - at);
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(line.rfind("survey," + std::to_string(count) + ",", 0), 0u) << line;
      EXPECT_NE(line.find(",lzma-1,"), std::string::npos) << line;
      EXPECT_NE(line.find(",zstd-1,"), std::string::npos) << line;
      EXPECT_NE(line.find(",store,"), std::string::npos) << line;
      EXPECT_EQ(line.find("nonsense"), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - 2), ",1") << line;
      at = end + 1;
    }
    // There is one line for each block of the archive.
    EXPECT_EQ(count, info.blocks.size());
  }
}

// A reader whose reads fail with an exception.
class FaultyReader : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  bool Read(size_t, uint64_t, uint8_t*, uint64_t) override { throw std::runtime_error("disk fault"); }
};

TEST(Compress, AnExceptionBecomesTheErrorMessage) {
  Input input = Varied();
  // With 1 thread or 4, the exception must reach the handlers in Compress whichever thread meets
  // it. One that escaped from a thread's function would terminate the program.
  for (int threads : {1, 4}) {
    FaultyReader reader(&input.files);
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(input.entries, reader, WithCodec("zstd-1", threads), archive, nullptr, &error));
    // The handler's own prefix is followed by the text of the exception.
    EXPECT_EQ(error, "compression failed: disk fault");
  }
}

}  // namespace
}  // namespace vorn
