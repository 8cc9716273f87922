#include "core/extract/stream_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "core/extract/test_writers.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using testing::RecordingWriter;

// Filter 1 stand-in: every byte was shifted up by its stream position; the undo holds back the
// last two bytes of a piece unless it is final, as look-ahead filters do.
class ShiftUndo : public FilterPass {
 public:
  size_t Process(uint8_t* data, size_t n, bool final) override {
    // A piece of 10 bytes yields 8 and leaves 2 to be offered again; a piece of 0 or 1 yields 0,
    // since n - 2 would wrap around. A final piece is undone whole.
    size_t done = final || n < 2 ? (final ? n : 0) : n - 2;
    for (size_t i = 0; i < done; ++i) data[i] = static_cast<uint8_t>(data[i] - ((position_ + i) & 0xFF));
    // Counts only finished bytes: the two held back come again at the front of the next piece and
    // must meet the same position.
    position_ += done;
    return done;
  }

 private:
  uint64_t position_ = 0;
};

// Inverse of ShiftUndo. The offset is the position modulo 256, so byte 300 is raised by 44, and
// both directions wrap as uint8_t.
std::vector<uint8_t> Shift(const std::vector<uint8_t>& plain, uint64_t position = 0) {
  std::vector<uint8_t> out(plain);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] + ((position + i) & 0xFF));
  return out;
}

std::unique_ptr<FilterPass> MakeShift(bool) { return std::make_unique<ShiftUndo>(); }

// A table of the given rows.
FilterTable TableOf(std::initializer_list<FilterRow> rows) {
  FilterTable table;
  for (const FilterRow& row : rows) table.Add(row);
  return table;
}

FilterRow ShiftRow() { return {.id = 1, .name = "shift", .streaming = true, .pass = MakeShift}; }

using Inverse = bool (*)(std::vector<uint8_t>* data, uint64_t size);

// A resized whole-file filter of the given id undone by `inverse` (null: not in this build).
FilterRow ResizedRow(uint8_t id, Inverse inverse) {
  return {.id = id, .name = "whole", .resized = true, .inverse = inverse};
}

// The order in which whole-file tasks finish: while `held` is set, the file of 100 bytes waits
// until the file of 2000 bytes is done, so that its task finishes after a later one.
struct TaskOrder {
  // The fields are global because an Inverse is a plain function pointer that carries no state of
  // its own.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool done_2000 = false;
} task_order;

// Whole-file stand-in: marker 1, then the file XOR 0x5A.
bool XorUnfilter(std::vector<uint8_t>* data, uint64_t size) {
  if (data->empty() || (*data)[0] != 1) return false;
  // Blocks the 100-byte task until the 2000-byte one reports. The sizes pick the tasks, so a test
  // that uses other sizes does not wait here.
  if (size == 100) {
    std::unique_lock<std::mutex> lock(task_order.mutex);
    task_order.changed.wait(lock, [] { return !task_order.held || task_order.done_2000; });
  }
  if (size == 2000) {
    std::lock_guard<std::mutex> lock(task_order.mutex);
    task_order.done_2000 = true;
    task_order.changed.notify_all();
  }
  data->erase(data->begin());
  for (auto& b : *data) b ^= 0x5A;
  return data->size() == size;
}
// Claims success with half the bytes: 501 become 250, not 500, so only the writer's own length
// check can catch it.
bool ShortUnfilter(std::vector<uint8_t>* data, uint64_t) {
  data->resize(data->size() / 2);
  return true;
}
// The exception is stored in the task's future and comes back from get(), where bad_alloc is told
// apart from other types.
bool ThrowingUnfilter(std::vector<uint8_t>*, uint64_t) { throw std::bad_alloc(); }
bool BrokenUnfilter(std::vector<uint8_t>*, uint64_t) { throw std::runtime_error("broken"); }

std::vector<uint8_t> XorFiltered(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out{1};
  for (uint8_t b : plain) out.push_back(b ^ 0x5A);
  return out;
}
std::vector<uint8_t> Stored(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(plain.size() + 1, 0);
  std::copy(plain.begin(), plain.end(), out.begin() + 1);
  return out;
}

// An archive's entries with their contents, and one stream over some of them.
struct Fixture {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;
  StreamReport stream;
  DuplicateLists duplicates;
  std::atomic<uint64_t> progress{0};

  uint32_t Add(const std::string& name, std::vector<uint8_t> bytes, uint32_t duplicate_of = kNotDuplicate) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    e.duplicate_of = duplicate_of;
    entries.push_back(e);
    contents.push_back(std::move(bytes));
    // Rebuilt on each call, so the lists always match the entries. Adding a file does not put it
    // in the stream; a test sets stream.files itself.
    duplicates = MakeDuplicateLists(entries);
    return static_cast<uint32_t>(entries.size() - 1);
  }
  // The concatenation of the stream's files.
  std::vector<uint8_t> Joined() const {
    std::vector<uint8_t> all;
    for (uint32_t f : stream.files) all.insert(all.end(), contents[f].begin(), contents[f].end());
    return all;
  }
  // The writer refers to this fixture's entries, stream, duplicates and progress, so the fixture
  // must outlive it.
  std::unique_ptr<StreamWriter> Make(EntryWriter* out, const FilterTable& filters = BuiltFilters(), int threads = 1) {
    return std::make_unique<StreamWriter>(out, entries, stream, duplicates, threads, &progress, filters);
  }
};

bool WriteIn(StreamWriter& w, const std::vector<uint8_t>& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece)
    if (!w.Write(bytes.data() + at, std::min(piece, bytes.size() - at))) return false;
  return true;
}

TEST(StreamWriter, CutsFilesWritesDuplicatesAndCommitsAfterVerified) {
  Fixture f;
  f.Add("a", {'a', 'a', 'a', 'a', 'a'});
  f.Add("b", {'b', 'b', 'b'});
  f.Add("c", {'c', 'c', 'c', 'c'});
  f.Add("a copy", f.contents[0], 0);
  f.Add("a copy 2", f.contents[0], 0);
  f.stream.files = {0, 1, 2};
  RecordingWriter out;
  {
    auto w = f.Make(&out);
    const auto all = f.Joined();
    // Six bytes are all five of file 0 and the first of file 1, so file 0 and its copies 3 and 4
    // are closed while file 1 stays open.
    ASSERT_TRUE(w->Write(all.data(), 6));
    EXPECT_EQ(out.log, (std::vector<std::string>{"open 0", "open 3", "open 4", "close 0", "close 3", "close 4",
                                                 "open 1"}));
    EXPECT_TRUE(out.committed.empty());
    ASSERT_TRUE(w->Verified());
    EXPECT_EQ(out.committed, (std::set<size_t>{0, 3, 4}));
    ASSERT_TRUE(w->Write(all.data() + 6, all.size() - 6));
    ASSERT_TRUE(w->Verified());
    ASSERT_TRUE(w->Finish());
  }
  EXPECT_EQ(out.committed, (std::set<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(out.Count("abort 0") + out.Count("abort 1") + out.Count("abort 2"), 0u);
  for (size_t i = 0; i < f.entries.size(); ++i) EXPECT_EQ(out.files[i], f.contents[i]) << i;
  EXPECT_EQ(f.progress.load(), 10u);  // the two duplicates only
}

TEST(StreamWriter, WrongByteCountsFailAndUncommittedFilesAreAborted) {
  Fixture f;
  f.Add("a", std::vector<uint8_t>(5, 'a'));
  f.Add("b", std::vector<uint8_t>(3, 'b'));
  f.stream.files = {0, 1};
  const auto all = f.Joined();
  {
    RecordingWriter out;
    auto w = f.Make(&out);
    std::vector<uint8_t> more(all);
    // The ninth byte is met after both files, of 5 and 3 bytes, have closed, so the write fails
    // with everything uncommitted.
    more.push_back('x');
    EXPECT_FALSE(w->Write(more.data(), more.size()));
    EXPECT_EQ(w->error(), "a block holds more bytes than the stream's files");
    EXPECT_FALSE(w->Write(all.data(), 1));  // fails at once from now on
    w.reset();
    EXPECT_TRUE(out.committed.empty());
    EXPECT_EQ(out.Count("abort 0") + out.Count("abort 1"), 2u);
  }
  {
    RecordingWriter out;
    auto w = f.Make(&out);
    ASSERT_TRUE(w->Write(all.data(), 6));
    // File 0 is whole and stays committed; file 1 has 1 of its 3 bytes, so Finish fails and the
    // destructor aborts file 1 only.
    ASSERT_TRUE(w->Verified());
    EXPECT_FALSE(w->Finish());
    EXPECT_EQ(w->error(), "the blocks end before the stream's files do");
    w.reset();
    EXPECT_EQ(out.committed, (std::set<size_t>{0}));
    EXPECT_EQ(out.Count("abort 1"), 1u);
  }
  {
    // Closed but never verified: nothing is committed.
    RecordingWriter out;
    auto w = f.Make(&out);
    ASSERT_TRUE(w->Write(all.data(), all.size()));
    w.reset();
    EXPECT_TRUE(out.committed.empty());
    EXPECT_EQ(out.Count("abort 0") + out.Count("abort 1"), 2u);
  }
}

TEST(StreamWriter, EntryWriterRefusalsKeepTheirMessage) {
  for (const char* op : {"open 1", "write 1", "close 1", "commit 1", "open 2", "commit 2"}) {
    Fixture f;
    f.Add("a", std::vector<uint8_t>(4, 'a'));
    f.Add("b", std::vector<uint8_t>(4, 'b'));
    f.Add("b copy", std::vector<uint8_t>(4, 'b'), 1);
    f.stream.files = {0, 1};
    RecordingWriter out;
    out.refuse = op;
    out.refusal = "disk full";
    auto w = f.Make(&out);
    const auto all = f.Joined();
    const bool ok = w->Write(all.data(), all.size()) && w->Verified() && w->Finish();
    EXPECT_FALSE(ok) << op;
    EXPECT_EQ(w->error(), "disk full") << op;
    w.reset();
    const size_t refused = std::stoul(std::string(op).substr(std::string(op).find(' ') + 1));
    EXPECT_EQ(out.committed.count(refused), 0u) << op;
    // An entry whose open was refused never reached the open list, so nothing aborts it; after a
    // refused write, close or commit it is still listed and is aborted once.
    EXPECT_EQ(out.Count(std::string("abort ") + std::to_string(refused)), std::string(op).rfind("open", 0) == 0 ? 0u : 1u) << op;
  }
}

TEST(StreamWriter, StreamFilterIsUndoneAcrossPiecesAndBlocks) {
  Fixture f;
  f.Add("one", testdata::Random(700000, 1));
  f.Add("two", testdata::ReadFile("/usr/share/common-licenses/GPL-3"));
  f.Add("three", testdata::Random(900000, 3));
  // With two bytes held back, the last Verified lets out only the first byte of this file; Finish
  // releases the other two and commits it.
  f.Add("tiny", {7, 7, 7});
  f.stream.filter = 1;
  f.stream.files = {0, 1, 2, 3};
  const auto filtered = Shift(f.Joined());
  const FilterTable undo = TableOf({ShiftRow()});
  // With pieces of 333333 bytes the pass first runs after the fourth, at 1333332 bytes, past the 1
  // << 20 step. Verified then runs it over the block's other 239532 bytes and the two held back,
  // again keeping the last two.
  for (size_t piece : {size_t{1} << 20, size_t{333333}, filtered.size()}) {
    RecordingWriter out;
    auto w = f.Make(&out, undo);
    // Blocks of 1.5 MiB, each verified; the stream's last block ends inside the look-ahead.
    const size_t block = 3 << 19;
    for (size_t at = 0; at < filtered.size(); at += block) {
      std::vector<uint8_t> part(filtered.begin() + at, filtered.begin() + std::min(filtered.size(), at + block));
      ASSERT_TRUE(WriteIn(*w, part, piece));
      ASSERT_TRUE(w->Verified());
    }
    ASSERT_TRUE(w->Finish()) << w->error();
    for (uint32_t i : f.stream.files) EXPECT_EQ(out.files[i], f.contents[i]) << i;
    EXPECT_EQ(out.committed.size(), 4u);
  }
}

TEST(StreamWriter, FilterThisBuildLacksFailsTheFileUnwritten) {
  // A build with the streaming filters only: no .NET or unwind-data undo.
  FilterTable lacking;
  // id is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int id = 1; id < 256; ++id) {
    const FilterRow* row = BuiltFilters().Find(static_cast<uint8_t>(id));
    if (row && row->streaming) lacking.Add(*row);
  }
  ASSERT_TRUE(lacking.Streaming(2));
  for (uint8_t filter : {3, 14}) {
    Fixture f;
    f.Add("prog.exe", std::vector<uint8_t>(64, 0x90));
    f.stream.filter = filter;
    f.stream.files = {0};
    RecordingWriter out;
    auto w = f.Make(&out, lacking);
    const auto all = f.Joined();
    EXPECT_FALSE(w->Write(all.data(), all.size()) && w->Finish()) << int(filter);
    EXPECT_EQ(w->error(), "prog.exe does not come back from its filter") << int(filter);
    EXPECT_TRUE(out.log.empty()) << int(filter);
  }
}

TEST(StreamWriter, WholeFileTasksWriteInStreamOrder) {
  Fixture f;
  f.Add("slow.jpg", testdata::Random(100, 1));
  f.Add("b.jpg", testdata::Random(2000, 2));
  f.Add("stored.jpg", testdata::Random(300, 3));
  f.Add("d.jpg", testdata::Random(4000, 4));
  f.Add("b copy.jpg", f.contents[1], 1);
  f.stream.filter = 13;
  f.stream.files = {0, 1, 2, 3};
  std::vector<uint8_t> filtered;
  for (uint32_t i : f.stream.files) {
    auto one = i == 2 ? Stored(f.contents[i]) : XorFiltered(f.contents[i]);
    f.stream.filtered_sizes.push_back(one.size());
    filtered.insert(filtered.end(), one.begin(), one.end());
  }
  const FilterTable undo = TableOf({ResizedRow(13, XorUnfilter)});
  for (int threads : {1, 2, 8}) {
    // One-byte pieces bring a marker alone, so a stored file's first piece emits 0 bytes. Pieces
    // of 1000 span files, the first holding 101 bytes of file 0 and 899 of file 1.
    for (size_t piece : {size_t{1}, size_t{1000}, filtered.size()}) {
      // With two threads or more both tasks run at once.
      task_order.held = threads >= 2;
      task_order.done_2000 = false;
      RecordingWriter out;
      f.progress = 0;
      auto w = f.Make(&out, undo, threads);
      ASSERT_TRUE(WriteIn(*w, filtered, piece));
      ASSERT_TRUE(w->Verified());
      ASSERT_TRUE(w->Finish()) << w->error();
      std::vector<std::string> opens;
      for (const auto& line : out.log)
        if (line.rfind("open", 0) == 0) opens.push_back(line);
      EXPECT_EQ(opens, (std::vector<std::string>{"open 0", "open 1", "open 4", "open 2", "open 3"}));
      for (size_t i = 0; i < f.entries.size(); ++i) EXPECT_EQ(out.files[i], f.contents[i]) << i;
      EXPECT_EQ(out.committed.size(), 5u);
      EXPECT_EQ(f.progress.load(), 2000u);
    }
  }
}

TEST(StreamWriter, WholeFileFailuresStopAtTheirFile) {
  struct Case {
    Inverse unfilter;
    uint8_t marker;  // of the second file
    const char* message;
  };
  const Case cases[] = {
      {XorUnfilter, 2, "b.xlsx does not come back from its filter"},
      {nullptr, 1, "b.xlsx does not come back from its filter"},  // filter not in this build
      {ShortUnfilter, 1, "a.xlsx does not come back from its filter"},
      {BrokenUnfilter, 1, "a.xlsx does not come back from its filter"},
      {ThrowingUnfilter, 1, "not enough memory to extract"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // None of the sizes is 100 or 2000, so XorUnfilter does not wait on task_order.
    f.Add("a.xlsx", testdata::Random(500, 1));
    f.Add("b.xlsx", testdata::Random(600, 2));
    f.Add("c.xlsx", testdata::Random(700, 3));
    f.stream.filter = 12;
    f.stream.files = {0, 1, 2};
    std::vector<uint8_t> filtered;
    for (uint32_t i : f.stream.files) {
      auto one = i == 0 && !c.unfilter ? Stored(f.contents[i]) : XorFiltered(f.contents[i]);
      if (i == 1) one[0] = c.marker;
      f.stream.filtered_sizes.push_back(one.size());
      filtered.insert(filtered.end(), one.begin(), one.end());
    }
    const FilterTable undo = TableOf({ResizedRow(12, c.unfilter)});
    RecordingWriter out;
    auto w = f.Make(&out, undo, 2);
    // With two threads, starting c waits for a, and b is still pending when Write returns. A bad
    // marker in b is therefore found only in Finish, after a has been committed.
    const bool ok = w->Write(filtered.data(), filtered.size()) && w->Verified() && w->Finish();
    EXPECT_FALSE(ok) << c.message;
    // Compares the start only, as the out-of-memory message is made from a byte count and may go
    // on after these words.
    EXPECT_EQ(w->error().rfind(c.message, 0), 0u) << w->error();
    w.reset();
    EXPECT_EQ(out.Count("open 2"), 0u) << c.message;
    EXPECT_EQ(out.committed.count(1) + out.committed.count(2), 0u) << c.message;
  }
}

TEST(StreamWriter, StoredWholeFileNeedsItsExactLength) {
  Fixture f;
  f.Add("a.jpg", testdata::Random(50, 1));
  f.stream.filter = 13;
  f.stream.files = {0};
  // The marker and 50 bytes make 51; the extra 0 makes 52, so the length check fails before
  // anything is opened and the inverse is not reached.
  f.stream.filtered_sizes = {52};
  auto filtered = Stored(f.contents[0]);
  filtered.push_back(0);
  RecordingWriter out;
  auto w = f.Make(&out);
  EXPECT_FALSE(w->Write(filtered.data(), filtered.size()));
  EXPECT_EQ(w->error(), "bad filtered length");
}

// Filter 14 stand-in: each file shifted from position 0 of its own; a file starting with 'X'
// cannot be undone.
bool FakeUnwind(std::vector<uint8_t>* data, uint64_t) {
  // A new pass for each call starts at position 0, and final leaves no bytes held back. The
  // refusal looks at the first byte after the undo.
  ShiftUndo().Process(data->data(), data->size(), true);
  return data->empty() || (*data)[0] != 'X';
}
void FakeDotnet(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) data[i] ^= 0x21;
}
bool FakeDotnetUndo(std::vector<uint8_t>* data, uint64_t) {
  FakeDotnet(data->data(), data->size());
  return true;
}

TEST(StreamWriter, PerFileFiltersUndoEachFile) {
  Fixture f;
  f.Add("a.exe", testdata::ReadFile("/bin/ls", 300000));
  f.Add("b.exe", testdata::Random(5000, 2));
  f.stream.files = {0, 1};
  // The rows are not resized and filtered_sizes stays empty, so WriteFileFiltered handles them.
  // Without a limit above the file sizes it would emit the bytes still filtered.
  const FilterTable undo = TableOf({{.id = 3, .name = "dotnet", .limit = 1 << 20, .inverse = FakeDotnetUndo},
                                    {.id = 14, .name = "unwind", .limit = 1 << 20, .inverse = FakeUnwind}});
  {
    // x64 with unwind data: each file is shifted from position 0 of its own.
    f.stream.filter = 14;
    std::vector<uint8_t> filtered = Shift(f.contents[0]);
    auto second = Shift(f.contents[1]);
    filtered.insert(filtered.end(), second.begin(), second.end());
    RecordingWriter out;
    auto w = f.Make(&out, undo);
    ASSERT_TRUE(WriteIn(*w, filtered, 65536));
    ASSERT_TRUE(w->Finish()) << w->error();
    EXPECT_EQ(out.files[0], f.contents[0]);
    EXPECT_EQ(out.files[1], f.contents[1]);
  }
  {
    f.stream.filter = 3;
    std::vector<uint8_t> filtered = f.Joined();
    // One call over the joined files equals one call per file, since the XOR does not depend on
    // the position. It is also its own inverse.
    FakeDotnet(filtered.data(), filtered.size());
    RecordingWriter out;
    auto w = f.Make(&out, undo);
    ASSERT_TRUE(WriteIn(*w, filtered, 100000));
    ASSERT_TRUE(w->Finish()) << w->error();
    EXPECT_EQ(out.files[0], f.contents[0]);
    EXPECT_EQ(out.files[1], f.contents[1]);
  }
  {
    // An unwind undo that fails fails the file instead of writing it as the undo left it.
    f.stream.filter = 14;
    // The shift at position 0 adds nothing, so this byte is X both before and after the undo.
    f.contents[1][0] = 'X';
    std::vector<uint8_t> filtered = Shift(f.contents[0]);
    auto second = Shift(f.contents[1]);
    filtered.insert(filtered.end(), second.begin(), second.end());
    RecordingWriter out;
    auto w = f.Make(&out, undo);
    EXPECT_FALSE(w->Write(filtered.data(), filtered.size()) && w->Finish());
    EXPECT_EQ(w->error(), "b.exe does not come back from its filter");
    // a.exe is already written, but b.exe is collected whole and undone before its first Emit, so
    // it was never opened.
    EXPECT_EQ(out.Count("open 1"), 0u);
  }
}

}  // namespace
}  // namespace vorn
