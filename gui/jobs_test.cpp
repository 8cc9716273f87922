// The job runner without a window: its text helpers, its protocol, and the compress job run on
// real files and checked by extracting what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/fs/file_archive.h"
#include "core/fs/temporaries.h"
#include "core/recovery/recovery_record.h"
#include "foreign/foreign_reader.h"
#include "gui/app.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "tests/support/app_log_probe.h"
#include "tests/support/foreign_fixtures.h"
#include "tests/support/small_disk.h"

namespace fs = std::filesystem;

namespace {

using applog::Log;
using applog::Logged;
using applog::LoggedStart;

void WaitForJob() {
  if (g_app.job_thread.joinable()) g_app.job_thread.join();
}

TEST(JobText, SizesShownPathsAndWhatIsNotDamage) {
  const struct {
    uint64_t n;
    const char* text;
  } sizes[] = {{0, "0 bytes"},          {10239, "10239 bytes"},     {10240, "10.0 KB"},
               {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},        {5u << 20, "5.0 MB"}};
  for (const auto& c : sizes) EXPECT_EQ(QelApp::Size(c.n), c.text) << c.n;
  EXPECT_EQ(QelApp::Speed(3 << 20, 2), "1.50 MB/s");
  EXPECT_EQ(QelApp::Sealed(true), ", encrypted (AES-256)");
  EXPECT_EQ(QelApp::Sealed(false), "");

  const struct {
    const char* path;
    const char* in_task;
  } paths[] = {{"/a/b/", "b"}, {"/a/b.qel", "b.qel"}, {"bare.zip", "bare.zip"}, {"c:\\x\\y.7z", "y.7z"}};
  for (const auto& c : paths) {
    g_app.task = false;
    EXPECT_EQ(g_app.Shown(c.path), c.path);
    g_app.task = true;
    EXPECT_EQ(g_app.Shown(c.path), c.in_task) << c.path;
  }
  g_app.task = false;

  // Only damage offers a repair: a lack of memory, a read error or a full disk are no damage.
  using vorn::FailureKind;
  const struct {
    FailureKind kind;
    bool not_damage;
  } kinds[] = {{FailureKind::kPasswordNeeded, true}, {FailureKind::kWrongPassword, true},
               {FailureKind::kStopped, true},        {FailureKind::kUnsupported, true},
               {FailureKind::kMemory, true},         {FailureKind::kRead, true},
               {FailureKind::kWrite, true},          {FailureKind::kNotArchive, true},
               {FailureKind::kDamage, false}};
  for (const auto& c : kinds) EXPECT_EQ(QelApp::NotDamage(c.kind), c.not_damage) << int(c.kind);
  EXPECT_EQ(QelApp::RepairStateOf("/nonexistent/a.qel"), kNotRepairable);
}

TEST(JobProtocol, EndingsLogAndTheLogSurvivesOnlyInTaskMode) {
  g_app.task = false;
  g_app.begin_job();
  g_app.error = "earlier";
  g_app.fail_job(vorn::Failure{vorn::FailureKind::kStopped, "cancelled"});
  EXPECT_TRUE(g_app.cancelled);
  EXPECT_EQ(g_app.error, "earlier");
  EXPECT_TRUE(Logged("Cancelled"));
  EXPECT_TRUE(g_app.finished && !g_app.ok && !g_app.busy);

  g_app.begin_job();
  EXPECT_TRUE(Log().empty());
  g_app.fail_job("disk full");
  EXPECT_EQ(g_app.error, "disk full");
  EXPECT_TRUE(Logged("Error: disk full"));
  EXPECT_FALSE(g_app.cancelled);

  g_app.task = true;
  g_app.begin_job();
  EXPECT_TRUE(Logged("Error: disk full"));
  EXPECT_TRUE(g_app.busy && !g_app.finished && g_app.error.empty());
  // A launcher called while a job runs does nothing at all.
  g_app.start_compress({"/tmp"}, "/tmp/never.qel", 1, "", 0);
  EXPECT_EQ(g_app.kind, kJobNone);
  EXPECT_FALSE(g_app.job_thread.joinable());
  g_app.succeed_job();
  g_app.task = false;

  // The size line follows the job's kind and counters.
  g_app.kind = kJobCompress;
  g_app.total = 2 << 20;
  g_app.done = 3 << 20;
  g_app.written = 20000;
  g_app.finished = false;
  EXPECT_EQ(g_app.sizes_line(), "2.0 MB / 2.0 MB => 19.5 KB compressed");
  g_app.kind = kJobExtract;
  g_app.done = 1 << 20;
  EXPECT_EQ(g_app.sizes_line(), "1.0 MB / 2.0 MB extracted");
  g_app.kind = kJobTest;
  EXPECT_EQ(g_app.sizes_line(), "1.0 MB / 2.0 MB checked");
  g_app.total = 0;
  g_app.finished = true;
  EXPECT_EQ(g_app.sizes_line(), "");
}

class CompressJob : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("compress_job_" + std::to_string(getpid()));
    fs::remove_all(root_);
    // A small varied tree: text, random bytes, an empty file and folder, a link, a mode.
    const fs::path src = root_ / "src";
    vorn::testfiles::Spill(src / "notes.txt", vorn::foreigntest::Text(vorn::testdata::Words(6000, 5)));
    vorn::testfiles::Spill(src / "random.bin", vorn::foreigntest::Text(vorn::testdata::Random(5000, 7)));
    vorn::testfiles::Spill(src / "sub/words.txt", vorn::foreigntest::Text(vorn::testdata::Words(9000, 3)));
    vorn::testfiles::Spill(src / "sub/empty.txt", "");
    vorn::testfiles::Spill(src / "run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(src / "run.sh", fs::perms(0755));
    fs::create_directories(src / "hollow");
    fs::create_symlink("notes.txt", src / "link");
    g_app.task = false;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Extracts the archive into `folder` with the core, through the password when one is given.
  static bool Extract(const fs::path& archive, const fs::path& folder, const std::string& password) {
    vorn::FileArchiveSource file(archive.string(), false);
    vorn::DecryptingSource sealed(&file);
    std::string error;
    if (!password.empty() && !sealed.Open(password, &error)) return false;
    vorn::DiskWriter writer(folder.string(), false);
    vorn::ArchiveSource& source = password.empty() ? static_cast<vorn::ArchiveSource&>(file) : sealed;
    const bool ok = vorn::Decompress(source, vorn::Resources{.threads = 2}, writer, nullptr, &error, nullptr, nullptr);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  bool NoPartial() const {
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().string().find(".partial") != std::string::npos) return false;
    }
    return true;
  }

  fs::path root_;
};

// A disk that fills up while the archive is written is named with its path and the system's
// reason, as the command line names it, and no partial file stays.
TEST_F(CompressJob, AFullDiskIsNamedWithThePathAndTheReason) {
  vorn::SmallDisk disk(root_ / "full", 64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "NOT RUN: a small tmpfs cannot be mounted here (" << disk.why() << ")";
  vorn::testfiles::Spill(root_ / "src/noise.bin", vorn::foreigntest::Text(vorn::testdata::Random(300000, 9)));
  const fs::path archive = root_ / "full/a.qel";
  g_app.start_compress({(root_ / "src").string()}, archive.string(), 0, "", 0);
  WaitForJob();
  const std::string expected = "cannot write " + archive.string() + " (No space left on device)";
  EXPECT_FALSE(g_app.ok);
  EXPECT_EQ(g_app.error, expected);
  EXPECT_TRUE(Logged("Error: " + expected));
  EXPECT_TRUE(fs::is_empty(root_ / "full"));
}

TEST_F(CompressJob, WritesAnArchiveThatExtractsToTheSameTree) {
  const struct {
    int level;
    const char* password;
    int recovery;
    const char* level_line;
  } cases[] = {{0, "", 0, "Level : -fast"}, {0, "s3cret", 5, "Level : -fast, encrypted (AES-256)"}};
  for (const auto& c : cases) {
    const fs::path archive = root_ / "out.qel";
    fs::remove(archive);
    g_app.start_compress({(root_ / "src").string()}, archive.string(), c.level, c.password, c.recovery);
    EXPECT_EQ(g_app.kind, kJobCompress);
    WaitForJob();
    ASSERT_TRUE(g_app.ok) << g_app.error;
    EXPECT_TRUE(g_app.finished && !g_app.busy);
    EXPECT_TRUE(Logged("Compressing " + (root_ / "src").string()));
    EXPECT_TRUE(Logged(c.level_line));
    EXPECT_TRUE(LoggedStart("Done: "));
    EXPECT_TRUE(Logged("Wrote " + archive.string()));
    EXPECT_EQ(LoggedStart("Adding a 5% recovery record..."), c.recovery == 5);
    EXPECT_EQ(g_app.written, fs::file_size(archive));
    EXPECT_EQ(g_app.total, 6000u + 5000 + 9000 + 18);
    EXPECT_TRUE(NoPartial());
    vorn::FileArchiveSource whole(archive.string(), true);
    vorn::recovery::Layout layout;
    EXPECT_EQ(vorn::recovery::Find(whole, &layout), c.recovery > 0);

    const fs::path out = root_ / "out";
    fs::remove_all(out);
    ASSERT_TRUE(Extract(archive, out, c.password));
    EXPECT_EQ(vorn::foreigntest::Describe(out / "src", true, true),
              vorn::foreigntest::Describe(root_ / "src", true, true));
  }
  // The banner leads a job outside task mode; two inputs are counted.
  EXPECT_EQ(Log().front(), "(*)=------------------------------------------------=(*)");
  g_app.task = true;
  g_app.start_compress({(root_ / "src/notes.txt").string(), (root_ / "src/sub").string()},
                       (root_ / "two.qel").string(), 0, "", 0);
  WaitForJob();
  g_app.task = false;
  EXPECT_TRUE(g_app.ok) << g_app.error;
  EXPECT_TRUE(Logged("Compressing 2 items"));
  EXPECT_TRUE(Logged("Wrote two.qel"));
}

TEST_F(CompressJob, FailuresAndACancelLeaveNoFileBehind) {
  // An existing archive stays as it was when the job fails.
  const fs::path existing = root_ / "keep.qel";
  vorn::testfiles::Spill(existing, "old archive");
  g_app.start_compress({(root_ / "missing").string()}, existing.string(), 1, "", 0);
  WaitForJob();
  EXPECT_FALSE(g_app.ok);
  EXPECT_FALSE(g_app.cancelled);
  EXPECT_EQ(g_app.error.rfind("cannot find ", 0), 0u) << g_app.error;
  EXPECT_TRUE(LoggedStart("Error: cannot find "));
  EXPECT_EQ(vorn::testfiles::Slurp(existing), "old archive");

  g_app.start_compress({(root_ / "src").string()}, (root_ / "no/such/folder/a.qel").string(), 1, "", 0);
  WaitForJob();
  EXPECT_EQ(g_app.error, "cannot write " + (root_ / "no/such/folder/a.qel").string() + " (No such file or directory)");

  // A cancel that comes while the job is still logging its first lines: the job holds on the
  // log's lock until the request is made, so it meets the request while it collects the inputs
  // (in task mode, where starting a job keeps the log and so takes no lock).
  g_app.task = true;
  {
    std::unique_lock<std::mutex> lock(g_app.log_mutex);
    g_app.start_compress({(root_ / "src").string()}, existing.string(), 1, "", 0);
    g_app.cancel = true;
  }
  WaitForJob();
  g_app.task = false;
  EXPECT_TRUE(g_app.cancelled);
  EXPECT_FALSE(g_app.ok);
  EXPECT_TRUE(Logged("Cancelled: no archive written"));
  EXPECT_EQ(vorn::testfiles::Slurp(existing), "old archive");
  EXPECT_TRUE(NoPartial());
  EXPECT_EQ(vorn::TemporaryCount(), 0u);
}

// Lines logged since the last job started (the log of one job outside task mode).
size_t CountStarting(const std::string& want) {
  size_t n = 0;
  for (const std::string& line : Log()) {
    n += line.compare(applog::TextStart(line), want.size(), want) == 0;
  }
  return n;
}

TEST_F(CompressJob, ExtractTestRepairAndConvert) {
  const fs::path src = root_ / "src", own = root_ / "a.qel";
  g_app.start_compress({src.string()}, own.string(), 0, "", 5);
  WaitForJob();
  ASSERT_TRUE(g_app.ok) << g_app.error;

  // Extracting writes the tree; testing decodes it all.
  g_app.start_decompress(own.string(), (root_ / "out").string(), 0, "");
  EXPECT_EQ(g_app.kind, kJobExtract);
  WaitForJob();
  ASSERT_TRUE(g_app.ok) << g_app.error;
  EXPECT_TRUE(LoggedStart("Extracting " + own.string() + ": 5 files, "));
  EXPECT_TRUE(LoggedStart("Done: 5 files, "));
  EXPECT_TRUE(Logged("Into " + (root_ / "out").string()));
  EXPECT_EQ(vorn::foreigntest::Describe(root_ / "out/src", true, true), vorn::foreigntest::Describe(src, true, true));
  g_app.start_test(own.string(), 0, "");
  WaitForJob();
  EXPECT_TRUE(g_app.ok) << g_app.error;
  EXPECT_TRUE(Logged("Recovery record (5%): the archive's pieces are all sound"));
  EXPECT_TRUE(LoggedStart("Done: 19.5 KB decoded, all OK, in "));

  // An intact archive has nothing to repair.
  g_app.start_repair(own.string());
  WaitForJob();
  EXPECT_TRUE(g_app.ok);
  EXPECT_TRUE(Logged("Done: the recovery record finds nothing damaged; nothing to repair"));
  EXPECT_EQ(g_app.repair_state, kNotRepairable);

  // One damaged byte: the test finds it and offers Repair, which writes numbered copies.
  std::string bytes = vorn::testfiles::Slurp(own);
  bytes[bytes.size() / 3] ^= 0x40;
  vorn::testfiles::Spill(own, bytes);
  g_app.start_test(own.string(), 0, "");
  WaitForJob();
  EXPECT_FALSE(g_app.ok);
  EXPECT_EQ(g_app.repair_state, kRepairable);
  EXPECT_EQ(g_app.damaged_path, own.string());
  EXPECT_EQ(CountStarting("Recovery record (5%): 1 of "), 1u);
  for (const char* name : {"a.repaired.qel", "a.repaired (2).qel"}) {
    g_app.start_repair(own.string());
    WaitForJob();
    ASSERT_TRUE(g_app.ok) << g_app.error;
    EXPECT_TRUE(LoggedStart("Done: 1 piece rebuilt, in "));
    EXPECT_EQ(g_app.repaired_path, (root_ / name).string());
    g_app.start_test(g_app.repaired_path, 0, "");
    WaitForJob();
    EXPECT_TRUE(g_app.ok) << name << ": " << g_app.error;
  }
  EXPECT_EQ(vorn::testfiles::Slurp(own), bytes);  // the damaged archive is left as it was

  // Overwritten up to its recovery record, it no longer reads as an archive at all, yet the
  // record makes it one that Repair may rebuild.
  const fs::path blank = root_ / "blank.qel";
  const uint64_t data = vorn::FileArchiveSource(own.string(), false).Size();
  ASSERT_GT(data, 0u);
  vorn::testfiles::Spill(blank, std::string(data, 'x') + bytes.substr(data));
  g_app.start_decompress(blank.string(), (root_ / "blank").string(), 0, "");
  WaitForJob();
  EXPECT_FALSE(g_app.ok);
  EXPECT_TRUE(Logged("Error: not an Avelor archive"));
  EXPECT_EQ(g_app.error_kind, vorn::FailureKind::kNotArchive);
  EXPECT_EQ(g_app.repair_state, kRepairable);
  EXPECT_EQ(g_app.damaged_path, blank.string());

  // Without a record the damage cannot be repaired; a wrong password is no damage at all.
  g_app.start_compress({src.string()}, (root_ / "bare.qel").string(), 0, "", 0);
  WaitForJob();
  bytes = vorn::testfiles::Slurp(root_ / "bare.qel");
  bytes[bytes.size() / 2] ^= 0x40;
  vorn::testfiles::Spill(root_ / "bare.qel", bytes);
  g_app.start_test((root_ / "bare.qel").string(), 0, "");
  WaitForJob();
  EXPECT_TRUE(Logged("Error: the archive is corrupt and cannot be repaired (no recovery record)"));
  EXPECT_EQ(g_app.repair_state, kNotRepairable);
  g_app.start_compress({src.string()}, (root_ / "sealed.qel").string(), 0, "pw", 0);
  WaitForJob();
  g_app.start_test((root_ / "sealed.qel").string(), 0, "nope");
  WaitForJob();
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_TRUE(Logged("Error: wrong password"));
  EXPECT_EQ(g_app.repair_state, kRepairUnknown);

  // A zip converted into an own archive, every file checked; the result extracts the same.
  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "zip -qry z.zip src"));
  g_app.start_test((root_ / "z.zip").string(), 20018, "");
  WaitForJob();
  EXPECT_TRUE(g_app.ok) << g_app.error;
  g_app.start_convert((root_ / "z.zip").string(), (root_ / "z.qel").string(), 20018, "", 0);
  EXPECT_EQ(g_app.passes, 3);
  WaitForJob();
  ASSERT_TRUE(g_app.ok) << g_app.error;
  EXPECT_TRUE(Logged("Converting " + (root_ / "z.zip").string() + " at -fast"));
  EXPECT_TRUE(Logged("Wrote " + (root_ / "z.qel").string()));
  g_app.start_decompress((root_ / "z.qel").string(), (root_ / "z").string(), 0, "");
  WaitForJob();
  EXPECT_TRUE(g_app.ok) << g_app.error;
  EXPECT_EQ(vorn::foreigntest::Describe(root_ / "z/src", false, false), vorn::foreigntest::Describe(src, false, false));
}

TEST(RepairJob, NamesTheRepairedCopyBesideTheArchive) {
  const fs::path root = fs::path(testing::TempDir()) / ("repaired_" + std::to_string(getpid()));
  fs::create_directories(root / "dir.v2");
  EXPECT_EQ(RepairedName((root / "dir.v2/archive").string()), (root / "dir.v2/archive.repaired.qel").string());
  for (const char* taken : {"a.repaired.qel", "a.repaired (2).qel"}) vorn::testfiles::Spill(root / taken, "");
  EXPECT_EQ(RepairedName((root / "a.qel").string()), (root / "a.repaired (3).qel").string());
  fs::remove_all(root);
}

// Every kind of archive of our own, also one whose start is overwritten with what the
// compression library's detection takes for raw lzma, is ours and never foreign.
TEST_F(CompressJob, OwnArchivesAreNeverTakenForForeignOnes) {
  const fs::path src = root_ / "src";
  fs::create_directories(root_ / "hollow");
  vorn::testfiles::Spill(root_ / "one.bin", std::string(1, '\0'));
  struct Kind {
    const char* name;
    fs::path input;
    int level;
    const char* password;
    int recovery;
  } const kinds[] = {{"fast.qel", src, 0, "", 0},          {"balanced.qel", root_ / "one.bin", 1, "", 0},
                     {"max.qel", root_ / "one.bin", 2, "", 0}, {"sealed.qel", src, 0, "pw", 0},
                     {"record.qel", src, 0, "", 10},         {"hollow.qel", root_ / "hollow", 0, "", 0},
                     {"sealed-record.qel", src, 0, "pw", 3}};
  for (const Kind& k : kinds) {
    g_app.start_compress({k.input.string()}, (root_ / k.name).string(), k.level, k.password, k.recovery);
    WaitForJob();
    ASSERT_TRUE(g_app.ok) << k.name << ": " << g_app.error;
    EXPECT_FALSE(IsForeign((root_ / k.name).string())) << k.name;
  }
  std::string bytes = vorn::testfiles::Slurp(root_ / "record.qel");
  const char lzma[] = {0x5D, 0x00, 0x00, char(0x80), 0x00, char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                       char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
  bytes.replace(0, sizeof lzma, lzma, sizeof lzma);
  vorn::testfiles::Spill(root_ / "record.qel", bytes);
  EXPECT_FALSE(IsForeign((root_ / "record.qel").string()));
  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "xz -k --format=lzma one.bin && gzip -k one.bin"));
  EXPECT_TRUE(IsForeign((root_ / "one.bin.lzma").string()));
  EXPECT_TRUE(IsForeign((root_ / "one.bin.gz").string()));
}

// A job that will not stop when the window closes: the process goes without it, and takes what
// the job made and had not placed with it (run in a child, as the removal ends all new temporaries).
TEST(ForcedExit, RemovesEveryTemporaryTheJobMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path root = fs::path(testing::TempDir()) / ("forced_exit_" + std::to_string(getpid()));
  fs::create_directories(root);
  const auto child = [&] {
    vorn::FileArchiveSink archive((root / "a.qel").string());
    const fs::path folder = root / "a.qel.vorn-convert";
    vorn::TemporaryNote note(folder, true);
    vorn::testfiles::Spill(folder / "inside/file", "x");
    g_app.busy = true;
    const bool stopped = app::Shutdown();
    const bool left = fs::exists(archive.partial_path()) || fs::exists(folder);
    std::_Exit(stopped ? 3 : left ? 2 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(1), "");
  EXPECT_TRUE(fs::is_empty(root));
  fs::remove_all(root);
}

}  // namespace
