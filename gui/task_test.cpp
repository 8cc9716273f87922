// Task mode without a window: the state machine driven frame by frame over real archives made at
// test time, with the real listings and jobs behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/file_archive.h"
#include "gui/app.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/style.h"
#include "gui/task.h"
#include "tests/support/app_log_probe.h"
#include "tests/support/foreign_fixtures.h"

namespace fs = std::filesystem;

namespace {

using applog::Log;
using applog::Logged;

class TaskRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("task_" + std::to_string(getpid()));
    fs::remove_all(root_);
    vorn::testfiles::Spill(root_ / "src/notes.txt", vorn::foreigntest::Text(vorn::testdata::Words(4000, 5)));
    vorn::testfiles::Spill(root_ / "src/sub/random.bin", vorn::foreigntest::Text(vorn::testdata::Random(3000, 7)));
    g_app.task = false;
    g_app.start_compress({(root_ / "src").string()}, P("a.qel"), 0, "", 10);
    Join();
    ASSERT_TRUE(g_app.ok) << g_app.error;
    ASSERT_TRUE(vorn::foreigntest::Shell(root_, "zip -qr b.zip src && zip -qr -P secret c.zip src"));
  }
  void TearDown() override {
    Join();
    g_app.load_preview("", "");
    while (g_app.stop_preview()) std::this_thread::yield();
    g_task = Task();
    g_app.task = false;
    g_app.clear_log();
    fs::remove_all(root_);
  }

  std::string P(const std::string& leaf) const { return (root_ / leaf).string(); }
  static void Join() {
    if (g_app.job_thread.joinable()) g_app.job_thread.join();
  }

  // Starts a task as the command line would.
  static void Start(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"vorn_gui", "--task"};
    args.insert(args.end(), words.begin(), words.end());
    g_app.clear_log();
    g_task = Task();
    ASSERT_TRUE(app::ParseCommandLine(args));
  }

  // Frames until the task waits for the user or has finished; listings and jobs are waited for
  // by joining their threads. A task that neither waits nor ends within many frames is stuck.
  static int32_t Run() {
    for (int frame = 0; frame < 100000; ++frame) {
      TaskStep();
      const int32_t s = g_task.state;
      if (s == kSetup || s == kPassword || s == kReplace || s == kFinished) return s;
      if (s == kJob) Join();
      if (s == kListing && g_app.preview_thread.joinable()) g_app.preview_thread.join();
    }
    return -1;
  }

  fs::path root_;
};

TEST_F(TaskRun, TestingSeveralArchivesCountsEveryOutcome) {
  Start({"test", P("a.qel"), P("b.zip"), P("missing"), P("src")});
  EXPECT_EQ(g_task.state, kNext);
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 2);
  EXPECT_EQ(g_task.failed, 2);  // a missing item and a folder
  EXPECT_TRUE(Logged("Error: missing: not found"));
  EXPECT_TRUE(Logged("Error: src: not found"));
  EXPECT_TRUE(Logged("Finished: 2 tested, all OK, 2 failed"));
  EXPECT_EQ(g_task.last_output, "");
  const TaskStatus s = StatusOfTask();
  EXPECT_EQ(s.word, "Error");
  EXPECT_EQ(s.colour, ui::kRed);
  EXPECT_EQ(s.fraction, 1);

  // One item: no summary line; the status word alone tells.
  Start({"test", P("a.qel")});
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(StatusOfTask().word, "Done");
  EXPECT_EQ(StatusOfTask().colour, ui::kGreen);
  for (const std::string& line : Log()) EXPECT_EQ(line.find("Finished"), std::string::npos) << line;
}

TEST_F(TaskRun, ExtractingAsksForPasswordsAndBeforeReplacing) {
  fs::create_directories(root_ / "out");
  vorn::testfiles::Spill(root_ / "out/b", "a file in the way");
  Start({"extract-to", P("a.qel"), P("b.zip"), P("c.zip")});
  EXPECT_EQ(g_task.state, kSetup);
  EXPECT_EQ(StatusOfTask().word, "Ready");
  SetText(g_task_out, P("out") + "//");
  TaskGo();
  EXPECT_EQ(Run(), kPassword);  // the third item: its files are encrypted
  EXPECT_EQ(g_task.index, 2u);
  EXPECT_EQ(StatusOfTask().word, "Waiting");
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "out/a/src/notes.txt"), vorn::testfiles::Slurp(root_ / "src/notes.txt"));
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "out/b files/src/notes.txt"),
            vorn::testfiles::Slurp(root_ / "src/notes.txt"));

  // A wrong password: the job fails on it and the same item is asked for again.
  SetText(g_task_pw, "wrong");
  TaskUnlock();
  EXPECT_EQ(Run(), kPassword);
  EXPECT_EQ(g_task.prompt, "Wrong password");
  EXPECT_EQ(g_task_pw[0], '\0');
  EXPECT_EQ(g_task.index, 2u);
  SetText(g_task_pw, "secret");
  TaskUnlock();
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 3);
  EXPECT_EQ(g_task.last_output, P("out") + "/c/");
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "out/c/src/sub/random.bin"),
            vorn::testfiles::Slurp(root_ / "src/sub/random.bin"));
  EXPECT_TRUE(Logged("Finished: 3 extracted"));

  // Again: every file is there now, so each item asks; Skip, Replace, then a stop.
  Start({"extract-to", P("a.qel"), P("b.zip"), P("c.zip"), P("a.qel")});
  SetText(g_task_out, P("out"));
  TaskGo();
  EXPECT_EQ(Run(), kReplace);
  EXPECT_EQ(g_task.existing, 2);
  TaskSkip();
  EXPECT_TRUE(Logged("Skipped " + P("a.qel")));
  EXPECT_EQ(Run(), kReplace);
  TaskStartJob();  // Replace
  EXPECT_EQ(Run(), kPassword);
  TaskStop();
  EXPECT_TRUE(Logged("Stopped"));
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 1);
  EXPECT_EQ(g_task.skipped, 3);  // the skipped one, and the current and last at the stop
  EXPECT_TRUE(Logged("Finished: 1 extracted, 3 skipped"));
  EXPECT_EQ(StatusOfTask().word, "Stopped");
  EXPECT_FLOAT_EQ(StatusOfTask().fraction, 0.25f);

  // One archive goes straight into the folder the To field names: its own name.
  Start({"extract-to", P("b.zip")});
  EXPECT_EQ(std::string(g_task_out), P("b"));
  TaskGo();
  EXPECT_EQ(Run(), kFinished);
  EXPECT_TRUE(fs::exists(root_ / "b/src/notes.txt"));
}

TEST_F(TaskRun, ConvertingRefusesOwnArchivesAndAsksBeforeReplacing) {
  Start({"convert", P("a.qel"), P("b.zip")});
  EXPECT_EQ(std::string(g_task_out), root_.string());
  SetText(g_task_out, P("new/deeper"));  // made with its parents
  g_task.level = 0;
  TaskGo();
  EXPECT_EQ(Run(), kFinished);
  EXPECT_TRUE(Logged("Error: a.qel: already an Avelor archive"));
  EXPECT_EQ(g_task.done, 1);
  EXPECT_EQ(g_task.last_output, P("new/deeper/b.qel"));
  EXPECT_TRUE(vorn::IsOwnArchiveFile(P("new/deeper/b.qel")));

  Start({"convert", P("b.zip")});
  SetText(g_task_out, P("new/deeper"));
  g_task.level = 0;
  TaskGo();
  EXPECT_EQ(Run(), kReplace);
  EXPECT_EQ(g_task.existing, 1);
  TaskStartJob();
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 1);
}

TEST_F(TaskRun, DamagedArchivesAreOfferedForRepairInANewRun) {
  std::string bytes = vorn::testfiles::Slurp(root_ / "a.qel");
  bytes[bytes.size() / 3] ^= 0x20;
  vorn::testfiles::Spill(root_ / "a.qel", bytes);
  Start({"test", P("a.qel"), P("b.zip")});
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.failed, 1);
  EXPECT_EQ(g_task.repairable, std::vector<std::string>{P("a.qel")});

  TaskRepairFailed();
  EXPECT_EQ(g_task.kind, kRepair);
  EXPECT_EQ(g_task.items, std::vector<std::string>{P("a.qel")});
  EXPECT_TRUE(Logged("Finished: 1 tested, all OK, 1 failed"));  // the log goes on
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 1);
  EXPECT_EQ(g_task.last_output, P("a.repaired.qel"));
  EXPECT_TRUE(g_task.repairable.empty());

  Start({"test", P("a.repaired.qel")});
  EXPECT_EQ(Run(), kFinished);
  EXPECT_EQ(g_task.done, 1);
}

}  // namespace
