/*
 * Runs the rebuild writer against simple XOR functions in place of real stream re-creation, with a
 * recording writer as the caller's side. Fixture holds the entries, their bytes and the recipes;
 * Deliver feeds single parts through open, write, close and commit. Recipes name entries by
 * number, so the order of the Add calls matters. Most scenarios repeat with one thread, where the
 * last part's commit does the work, and with several, where Poll has to collect it.
 */
#include "core/extract/rebuild_writer.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "core/crc32c.h"
#include "core/extract/test_writers.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using testing::RecordingWriter;

// Stand-ins for the re-creation functions: the "compressed" stream is the content XOR a key
// (0x33 for deflate, the record's first byte for the by-record and preflate kinds), produced
// in pieces of 7 bytes.
bool FakeRedeflate(const uint8_t* content, size_t n, const DeflateParams&,
                   const std::function<bool(const uint8_t*, size_t)>& consumer) {
  for (size_t at = 0; at < n; at += 7) {
    uint8_t piece[7];
    // The last piece is shorter: 20 bytes come out as 7, 7 and 6.
    size_t k = std::min<size_t>(7, n - at);
    for (size_t i = 0; i < k; ++i) piece[i] = content[at + i] ^ 0x33;
    if (!consumer(piece, k)) return false;
  }
  return true;
}
// Yields one byte more than the recipe expects, which the writer's consumer must refuse.
bool LongRedeflate(const uint8_t* content, size_t n, const DeflateParams& p,
                   const std::function<bool(const uint8_t*, size_t)>& consumer) {
  uint8_t extra = 0;
  return FakeRedeflate(content, n, p, consumer) && consumer(&extra, 1);
}
bool ThrowingRedeflate(const uint8_t*, size_t, const DeflateParams&, const std::function<bool(const uint8_t*, size_t)>&) {
  // With one thread this is caught in Start; with more it travels through the task's future and is
  // caught in Poll.
  throw std::bad_alloc();
}
bool FakeRebuild(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size, uint64_t expected,
                 std::vector<uint8_t>* out, const std::atomic<bool>*) {
  // An empty record has no first byte to use as the key.
  if (record_size == 0) return false;
  out->clear();
  for (uint8_t b : content) out->push_back(b ^ record[0]);
  return out->size() == expected;
}
bool FakePreflate(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size,
                  std::vector<uint8_t>* out) {
  // The content's own size serves as the expected one, so the length check here cannot fail and
  // the writer's check decides.
  return FakeRebuild(content, record, record_size, content.size(), out, nullptr);
}

StreamRemake Fakes() {
  StreamRemake r;
  r.redeflate = FakeRedeflate;
  r.rebuild = FakeRebuild;
  r.preflate = FakePreflate;
  return r;
}

std::vector<uint8_t> Xor(const std::vector<uint8_t>& v, uint8_t key) {
  std::vector<uint8_t> out(v);
  for (auto& b : out) b ^= key;
  return out;
}
void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& v, size_t from = 0, size_t n = SIZE_MAX) {
  // The default n takes the rest of v. from must not exceed v.size(), or the subtraction wraps.
  n = std::min(n, v.size() - from);
  to->insert(to->end(), v.begin() + from, v.begin() + from + n);
}

// With neither stream nor continuation set, the bytes are taken from the skeleton.
RecipeSegment Literal(uint64_t n) {
  RecipeSegment s;
  s.length = n;
  return s;
}
RecipeSegment Continuation(uint64_t n) {
  RecipeSegment s;
  s.continuation = true;
  s.length = n;
  return s;
}
// With no record kind set, the writer uses redeflate. n is the length of the stream's first run
// only; continuations carry the rest.
RecipeSegment Deflated(uint32_t part, uint64_t n) {
  RecipeSegment s;
  s.stream = true;
  s.part = part;
  s.length = n;
  return s;
}

// Entries and recipes of a small archive with rebuilt files, and what each file must become.
struct Fixture {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;  // per entry: its bytes (a part's collected bytes)
  std::vector<Recipe> recipes;
  DuplicateLists duplicates;
  std::atomic<uint64_t> progress{0};

  uint32_t Add(const std::string& name, std::vector<uint8_t> bytes, bool part, bool rebuilt = false,
               uint32_t duplicate_of = kNotDuplicate) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    e.part = part;
    e.rebuilt = rebuilt;
    e.duplicate_of = duplicate_of;
    entries.push_back(e);
    contents.push_back(std::move(bytes));
    // Made anew on every call, so the lists always match the entries.
    duplicates = MakeDuplicateLists(entries);
    return static_cast<uint32_t>(entries.size() - 1);
  }
  std::unique_ptr<RebuildWriter> Make(EntryWriter* out, int threads, const StreamRemake& remake) {
    // The writer keeps references to the fixture's vectors and sizes its own tables from them, so
    // all entries and recipes must be added first and the fixture must outlive it.
    return std::make_unique<RebuildWriter>(out, entries, recipes, duplicates, threads, &progress, nullptr, remake);
  }
};

// Hands one part to the writer the way a stream writer does.
bool Deliver(RebuildWriter& w, Fixture& f, uint32_t index, std::string* error) {
  const auto& bytes = f.contents[index];
  // Stops at the first step that fails and does not abort the part.
  return w.Open(index, f.entries[index], error) && w.Write(index, bytes.data(), bytes.size(), error) &&
         w.Close(index, error) && w.Commit(index, error);
}

// A file laid out like a cabinet folder: header, the stream's first bytes, a block header, the
// rest of the stream, a trailer. Entry 0 is the file, 1 its duplicate, 2 the skeleton, 3 the
// stream's content; entry 4 is an ordinary file.
void Cabinet(Fixture& f, bool wrong_crc = false) {
  const auto content = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 20000);
  const auto stream = Xor(content, 0x33);
  const std::vector<uint8_t> head = testdata::Random(40, 1), mid = testdata::Random(8, 2),
                             tail = testdata::Random(3, 3);
  std::vector<uint8_t> file;
  Append(&file, head);
  Append(&file, stream, 0, 12000);
  Append(&file, mid);
  Append(&file, stream, 12000);
  Append(&file, tail);
  std::vector<uint8_t> skeleton;
  // The skeleton is the file without its stream: 40 + 8 + 3 = 51 bytes.
  Append(&skeleton, head);
  Append(&skeleton, mid);
  Append(&skeleton, tail);
  f.Add("folder.cab", file, false, true);
  f.Add("copy.cab", file, false, false, 0);
  f.Add("skeleton", skeleton, true);
  f.Add("content", content, true);
  f.Add("plain.txt", testdata::Random(10, 4), false);
  Recipe r;
  r.target = 0;
  r.skeleton = 2;
  // Flipping one bit of the recipe's checksum leaves the remade bytes right, so just the final
  // comparison fails.
  r.crc = Crc32c(file.data(), file.size()) ^ (wrong_crc ? 1 : 0);
  // The stream is cut at 12000, so its remade piece must be as long as both runs together, and the
  // literal between them comes from skeleton bytes 40 to 47.
  r.segments = {Literal(40), Deflated(3, 12000), Literal(8), Continuation(stream.size() - 12000), Literal(3)};
  f.recipes.push_back(r);
}

TEST(RebuildWriter, RemakesFileAndDuplicateFromParts) {
  for (int threads : {1, 2, 4}) {
    Fixture f;
    Cabinet(f);
    RecordingWriter out;
    std::string error;
    auto w = f.Make(&out, threads, Fakes());
    ASSERT_TRUE(Deliver(*w, f, 4, &error));
    ASSERT_TRUE(Deliver(*w, f, 3, &error));
    // The skeleton is still missing, so the target must not have been started.
    EXPECT_FALSE(out.files.count(0));
    ASSERT_TRUE(Deliver(*w, f, 2, &error)) << error;
    if (threads == 1) {
      EXPECT_TRUE(out.committed.count(0));  // at once, on the last part's commit
    }
    // With several threads the file may still be in a task; limit 0 waits for it and writes it.
    ASSERT_TRUE(w->Poll(&error, 0)) << error;
    EXPECT_TRUE(w->Complete());
    EXPECT_EQ(out.files[0], f.contents[0]);
    EXPECT_EQ(out.files[1], f.contents[0]);
    EXPECT_EQ(out.files[4], f.contents[4]);
    EXPECT_EQ(out.committed, (std::set<size_t>{0, 1, 4}));
    EXPECT_FALSE(out.files.count(2) || out.files.count(3));  // parts never reach the caller
    // The progress holds the duplicate's size alone, since neither the target nor the plain file
    // adds to it in this writer.
    EXPECT_EQ(f.progress.load(), f.entries[1].size);
  }
}

TEST(RebuildWriter, FailedRemakesCommitNothing) {
  struct Case {
    bool wrong_crc;
    StreamRemake remake;
    const char* message;
  };
  StreamRemake longer = Fakes();
  longer.redeflate = LongRedeflate;
  StreamRemake throwing = Fakes();
  throwing.redeflate = ThrowingRedeflate;
  const Case cases[] = {
      {true, Fakes(), "folder.cab made again from its parts does not match its checksum"},
      {false, longer, "cannot make folder.cab again from its parts"},
      {false, StreamRemake{}, "cannot make folder.cab again from its parts"},  // no re-creation
      {false, throwing, "not enough memory to extract"},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 3}) {
      Fixture f;
      Cabinet(f, c.wrong_crc);
      RecordingWriter out;
      std::string error;
      auto w = f.Make(&out, threads, c.remake);
      ASSERT_TRUE(Deliver(*w, f, 3, &error));
      // With one thread the delivery itself fails and Poll is skipped; with three the failure
      // shows up in Poll.
      const bool ok = Deliver(*w, f, 2, &error) && w->Poll(&error, 0);
      EXPECT_FALSE(ok);
      // Compares the start of the message only, so text after it does not matter.
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
      EXPECT_TRUE(out.committed.empty()) << c.message;
      // The wrong checksum is found after both outputs were opened, so each open needs its abort.
      // The other cases fail before any open, and the counts are both zero.
      EXPECT_EQ(out.Count("open 0"), out.Count("abort 0")) << c.message;
      EXPECT_EQ(out.Count("open 1"), out.Count("abort 1")) << c.message;
    }
  }
}

TEST(RebuildWriter, PartMisuseIsRefused) {
  Fixture f;
  Cabinet(f);
  f.Add("stray part", {1, 2, 3}, true);
  RecordingWriter out;
  std::string error;
  auto w = f.Make(&out, 1, Fakes());
  const auto& content = f.contents[3];
  ASSERT_TRUE(w->Open(3, f.entries[3], &error));
  // The size is checked before anything is copied, so the byte past the end of content is not
  // read.
  EXPECT_FALSE(w->Write(3, content.data(), content.size() + 1, &error));
  EXPECT_EQ(error, "a part holds more bytes than it should");
  // Opening again drops what the part held, so each attempt starts from zero bytes.
  ASSERT_TRUE(w->Open(3, f.entries[3], &error));
  ASSERT_TRUE(w->Write(3, content.data(), content.size() - 1, &error));
  EXPECT_FALSE(w->Close(3, &error));
  EXPECT_EQ(error, "a part ends early");
  ASSERT_TRUE(Deliver(*w, f, 3, &error));
  EXPECT_FALSE(w->Commit(3, &error));
  EXPECT_EQ(error, "a part twice");
  // Entry 5 is marked as a part but no recipe names it; it is refused at commit with the same
  // message as a repeated part.
  EXPECT_FALSE(Deliver(*w, f, 5, &error));
  EXPECT_EQ(error, "a part twice");
  // The skeleton was never delivered, so one part is still missing.
  EXPECT_FALSE(w->Complete());
  EXPECT_TRUE(out.log.empty());
}

TEST(RebuildWriter, JoinedPartsRecordsAndChainedRecipes) {
  // Entry 0: a file whose two streams are remade from records; entry 1 duplicates it and is
  // itself the skeleton of entry 2, which is therefore the same file again.
  for (int threads : {1, 2, 5}) {
    Fixture f;
    const auto a = testdata::Random(3000, 5), b = testdata::Random(2000, 6), c = testdata::Random(500, 7);
    std::vector<uint8_t> joined(a);
    Append(&joined, b);
    std::vector<uint8_t> file = Xor(joined, 0x44);
    Append(&file, testdata::Random(30, 8));
    Append(&file, Xor(c, 0x55));
    // The skeleton is 32 bytes: the first record at 0, the literal from 1 to 30 and the second
    // record at 31. Each record is the one-byte key of its stream.
    std::vector<uint8_t> skeleton{0x44};
    Append(&skeleton, file, joined.size(), 30);
    skeleton.push_back(0x55);
    f.Add("two streams", file, false, true);
    f.Add("chain", file, false, true);
    f.Add("skeleton", skeleton, true);
    f.Add("a", a, true);
    f.Add("b", b, true);
    f.Add("c", c, true);
    // Entry 6 is both a duplicate of entry 0 and a part. Finishing the first recipe writes and
    // commits it inside the writer, which supplies the second recipe's skeleton.
    f.Add("same again", file, true, false, 0);
    Recipe r;
    r.target = 0;
    r.skeleton = 2;
    r.crc = Crc32c(file.data(), file.size());
    RecipeSegment joined_segment;
    joined_segment.stream = joined_segment.by_record = true;
    // The order matters: the content is a followed by b, 3000 + 2000 = 5000 bytes.
    joined_segment.parts = {3, 4};
    joined_segment.part = 3;
    joined_segment.record_size = 1;
    joined_segment.length = joined.size();
    RecipeSegment preflate;
    preflate.stream = preflate.preflate = true;
    preflate.part = 5;
    preflate.record_size = 1;
    preflate.length = c.size();
    r.segments = {joined_segment, Literal(30), preflate};
    Recipe chain;
    chain.target = 1;
    chain.skeleton = 6;
    chain.crc = r.crc;
    // The second recipe has no stream to remake; its 5530 bytes are copied from the skeleton and
    // checked.
    chain.segments = {Literal(file.size())};
    f.recipes = {r, chain};
    RecordingWriter out;
    std::string error;
    auto w = f.Make(&out, threads, Fakes());
    // Entry 6 is not delivered by hand: the skeleton's commit completes the first recipe, and that
    // sets off the second.
    for (uint32_t part : {3u, 4u, 5u, 2u}) ASSERT_TRUE(Deliver(*w, f, part, &error)) << error;
    // The second recipe's task can start while this call finishes the first, and the same call
    // must wait for it too.
    ASSERT_TRUE(w->Poll(&error, 0)) << error;
    EXPECT_TRUE(w->Complete());
    EXPECT_EQ(out.files[0], file);
    EXPECT_EQ(out.files[1], file);
    // Entry 6 is missing from the set because a part is kept inside the writer, even when it is a
    // duplicate of an output.
    EXPECT_EQ(out.committed, (std::set<size_t>{0, 1}));
  }
}

}  // namespace
}  // namespace vorn
