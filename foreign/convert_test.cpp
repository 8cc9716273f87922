// Conversion of foreign archives: the result extracts to the source tree, through memory and
// through the temporary folder; encryption and a recovery record; cancelling and failures keep
// an older file of the destination's name and leave no temporary files behind.
#include "foreign/convert.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "core/extract/decompress.h"
#include "core/fs/file_archive.h"
#include "tests/support/temp_folder.h"
#include "tests/support/foreign_fixtures.h"
#include "tests/support/scoped_switches.h"

namespace vorn {
namespace {

using namespace foreigntest;

// Sets VORN_CONVERT_MEMORY for one scope.
class MemoryBudget {
 public:
  explicit MemoryBudget(const char* value) : switches_({std::string("VORN_CONVERT_MEMORY=") + value}) {}

 private:
  ScopedSwitches switches_;
};

Settings Fast() {
  Settings s;
  s.tier = FindTier("fast");
  s.resources.threads = 2;
  return s;
}

struct Conversion {
  bool ok = false;
  std::string error;
  ForeignReport report;
};

Conversion Convert(const fs::path& source, const fs::path& destination, const Settings& settings,
                   const std::string& password = "") {
  Conversion c;
  ArchiveInfo info;
  std::atomic<uint64_t> total{0};
  c.ok = ConvertArchive(source.string(), destination.string(), settings, password, &c.report, &info, &c.error, &total);
  if (c.ok) {
    EXPECT_EQ(total.load(), c.report.bytes);
  }
  return c;
}

// Extracts an archive of the system's own into `out`.
bool Unpack(const fs::path& archive, const fs::path& out, const std::string& password = "") {
  FileArchiveSource file(archive.string(), false);
  DecryptingSource decrypted(&file);
  std::string error;
  if (!password.empty() && !decrypted.Open(password, &error)) return false;
  ArchiveSource& source = password.empty() ? static_cast<ArchiveSource&>(file) : decrypted;
  DiskWriter disk(out.string(), false);
  bool ok = Decompress(source, Resources{.threads = 2}, disk, nullptr, &error, nullptr, nullptr);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Nothing but `keep` in the folder: no partial file, no temporary folder.
void ExpectOnly(const fs::path& folder, std::set<std::string> keep) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  EXPECT_EQ(names, keep);
}

TEST(Convert, ResultExtractsToTheSourceTree) {
  TempFolder root;
  MakeTree(root.path(), true);
  ASSERT_TRUE(Shell(root / "src", "tar czf ../a.tar.gz . && zip -q -r -y ../a.zip ."));
  const auto expected = Describe(root / "src", true, true);
  for (const char* budget : {"", "0"}) {
    for (const char* source : {"a.tar.gz", "a.zip"}) {
      SCOPED_TRACE(std::string(source) + " budget '" + budget + "'");
      std::unique_ptr<MemoryBudget> env;
      if (*budget) env = std::make_unique<MemoryBudget>(budget);
      const fs::path out = root / "out";
      fs::create_directories(out);
      Conversion c = Convert(root / source, out / "a.qel", Fast());
      ASSERT_TRUE(c.ok) << c.error;
      EXPECT_EQ(c.report.files, 6u);
      EXPECT_EQ(c.report.links, 1u);
      ExpectOnly(out, {"a.qel"});
      ASSERT_TRUE(Unpack(out / "a.qel", out / "x"));
      EXPECT_EQ(Describe(out / "x", true, true), expected);
      fs::remove_all(out);
    }
  }
}

// A zip may hold a file and a folder of one name; what is converted and checked must extract.
TEST(Convert, FileAndFolderOfOneNameExtract) {
  TempFolder root;
  testfiles::Spill(root / "make.py",
                   "import zipfile\n"
                   "z = zipfile.ZipFile('h.zip', 'w')\n"
                   "z.writestr('dir', b'a file')\n"
                   "z.writestr('dir/f', b'under a file')\n"
                   "z.writestr('g/f', b'in a folder')\n"
                   "z.writestr('g', b'a file after')\n"
                   "z.close()\n");
  ASSERT_TRUE(Shell(root.path(), "/usr/bin/python3 make.py"));
  const Conversion c = Convert(root / "h.zip", root / "h.qel", Fast());
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.report.skipped.size(), 2u);
  ASSERT_TRUE(Unpack(root / "h.qel", root / "out"));
  EXPECT_EQ(testfiles::Slurp(root / "out/dir"), "a file");
  EXPECT_EQ(testfiles::Slurp(root / "out/g/f"), "in a folder");
}

// A link in place of the temporary folder is removed without being followed; the folders that
// conversions to the same name in processes now gone left behind are removed, also by a
// conversion that holds the files in memory, and a live process's folder stays.
TEST(Convert, StaleTemporaryFolderIsRemovedNotFollowed) {
  TempFolder root;
  MakeTree(root.path(), false);
  ASSERT_TRUE(Shell(root / "src", "tar cf ../a.tar ."));
  testfiles::Spill(root / "precious/keep.txt", "keep");
  const std::string own = "." + std::to_string(getpid()) + ".vorn-convert";
  {
    MemoryBudget env("0");
    fs::create_directory_symlink(root / "precious", root / ("a.qel" + own));
    const Conversion c = Convert(root / "a.tar", root / "a.qel", Fast());
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(testfiles::Slurp(root / "precious/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / ("a.qel" + own))));
  }
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const fs::path gone = root / ("b.qel." + std::to_string(child) + ".vorn-convert");
  const fs::path alive = root / ("b.qel." + std::to_string(getppid()) + ".vorn-convert");
  testfiles::Spill(gone / "old/file", "stale");
  testfiles::Spill(alive / "file", "in use");
  const Conversion c = Convert(root / "a.tar", root / "b.qel", Fast());
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(testfiles::Slurp(alive / "file"), "in use");
  EXPECT_FALSE(fs::exists(root / ("b.qel" + own)));
}

// Read-only folders and unreadable files pass through the temporary folder with their modes.
TEST(Convert, ModesSurviveTheTemporaryFolder) {
  TempFolder root;
  testfiles::Spill(root / "src/ro/locked.txt", "locked");
  testfiles::Spill(root / "src/ro/shown.txt", "shown");
  ASSERT_TRUE(Shell(root / "src", "chmod 200 ro/locked.txt && chmod 444 ro/shown.txt && chmod 555 ro && "
                                  "tar cf ../a.tar ro && chmod 755 ro"));
  MemoryBudget env("0");
  Conversion c = Convert(root / "a.tar", root / "a.qel", Fast());
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_FALSE(fs::exists(root / ("a.qel." + std::to_string(getpid()) + ".vorn-convert")));
  ASSERT_TRUE(Unpack(root / "a.qel", root / "out"));
  EXPECT_EQ(fs::status(root / "out/ro").permissions(), fs::perms(0555));
  EXPECT_EQ(fs::status(root / "out/ro/locked.txt").permissions(), fs::perms(0200));
  EXPECT_EQ(fs::status(root / "out/ro/shown.txt").permissions(), fs::perms(0444));
  fs::permissions(root / "out/ro", fs::perms(0755));
}

TEST(Convert, EncryptedSourceGivesAnEncryptedArchive) {
  TempFolder root;
  testfiles::Spill(root / "src/secret.txt", Text(testdata::Words(20000, 5)));
  ASSERT_TRUE(Shell(root / "src", "zip -q -P pw ../e.zip secret.txt"));
  Settings settings = Fast();
  settings.recovery_percent = 5;
  Conversion c = Convert(root / "e.zip", root / "e.qel", settings, "pw");
  ASSERT_TRUE(c.ok) << c.error;
  FileArchiveSource file((root / "e.qel").string(), false);
  EXPECT_GT(file.recovery_percent(), 0);
  DecryptingSource wrong(&file);
  std::string error;
  EXPECT_FALSE(wrong.Open("", &error));
  ASSERT_TRUE(Unpack(root / "e.qel", root / "out", "pw"));
  EXPECT_EQ(testfiles::Slurp(root / "out/secret.txt"), testfiles::Slurp(root / "src/secret.txt"));
  c = Convert(root / "e.zip", root / "f.qel", settings, "");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "the archive is encrypted: it needs a password");
}

// Cancelled at any point after the reading, or failing to read: an older file of the
// destination's name is kept and nothing temporary is left.
TEST(Convert, CancelAndFailureKeepAnOlderFile) {
  TempFolder root;
  testfiles::Spill(root / "src/a.bin", Text(testdata::Random(200000, 3)));
  testfiles::Spill(root / "src/b.txt", Text(testdata::Words(800000, 4)));
  ASSERT_TRUE(Shell(root / "src", "tar cf ../a.tar ."));
  const uint64_t input = 1000000;
  int cancelled = 0;
  // The reading, the compression and the check each add the input's size to the counter, block
  // by block: stopping once it passes each mark stops the compression and then the check.
  for (const char* budget : {"", "0"}) {
    for (uint64_t mark : {input, 2 * input}) {
      SCOPED_TRACE(std::string("budget '") + budget + "' mark " + std::to_string(mark));
      std::unique_ptr<MemoryBudget> env;
      if (*budget) env = std::make_unique<MemoryBudget>(budget);
      const fs::path out = root / "out";
      testfiles::Spill(out / "a.qel", "older");
      std::atomic<uint64_t> progress{0};
      std::atomic<bool> cancel{false}, done{false};
      Settings settings = Fast();
      settings.progress = &progress;
      settings.cancel = &cancel;
      settings.block_size = 128 << 10;
      std::thread watcher([&] {
        while (!done.load() && progress.load() <= mark) std::this_thread::yield();
        cancel = true;
      });
      Conversion c = Convert(root / "a.tar", out / "a.qel", settings);
      done = true;
      watcher.join();
      if (c.ok) {
        // The work outran the watcher: nothing to say about cancelling.
        fs::remove_all(out);
        continue;
      }
      ++cancelled;
      EXPECT_EQ(c.error, "cancelled");
      EXPECT_EQ(testfiles::Slurp(out / "a.qel"), "older");
      ExpectOnly(out, {"a.qel"});
      fs::remove_all(out);
    }
  }
  EXPECT_GT(cancelled, 0);
  // A damaged source fails in the reading.
  std::string tar = testfiles::Slurp(root / "a.tar");
  testfiles::Spill(root / "cut.tar", tar.substr(0, tar.size() / 2));
  testfiles::Spill(root / "out/cut.qel", "older");
  Conversion c = Convert(root / "cut.tar", root / "out/cut.qel", Fast());
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(testfiles::Slurp(root / "out/cut.qel"), "older");
  ExpectOnly(root / "out", {"cut.qel"});
}

}  // namespace
}  // namespace vorn
