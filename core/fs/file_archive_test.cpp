/*
 * Runs the archive sink and source on real files in a temporary folder, along with the cleanup of
 * temporaries that the sink relies on. Several tests give the sink a block of its own, since its
 * destructor decides what remains, and then compare the folder's listing and the files' contents.
 * TemporaryCount covers the whole process, so the tests that read it need earlier ones to have
 * left no notes behind.
 */
#include "core/fs/file_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "core/fs/temporaries.h"
#include "tests/support/test_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testfiles::Slurp;
using testfiles::Spill;

// The pointer is good only while the string lives; one made from a literal in an argument lasts
// until the call returns.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The partial file a sink of this process makes first.
std::string Partial(const std::string& archive) { return archive + "." + std::to_string(getpid()) + ".partial"; }

// Names the direct entries only, folders and links included. directory_iterator promises no order,
// so the names are sorted to compare with a fixed list.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileArchiveSink, CommitLeavesOnlyTheArchive) {
  TempFolder dir;
  const std::string out = (dir / "out.qel").string();
  Spill(out, "previous archive");
  std::atomic<uint64_t> counter{0};
  {
    FileArchiveSink sink(out);
    ASSERT_TRUE(sink.file.is_open());
    sink.set_size_counter(&counter);
    EXPECT_EQ(sink.partial_path(), Partial(out));
    EXPECT_EQ(TemporaryCount(), 1u);
    ASSERT_TRUE(sink.Write(Bytes("hello world"), 11));
    EXPECT_EQ(counter.load(), 11u);
    EXPECT_TRUE(fs::exists(Partial(out)));
    EXPECT_EQ(Slurp(out), "previous archive");  // untouched before the commit
    // Changes the first byte and returns to the end: the size stays 11, and the "!" that follows
    // lands at offset 11 and makes it 12.
    ASSERT_TRUE(sink.WriteAt(0, Bytes("J"), 1));
    ASSERT_TRUE(sink.Write(Bytes("!"), 1));
    EXPECT_EQ(sink.Tell(), 12u);
    ASSERT_TRUE(sink.Commit());
    // A repeated commit succeeds without doing anything, although the file is closed by now.
    EXPECT_TRUE(sink.Commit());
    // The commit itself drops the note, so the count is 0 while the sink still exists.
    EXPECT_EQ(TemporaryCount(), 0u);
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.qel"});
  EXPECT_EQ(Slurp(out), "Jello world!");
}

TEST(FileArchiveSink, AbortLeavesNothingNew) {
  TempFolder dir;
  const std::string kept = (dir / "kept.qel").string();
  Spill(kept, "old");
  // One name already has an archive and the other has none; in both rounds the sink is destroyed
  // uncommitted at the end of the loop body.
  for (const std::string& out : {kept, (dir / "new.qel").string()}) {
    FileArchiveSink sink(out);
    ASSERT_TRUE(sink.Write(Bytes("partial bytes"), 13));
    EXPECT_TRUE(fs::exists(Partial(out)));
  }
  EXPECT_EQ(TemporaryCount(), 0u);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"kept.qel"});
  EXPECT_EQ(Slurp(kept), "old");
}

// Whatever holds the partial name (a leftover of a killed run, a planted link) is neither written
// through nor removed, and does not stop the archive from being written under the next name.
TEST(FileArchiveSink, StepsAroundWhatHoldsThePartialName) {
  TempFolder dir;
  const std::string out = (dir / "out.qel").string();
  fs::create_directory(dir / "elsewhere");
  Spill(dir / "elsewhere/victim", "precious");
  struct Plant {
    const char* what;
    std::function<void()> make;
  } plants[] = {
      {"file", [&] { Spill(Partial(out), "someone else's"); }},
      {"link", [&] { fs::create_symlink(dir / "elsewhere/victim", Partial(out)); }},
      {"dangling link", [&] { fs::create_symlink(dir / "elsewhere/made", Partial(out)); }},
  };
  for (const Plant& plant : plants) {
    // Clears the name for the next plant. fs::remove deletes a link itself and not its target, so
    // the victim survives this step too.
    fs::remove(Partial(out));
    fs::remove(out);
    plant.make();
    // symlink_status does not follow the name, so it also gives a type for the dangling link and
    // would show a link that had been turned into a file.
    const fs::file_status before = fs::symlink_status(Partial(out));
    {
      FileArchiveSink sink(out);
      ASSERT_TRUE(sink.file.is_open()) << plant.what;
      EXPECT_NE(sink.partial_path(), Partial(out));
      ASSERT_TRUE(sink.Write(Bytes("new"), 3));
      ASSERT_TRUE(sink.Commit()) << plant.what;
    }
    EXPECT_EQ(Slurp(out), "new") << plant.what;
    EXPECT_EQ(fs::symlink_status(Partial(out)).type(), before.type()) << plant.what;
  }
  EXPECT_EQ(Slurp(dir / "elsewhere/victim"), "precious");
  // Creating the partial file through the dangling link would have made this target.
  EXPECT_FALSE(fs::exists(dir / "elsewhere/made"));

  // The parent folder does not exist, so the error is not that of a taken name and the sink gives
  // up after its first try.
  FileArchiveSink nowhere((dir / "missing/out.qel").string());
  EXPECT_FALSE(nowhere.file.is_open());
  EXPECT_EQ(nowhere.OpenFailure(), " (No such file or directory)");
  uint8_t byte = 0;
  EXPECT_FALSE(nowhere.Write(Bytes("x"), 1));
  // Empty ranges at 0 fit a size of 0, so it is the closed file and not the range check that makes
  // these calls fail.
  EXPECT_FALSE(nowhere.WriteAt(0, Bytes("x"), 0));
  EXPECT_FALSE(nowhere.ReadBack(0, &byte, 0));
  EXPECT_FALSE(nowhere.Truncate(0));
  EXPECT_FALSE(nowhere.Commit());
}

// The partial files that runs killed while writing the same archive left behind are removed when
// the next sink for it is made; a live process's, another archive's, a link and a folder are not.
TEST(FileArchiveSink, PartialFilesOfGoneProcessesAreRemoved) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, the exited child stays a zombie and its id still belongs to a process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // The parent of the test process supplies the id of a process that is still running.
  const std::string gone = std::to_string(child), alive = std::to_string(getppid());
  TempFolder dir;
  const std::string out = (dir / "out.qel").string();
  // The first two names have the forms a sink makes, with the id alone and with a number after it.
  // Each of the later ones breaks one condition: a live id, a letter after the id, another
  // archive's name, a link, a folder.
  Spill(out + "." + gone + ".partial", "left by a killed run");
  Spill(out + "." + gone + "-3.partial", "left by a killed run");
  Spill(out + "." + alive + ".partial", "still being written");
  Spill(out + "." + gone + "x.partial", "not a process id");
  Spill((dir / "other.qel.").string() + gone + ".partial", "another archive's");
  Spill(dir / "elsewhere/victim", "precious");
  fs::create_symlink(dir / "elsewhere/victim", out + "." + gone + "-4.partial");
  fs::create_directory(out + "." + gone + "-5.partial");
  {
    FileArchiveSink sink(out);
    ASSERT_TRUE(sink.file.is_open());
    ASSERT_TRUE(sink.Write(Bytes("new"), 3));
    ASSERT_TRUE(sink.Commit());
  }
  // Besides the two leftovers, the sink's own partial file is absent, because the commit renamed
  // it to out.qel.
  const std::vector<std::string> left = {"elsewhere",
                                         "other.qel." + gone + ".partial",
                                         "out.qel",
                                         "out.qel." + alive + ".partial",
                                         "out.qel." + gone + "-4.partial",
                                         "out.qel." + gone + "-5.partial",
                                         "out.qel." + gone + "x.partial"};
  std::vector<std::string> expected = left;
  // Which name comes first depends on the digits of the two process ids, so the expected list is
  // sorted the way Listing sorts.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(dir.path()), expected);
  EXPECT_EQ(Slurp(dir / "elsewhere/victim"), "precious");
}

// A folder or a pipe under the archive's name stays what it is: the commit fails instead of
// replacing it, and the partial file goes with the sink. A link is replaced, never written through.
TEST(FileArchiveSink, ReplacesOnlyAFileOrALink) {
  TempFolder dir;
  Spill(dir / "victim", "precious");
  struct Holder {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool replaced;
  } holders[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"link", [&](const fs::path& p) { fs::create_symlink(dir / "victim", p); }, true},
  };
  for (const Holder& holder : holders) {
    const fs::path out = dir / holder.what;
    holder.make(out);
    EXPECT_EQ(ReplaceableArchivePath(out), holder.replaced) << holder.what;
    {
      FileArchiveSink sink(out.string());
      ASSERT_TRUE(sink.Write(Bytes("new"), 3));
      // The commit has closed the file before it looks at the name, but a refusal leaves the sink
      // uncommitted, so its destructor still removes the partial file at the end of this block.
      EXPECT_EQ(sink.Commit(), holder.replaced) << holder.what;
    }
    EXPECT_FALSE(fs::exists(Partial(out.string()))) << holder.what;
    // The link's target is a regular file too, so only a status that does not follow links can
    // tell that the link itself was replaced.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(out)), holder.replaced) << holder.what;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(Slurp(dir / "victim"), "precious");
  EXPECT_EQ(Slurp(dir / "link"), "new");
  EXPECT_TRUE(ReplaceableArchivePath(dir / "nothing here"));
}

// A noted temporary goes when the process is told to stop; a dropped note leaves the path alone;
// and from the sweep on nothing new is made, so a thread still running leaves nothing behind. The
// sweep is for a process about to end, so it runs in a child.
TEST(Temporaries, RemovedOnRequestUnlessDroppedAndNoneMadeAfter) {
  TempFolder dir;
  Spill(dir / "file", "x");
  Spill(dir / "tree/a/b", "y");
  Spill(dir / "kept", "z");
  TemporaryNote file(dir / "file", false), tree(dir / "tree", true), kept(dir / "kept", false);
  kept.Drop();
  // Three notes were made and one was dropped, which leaves the file and the tree.
  EXPECT_EQ(TemporaryCount(), 2u);
  // A failed expectation inside the child would not reach this process, so the child sums up its
  // checks in the exit code: 0 only when the late file was refused, no note is left and the folder
  // holds just "kept".
  EXPECT_EXIT(
      {
        RemoveTemporaries();
        TemporaryNote late;
        const bool made = late.Make(dir / "late", false, [&] {
          Spill(dir / "late", "w");
          return true;
        });
        const bool clean = !made && TemporaryCount() == 0 && Listing(dir.path()) == std::vector<std::string>{"kept"};
        _exit(clean ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(ProcessGone(getpid()));
}

TEST(FileArchiveSink, RangesAndTruncation) {
  TempFolder dir;
  const std::string out = (dir / "out.qel").string();
  std::atomic<uint64_t> counter{0};
  FileArchiveSink sink(out);
  sink.set_size_counter(&counter);
  ASSERT_TRUE(sink.Write(Bytes("0123456789"), 10));
  uint8_t buf[10];
  const uint64_t huge = ~uint64_t{0};
  // A range of no bytes at the very end is valid: the position equals the size and nothing more is
  // asked for.
  EXPECT_TRUE(sink.WriteAt(10, Bytes(""), 0));
  EXPECT_TRUE(sink.ReadBack(10, buf, 0));
  EXPECT_FALSE(sink.WriteAt(10, Bytes("x"), 1));
  EXPECT_FALSE(sink.ReadBack(10, buf, 1));
  EXPECT_FALSE(sink.WriteAt(9, Bytes("xy"), 2));
  // The largest 64-bit value plus 2 wraps around to 1, so a check that added position and length
  // would let this call and the next one through.
  EXPECT_FALSE(sink.ReadBack(huge, buf, 2));
  EXPECT_FALSE(sink.ReadBack(2, buf, huge));
  EXPECT_FALSE(sink.Truncate(11));
  ASSERT_TRUE(sink.ReadBack(3, buf, 4));
  EXPECT_EQ(std::string(buf, buf + 4), "3456");
  ASSERT_TRUE(sink.Write(Bytes("ab"), 2));  // a read back leaves the position at the end
  // Cuts "0123456789ab" to "0123". "XY" then goes to offset 4, the dash replaces the 1, and "Z"
  // lands at offset 6, which makes 7 bytes in all.
  ASSERT_TRUE(sink.Truncate(4));
  EXPECT_EQ(sink.Tell(), 4u);
  EXPECT_EQ(counter.load(), 4u);
  ASSERT_TRUE(sink.Write(Bytes("XY"), 2));
  ASSERT_TRUE(sink.WriteAt(1, Bytes("-"), 1));
  ASSERT_TRUE(sink.Write(Bytes("Z"), 1));
  EXPECT_EQ(counter.load(), 7u);
  ASSERT_TRUE(sink.Commit());
  EXPECT_EQ(Slurp(out), "0-23XYZ");
}

TEST(FileArchiveSource, ReadsWithinTheFile) {
  TempFolder dir;
  std::string text;
  // Since 7 and 26 share no factor, the text runs through all 26 letters before it repeats, and a
  // read that is off by fewer than 26 bytes gives different text.
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  Spill(dir / "a.qel", text);
  FileArchiveSource source((dir / "a.qel").string(), false);
  EXPECT_EQ(source.Size(), text.size());
  EXPECT_EQ(source.recovery_percent(), 0);
  FileArchiveSource whole((dir / "a.qel").string(), true);
  EXPECT_EQ(whole.Size(), text.size());

  // Sequential, backward and overlapping reads all return the file's bytes.
  std::vector<uint8_t> buf(70000);
  // The reads at 70000 and 140000 start where the one before them ended, so they take the path
  // without a seek; the others jump forward or back, and the second 100 repeats a read whose end
  // has moved the position on.
  for (uint64_t pos : {0ul, 70000ul, 140000ul, 5ul, 229999ul, 100ul, 100ul}) {
    ASSERT_TRUE(source.ReadAt(pos, buf.data(), buf.size())) << pos;
    EXPECT_EQ(std::string(buf.begin(), buf.end()), text.substr(pos, buf.size())) << pos;
  }
  // One byte too many: 230001 plus 70000 is 300001, while the read at 229999 above still fitted.
  EXPECT_FALSE(source.ReadAt(230001, buf.data(), buf.size()));
  EXPECT_FALSE(source.ReadAt(~uint64_t{0}, buf.data(), 1));
  EXPECT_TRUE(source.ReadAt(text.size(), buf.data(), 0));
  ASSERT_TRUE(source.ReadAt(text.size() - 1, buf.data(), 1));
  EXPECT_EQ(buf[0], static_cast<uint8_t>(text.back()));

  FileArchiveSource missing((dir / "none.qel").string(), false);
  EXPECT_EQ(missing.Size(), 0u);
  EXPECT_FALSE(missing.ReadAt(0, buf.data(), 1));
  // The range fits a size of 0 and position 0 needs no seek, so the refusal comes from reading a
  // closed file.
  EXPECT_FALSE(missing.ReadAt(0, buf.data(), 0));
  // A folder has to behave like a missing file, whichever step of the constructor turns it down.
  FileArchiveSource folder(dir.path().string(), false);
  EXPECT_EQ(folder.Size(), 0u);
  EXPECT_FALSE(folder.ReadAt(0, buf.data(), 0));
}

TEST(FileArchive, RoundTripThroughSinkAndSource) {
  TempFolder dir;
  const std::string out = (dir / "round.qel").string();
  std::vector<uint8_t> data(5u << 20);
  // A fixed seed gives the same bytes in every run. States divisible by 3 become zeros, so about a
  // third of the data is zero and the rest looks random.
  uint64_t x = 88172645463325252ull;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x % 3 == 0 ? 0 : x);
  }
  {
    FileArchiveSink sink(out);
    // The steps grow as 1, 4, 13, 40 and so on, so the writes range from a single byte to more
    // than two million, and the last one is cut to what remains.
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
      size_t n = std::min(step, data.size() - pos);
      ASSERT_TRUE(sink.Write(data.data() + pos, n));
      pos += n;
      step = step * 3 + 1;
    }
    ASSERT_TRUE(sink.Commit());
  }
  FileArchiveSource source(out, false);
  ASSERT_EQ(source.Size(), data.size());
  std::vector<uint8_t> back(data.size());
  // One call reads all 5 MiB, however the writes were divided.
  ASSERT_TRUE(source.ReadAt(0, back.data(), back.size()));
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace vorn
