/*
 * Checks temporary files, spooling and the time stamp's shape on real files and pipes. TempDir
 * redirects TMPDIR, so that a test can look at the folder in which its TempFile objects appear.
 * For spooling, Trickle runs in a second thread and feeds a pipe while SpoolFrom reads the other
 * end, and the resulting file is compared with the joined chunks.
 */
#include "cli/streams.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "cli/progress.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_files.h"

namespace vorn::cli {
namespace {

namespace fs = std::filesystem;

using testfiles::Slurp;

// Points TMPDIR at a fresh folder for the test's length.
class TempDir {
 public:
  TempDir() {
    const char* old = getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) old_ = old;
    // Tells an unset TMPDIR from an empty one, so that the destructor can restore either.
    had_ = old != nullptr;
    setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~TempDir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  const fs::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::string old_;
  bool had_ = false;
};

TEST(TempFile, MakesPrivateUniqueFilesAndRemovesOnlyThem) {
  TempDir tmp;
  const std::string prefix = "vorn-" + std::to_string(getpid()) + "-";
  std::set<fs::path> seen;
  {
    // Both ask for the same name in the same process, so only the random number keeps their paths
    // apart.
    TempFile a("in"), b("in");
    ASSERT_TRUE(a.ok() && b.ok()) << a.error() << b.error();
    for (const TempFile* t : {&a, &b}) {
      EXPECT_EQ(t->path().parent_path(), tmp.path());
      std::string name = t->path().filename().string();
      ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
      // The 3 is the length of "-in"; what remains is the number.
      std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 3);
      EXPECT_EQ(name.substr(name.size() - 3), "-in");
      EXPECT_FALSE(middle.empty());
      EXPECT_EQ(middle.find_first_not_of("0123456789"), std::string::npos) << name;
      struct stat st;
      // lstat does not follow links, so a link to a regular file would fail the check below.
      ASSERT_EQ(lstat(t->path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_size, 0);
      seen.insert(t->path());
    }
    EXPECT_EQ(seen.size(), 2u);
    // A file that neither object made, to show that their destructors leave it alone.
    std::ofstream(tmp.path() / "someone-else") << "keep";
  }
  for (const fs::path& p : seen) EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
  EXPECT_EQ(Slurp(tmp.path() / "someone-else"), "keep");
}

TEST(TempFile, FailsCleanlyWhereNothingCanBeMade) {
  TempDir tmp;
  setenv("TMPDIR", "/proc/self", 1);  // a folder in which no one, root included, makes files
  TempFile t("in");
  EXPECT_FALSE(t.ok());
  EXPECT_EQ(t.error().rfind("cannot write the temporary file /proc/self/vorn-", 0), 0u) << t.error();
}

// Writes the chunks into a pipe, each only once the reader has taken the one before, so that the
// reader sees short reads.
void Trickle(int fd, std::vector<std::string> chunks) {
  for (const std::string& c : chunks) {
    // A chunk larger than the pipe's buffer blocks here until the reader makes room, hence the
    // separate thread.
    ASSERT_EQ(write(fd, c.data(), c.size()), static_cast<ssize_t>(c.size()));
    int waiting = 0;
    while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) std::this_thread::yield();
  }
  // Closing the write end gives the reader its read of 0 bytes; without it SpoolFrom would keep
  // waiting.
  close(fd);
}

TEST(Spool, ReadsUntilTheEndHoweverShortEachReadIs) {
  TempDir tmp;
  // The larger inputs sit at SpoolFrom's buffer size of 1 MiB and one byte past it.
  struct Case {
    std::string label;
    std::vector<std::string> chunks;
  } cases[] = {
      {"empty", {}},
      {"short pieces", {"a", "bc", std::string(5000, 'd'), "e"}},
      {"exactly 1 MiB", {std::string(1 << 20, 'x')}},
      {"1 MiB and one", {std::string(1 << 20, 'y'), "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile in("in");
    ASSERT_TRUE(in.ok());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer(Trickle, fds[1], c.chunks);
    std::string error;
    bool ok = SpoolFrom(fds[0], in.path(), &error);
    // Joined before the assertion, which may leave the function: destroying a joinable thread
    // terminates the process.
    writer.join();
    close(fds[0]);
    ASSERT_TRUE(ok) << error;
    std::string expected;
    for (const auto& s : c.chunks) expected += s;
    EXPECT_EQ(Slurp(in.path()), expected);
  }
}

TEST(Spool, ReportsAnUnreadableInput) {
  TempDir tmp;
  TempFile in("in");
  std::string error;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(SpoolFrom(fds[1], in.path(), &error));  // the write end cannot be read
  EXPECT_EQ(error, "cannot read standard input");
  close(fds[0]);
  close(fds[1]);
}

TEST(Stamped, StampShape) {
  std::string a = TimeStamp();
  ASSERT_EQ(a.size(), 11u) << a;
  EXPECT_EQ(a.front(), '[');
  // In "[12:34:56] " the colons stand at 3 and 6, the closing bracket and the space at 9 and 10.
  EXPECT_EQ(a.substr(3, 1) + a.substr(6, 1) + a.substr(9, 2), "::] ");
}

}  // namespace
}  // namespace vorn::cli
