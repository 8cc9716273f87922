// Archives of every format read, made by their own tools: classified, listed, tested and
// extracted, the extraction compared with the source tree file by file.
#include <gtest/gtest.h>

#include <atomic>

#include "core/disk/disk_writer.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

// What an extraction of a format must give back: the source tree less what the format keeps not.
std::map<std::string, std::string> Expected(const fs::path& src, const Maker& m) {
  // Keys are paths relative to `src`; values begin with "file" or "link", or are exactly "folder".
  // Extracted has to pass the same `modes` and `times` switches, or the two maps would differ for
  // a correct extraction.
  auto items = Describe(src, m.modes, m.times);
  for (auto it = items.begin(); it != items.end();) {
    // rfind(text, 0) == 0 is a starts-with test. With `top_only` set, "b/c.txt" goes because of
    // its '/', while "a.txt" stays.
    bool drop = (!m.links && it->second.rfind("link", 0) == 0) ||
                (!m.empty_folders && it->second == "folder") ||
                (m.top_only && it->first.find('/') != std::string::npos);
    // erase returns the iterator after the removed item; stepping on from an erased iterator would
    // be undefined.
    it = drop ? items.erase(it) : std::next(it);
  }
  return items;
}

// Describes the extracted tree under the same switches as Expected. When the format keeps no empty
// folders, folder items are dropped here too: extracting b/c.txt still creates b, and Expected has
// already removed its folder items.
std::map<std::string, std::string> Extracted(const fs::path& out, const Maker& m) {
  auto items = Describe(out, m.modes, m.times);
  if (!m.empty_folders) std::erase_if(items, [](const auto& item) { return item.second == "folder"; });
  return items;
}

// Takes each maker's archive through the same stages: build, recognise, list, read into a
// discarding writer, extract to disk. The figures are computed from the source tree, so a listing
// and a reading that agree on a wrong number still fail.
TEST(ForeignFormats, ListTestExtractMatchTheSource) {
  TempFolder root;
  MakeTree(root.path(), true);
  for (const Maker& m : Makers()) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(Shell(root / "src", m.line));
    const std::string archive = (root / m.name).string();
    EXPECT_TRUE(IsForeignArchive(archive));
    const auto expected = Expected(root / "src", m);
    uint64_t expected_files = 0, expected_bytes = 0;
    // Folders and symbolic links have counters of their own in ForeignReport, so only items
    // described as files add to the two totals.
    for (const auto& [name, what] : expected)
      if (what.rfind("file", 0) == 0) {
        ++expected_files;
        expected_bytes += fs::file_size(root / "src" / name);
      }

    std::vector<Entry> listed;
    ForeignReport listing;
    std::string error;
    ASSERT_TRUE(ListForeign(archive, &listed, &listing, &error, nullptr, "")) << error;
    EXPECT_EQ(listing.files, expected_files);
    EXPECT_EQ(listing.bytes, expected_bytes);
    EXPECT_EQ(listing.encrypted, 0u);
    EXPECT_FALSE(listing.format.empty());

    std::vector<Entry> tested;
    ForeignReport test;
    NullWriter discard;
    ASSERT_TRUE(ReadForeign(archive, discard, &tested, &test, &error, nullptr, "")) << error;
    EXPECT_EQ(test.files, expected_files);
    // These are bytes written, while the listing summed declared sizes; both must come to the
    // source's total.
    EXPECT_EQ(test.bytes, expected_bytes);
    EXPECT_EQ(tested.size(), listed.size());

    // Each maker gets its own target, because leftovers of one format would show up in the
    // comparison of the next.
    const fs::path out = root / ("out-" + std::string(m.name));
    {
      DiskWriter disk(out.string(), false);
      std::vector<Entry> entries;
      ForeignReport report;
      ASSERT_TRUE(ReadForeign(archive, disk, &entries, &report, &error, nullptr, "")) << error;
      // The streamed message is evaluated only when the expectation fails, so skipped[0] is not
      // touched while the vector is empty.
      EXPECT_TRUE(report.skipped.empty()) << report.skipped[0];
    }
    EXPECT_EQ(Extracted(out, m), expected);
  }
}

TEST(ForeignFormats, ReportsFormatAndFilters) {
  TempFolder root;
  MakeTree(root.path(), false);
  struct Case {
    const char* line;
    const char* archive;
    const char* format_start;
    const char* filters;
  } cases[] = {
      {"tar czf ../t.tgz .", "t.tgz", "GNU tar", "gzip"},
      {"tar cJf ../t.txz .", "t.txz", "GNU tar", "xz"},
      {"zip -q -r ../z.zip .", "z.zip", "ZIP", ""},
      {"7zz a -bd ../s.7z .", "s.7z", "7-Zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(Shell(root / "src", c.line));
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ListForeign((root / c.archive).string(), &entries, &report, &error, nullptr, "")) << error;
    // rfind yields 0 only when the format begins with the expected text; whatever follows that
    // prefix is left open.
    EXPECT_EQ(report.format.rfind(c.format_start, 0), 0u) << report.format;
    EXPECT_EQ(report.filters, c.filters);
  }
}

// A single compressed file is one entry named after it; a bare file is no foreign archive.
TEST(ForeignFormats, SingleCompressedFiles) {
  TempFolder root;
  const std::string text = Text(testdata::Words(200000, 9));
  struct Case {
    const char* tool;
    const char* file;
    const char* entry;
    const char* filter;
  } cases[] = {
      {"gzip -k", "notes.txt.gz", "notes.txt", "gzip"},     {"bzip2 -k", "notes.txt.bz2", "notes.txt", "bzip2"},
      {"xz -k", "notes.txt.xz", "notes.txt", "xz"},         {"xz -k --format=lzma", "notes.txt.lzma", "notes.txt", "lzma"},
      {"zstd -q -k", "notes.txt.zst", "notes.txt", "zstd"}, {"lzip -k", "notes.txt.lz", "notes.txt", "lzip"},
  };
  testfiles::Spill(root / "notes.txt", text);
  EXPECT_FALSE(IsForeignArchive((root / "notes.txt").string()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // -k keeps notes.txt, which the next row compresses again; without it the next tool would find
    // no input.
    ASSERT_TRUE(Shell(root.path(), std::string(c.tool) + " notes.txt"));
    const std::string archive = (root / c.file).string();
    EXPECT_TRUE(IsForeignArchive(archive));
    MemoryCollector collected(1u << 30);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ReadForeign(archive, collected, &entries, &report, &error, nullptr, "")) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, c.entry);
    EXPECT_EQ(report.format, "compressed file");
    EXPECT_EQ(report.filters, c.filter);
    EXPECT_EQ(report.bytes, text.size());
    ASSERT_EQ(collected.files().size(), 1u);
    // Comparing inside EXPECT_TRUE keeps both long texts out of the log on a failure, where
    // EXPECT_EQ would print them.
    EXPECT_TRUE(Text(collected.files()[0]) == text);
  }
  // Without a known extension the entry gets ".out".
  ASSERT_TRUE(Shell(root.path(), "gzip -c notes.txt > blob"));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ListForeign((root / "blob").string(), &entries, &report, &error, nullptr, "")) << error;
  ASSERT_EQ(entries.size(), 1u);
  // The name comes from the archive's own file name, not from the notes.txt that gzip was given.
  EXPECT_EQ(entries[0].name, "blob.out");
}

// Covers an empty file, plain text, a path that is never created, a tar without members, and a zip
// signature with noise behind it. The last one shows that matching first bytes are not enough to
// be recognised.
TEST(ForeignFormats, WhatIsNotForeign) {
  TempFolder root;
  testfiles::Spill(root / "empty", "");
  testfiles::Spill(root / "plain.txt", "just some text\n");
  // tar takes its member list from /dev/null and so writes an archive without entries. The closing
  // `|| true` lets the command succeed although zip finds nothing to store.
  ASSERT_TRUE(Shell(root.path(), "mkdir e && tar cf none.tar -T /dev/null && cd e && zip -q ../e.zip -r . -i nothing || true"));
  for (const char* name : {"empty", "plain.txt", "missing", "none.tar"})
    EXPECT_FALSE(IsForeignArchive((root / name).string())) << name;
  // A damaged start: a zip whose bytes are noise after the signature.
  std::string noise = "PK\x03\x04" + Text(testdata::Random(3000, 5));
  testfiles::Spill(root / "noise.zip", noise);
  EXPECT_FALSE(IsForeignArchive((root / "noise.zip").string()));
}

// Hard links come out as copies of their targets; an archive holding only folders names no
// format.
TEST(ForeignFormats, HardLinksAndFolderOnlyArchives) {
  TempFolder root;
  testfiles::Spill(root / "src/a.txt", Text(testdata::Words(3000, 1)));
  // b.txt is a second name of the same file, so tar stores the data once, under a.txt, and b.txt
  // as a hard link to it. d.tar receives two folder entries, only and only/x.
  ASSERT_TRUE(Shell(root / "src", "ln a.txt b.txt && mkdir -p only/x && tar cf ../h.tar a.txt b.txt && tar cf ../d.tar only"));
  const fs::path out = root / "out";
  std::string error;
  {
    DiskWriter disk(out.string(), false);
    std::vector<Entry> entries;
    ForeignReport report;
    ASSERT_TRUE(ReadForeign((root / "h.tar").string(), disk, &entries, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(report.files, 2u);
    // 3000 bytes for a.txt and 3000 more for b.txt: the copy counts in full although the archive
    // holds the data once.
    EXPECT_EQ(report.bytes, 6000u);
  }
  EXPECT_EQ(testfiles::Slurp(out / "b.txt"), testfiles::Slurp(root / "src/a.txt"));
  std::vector<Entry> entries;
  ForeignReport report;
  ASSERT_TRUE(ListForeign((root / "d.tar").string(), &entries, &report, &error, nullptr, "")) << error;
  EXPECT_EQ(report.folders, 2u);
  EXPECT_EQ(report.format, "");
  EXPECT_EQ(report.filters, "");
}

TEST(ForeignFormats, CancelStopsTheWalk) {
  TempFolder root;
  MakeTree(root.path(), false);
  ASSERT_TRUE(Shell(root / "src", "tar cf ../a.tar ."));
  // Set before the walk starts, so the result does not depend on timing between threads.
  std::atomic<bool> cancel{true};
  NullWriter discard;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ReadForeign((root / "a.tar").string(), discard, &entries, &report, &error, &cancel, ""));
  EXPECT_EQ(error, "cancelled");
}

}  // namespace
}  // namespace vorn
