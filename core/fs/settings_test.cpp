/*
 * Runs the settings code against real files in a temporary home folder. The fixture points HOME
 * and the policy path there, and the tests write exact file contents, then query the public
 * functions. Because those functions read the files on each call, a test can replace a file
 * between two checks without any reset. The tables cover the parsing edges: which line wins,
 * spaces, line endings and numbers that are too large.
 */
#include "core/fs/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with no XDG_CONFIG_HOME, and a policy file of the test's own.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    SetPolicyPath(home_ / "policy.conf");
  }
  // The policy path is shared by the whole process, so the fixed one is put back for later tests.
  void TearDown() override { SetPolicyPath(kPolicyPath); }

  fs::path SettingsFile() const { return home_ / ".config/Avelor/settings.ini"; }
  void Settings(const std::string& text) {
    fs::create_directories(SettingsFile().parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next read.
    std::ofstream(SettingsFile(), std::ios::binary) << text;
  }
  void Policy(const std::string& text) { std::ofstream(home_ / "policy.conf", std::ios::binary) << text; }
  std::string SettingsText() const {
    std::ifstream in(SettingsFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempFolder home_;
};

TEST_F(SettingsFiles, Folder) {
  // An empty XDG_CONFIG_HOME, set next, must give the same folder as an unset one.
  EXPECT_EQ(SettingsFolder(), home_ / ".config/Avelor");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(SettingsFolder(), home_ / ".config/Avelor");
  ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(SettingsFolder(), fs::path("/x/conf/Avelor"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(SettingsFolder(), fs::path(".config/Avelor"));
}

TEST_F(SettingsFiles, MarkOfTheWebSetting) {
  EXPECT_TRUE(MarkOfTheWebDefault());  // no file
  // The user's value is not trimmed, so "0 " is not "0" and leaves the mark on. A space before the
  // key, or another case, makes it a different key.
  struct Case {
    const char* text;
    bool mark;
  } cases[] = {
      {"mark_of_the_web=0\n", false},
      {"mark_of_the_web=0\r\n", false},
      {"mark_of_the_web=0", false},
      {"mark_of_the_web=1\n", true},
      {"mark_of_the_web=no\n", true},
      {"mark_of_the_web=00\n", true},
      {"mark_of_the_web=\n", true},
      {"mark_of_the_web=0 \n", true},
      {" mark_of_the_web=0\n", true},
      {"Mark_of_the_web=0\n", true},
      {"# comment\n\nmark_of_the_web=0\nmark_of_the_web=1\n", false},
      {"mark_of_the_web=1\nmark_of_the_web=0\n", true},
  };
  for (const Case& c : cases) {
    Settings(c.text);
    EXPECT_EQ(MarkOfTheWebDefault(), c.mark) << c.text;
  }
}

TEST_F(SettingsFiles, RecoverySetting) {
  EXPECT_EQ(RecoveryDefault(), 0);  // no file
  // strtol skips leading spaces and stops at the first other character, so " 7" gives 7 and "5%"
  // gives 5. Values outside 1 to 100 read as 0 and are not clamped.
  struct Case {
    const char* text;
    int percent;
  } cases[] = {
      {"recovery=5\n", 5},     {"recovery=5%\n", 5},   {"recovery=100\r\n", 100},
      {"recovery=0\n", 0},     {"recovery=101\n", 0},  {"recovery=-3\n", 0},
      {"recovery=x\n", 0},     {"recovery=\n", 0},     {"recovery= 7\n", 7},
      {"recovery=4294967301\n", 0},  // would read as 5 after wrapping to 32 bits
      {"recovery=99999999999999999999999\n", 0},
      {"recovery=3\nrecovery=9\n", 3},
  };
  for (const Case& c : cases) {
    Settings(c.text);
    EXPECT_EQ(RecoveryDefault(), c.percent) << c.text;
  }
}

TEST_F(SettingsFiles, PolicyWins) {
  Settings("recovery=9\nmark_of_the_web=1\n");
  // The user's 9 shows through wherever the policy gives no usable number, as with "abc" or an
  // empty value. The policy's 250 is a number, though out of range, so it gives 0 and not 9. The
  // value 4294967296 has 32 zero low bits; it is capped instead of cut, so it still counts as
  // non-zero.
  struct Case {
    const char* policy;
    int recovery;
    int mark_policy;
  } cases[] = {
      {"", 9, -1},
      {"RecoveryRecord = 7\n", 9, -1},
      {"RecoveryRecord=  7 \n", 7, -1},
      {"RecoveryRecord=\t7\t\r\n", 7, -1},
      {"RecoveryRecord=250\n", 0, -1},
      {"RecoveryRecord=4294967303\n", 0, -1},  // no wrap to 7
      {"RecoveryRecord=99999999999999999999999\n", 0, -1},
      {"RecoveryRecord=abc\n", 9, -1},
      {"RecoveryRecord=7x\n", 9, -1},
      {"RecoveryRecord=\n", 9, -1},
      {"RecoveryRecord=0\n", 0, -1},
      {"RecoveryRecordX=3\nRecoveryRecord=4\nRecoveryRecord=5\n", 4, -1},
      {"MarkOfTheWeb=0\n", 9, 0},
      {"MarkOfTheWeb=2\n", 9, 1},
      {"markoftheweb=1\n", 9, -1},
      {"MarkOfTheWeb=on\n", 9, -1},
      {"MarkOfTheWeb=4294967296\n", 9, 1},  // not zero after all
  };
  for (const Case& c : cases) {
    Policy(c.policy);
    EXPECT_EQ(RecoveryDefault(), c.recovery) << c.policy;
    EXPECT_EQ(MarkOfTheWebPolicy(), c.mark_policy) << c.policy;
    // With `wanted` true only a policy of 0 turns the mark off; with false, only a policy of 1
    // turns it on.
    EXPECT_EQ(MarkOfTheWeb(true), c.mark_policy != 0) << c.policy;
    EXPECT_EQ(MarkOfTheWeb(false), c.mark_policy == 1) << c.policy;
  }
  Policy("Banner=  Company  laptop \t\n");
  std::string text = "untouched";
  EXPECT_TRUE(PolicyText("Banner", &text));
  // Only the ends are trimmed; the inner double space stays.
  EXPECT_EQ(text, "Company  laptop");
  text = "untouched";
  EXPECT_FALSE(PolicyText("Missing", &text));
  // A failed lookup must not touch the output.
  EXPECT_EQ(text, "untouched");
  unsigned number = 77;
  EXPECT_FALSE(PolicyNumber("Banner", &number));
  EXPECT_EQ(number, 77u);
  // A missing policy file behaves like one that sets nothing.
  fs::remove(home_ / "policy.conf");
  EXPECT_EQ(MarkOfTheWebPolicy(), -1);
}

TEST_F(SettingsFiles, StoreRecoveryDefault) {
  ASSERT_TRUE(SetRecoveryDefault(12));  // makes the folders
  EXPECT_EQ(SettingsText(), "recovery=12\n");
  EXPECT_EQ(RecoveryDefault(), 12);
  // Two recovery lines, a carriage return and an unfinished last line: the rewrite removes the
  // first two and completes the third, and the new value goes last.
  Settings("# mine\r\nrecovery=3\nmark_of_the_web=0\nrecovery=4\nlast");
  ASSERT_TRUE(SetRecoveryDefault(0));
  EXPECT_EQ(SettingsText(), "# mine\nmark_of_the_web=0\nlast\nrecovery=0\n");
  EXPECT_EQ(RecoveryDefault(), 0);
  EXPECT_FALSE(MarkOfTheWebDefault());

  ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
  ASSERT_TRUE(SetRecoveryDefault(40));
  // Reading back 40, not the 0 stored under HOME, shows that reads and writes both follow
  // XDG_CONFIG_HOME.
  EXPECT_EQ(RecoveryDefault(), 40);
  EXPECT_TRUE(fs::exists(home_ / "xdg/Avelor/settings.ini"));
  ::setenv("XDG_CONFIG_HOME", (home_ / "policy.conf/below-a-file").c_str(), 1);
  // Makes sure policy.conf is a regular file, so no folder can be created below it and the store
  // must fail.
  Policy("");
  EXPECT_FALSE(SetRecoveryDefault(40));
}

}  // namespace
}  // namespace vorn
