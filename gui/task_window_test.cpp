// Task mode in the real window: a run of tests with its summary, an extraction over a list file
// with every prompt, and the repair offered after a failed extraction.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/foreign_fixtures.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/support/window_harness.h"

namespace fs = std::filesystem;

namespace {

using namespace windowtest;

// The task window's fixed places (620 x 490): the status row's ring, word and buttons.
constexpr int kW = 620, kH = 490;
constexpr int kRowY = kH - 40;
constexpr int kFirstButtonX = kW - 22 - 66, kSecondButtonX = kFirstButtonX - 142;
constexpr Rgb kRed = {0xE0, 0x48, 0x48}, kGreen = {0x26, 0xBE, 0x6E};

class TaskWindow : public GuiWindow {
 protected:
  void SetUp() override {
    GuiWindow::SetUp();
    char name[] = "/tmp/vorn_gui_task_XXXXXX";
    root_ = mkdtemp(name);
    vorn::testfiles::Spill(root_ / "src/notes.txt", vorn::foreigntest::Text(vorn::testdata::Words(9000, 4)));
    vorn::testfiles::Spill(root_ / "src/sub/random.bin", vorn::foreigntest::Text(vorn::testdata::Random(3000, 9)));
  }
  void TearDown() override {
    if (HasFailure() && gui_) Save("failed-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
  }

  std::string P(const std::string& leaf) const { return (root_ / leaf).string(); }
  void Vorn(const std::string& args) {
    ASSERT_TRUE(vorn::foreigntest::Shell(root_, "'" VORN_BINARY "' " + args));
  }
  // Starts a task window and checks its size.
  void StartTask(const std::vector<std::string>& args, const char* title) {
    Start(args, {"HOME=" + root_.string()}, std::string("Avelor - ") + title);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(geometry_.width, kW);
    EXPECT_EQ(geometry_.height, kH);
  }

  // Pixels in the rectangle whose colour passes the test.
  int Count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += test(Pixel(x, y));
    }
    return n;
  }
  Rgb Ring() const { return Pixel(44, kRowY - 13); }
  // Text in the colours of the log's error and done lines, and the status word's red.
  static bool ErrorText(Rgb p) { return p.r > 200 && p.g < 160 && p.b < 160; }
  static bool DoneText(Rgb p) { return p.g > 180 && p.r < 160 && p.g > p.b + 30; }
  bool RedWord() const { return Count(68, kRowY - 9, 120, kRowY + 9, [](Rgb p) { return Near(p, kRed, 60); }) > 20; }
  // A primary button's face is bright blue; disabled, it is dim. `x` is its centre, and the face
  // is looked at near its left end, away from the label.
  bool Bright(int x, int y, int half_width = 66) const { return Pixel(x - half_width + 6, y).b > 0xC0; }
  void Close() {
    Click(kW - 44 + 17, 9 + 17);
    EXPECT_EQ(gui_->WaitExit(), 0);
  }

  fs::path root_;
};

TEST_F(TaskWindow, TestingSeveralArchivesEndsWithItsSummaryAndARedError) {
  Vorn("c -fast src a.qel");
  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "zip -qr b.zip src"));
  StartTask({"--task", "test", P("a.qel"), P("b.zip"), P("missing")}, "Test archive");
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Ring(), kRed, 50) && RedWord(); })) << Ring();
  Save("task-test-finished");
  // The log, below the card, holds the red error line of the missing item and the green summary
  // "Finished: 2 tested, all OK, 1 failed".
  EXPECT_GT(Count(30, 210, 590, 410, ErrorText), 30);
  EXPECT_GT(Count(30, 210, 590, 410, DoneText), 30);
  Close();
}

// Setup, a replace question, the password prompt for a zip with a password, the re-prompt after
// a wrong one, Skip, and a stop.
TEST_F(TaskWindow, ExtractingAListWithEveryPrompt) {
  Vorn("c -fast src a.qel");
  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "zip -qr -P secret c.zip src && zip -qr b.zip src"));
  vorn::testfiles::Spill(root_ / "a/src/notes.txt", "an older copy");
  vorn::testfiles::Spill(root_ / "b/src/notes.txt", "an older copy");
  const std::string list = P("items.txt");
  vorn::testfiles::Spill(list, P("a.qel") + "\n" + P("c.zip") + "\n" + P("b.zip") + "\n");
  StartTask({"--task", "extract-to", "--list", list}, "Extract to folders");

  // The card grows by the To row and the hint; the prompt box sits below it.
  const int prompt_top = 240, prompt_row = prompt_top + 44 + 17;
  const int unlock_x = kW - 22 - 14 - 104 - 10 - 52, skip_x = kW - 22 - 14 - 52;
  const auto prompt = [&] { return Near(Pixel(22, prompt_top + 46), {0x46, 0xBE, 0xFF}, 40); };
  const auto typed = [&] {
    return Count(80, prompt_row - 8, 200, prompt_row + 8, [](Rgb p) { return p.r > 180 && p.g > 180 && p.b > 180; }) >
           10;
  };
  // Setup: nothing runs until the go button.
  ASSERT_TRUE(WaitUntilSeen([&] { return Bright(kFirstButtonX, kRowY); }));
  EXPECT_FALSE(prompt());
  Save("task-extract-setup");
  Click(kFirstButtonX, kRowY);

  // The first archive would replace a file: asked, and replaced on Replace.
  ASSERT_TRUE(WaitUntilSeen([&] { return prompt() && Bright(unlock_x, prompt_row, 52); })) << "no replace question";
  Save("task-extract-replace");
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "a/src/notes.txt"), "an older copy");
  Click(unlock_x, prompt_row);
  ASSERT_TRUE(WaitFor([&] {
    return vorn::testfiles::Slurp(root_ / "a/src/notes.txt") == vorn::testfiles::Slurp(root_ / "src/notes.txt");
  }));

  // The zip's files are encrypted: its password is asked for, the field ready for typing, Unlock
  // dim until something is typed.
  ASSERT_TRUE(WaitUntilSeen([&] { return prompt() && !Bright(unlock_x, prompt_row, 52); })) << "no password prompt";
  Save("task-extract-password");
  Click(200, prompt_row);
  gui_->X("xdotool type wrong");
  ASSERT_TRUE(WaitUntilSeen([&] { return typed() && Bright(unlock_x, prompt_row, 52); }));
  Click(unlock_x, prompt_row);
  // The job fails on it, and the same item is asked for again with "Wrong password" in red.
  const auto wrong = [&] { return Count(420, prompt_top + 10, 590, prompt_top + 32, ErrorText) > 20; };
  ASSERT_TRUE(WaitUntilSeen([&] { return prompt() && wrong() && !typed(); })) << "no second prompt";
  Save("task-extract-wrong-password");
  EXPECT_FALSE(fs::exists(root_ / "c/src/notes.txt"));
  Click(skip_x, prompt_row);

  // The last archive asks before replacing too; Cancel there stops the run.
  ASSERT_TRUE(WaitUntilSeen([&] { return prompt() && !wrong() && Bright(unlock_x, prompt_row, 52); }));
  Click(kFirstButtonX, kRowY);
  ASSERT_TRUE(WaitUntilSeen([&] { return !prompt() && !RedWord() && !Near(Ring(), kGreen, 50); }));
  Save("task-extract-stopped");
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "b/src/notes.txt"), "an older copy");
  EXPECT_TRUE(fs::exists(list));  // a user's list file stays
  Close();
}

// A damaged archive fails to extract; the finished run offers Repair, which rebuilds it beside.
TEST_F(TaskWindow, AFailedExtractionIsFollowedByItsRepair) {
  Vorn("c -fast -rr=10 src d.qel");
  std::string bytes = vorn::testfiles::Slurp(root_ / "d.qel");
  bytes[bytes.size() / 3] ^= 0x20;
  vorn::testfiles::Spill(root_ / "d.qel", bytes);
  StartTask({"--task", "extract-to", P("d.qel")}, "Extract to folders");
  ASSERT_TRUE(WaitUntilSeen([&] { return Bright(kFirstButtonX, kRowY); }));
  Click(kFirstButtonX, kRowY);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Ring(), kRed, 50) && Bright(kSecondButtonX, kRowY); })) << Ring();
  Save("task-extract-damaged");
  Click(kSecondButtonX, kRowY);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Ring(), kGreen, 50); })) << Ring();
  Save("task-repaired");
  ASSERT_TRUE(fs::exists(root_ / "d.repaired.qel"));
  Vorn("t d.repaired.qel");
  Close();
}

}  // namespace
