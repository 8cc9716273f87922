/*
 * Runs DiskWriter on real folders below a temporary directory and checks the files, modes, times,
 * links, messages and counters it leaves. Each test runs twice, with one thread, where the work is
 * done inside the caller's calls, and with four, where a failure may show only in a later call.
 * Results that depend on this timing are not asserted until Finish or files() has waited for the
 * workers. Several tests keep the writer in an inner scope, because its staging folder goes away
 * only when the writer is destroyed.
 */
#include "core/disk/disk_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/disk_test_util.h"

namespace vorn {
namespace {

using namespace disktest;
namespace fs = std::filesystem;

// Whatever is left in the destination's staging folders; empty when there is none.
std::vector<std::string> StagingLeft(const fs::path& destination) {
  // The staging folder's own name is listed along with the files in it, so one entry means an
  // empty staging folder. The subfolders are not listed. The destination must exist, or the
  // iterator throws.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(destination)) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (item.path().filename().string().rfind(".vorn-extract-", 0) != 0) continue;
    left.push_back(item.path().filename().string());
    for (const auto& inner : fs::recursive_directory_iterator(item.path()))
      if (!inner.is_directory()) left.push_back(inner.path().string());
  }
  return left;
}

// The parameter is the thread count that the tests pass to set_threads.
class Writer : public ::testing::TestWithParam<int> {
 protected:
  TempFolder dir;
  // Must stay below `dir`, from which it is initialised.
  fs::path out = dir / "out";
};

TEST_P(Writer, FilesModesTimesAndNoStagingLeft) {
  // The sizes lie around the 1 MiB piece: empty, far below, exactly one piece, and three pieces
  // with one byte left for a fourth.
  const size_t sizes[] = {0, 1, 1 << 20, (3 << 20) + 1, 70000, 0};
  std::vector<std::string> data;
  {
    DiskWriter writer(out.string(), false);
    writer.set_threads(GetParam());
    std::string error;
    ASSERT_TRUE(writer.Directory(FolderEntry("d", 0750), &error)) << error;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      data.push_back(RandomBytes(sizes[i], static_cast<uint32_t>(i)));
      // The step changes the low digits as well as the seconds, so a rounded time would fail the
      // exact comparison: file 1 gets 1700000001123456796.
      const int64_t mtime = 1700000000123456789 + static_cast<int64_t>(i) * 1000000007;
      const int mode = i % 2 ? 0600 : 0754;
      // Indexes start at 10 to show that they are just the caller's handles and need not count
      // from 0.
      ASSERT_TRUE(PutFile(&writer, 10 + i, FileEntry("d/f" + std::to_string(i), sizes[i], mtime, mode),
                          data[i], &error, i == 3 ? 999983 : 65536))
          << error;
    }
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.files(), static_cast<int>(std::size(sizes)));
    EXPECT_EQ(writer.replaced(), 0);
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const fs::path path = out / ("d/f" + std::to_string(i));
    EXPECT_EQ(Slurp(path), data[i]) << i;
    EXPECT_EQ(TimeOf(path), 1700000000123456789 + static_cast<int64_t>(i) * 1000000007) << i;
    EXPECT_EQ(ModeOf(path), i % 2 ? 0600 : 0754) << i;
  }
  // Finish applies folder modes, so this holds only after it, although Directory was called first.
  EXPECT_EQ(ModeOf(out / "d"), 0750);
  // Checked after the scope has ended, as Finish leaves the empty staging folder in place.
  EXPECT_TRUE(StagingLeft(out).empty());
}

TEST_P(Writer, SpecialBitsAreNeverAppliedAndTheUmaskIs) {
  DiskWriter writer(out.string(), false);
  writer.set_threads(GetParam());
  std::string error;
  ASSERT_TRUE(writer.Directory(FolderEntry("sticky", 01777), &error));
  ASSERT_TRUE(PutFile(&writer, 0, FileEntry("setuid", 1, 0, 04755), "x", &error));
  ASSERT_TRUE(PutFile(&writer, 1, FileEntry("setgid", 1, 0, 02777), "x", &error));
  ASSERT_TRUE(PutFile(&writer, 2, FileEntry("nomode", 1), "x", &error));
  ASSERT_TRUE(writer.Finish(&error)) << error;
  // No umask in this expectation, so the test needs one that leaves 0755 whole: 022 does, 077
  // would not.
  EXPECT_EQ(ModeOf(out / "setuid"), 0755);
  EXPECT_EQ(ModeOf(out / "setgid"), 0777 & ~kUmask);
  // An entry without a mode starts from 0666; a umask of 022 would make that 0644.
  EXPECT_EQ(ModeOf(out / "nomode"), 0666 & ~kUmask);
  EXPECT_EQ(ModeOf(out / "sticky"), 0777 & ~kUmask);
}

TEST_P(Writer, ExistingFilesWithAndWithoutForce) {
  fs::create_directories(out / "old/full");
  Spill(out / "keep", "old");
  Spill(out / "ro", "old");
  fs::permissions(out / "ro", fs::perms::owner_read);
  Spill(out / "old/full/x", "x");
  fs::create_symlink("keep", out / "lnk");
  std::string error;
  {
    DiskWriter writer(out.string(), false);
    writer.set_threads(GetParam());
    // The refusal comes from Open itself, before any bytes are given, and index 0 can be tried
    // again after each one.
    for (const char* name : {"keep", "old", "lnk"}) {
      EXPECT_FALSE(writer.Open(0, FileEntry(name, 3), &error));
      EXPECT_EQ(error, std::string(name) + " exists (use -f to replace it)");
    }
    EXPECT_FALSE(writer.Directory(FolderEntry("keep"), &error));
    EXPECT_EQ(error, "cannot create folder keep (Not a directory)");
    EXPECT_TRUE(writer.Directory(FolderEntry("old"), &error));  // an existing folder is fine
  }
  EXPECT_EQ(Slurp(out / "keep"), "old");
  EXPECT_TRUE(StagingLeft(out).empty());
  {
    DiskWriter writer(out.string(), true);
    writer.set_threads(GetParam());
    // Force replaces what stands in the way of a file or link, but does not turn an existing file
    // into a folder.
    EXPECT_FALSE(writer.Directory(FolderEntry("keep"), &error));
    EXPECT_EQ(error, "cannot create folder keep (Not a directory)");
    ASSERT_TRUE(PutFile(&writer, 0, FileEntry("keep", 3), "new", &error)) << error;
    ASSERT_TRUE(PutFile(&writer, 1, FileEntry("ro", 3), "new", &error)) << error;
    ASSERT_TRUE(PutFile(&writer, 2, FileEntry("lnk", 3), "new", &error)) << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.files(), 3);
    // A plain file, a read-only file and a symbolic link each count as one replaced object.
    EXPECT_EQ(writer.replaced(), 3);
  }
  EXPECT_EQ(Slurp(out / "keep"), "new");
  EXPECT_EQ(Slurp(out / "ro"), "new");
  EXPECT_FALSE(fs::is_symlink(out / "lnk"));
  {
    // A folder that is not empty is never removed to make room for a file.
    DiskWriter writer(out.string(), true);
    writer.set_threads(GetParam());
    PutFile(&writer, 0, FileEntry("old/full", 3), "new", &error);  // fails now or at Finish
    EXPECT_FALSE(writer.Finish(&error));
    // This is the reason of the first removal: RemoveInTheWay makes a second attempt only for
    // regular files, so the folder's own error is kept.
    EXPECT_EQ(error, "cannot replace old/full: Directory not empty");
  }
  EXPECT_TRUE(fs::exists(out / "old/full/x"));
  EXPECT_TRUE(StagingLeft(out).empty());
}

TEST_P(Writer, NamesThatMeetWaitForEachOther) {
  DiskWriter writer(out.string(), false);
  writer.set_threads(GetParam());
  std::string error;
  // Names differing only in case both land on a case-sensitive file system.
  ASSERT_TRUE(PutFile(&writer, 0, FileEntry("Readme", 2 << 20), RandomBytes(2 << 20, 1), &error)) << error;
  // Both names fold to one key, so this file has to wait for the larger one, which four workers
  // may still be writing.
  ASSERT_TRUE(PutFile(&writer, 1, FileEntry("README", 5), "upper", &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_EQ(Slurp(out / "Readme"), RandomBytes(2 << 20, 1));
  EXPECT_EQ(Slurp(out / "README"), "upper");
  // A file and then a file below its name: the second waits for the first and cannot be made.
  DiskWriter second((dir / "two").string(), false);
  second.set_threads(GetParam());
  ASSERT_TRUE(PutFile(&second, 0, FileEntry("a", 1 << 21), RandomBytes(1 << 21, 2), &error)) << error;
  PutFile(&second, 1, FileEntry("a/b", 1), "b", &error);
  // The prefix a of a/b meets the file in flight. Once that file is placed, a is no folder, so a/b
  // has nowhere to go.
  EXPECT_FALSE(second.Finish(&error));
  EXPECT_EQ(error, "cannot write a/b (Not a directory)");
  // The failure belongs to the second output, so the first one stays in place. The same size and
  // seed give the same bytes again.
  EXPECT_EQ(Slurp(dir / "two/a"), RandomBytes(1 << 21, 2));
}

TEST_P(Writer, ClosedFilesWaitingForCommitArePushedToDisk) {
  // Files under 1 MiB wait in memory for their commit, until more than 64 MiB wait.
  const std::string block = RandomBytes(1 << 20, 5);
  // 80 files of 900000 bytes make 72000000, above the 67108864 bytes of 64 MiB; the 75th file
  // crosses that mark.
  const size_t count = 80, size = 900000;
  DiskWriter writer(out.string(), false);
  writer.set_threads(GetParam());
  std::string error;
  for (size_t f = 0; f < count; ++f) {
    ASSERT_TRUE(writer.Open(f, FileEntry("f" + std::to_string(f), size), &error));
    // Each file is a different slice of one block, so mixed-up contents would show. The last slice
    // ends at 79000 + 900000 = 979000, still inside the 1048576 bytes.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(block.data()) + f * 1000;
    ASSERT_TRUE(writer.Write(f, data, size / 2, &error) && writer.Write(f, data + size / 2, size / 2, &error));
    ASSERT_TRUE(writer.Close(f, &error)) << error;
  }
  // One entry would be the staging folder alone, so more than one proves that a file was staged.
  EXPECT_GT(StagingLeft(out).size(), 1u);  // staged files before any commit
  for (size_t f = 0; f < count; ++f) ASSERT_TRUE(writer.Commit(f, &error)) << error;
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_EQ(writer.files(), static_cast<int>(count));
  for (size_t f = 0; f < count; ++f)
    ASSERT_TRUE(Slurp(out / ("f" + std::to_string(f))) == block.substr(f * 1000, size)) << f;
}

TEST_P(Writer, AbortedFilesLeaveNothing) {
  DiskWriter writer(out.string(), false);
  writer.set_threads(GetParam());
  std::string error;
  const std::string big = RandomBytes(3 << 20, 7);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(big.data());
  // Three states are aborted: open with several pieces written, closed but not committed, and open
  // with a single byte that fills no piece.
  ASSERT_TRUE(writer.Open(0, FileEntry("open", big.size()), &error));
  ASSERT_TRUE(writer.Write(0, bytes, big.size(), &error));
  writer.Abort(0);
  ASSERT_TRUE(writer.Open(1, FileEntry("closed", big.size()), &error));
  ASSERT_TRUE(writer.Write(1, bytes, big.size(), &error));
  ASSERT_TRUE(writer.Close(1, &error));
  writer.Abort(1);
  ASSERT_TRUE(writer.Open(2, FileEntry("small", 1), &error));
  ASSERT_TRUE(writer.Write(2, bytes, 1, &error));
  writer.Abort(2);
  writer.Abort(99);  // nothing open under it
  ASSERT_TRUE(PutFile(&writer, 3, FileEntry("kept", 4), "kept", &error));
  ASSERT_TRUE(writer.Finish(&error)) << error;
  EXPECT_EQ(writer.files(), 1);
  // Taken while the writer still lives, so its staging folder is expected here, but no file in it.
  std::vector<std::string> left = StagingLeft(out);
  ASSERT_EQ(left.size(), 1u);  // the staging folder itself, empty
  for (const char* name : {"open", "closed", "small"}) EXPECT_FALSE(fs::exists(out / name));
}

TEST_P(Writer, TheFirstFailureInArchiveOrderWins) {
  // A folder with something in it cannot be removed even with force, which makes the output named
  // busy fail.
  fs::create_directories(out / "busy/inside");
  std::string error;
  {
    DiskWriter writer(out.string(), true);
    writer.set_threads(GetParam());
    const std::string big = RandomBytes(2 << 20, 3);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(big.data());
    // The order of these Open calls sets the archive order, whatever order the writes and commits
    // come in. The file after already has its bytes when busy fails, so they must be dropped.
    ASSERT_TRUE(writer.Open(0, FileEntry("before", big.size()), &error));
    ASSERT_TRUE(writer.Open(1, FileEntry("busy", 1), &error));
    ASSERT_TRUE(writer.Open(2, FileEntry("after", big.size()), &error));
    ASSERT_TRUE(writer.Write(0, bytes, big.size(), &error));
    ASSERT_TRUE(writer.Write(2, bytes, big.size(), &error));
    ASSERT_TRUE(writer.Close(0, &error));
    ASSERT_TRUE(writer.Commit(0, &error));
    ASSERT_TRUE(writer.Write(1, bytes, 1, &error));
    ASSERT_TRUE(writer.Close(1, &error));
    // The result is not asserted, since a worker may not have met the failure yet.
    writer.Commit(1, &error);
    EXPECT_EQ(writer.files(), 1);  // waits for the worker: the failure is known from here on
    const std::string first = "cannot replace busy: Directory not empty";
    // Nothing is wrong with this output itself; it gets the message of the earlier one.
    EXPECT_FALSE(writer.Close(2, &error));
    EXPECT_EQ(error, first);
    EXPECT_FALSE(writer.Finish(&error));
    EXPECT_EQ(error, first);
    // Cleared so that the next comparison proves that Open sets the message anew.
    error.clear();
    EXPECT_FALSE(writer.Open(3, FileEntry("later", 1), &error));
    EXPECT_EQ(error, first);
    EXPECT_FALSE(writer.Directory(FolderEntry("folder"), &error));
    EXPECT_EQ(error, first);
    EXPECT_EQ(writer.files(), 1);
  }
  EXPECT_EQ(Slurp(out / "before"), RandomBytes(2 << 20, 3));
  EXPECT_FALSE(fs::exists(out / "after"));
  EXPECT_FALSE(fs::exists(out / "later"));
  EXPECT_TRUE(StagingLeft(out).empty());

  DiskWriter writer(out.string(), false);
  writer.set_threads(GetParam());
  const uint8_t byte = 0;
  // From here on the call order is tested: index 5 was never opened, so writing, closing and
  // committing it are all refused.
  EXPECT_FALSE(writer.Write(5, &byte, 1, &error));
  EXPECT_EQ(error, "file written out of order");
  EXPECT_FALSE(writer.Close(5, &error));
  EXPECT_EQ(error, "file closed out of order");
  EXPECT_FALSE(writer.Commit(5, &error));
  EXPECT_EQ(error, "file committed out of order");
  ASSERT_TRUE(writer.Open(5, FileEntry("x", 1), &error));
  EXPECT_FALSE(writer.Commit(5, &error));
  EXPECT_EQ(error, "file committed out of order");
  // Closing works although one byte was announced and none came, because the size is only a hint.
  ASSERT_TRUE(writer.Close(5, &error));
  EXPECT_FALSE(writer.Write(5, &byte, 1, &error));
  EXPECT_EQ(error, "file written out of order");
  EXPECT_FALSE(writer.Close(5, &error));
  EXPECT_EQ(error, "file closed out of order");
}

TEST_P(Writer, LinksAndFolderModesComeLast) {
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", out / "away");
  std::string error;
  {
    DiskWriter writer(out.string(), false);
    writer.set_threads(GetParam());
    // These modes would stop the writer from filling the folders if they were set at once, so the
    // file and link below prove that they wait for Finish.
    ASSERT_TRUE(writer.Directory(FolderEntry("r", 0555), &error));
    ASSERT_TRUE(writer.Directory(FolderEntry("r/s", 0444), &error));
    ASSERT_TRUE(writer.Directory(FolderEntry("r/s/t", 0), &error));
    ASSERT_TRUE(writer.Directory(FolderEntry("taken"), &error));
    ASSERT_TRUE(PutFile(&writer, 0, FileEntry("r/s/file", 2, 0, 0400), "hi", &error)) << error;
    // Link only records, so all nine calls succeed; Finish makes three links and notes six. A
    // target is followed from the link's own folder: d/x with ../y stays at y inside, while x with
    // ../y leaves. By name alone d/z also comes out at y, yet it is refused; what a .. after e
    // means depends on what e is on disk. The link e is made before e/n, which then finds a link
    // on its way.
    for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
             {"d/x", "../y"}, {"x", "../y"}, {"abs", "/etc"}, {"d/z", "e/../../y"},
             {"away/l", "m"}, {"taken", "r"}, {"e", "d"}, {"e/n", "x"}, {"r/s/t/up", "../../file"}})
      ASSERT_TRUE(writer.Link(LinkEntry(name, target), &error));
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.links_made, 3);
    EXPECT_EQ(writer.link_notes, (std::vector<std::string>{
                                     "x -> ../y: it points outside the folder",
                                     "abs -> /etc: it points outside the folder",
                                     "d/z -> e/../../y: it points outside the folder",
                                     "away/l -> m: a folder on its way is a link",
                                     "taken -> r: a folder of that name is in the way",
                                     "e/n -> x: a folder on its way is a link",
                                 }));
  }
  // The target y does not exist, so a link may dangle as long as it points inside.
  EXPECT_EQ(fs::read_symlink(out / "d/x"), "../y");
  EXPECT_EQ(fs::read_symlink(out / "e"), "d");
  // Nothing was made through the link away, which leads out of the destination.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // Deepest first: each mode took effect though its parent may no longer be searched. Open them
  // up again from the top to look inside.
  EXPECT_EQ(ModeOf(out / "r"), 0555);
  EXPECT_EQ(ModeOf(out / "r/s"), 0444);
  // Opened from the top down, as r/s/t cannot be reached while r/s lacks search permission.
  fs::permissions(out / "r", fs::perms::owner_all);
  fs::permissions(out / "r/s", fs::perms::owner_all);
  EXPECT_EQ(ModeOf(out / "r/s/t"), 0);
  EXPECT_EQ(ModeOf(out / "r/s/file"), 0400);
  fs::permissions(out / "r/s/t", fs::perms::owner_all);
  EXPECT_EQ(fs::read_symlink(out / "r/s/t/up"), "../../file");

  // Links over existing objects: refused without force, replaced with it.
  {
    DiskWriter writer(out.string(), false);
    ASSERT_TRUE(writer.Link(LinkEntry("d/x", "../r"), &error));
    // Link accepted the name; the object in the way is met only when Finish makes the link.
    EXPECT_FALSE(writer.Finish(&error));
    EXPECT_EQ(error, "d/x exists (use -f to replace it)");
  }
  {
    DiskWriter writer(out.string(), true);
    ASSERT_TRUE(writer.Link(LinkEntry("d/x", "../r"), &error));
    ASSERT_TRUE(writer.Link(LinkEntry("r/s/file", "t"), &error));
    ASSERT_TRUE(writer.Finish(&error)) << error;
    // No file was written here, so both replacements are links: one over a link, one over a
    // regular file.
    EXPECT_EQ(writer.replaced(), 2);
    EXPECT_EQ(writer.links_made, 2);
  }
  EXPECT_EQ(fs::read_symlink(out / "d/x"), "../r");
  EXPECT_EQ(fs::read_symlink(out / "r/s/file"), "t");
}

// The staging folders that extractions of processes now gone left behind are removed when the
// next extraction into the folder starts; a live process's folder, an older form of the name and
// a link are left alone, and nothing is followed out of the folder.
TEST_P(Writer, StaleStagingOfGoneProcessesIsRemoved) {
  // The child ends at once through _exit, which skips the cleanup it inherited from the test
  // process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Waiting also reaps the child; until then its process id would still count as existing.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child), alive = std::to_string(getpid());
  // The path inside follows the staged layout, subfolder and then sequence number.
  Spill(out / (kStagingPrefix + gone + "-17") / "0/5", "left by a killed run");
  Spill(out / (kStagingPrefix + alive + "-17") / "0/5", "still in use");
  Spill(out / (std::string(kStagingPrefix) + "17") / "0/5", "older form");
  Spill(dir / "elsewhere/keep", "outside");
  // The name fits a process that is gone, but it is a link: it must survive, and so must what it
  // points to.
  fs::create_directory_symlink(dir / "elsewhere", out / (kStagingPrefix + gone + "-18"));
  {
    DiskWriter writer(out.string(), false);
    writer.set_threads(GetParam());
    std::string error;
    ASSERT_TRUE(PutFile(&writer, 0, FileEntry("f", 1), "x", &error)) << error;
    // The staging folder is noted as a temporary while the writer lives; the count is back at 0
    // once the writer is destroyed.
    EXPECT_EQ(TemporaryCount(), 1u);
    ASSERT_TRUE(writer.Finish(&error)) << error;
  }
  EXPECT_EQ(TemporaryCount(), 0u);
  EXPECT_FALSE(fs::exists(out / (kStagingPrefix + gone + "-17")));
  EXPECT_EQ(Slurp(out / (kStagingPrefix + alive + "-17") / "0/5"), "still in use");
  EXPECT_EQ(Slurp(out / (std::string(kStagingPrefix) + "17") / "0/5"), "older form");
  EXPECT_TRUE(fs::is_symlink(out / (kStagingPrefix + gone + "-18")));
  EXPECT_EQ(Slurp(dir / "elsewhere/keep"), "outside");
}

// A destination that cannot be made is named in the message, with the reason.
TEST_P(Writer, FailuresSayWhy) {
  // A regular file stands where a parent folder is needed, so the destination below it cannot be
  // made.
  Spill(dir / "file", "in the way");
  DiskWriter writer((dir / "file/new").string(), false);
  writer.set_threads(GetParam());
  std::string error;
  EXPECT_FALSE(writer.Directory(FolderEntry("src", 0755), &error));
  // The message names the destination rather than the entry src, since the destination is what
  // could not be made.
  EXPECT_EQ(error, "cannot create folder " + (dir / "file/new").string() + " (Not a directory)");
  DiskWriter files((dir / "file/new").string(), false);
  EXPECT_FALSE(PutFile(&files, 0, FileEntry("f", 1), "x", &error));
  EXPECT_EQ(error, "cannot write in " + (dir / "file/new").string() + " (Not a directory)");
}

INSTANTIATE_TEST_SUITE_P(Threads, Writer, ::testing::Values(1, 4),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });

}  // namespace
}  // namespace vorn
