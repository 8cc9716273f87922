// The built-in browser without a window: its path rules, its listing, and the popup driven frame
// by frame with a scripted mouse and keys.
#include "gui/browser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/dialogs.h"
#include "imgui_internal.h"
#include "tests/support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

TEST(BrowserPaths, JoinBaseNameExtensionParentAndSize) {
  EXPECT_EQ(Join("/a", "b"), "/a/b");
  EXPECT_EQ(Join("/", "b"), "/b");
  EXPECT_EQ(Join("", "b"), "b");
  EXPECT_EQ(BaseName("/a/b.qel"), "b.qel");
  EXPECT_EQ(BaseName("/a/"), "");
  EXPECT_EQ(BaseName("plain"), "plain");
  EXPECT_EQ(WithExtension("/a/name", "qel"), "/a/name.qel");
  EXPECT_EQ(WithExtension("/a/name.tar", "qel"), "/a/name.tar");
  EXPECT_EQ(WithExtension("/a/.hidden", "qel"), "/a/.hidden");
  EXPECT_EQ(WithExtension("/a.b/name", "qel"), "/a.b/name.qel");  // only the name's own dot counts
  EXPECT_EQ(WithExtension("/a/name", ""), "/a/name");
  EXPECT_EQ(ParentOf("/home"), "/");
  EXPECT_EQ(ParentOf("/home/u/"), "/home");
  EXPECT_EQ(ParentOf("/home/u/docs"), "/home/u");
  EXPECT_EQ(ParentOf("/"), "/");
  EXPECT_EQ(ParentOf("relative"), "/");
  EXPECT_EQ(SizeText(0), "0 B");
  EXPECT_EQ(SizeText(1023), "1023 B");
  EXPECT_EQ(SizeText(1536), "1.5 KB");
  EXPECT_EQ(SizeText(3u << 20), "3.0 MB");
  EXPECT_EQ(SizeText(uint64_t(5) << 29), "2.50 GB");
  EXPECT_TRUE(MatchesFilter("A.QEL", "*.qel;*.vorn"));
  EXPECT_TRUE(MatchesFilter("b.vorn", "*.qel;*.vorn"));
  EXPECT_FALSE(MatchesFilter("c.qel.txt", "*.qel;*.vorn"));
  EXPECT_TRUE(MatchesFilter("anything", "*.*"));
  EXPECT_TRUE(MatchesFilter("anything", ";*"));
  EXPECT_FALSE(MatchesFilter("x.qel", "qel;x.qel;"));  // pieces without a leading '*' match nothing
}

class BrowserDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(testing::TempDir()) / ("browser_" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "Docs" / "inner");
    fs::create_directories(home_ / "apps");
    fs::create_directories(home_ / ".cache");
    std::ofstream(home_ / "zeta.qel") << std::string(1536, 'z');
    std::ofstream(home_ / "Alpha.QEL") << "a";
    std::ofstream(home_ / "notes.txt") << "n";
    std::ofstream(home_ / ".secret.qel") << "s";
    setenv("HOME", home_.c_str(), 1);
    g_last_dir.clear();
  }
  void TearDown() override { fs::remove_all(home_); }

  // One frame of the popups as the frame loop draws them.
  void Frame() {
    ImGui::NewFrame();
    DrawBrowser();
    DrawQuestion();
    ImGui::Render();
  }
  // A click at a point: pressed in one frame, released in the next.
  void Click(ImVec2 at) {
    gui_.MouseAt(at.x, at.y);
    Frame();
    gui_.MouseDown(true);
    Frame();
    gui_.MouseDown(false);
    Frame();
  }
  static bool BrowserOpen() {
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack) {
      if (p.Window && std::string(p.Window->Name).find("##browser") != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Browser::Entry& e : g_browser.entries) names.push_back(e.name);
    return names;
  }
  // The browser's frame: the dialog is centred on the 900 x 520 display.
  ImVec2 Corner() const { return ImVec2((900 - 640) / 2 + 12, (520 - 480) / 2 + 12); }
  ImVec2 Row(int i) const { return ImVec2(Corner().x + 20 + 4 + 6 + 40, Corner().y + 66 + 46 + 4 + 4 + 26 * i + 13); }
  ImVec2 OkButton() const { return ImVec2(Corner().x + 616 - 20 - 252 + 60, Corner().y + 456 - 60 + 20); }
  ImVec2 CancelButton() const { return ImVec2(Corner().x + 616 - 20 - 120 + 60, Corner().y + 456 - 60 + 20); }
  ImVec2 UpButton() const { return ImVec2(Corner().x + 20 + 32, Corner().y + 66 + 17); }
  ImVec2 FilterButton() const { return ImVec2(Corner().x + 20 + 120, Corner().y + 456 - 60 + 20); }

  HeadlessImGui gui_;
  fs::path home_;
};

TEST_F(BrowserDrive, ListsFoldersFirstHidesHiddenEntriesAndFilters) {
  std::optional<std::string> chosen;
  plat::PickFile({{"Avelor Archives", "*.qel;*.vorn"}, {"All Files", "*.*"}},
                 [&](const std::string& p) { chosen = p; });
  Frame();
  EXPECT_EQ(g_browser.folder, home_.string());
  EXPECT_EQ(g_browser.title, "Open");
  EXPECT_EQ(Names(), (std::vector<std::string>{"apps", "Docs", "Alpha.QEL", "zeta.qel"}));
  EXPECT_EQ(std::string(g_browser.path_text), home_.string());
  Click(FilterButton());
  EXPECT_EQ(g_browser.filter, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"apps", "Docs", "Alpha.QEL", "notes.txt", "zeta.qel"}));
  Click(FilterButton());
  EXPECT_EQ(g_browser.filter, 0);

  // Open stays disabled until a file is selected; a folder row does not enable it.
  Click(OkButton());
  EXPECT_TRUE(BrowserOpen());
  Click(Row(3));
  EXPECT_EQ(g_browser.selected, 3);
  Click(OkButton());
  EXPECT_FALSE(BrowserOpen());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (home_ / "zeta.qel").string());
  EXPECT_EQ(g_last_dir, home_.string());
}

TEST_F(BrowserDrive, FoldersAreEnteredAndLeftAndCancellingDeliversNothing) {
  int calls = 0;
  std::string chosen;
  plat::PickFolder("Select folder to compress", [&](const std::string& p) {
    ++calls;
    chosen = p;
  });
  Frame();
  EXPECT_EQ(g_browser.title, "Select folder to compress");
  EXPECT_EQ(Names(), (std::vector<std::string>{"apps", "Docs"}));
  // A double click on a folder enters it.
  gui_.MouseAt(Row(1).x, Row(1).y);
  Frame();
  for (int i = 0; i < 2; ++i) {
    gui_.MouseDown(true);
    Frame();
    gui_.MouseDown(false);
    Frame();
  }
  EXPECT_EQ(g_browser.folder, (home_ / "Docs").string());
  EXPECT_EQ(Names(), (std::vector<std::string>{"inner"}));
  EXPECT_EQ(g_browser.selected, -1);
  Click(UpButton());
  EXPECT_EQ(g_browser.folder, home_.string());
  // Choose with no row selected delivers the folder shown.
  Click(OkButton());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(chosen, home_.string());

  // Cancel and Escape deliver nothing; the next picker starts where the last was accepted.
  fs::create_directories(home_ / "later");
  g_last_dir = (home_ / "apps").string();
  plat::PickFolder("", [&](const std::string&) { ++calls; });
  Frame();
  EXPECT_EQ(g_browser.folder, (home_ / "apps").string());
  EXPECT_EQ(g_browser.title, "Choose a folder");
  EXPECT_EQ(Names(), std::vector<std::string>{});
  Click(CancelButton());
  EXPECT_FALSE(BrowserOpen());
  plat::PickFolder("", [&](const std::string&) { ++calls; });
  Frame();
  gui_.KeyDown(HeadlessImGui::kEscape, true);
  Frame();
  gui_.KeyDown(HeadlessImGui::kEscape, false);
  Frame();
  EXPECT_FALSE(BrowserOpen());
  EXPECT_EQ(calls, 1);
  // A start folder that is gone falls back to HOME.
  g_last_dir = (home_ / "gone").string();
  plat::PickFolder("", [](const std::string&) {});
  EXPECT_EQ(g_browser.folder, home_.string());
}

TEST_F(BrowserDrive, SavingAddsTheExtensionAndAsksBeforeReplacingAFile) {
  std::vector<std::string> chosen;
  auto pick = [&] {
    plat::PickSave({{"Avelor Archives", "*.qel"}, {"All Files", "*.*"}}, "qel",
                   [&](const std::string& p) { chosen.push_back(p); });
    Frame();
  };
  pick();
  EXPECT_EQ(g_browser.title, "Save as");
  std::snprintf(g_browser.name_text, sizeof g_browser.name_text, "new");
  Click(OkButton());
  EXPECT_EQ(chosen, std::vector<std::string>{(home_ / "new.qel").string()});

  // Clicking a file takes its name; saving over it asks first and delivers only on Yes.
  pick();
  Click(Row(3));
  EXPECT_EQ(std::string(g_browser.name_text), "zeta.qel");
  Click(OkButton());
  EXPECT_EQ(chosen.size(), 1u);
  EXPECT_EQ(g_question.text, "zeta.qel already exists. Replace it?");
  gui_.KeyDown(HeadlessImGui::kEscape, true);
  Frame();
  gui_.KeyDown(HeadlessImGui::kEscape, false);
  Frame();
  EXPECT_EQ(chosen.size(), 1u);
  pick();
  Click(Row(3));
  Click(OkButton());
  gui_.KeyDown(HeadlessImGui::kEnter, true);
  Frame();
  gui_.KeyDown(HeadlessImGui::kEnter, false);
  Frame();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1], (home_ / "zeta.qel").string());

  // A name that is an existing folder is delivered without a question.
  fs::create_directories(home_ / "kept.qel");
  pick();
  std::snprintf(g_browser.name_text, sizeof g_browser.name_text, "kept.qel");
  Click(OkButton());
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[2], (home_ / "kept.qel").string());
  EXPECT_FALSE(g_question.open_request);
}

}  // namespace
