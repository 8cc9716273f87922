/*
 * Exercises the file layer on real files, with a TempFolder declared in each test. The expected
 * modes rest on the umask of 022 that is set during static initialisation, before the library
 * first reads and keeps it. Results are mostly checked by another route than the one that made
 * them: contents through Slurp, modes through PathStatus and times through FileMTime. Refusals are
 * checked together with what they must leave untouched.
 */
#include "core/fs/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The umask is read once per process, so set the one these tests expect before anything runs.
const mode_t kTestUmask = [] {
  ::umask(022);
  return mode_t{022};
}();

using testfiles::Slurp;
using testfiles::Spill;

// Makes repeatable bytes from a fixed seed, varied enough that data read from a wrong offset shows
// up. It takes the top byte because the low bits of such a generator repeat in short cycles.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

int ModeOf(const fs::path& path) { return FileMode(PathStatus(path, false, nullptr)); }

TEST(Files, StreamReadWriteSeekTruncate) {
  TempFolder dir;
  File file;
  uint8_t byte = 0;
  EXPECT_FALSE(file.Read(&byte, 1));
  EXPECT_FALSE(file.Write(&byte, 1));
  EXPECT_FALSE(file.Seek(0));
  EXPECT_FALSE(file.SeekEnd());
  EXPECT_FALSE(file.Truncate(0));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Open(dir / "missing/x", "rb"));
  EXPECT_FALSE(file.is_open());

  // 3 MiB is more than the 1 MiB stream buffer, so the write cannot simply stay in memory. The
  // Seek that follows also lets the stream change from writing to reading.
  const std::vector<uint8_t> data = Pattern(3 << 20);
  ASSERT_TRUE(file.Open(dir / "a", "w+b"));
  ASSERT_TRUE(file.Write(data.data(), data.size()));
  ASSERT_TRUE(file.Seek(1000));
  std::vector<uint8_t> back(5000);
  ASSERT_TRUE(file.Read(back.data(), back.size()));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));
  ASSERT_TRUE(file.SeekEnd());
  EXPECT_FALSE(file.Read(&byte, 1));
  ASSERT_TRUE(file.Truncate(777));
  ASSERT_TRUE(file.Close());
  EXPECT_FALSE(file.Read(&byte, 1));

  uint64_t size = 0;
  ASSERT_TRUE(FileSize(dir / "a", &size, nullptr));
  EXPECT_EQ(size, 777u);
  std::vector<uint8_t> range(77);
  // The file has 777 bytes: 700 + 77 ends exactly at its end, while 701 + 77 asks for one byte too
  // many and must fail.
  ASSERT_TRUE(ReadFileRange(dir / "a", 700, range.data(), range.size()));
  EXPECT_TRUE(std::equal(range.begin(), range.end(), data.begin() + 700));
  EXPECT_FALSE(ReadFileRange(dir / "a", 701, range.data(), range.size()));
  EXPECT_FALSE(ReadFileRange(dir / "none", 0, range.data(), 1));

  ASSERT_TRUE(WriteWholeFile(dir / "b", data.data(), data.size()));
  EXPECT_TRUE(Slurp(dir / "b") == std::string(data.begin(), data.end()));
  EXPECT_FALSE(WriteWholeFile(dir / "missing/b", data.data(), 1));
  std::error_code ec;
  EXPECT_FALSE(FileSize(dir / "none", &size, &ec));
  EXPECT_TRUE(ec);
}

TEST(Files, OpenNewRefusesWhatIsThere) {
  TempFolder dir;
  File file;
  ASSERT_TRUE(file.OpenNew(dir / "new"));
  const uint8_t text[] = {'h', 'i'};
  ASSERT_TRUE(file.Write(text, 2));
  ASSERT_TRUE(file.Seek(0));
  uint8_t back[2];
  ASSERT_TRUE(file.Read(back, 2));
  EXPECT_EQ(back[0], 'h');
  ASSERT_TRUE(file.Close());
  // OpenNew asks for 0666, and the mask 022 leaves 0644.
  EXPECT_EQ(ModeOf(dir / "new"), 0644);

  // An existing file, a link to one and a dangling link are all refused and left as they were.
  EXPECT_FALSE(file.OpenNew(dir / "new"));
  EXPECT_EQ(Slurp(dir / "new"), "hi");
  fs::create_symlink(dir / "new", dir / "link");
  EXPECT_FALSE(file.OpenNew(dir / "link"));
  EXPECT_EQ(Slurp(dir / "new"), "hi");
  fs::create_symlink(dir / "target", dir / "dangling");
  // A plain O_CREAT would follow the link and create its target, so the target's absence is
  // checked as well.
  EXPECT_FALSE(file.OpenNew(dir / "dangling"));
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_FALSE(file.is_open());
}

TEST(Files, ModesAndTimes) {
  TempFolder dir;
  Spill(dir / "f", "x");
  const int64_t before = FileMTime(dir / "f");
  EXPECT_NE(before, 0);
  SetFileMTime(dir / "f", 0);
  EXPECT_EQ(FileMTime(dir / "f"), before);
  EXPECT_EQ(FileMTime(dir / "none"), 0);

  // The values cover both ends of the first second, times before 1970 with and without a borrowed
  // second, and seconds beyond 32 signed bits. For example, -1 is stored as -1 s and 999999999 ns.
  // Exact equality needs a file system that keeps full nanoseconds.
  for (int64_t ns : {int64_t{1}, int64_t{999999999}, int64_t{1700000000123456789},
                     int64_t{-1}, int64_t{-1500000000}, int64_t{-86400LL * 365 * 1000000000},
                     int64_t{4102444800000000001}}) {
    SetFileMTime(dir / "f", ns);
    EXPECT_EQ(FileMTime(dir / "f"), ns);
  }

  SetFileMode(dir / "f", 04755);
  EXPECT_EQ(ModeOf(dir / "f"), 0755);
  SetFileMode(dir / "f", 0777);
  EXPECT_EQ(ModeOf(dir / "f"), 0777 & ~static_cast<int>(kTestUmask));
  SetFileMode(dir / "f", 0400);
  // A negative mode must leave 0400 alone; MakeWritable then adds 0200, which gives 0600.
  SetFileMode(dir / "f", -1);
  EXPECT_EQ(ModeOf(dir / "f"), 0400);
  MakeWritable(dir / "f");
  EXPECT_EQ(ModeOf(dir / "f"), 0600);
}

TEST(Files, StagedFilePlacesWithModeAndTime) {
  TempFolder dir;
  const std::vector<uint8_t> data = Pattern(100000);
  // Each row gives the mode and time passed to Place and the mode expected under mask 022. 04755
  // loses its set-user-ID bit, 0777 becomes 0755, and -1 keeps the 0644 that Create gave. The time
  // -2500000001 borrows a second: -3 s and 499999999 ns.
  struct Case {
    int mode;
    int64_t mtime;
    int expect_mode;
  } cases[] = {
      {0640, 1234567890123456789, 0640},
      {04755, 1, 0755},
      {0777, -2500000001, 0755},
      {-1, 0, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path staged = dir / ("staged" + std::to_string(n));
    fs::path final_path = dir / ("final" + std::to_string(n++));
    StagedFile file;
    EXPECT_FALSE(file.Write(data.data(), 1));
    ASSERT_TRUE(file.Create(staged, data.size()));
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.Write(data.data(), data.size()));
    std::error_code ec;
    ASSERT_EQ(file.Place(staged, final_path, "", c.mtime, c.mode, &ec), StagedFile::kPlaced) << ec.message();
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(Slurp(final_path).size(), data.size());
    EXPECT_EQ(ModeOf(final_path), c.expect_mode);
    // With 0 the file keeps the time of its last write, which has no fixed value to compare.
    if (c.mtime != 0) {
      EXPECT_EQ(FileMTime(final_path), c.mtime);
    }
  }
}

TEST(Files, StagedFileNeverReplaces) {
  TempFolder dir;
  Spill(dir / "staged", "new");
  Spill(dir / "taken", "old");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  for (const char* name : {"taken", "dangling", "folder"}) {
    // Nothing is opened here: Place takes the staged file by its path, and closing an unopened
    // StagedFile succeeds. One staged file serves all three rounds because a taken name moves
    // nothing.
    StagedFile file;
    std::error_code ec;
    EXPECT_EQ(file.Place(dir / "staged", dir / name, "", 5, 0600, &ec), StagedFile::kTaken) << name;
    EXPECT_EQ(Slurp(dir / "staged"), "new");
  }
  EXPECT_EQ(Slurp(dir / "taken"), "old");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  StagedFile file;
  std::error_code ec;
  // The final name is free, so the call gets past the look and fails in the rename, for want of a
  // source.
  EXPECT_EQ(file.Place(dir / "gone", dir / "free", "", 0, -1, &ec), StagedFile::kFailed);
  EXPECT_TRUE(ec);
  EXPECT_EQ(file.Make(dir / "made", {}, "", 0, nullptr), StagedFile::kFailed);
  EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(Files, FoldersAndRemoval) {
  TempFolder dir;
  bool created = false;
  std::error_code ec;
  ASSERT_TRUE(MakeFolders(dir / "a/b/c", &ec, &created));
  EXPECT_TRUE(created);
  ASSERT_TRUE(MakeFolders(dir / "a/b/c", &ec, &created));
  EXPECT_FALSE(created);
  Spill(dir / "a/file", "x");
  EXPECT_FALSE(MakeFolders(dir / "a/file/d", &ec, &created));
  EXPECT_FALSE(created);
  EXPECT_TRUE(RemovePath(dir / "a/none", &ec));
  // The folder still holds c, and RemovePath takes only empty folders.
  EXPECT_FALSE(RemovePath(dir / "a/b", &ec));
  ASSERT_TRUE(RenamePath(dir / "a/file", dir / "a/b/c/file", &ec));
  EXPECT_TRUE(fs::is_regular_file(PathStatus(dir / "a/b/c/file", true, &ec)));
  // The relative target is looked up inside a, where it does not exist. The link is therefore seen
  // when not followed and missing when followed.
  fs::create_symlink("nowhere", dir / "a/link");
  EXPECT_TRUE(fs::is_symlink(PathStatus(dir / "a/link", false, &ec)));
  EXPECT_FALSE(fs::exists(PathStatus(dir / "a/link", true, &ec)));
  RemoveTree(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
  // Removing a tree that is already gone must pass quietly.
  RemoveTree(dir / "a");
  // The byte 0xff cannot occur in UTF-8, yet the name has to come back byte for byte.
  EXPECT_EQ(Utf8Name(PathFromUtf8("d/\xc3\xa9\xff")), "d/\xc3\xa9\xff");
  EXPECT_EQ(ExtendedPath(PathFromUtf8("x/y")), "x/y");
  EXPECT_TRUE(CanMakeLinks());
  EXPECT_EQ(ZoneIdentifier(dir.path()), "");
}

}  // namespace
}  // namespace vorn
