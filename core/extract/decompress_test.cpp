#include "core/extract/decompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crc32c.h"
#include "core/extract/test_writers.h"
#include "core/format/archive_reader.h"
#include "core/memory_io.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using testing::ArchivePlan;
using testing::RecordingWriter;
using testing::TrackingWriter;

struct Input {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;

  void Add(const std::string& name, std::vector<uint8_t> bytes) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    entries.push_back(e);
    contents.push_back(std::move(bytes));
  }
};

// Up to `per_folder` bytes of regular files from each folder under `root` (not a build folder),
// in name order.
void AddTree(Input* in, const std::string& root, uint64_t per_folder, uint64_t largest_file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  std::vector<fs::path> folders;
  for (const auto& d : fs::directory_iterator(root, ec))
    if (d.is_directory() && d.path().filename().string().rfind('.', 0) != 0 && d.path().filename() != "build")
      folders.push_back(d.path());
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && !it->is_symlink() && it->file_size() <= largest_file) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    uint64_t taken = 0;
    for (const auto& f : files) {
      if (taken >= per_folder) break;
      auto bytes = testdata::ReadFile(f.string());
      taken += bytes.size();
      in->Add(fs::relative(f, root).generic_string(), std::move(bytes));
    }
  }
}

// Real files of many kinds: the corpus when it is there, else this repository's own sources and
// documents, and a program.
const Input& RealFiles() {
  static const Input input = [] {
    Input in;
    AddTree(&in, "/work/corpus", 160 << 10, 120 << 10);
    if (in.entries.empty()) {
      const char* repo = std::getenv("AVELOR_TEST_DATA");
      if (repo == nullptr) throw std::runtime_error("AVELOR_TEST_DATA is not set: no real files to test on");
      AddTree(&in, repo, 1 << 20, 100 << 10);
    }
    in.Add("bin/ls", testdata::ReadFile("/bin/ls", 150000));
    return in;
  }();
  return input;
}

std::vector<std::string> Codecs() {
  std::vector<std::string> names{"store", "zstd-3", "lzma-1"};
  if (MakeCodec("bsc-e1")) names.push_back("bsc-e1");
  return names;
}

std::vector<uint8_t> Pack(Input& in, const std::string& codec, uint64_t block_size) {
  MemoryReader reader(&in.contents);
  Settings settings;
  settings.codec = codec;
  settings.resources.threads = 4;
  settings.block_size = block_size;
  MemoryArchive sink;
  std::string error;
  EXPECT_TRUE(Compress(in.entries, reader, settings, sink, nullptr, &error)) << error;
  return sink.bytes();
}

// Extracts into a CompareWriter and checks that every file came out whole and was committed.
void ExpectRoundTrip(const Input& in, const std::vector<uint8_t>& archive, int threads, uint64_t memory = 0) {
  MemoryArchive source(archive);
  MemoryReader reader(&in.contents);
  CompareWriter compare(&reader);
  TrackingWriter writer(&compare);
  ArchiveInfo info;
  std::string error;
  std::atomic<uint64_t> progress{0};
  ASSERT_TRUE(Decompress(source, Resources{.threads = threads, .memory = memory}, writer, &info, &error, &progress, nullptr))
      << error << " (threads " << threads << ")";
  uint64_t raw = 0;
  for (const BlockReport& b : info.blocks) raw += b.raw_size;
  for (const Entry& e : info.entries)
    if (e.IsDuplicate()) raw += e.size;  // a copy is written again and counted
  EXPECT_EQ(progress.load(), raw);
  for (size_t i = 0; i < in.entries.size(); ++i) {
    const Entry& e = in.entries[i];
    if (e.directory || e.IsLink()) continue;
    EXPECT_TRUE(writer.committed.count(i)) << e.name;
  }
  EXPECT_TRUE(writer.aborted.empty());
  EXPECT_TRUE(writer.finished);
  // Files with deflate streams inside are stored as hidden parts: those are the only entries added.
  size_t parts = 0;
  for (const Entry& e : info.entries) parts += e.part;
  EXPECT_EQ(info.entries.size() - parts, in.entries.size());
}

TEST(Decompress, RoundTripsRealFilesWithEveryCodecAndThreadCount) {
  Input in = RealFiles();
  ASSERT_GT(in.entries.size(), 10u);
  for (const std::string& codec : Codecs()) {
    SCOPED_TRACE(codec);
    const auto archive = Pack(in, codec, 256 << 10);
    for (int threads : {1, 8}) ExpectRoundTrip(in, archive, threads);
    // A budget below any block's needs still extracts, one block at a time.
    ExpectRoundTrip(in, archive, 2, 1);
  }
}

TEST(Decompress, RoundTripsEdgeShapes) {
  {
    // Folders, a link and empty files only.
    Input in;
    Entry folder;
    folder.name = "folder";
    folder.directory = true;
    in.entries.push_back(folder);
    in.contents.emplace_back();
    Entry link;
    link.name = "folder/link";
    link.link = "../empty";
    in.entries.push_back(link);
    in.contents.emplace_back();
    in.Add("empty", {});
    in.Add("folder/empty too", {});
    const auto archive = Pack(in, "zstd-3", 0);
    for (int threads : {1, 8}) ExpectRoundTrip(in, archive, threads);
  }
  {
    // Thousands of tiny files, some of them empty.
    Input in;
    for (int i = 0; i < 3000; ++i)
      in.Add("tiny/" + std::to_string(i), testdata::Random(static_cast<size_t>(i % 97), static_cast<uint32_t>(i)));
    for (const char* codec : {"zstd-3", "store"}) {
      const auto archive = Pack(in, codec, 64 << 10);
      for (int threads : {1, 2, 8}) ExpectRoundTrip(in, archive, threads);
    }
  }
  {
    // One file above 32 MiB: a streamed block for store, a block in memory for zstd.
    Input in;
    std::vector<uint8_t> huge = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
    const auto noise = testdata::Random(1 << 16, 9);
    while (huge.size() < (40u << 20)) huge.insert(huge.end(), noise.begin(), noise.begin() + (huge.size() % 60000));
    in.Add("small before", testdata::Random(1000, 1));
    in.Add("huge", std::move(huge));
    for (const char* codec : {"store", "zstd-1"}) {
      SCOPED_TRACE(codec);
      const auto archive = Pack(in, codec, 0);
      for (int threads : {1, 8}) ExpectRoundTrip(in, archive, threads);
      ExpectRoundTrip(in, archive, 2, 64ull << 20);
    }
  }
}

// For each file of a parsed archive: the index of the block holding its last byte.
std::map<uint32_t, size_t> LastBlocks(const Parsed& parsed) {
  std::map<uint32_t, size_t> last;
  for (size_t s = 0; s < parsed.streams.size(); ++s) {
    uint64_t end = 0;
    for (uint32_t f : parsed.streams[s].files) {
      end += parsed.entries[f].size;
      for (size_t b = 0; b < parsed.blocks.size(); ++b) {
        const Record& r = parsed.blocks[b];
        if (r.stream == s && r.offset < end && end <= r.offset + r.raw_size) last[f] = b;
      }
    }
  }
  return last;
}

// What the writers keep per file of a block counts in its memory: the files of each block are
// counted from the blocks' places in their streams, a file across two blocks in both, each
// with the bytes it is held by. The oracle looks at every file and block pair.
TEST(Decompress, FilesOfEachBlockAreCounted) {
  Input tiny;
  for (int i = 0; i < 20000; ++i) tiny.Add("f" + std::to_string(i), testdata::Random(8, 100 + i));
  Input spread;
  for (int i = 0; i < 3; ++i) spread.Add("g" + std::to_string(i), testdata::Random(700000, i));
  for (Input* in : {&tiny, &spread}) {
    const std::vector<uint8_t> archive = Pack(*in, "store", 1 << 20);
    MemoryArchive source(archive);
    Parsed parsed;
    std::string error;
    ASSERT_TRUE(Parse(source, &parsed, &error)) << error;
    std::vector<uint64_t> want(parsed.blocks.size(), 0), held(parsed.blocks.size(), 0);
    uint64_t total = 0;
    for (size_t b = 0; b < parsed.blocks.size(); ++b) {
      const Record& r = parsed.blocks[b];
      uint64_t start = 0;
      for (uint32_t f : parsed.streams[r.stream].files) {
        const uint64_t end = start + parsed.entries[f].size;
        if (start < r.offset + r.raw_size && end > r.offset) {
          ++want[b];
          held[b] += HeldPerFile(parsed.entries[f]);
        }
        start = end;
      }
      total += want[b];
    }
    EXPECT_GE(total, in->entries.size());
    EXPECT_EQ(FilesPerBlock(parsed), want);
    const std::vector<BlockHeld> counted = HeldPerBlock(parsed);
    ASSERT_EQ(counted.size(), held.size());
    for (size_t b = 0; b < held.size(); ++b) EXPECT_EQ(counted[b].all, held[b]) << b;
    ExpectRoundTrip(*in, archive, 2);
  }
}

TEST(Decompress, DamagedBlockCommitsOnlyEarlierFiles) {
  Input in;
  for (int i = 0; i < 40; ++i) {
    auto bytes = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 5000 + 977 * i);
    bytes.push_back(static_cast<uint8_t>(i));
    in.Add("file" + std::to_string(i), std::move(bytes));
  }
  in.Add("empty", {});
  for (const std::string& codec : Codecs()) {
    SCOPED_TRACE(codec);
    auto archive = Pack(in, codec, 64 << 10);
    MemoryArchive intact(archive);
    Parsed parsed;
    std::string error;
    ASSERT_TRUE(Parse(intact, &parsed, &error)) << error;
    ASSERT_GE(parsed.blocks.size(), 4u);
    const size_t k = parsed.blocks.size() / 2;
    const Record& damaged = parsed.blocks[k];
    archive[damaged.position + damaged.packed_size / 2] ^= 0x55;
    const auto last = LastBlocks(parsed);
    for (int threads : {1, 4}) {
      MemoryArchive source(archive);
      MemoryReader reader(&in.contents);
      CompareWriter compare(&reader);
      TrackingWriter writer(&compare);
      EXPECT_FALSE(Decompress(source, Resources{.threads = threads}, writer, nullptr, &error, nullptr, nullptr));
      const std::string block = "block " + std::to_string(k) + " (" + CodecIdName(damaged.codec) + ") ";
      EXPECT_TRUE(error == block + "checksum mismatch" || error == block + "failed to decode") << error;
      EXPECT_TRUE(writer.committed.count(in.entries.size() - 1));  // the empty file
      for (const auto& [file, b] : last) EXPECT_EQ(writer.committed.count(file), b < k ? 1u : 0u) << file;
      EXPECT_FALSE(writer.finished);
    }
  }
}

TEST(Decompress, DamagedStreamedBlockCommitsNothingItClosed) {
  // One store block above 32 MiB is streamed into the stream writer before its checksum is
  // known: the small file it closes on the way must not be committed.
  ArchivePlan p;
  StreamReport s;
  s.files = {p.Add("small", testdata::Random(1000, 1)), p.Add("huge", std::vector<uint8_t>(33u << 20, 'h'))};
  p.streams = {s};
  p.codec = "store";
  p.block_size = 64u << 20;
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(testing::BuildArchive(p, &archive, &error)) << error;
  MemoryArchive intact(archive);
  Parsed parsed;
  ASSERT_TRUE(Parse(intact, &parsed, &error)) << error;
  ASSERT_EQ(parsed.blocks.size(), 1u);
  archive[parsed.blocks[0].position + parsed.blocks[0].packed_size - 10] ^= 1;
  for (int threads : {1, 4}) {
    MemoryArchive source(archive);
    RecordingWriter writer;
    EXPECT_FALSE(Decompress(source, Resources{.threads = threads}, writer, nullptr, &error, nullptr, nullptr));
    EXPECT_EQ(error, "block 0 (store) checksum mismatch");
    EXPECT_EQ(writer.Count("close 0"), 1u);
    EXPECT_TRUE(writer.committed.empty());
    EXPECT_EQ(writer.Count("abort 0") + writer.Count("abort 1"), 2u);
  }
}

// A small archive with folders, links, empty files and duplicates.
ArchivePlan Mixed() {
  ArchivePlan p;
  Entry folder;
  folder.name = "docs";
  folder.directory = true;
  p.entries.push_back(folder);
  p.contents.emplace_back();
  const uint32_t a = p.Add("docs/a.txt", testdata::ReadFile("/usr/share/common-licenses/GPL-3", 20000));
  p.Add("docs/empty", {});
  Entry link;
  link.name = "docs/link";
  link.link = "a.txt";
  p.entries.push_back(link);
  p.contents.emplace_back();
  const uint32_t b = p.Add("docs/b.bin", testdata::Random(3000, 2));
  p.Add("docs/a copy.txt", p.contents[a], a);
  p.Add("docs/b copy", p.contents[b], b);
  p.Add("docs/b copy 2", p.contents[b], b);
  StreamReport s;
  s.files = {a, b};
  p.streams = {s};
  p.block_size = 7000;
  return p;
}

struct Outcome {
  bool ok = false;
  std::string error;
  FailureKind kind = FailureKind::kNone;
  ArchiveInfo info;
  uint64_t progress = 0;
};

Outcome Extract(const ArchivePlan& plan, EntryWriter& writer, int threads, const FilterTable& filters = BuiltFilters(),
            const StreamRemake& remake = BuiltStreamRemake(), const std::atomic<bool>* cancel = nullptr) {
  std::vector<uint8_t> archive;
  Outcome run;
  if (!testing::BuildArchive(plan, &archive, &run.error)) {
    ADD_FAILURE() << run.error;
    return run;
  }
  MemoryArchive source(archive);
  std::atomic<uint64_t> progress{0};
  Failure failure;
  run.ok = DecompressWith(filters, remake, source, Resources{.threads = threads}, writer, &run.info, &failure, &progress, cancel);
  run.error = failure.message;
  run.kind = failure.kind;
  run.progress = progress.load();
  return run;
}

TEST(Decompress, HandsEntriesInOrderWithDuplicates) {
  const ArchivePlan p = Mixed();
  for (int threads : {1, 4}) {
    RecordingWriter out;
    Outcome run = Extract(p, out, threads);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "dir docs", "open 2", "close 2", "commit 2", "link docs/link",  // folders, then links and empty files
                           "open 1", "open 5", "close 1", "close 5",  // a and its copy
                           "commit 1", "commit 5",  // a's last block was checked before it was written
                           "open 4", "open 6", "open 7",  // b starts in that block
                           "close 4", "close 6", "close 7", "commit 4", "commit 6", "commit 7"}));
    for (size_t i : {1, 4, 5, 6, 7}) EXPECT_EQ(out.files[i], p.contents[i]) << i;
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(run.progress, 23000u + 20000u + 2 * 3000u);
    EXPECT_EQ(run.info.level, "balanced");
    ASSERT_EQ(run.info.blocks.size(), 4u);
    EXPECT_EQ(run.info.blocks[3].codec, "zstd");
    EXPECT_EQ(run.info.blocks[3].offset, 21000u);
  }
}

TEST(Decompress, FilesAreHeldWithTheirDuplicates) {
  const ArchivePlan p = Mixed();
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(testing::BuildArchive(p, &archive, &error)) << error;
  MemoryArchive source(archive);
  Parsed parsed;
  ASSERT_TRUE(Parse(source, &parsed, &error)) << error;
  auto held = [&](uint32_t i) { return HeldPerFile(parsed.entries[i]); };
  const uint64_t a = held(1) + held(5), b = held(4) + held(6) + held(7);
  const std::vector<BlockHeld> counted = HeldPerBlock(parsed);
  ASSERT_EQ(counted.size(), 4u);
  EXPECT_EQ(counted[0].all, a);
  EXPECT_EQ(counted[0].one, a);
  EXPECT_EQ(counted[2].all, a + b);  // a ends in it, b starts in it
  EXPECT_EQ(counted[2].one, std::max(a, b));
  EXPECT_EQ(counted[3].all, b);
}

TEST(Decompress, WriterRefusalsAndCancellation) {
  const ArchivePlan p = Mixed();
  struct Case {
    const char* refuse;
    const char* refusal;
    const char* message;
  };
  const Case cases[] = {
      {"dir docs", "", "cannot write the files"},
      {"link docs/link", "no links here", "no links here"},
      {"commit 2", "disk full", "disk full"},
      {"open 6", "", "cannot write the files"},
      {"finish", "cannot finish", "cannot finish"},
  };
  for (const Case& c : cases) {
    RecordingWriter out;
    out.refuse = c.refuse;
    out.refusal = c.refusal;
    Outcome run = Extract(p, out, 2);
    EXPECT_FALSE(run.ok) << c.refuse;
    EXPECT_EQ(run.error, c.message) << c.refuse;
    EXPECT_EQ(run.kind, FailureKind::kWrite) << c.refuse;
  }
  // Cancelled before the start, and by the writer while files are written.
  std::atomic<bool> cancel{true};
  RecordingWriter out;
  Outcome run = Extract(p, out, 1, BuiltFilters(), BuiltStreamRemake(), &cancel);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error, "cancelled");
  EXPECT_EQ(run.kind, FailureKind::kStopped);
  struct Cancelling : RecordingWriter {
    std::atomic<bool>* flag = nullptr;
    bool Open(size_t index, const Entry& entry, std::string* error) override {
      if (index == 4) *flag = true;
      return RecordingWriter::Open(index, entry, error);
    }
  };
  for (int threads : {1, 3}) {
    cancel = false;
    Cancelling writer;
    writer.flag = &cancel;
    run = Extract(p, writer, threads, BuiltFilters(), BuiltStreamRemake(), &cancel);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "cancelled");
    EXPECT_EQ(run.kind, FailureKind::kStopped);
    EXPECT_FALSE(writer.committed.count(4));
    EXPECT_FALSE(writer.finished);
  }
}

// A source that fails every read from a position on, as a disk with a bad sector does.
class FailingSource : public ArchiveSource {
 public:
  FailingSource(const std::vector<uint8_t>& bytes, uint64_t from) : inner_(bytes), from_(from) {}
  uint64_t Size() const override { return inner_.Size(); }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override { return pos + n <= from_ && inner_.ReadAt(pos, dst, n); }

 private:
  MemoryArchive inner_;
  uint64_t from_;
};

// Whether a failure is damage, no archive or a read error is told by its kind,
// whatever its message; the front ends choose their exit codes and repair advice by it.
TEST(Decompress, FailuresCarryTheirKind) {
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(testing::BuildArchive(Mixed(), &archive, &error)) << error;
  MemoryArchive intact(archive);
  Parsed parsed;
  ASSERT_TRUE(Parse(intact, &parsed, &error)) << error;
  const Record& last = parsed.blocks.back();
  const auto damaged_block = [&] {
    std::vector<uint8_t> bytes = archive;
    bytes[last.position + last.packed_size / 2] ^= 0x55;
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t readable;
    FailureKind kind;
  } cases[] = {
      {"a damaged block", damaged_block(), ~0ull, FailureKind::kDamage},
      {"no archive", std::vector<uint8_t>(archive.size(), 'x'), ~0ull, FailureKind::kNotArchive},
      {"a read error in the blocks", archive, last.position + 1, FailureKind::kRead},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 3}) {
      FailingSource source(c.bytes, c.readable);
      RecordingWriter out;
      Failure failure;
      EXPECT_FALSE(Decompress(source, Resources{.threads = threads}, out, nullptr, &failure, nullptr, nullptr));
      EXPECT_EQ(failure.kind, c.kind) << c.what << ": " << failure.message;
      Failure listed;
      ArchiveInfo info;
      if (c.kind != FailureKind::kRead && c.kind != FailureKind::kDamage) {
        EXPECT_FALSE(List(source, &info, &listed));
        EXPECT_EQ(listed.kind, c.kind) << c.what << ": " << listed.message;
      }
    }
  }
}

bool XorUnfilter(std::vector<uint8_t>* data, uint64_t size) {
  if (data->empty() || (*data)[0] != 1) return false;
  data->erase(data->begin());
  for (auto& b : *data) b ^= 0x5A;
  return data->size() == size;
}

// A JPEG stream of three files; the second is stored with marker 0, the others transformed
// unless `all_stored`.
ArchivePlan Jpegs(bool all_stored) {
  ArchivePlan p;
  StreamReport s;
  s.filter = 13;
  s.file_class = kClassMedia;
  std::vector<uint8_t> stored;
  for (int i = 0; i < 3; ++i) {
    const uint32_t f = p.Add("photo" + std::to_string(i) + ".jpg", testdata::Random(5000 + 1000 * i, i + 1));
    std::vector<uint8_t> one{static_cast<uint8_t>(all_stored || i == 1 ? 0 : 1)};
    for (uint8_t byte : p.contents[f]) one.push_back(one[0] ? byte ^ 0x5A : byte);
    s.files.push_back(f);
    s.filtered_sizes.push_back(one.size());
    stored.insert(stored.end(), one.begin(), one.end());
  }
  p.Add("photo1 copy.jpg", p.contents[1], 1);
  p.streams = {s};
  p.stored = {stored};
  p.block_size = 2500;
  return p;
}

TEST(Decompress, UndoesWholeFileFiltersOrFailsTheFile) {
  FilterTable fake;
  fake.Add({.id = 13, .name = "jpeg", .resized = true, .inverse = XorUnfilter});
  for (int threads : {1, 4}) {
    for (bool all_stored : {false, true}) {
      const ArchivePlan p = Jpegs(all_stored);
      RecordingWriter out;
      Outcome run = Extract(p, out, threads, fake);
      ASSERT_TRUE(run.ok) << run.error;
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.files[i], p.contents[i]) << i;
      EXPECT_EQ(out.committed.size(), 4u);
    }
    {
      // Without the JPEG filter in this build only stored files come out.
      const ArchivePlan p = Jpegs(true);
      RecordingWriter out;
      Outcome run = Extract(p, out, threads);
      ASSERT_TRUE(run.ok) << run.error;
      EXPECT_EQ(out.committed.size(), 4u);
    }
    const ArchivePlan p = Jpegs(false);
    RecordingWriter out;
    Outcome run = Extract(p, out, threads);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "photo0.jpg does not come back from its filter");
    EXPECT_TRUE(out.committed.empty());
  }
}

bool XorRedeflate(const uint8_t* content, size_t n, const DeflateParams&,
                  const std::function<bool(const uint8_t*, size_t)>& consumer) {
  std::vector<uint8_t> out(content, content + n);
  for (auto& b : out) b ^= 0x33;
  return consumer(out.data(), out.size());
}

// A file rebuilt from a skeleton and one stream part (with a duplicate), and a file rebuilt
// from its skeleton alone. Parts sit in a stream of their own after the ordinary files.
ArchivePlan Rebuilt(bool with_stream, bool wrong_crc) {
  ArchivePlan p;
  const auto head = testdata::Random(100, 1), tail = testdata::Random(50, 2);
  const auto content = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 9000);
  std::vector<uint8_t> file(head), skeleton(head);
  if (with_stream)
    for (uint8_t b : content) file.push_back(b ^ 0x33);
  file.insert(file.end(), tail.begin(), tail.end());
  skeleton.insert(skeleton.end(), tail.begin(), tail.end());
  const auto plain = testdata::Random(4000, 3);
  const uint32_t ordinary = p.Add("plain.bin", plain);
  const uint32_t target = p.Add("r.zip", file);
  const uint32_t copy = p.Add("r copy.zip", file, target);
  const uint32_t literal_only = p.Add("literal.bin", skeleton);
  const uint32_t skel = p.Add("r.zip.parts/skeleton", skeleton);
  const uint32_t skel2 = p.Add("literal.bin.parts/skeleton", skeleton);
  uint32_t part = 0;
  if (with_stream) part = p.Add("r.zip.parts/1", content);
  p.entries[target].rebuilt = p.entries[literal_only].rebuilt = true;
  for (size_t i = skel; i < p.entries.size(); ++i) p.entries[i].part = true;
  (void)copy;
  Recipe r;
  r.target = target;
  r.skeleton = skel;
  r.crc = Crc32c(file.data(), file.size()) ^ (wrong_crc ? 1 : 0);
  RecipeSegment lit;
  lit.length = head.size();
  r.segments.push_back(lit);
  if (with_stream) {
    RecipeSegment deflated;
    deflated.stream = true;
    deflated.part = part;
    deflated.length = content.size();
    r.segments.push_back(deflated);
  }
  lit.length = tail.size();
  r.segments.push_back(lit);
  Recipe r2;
  r2.target = literal_only;
  r2.skeleton = skel2;
  r2.crc = Crc32c(skeleton.data(), skeleton.size());
  lit.length = skeleton.size();
  r2.segments = {lit};
  p.recipes = {r, r2};
  StreamReport files, parts;
  files.files = {ordinary};
  parts.files = {skel, skel2};
  if (with_stream) parts.files.push_back(part);
  p.streams = {files, parts};
  p.block_size = 3000;
  return p;
}

TEST(Decompress, RebuildsFilesFromParts) {
  StreamRemake fake;
  fake.redeflate = XorRedeflate;
  for (int threads : {1, 4}) {
    for (bool with_stream : {false, true}) {
      const ArchivePlan p = Rebuilt(with_stream, false);
      RecordingWriter out;
      Outcome run = Extract(p, out, threads, BuiltFilters(), fake);
      ASSERT_TRUE(run.ok) << run.error;
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.files[i], p.contents[i]) << i;
      EXPECT_EQ(out.committed, (std::set<size_t>{0, 1, 2, 3}));
      for (size_t i = 4; i < p.entries.size(); ++i) EXPECT_FALSE(out.files.count(i)) << i;
      EXPECT_EQ(run.info.recipes.size(), 2u);
    }
    struct Case {
      bool with_stream, wrong_crc;
      StreamRemake remake;
      const char* message;
    };
    const Case cases[] = {
        {true, false, StreamRemake{}, "cannot make r.zip again from its parts"},  // no re-creation
        {true, true, fake, "r.zip made again from its parts does not match its checksum"},
        {false, true, StreamRemake{}, "r.zip made again from its parts does not match its checksum"},
    };
    for (const Case& c : cases) {
      const ArchivePlan p = Rebuilt(c.with_stream, c.wrong_crc);
      RecordingWriter out;
      Outcome run = Extract(p, out, threads, BuiltFilters(), c.remake);
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(run.error, c.message);
      EXPECT_FALSE(out.committed.count(1) || out.committed.count(2)) << c.message;
      EXPECT_TRUE(out.committed.count(0));
    }
  }
}

}  // namespace
}  // namespace vorn
