/*
 * Drives the question through whole headless ImGui frames, feeding it keys and checking
 * g_question, the popup and the counters its actions raise. The fixture gives each test its own
 * ImGui harness, but g_question is global and outlives it, so each test ends with its question
 * answered.
 */
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "tests/support/headless_imgui.h"

namespace {

class Dialogs : public ::testing::Test {
 protected:
  HeadlessImGui gui;
  void Frame() {
    gui.Frame([] {});
    // The question is drawn after the screens, outside the root window, as the frame loop does.
    ImGui::NewFrame();
    DrawQuestion();
    ImGui::Render();
  }
  // The key is down for the one frame drawn here and is released only after Render, so
  // DrawQuestion sees it as pressed.
  void Press(HeadlessImGui::Key key) {
    gui.KeyDown(key, true);
    ImGui::NewFrame();
    DrawQuestion();
    ImGui::Render();
    gui.KeyDown(key, false);
  }
  // Must be called between NewFrame and Render, since ImGui looks the popup up through the current
  // window.
  bool Open() { return ImGui::IsPopupOpen("##question"); }
};

TEST_F(Dialogs, EnterAnswersYesAndRunsTheActionOnce) {
  int runs = 0;
  plat::Confirm("Replace the existing file?\n\n/tmp/a.qel", [&] { ++runs; });
  ImGui::NewFrame();
  DrawQuestion();
  EXPECT_TRUE(Open());
  ImGui::Render();
  Press(HeadlessImGui::kEnter);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(g_question.action);
  // The popup is closed and the action cleared, so further Enters find nothing to answer.
  for (int i = 0; i < 3; ++i) Press(HeadlessImGui::kEnter);
  EXPECT_EQ(runs, 1);
}

TEST_F(Dialogs, EscapeAnswersNoAndASecondQuestionReplacesTheFirst) {
  int first = 0, second = 0;
  plat::Confirm("first?", [&] { ++first; });
  plat::Confirm("second?", [&] { ++second; });
  EXPECT_EQ(g_question.text, "second?");
  Press(HeadlessImGui::kEscape);  // opens the popup in this frame and answers No at once
  EXPECT_EQ(first + second, 0);
  EXPECT_FALSE(g_question.action);
  Press(HeadlessImGui::kEnter);
  EXPECT_EQ(first + second, 0);
}

TEST_F(Dialogs, TheQuestionIsAtMost520WideAndGrowsWithItsText) {
  auto size_of = [&](const std::string& text) {
    plat::Confirm(text, nullptr);
    ImVec2 size;
    ImGui::NewFrame();
    DrawQuestion();
    ImGuiWindow* w = ImGui::FindWindowByName("##question");
    if (w) size = w->Size;
    ImGui::Render();
    // Escape closes the question, so the next call measures a newly opened one.
    Press(HeadlessImGui::kEscape);
    return size;
  };
  const ImVec2 short_q = size_of("Replace it?");
  const ImVec2 long_q = size_of(std::string(40, ' ') + "a question long enough to wrap over several lines, "
                                "because the path in it is long: /home/user/some/deep/folder/archive.qel");
  EXPECT_EQ(short_q.x, 520);
  EXPECT_EQ(long_q.x, 520);
  EXPECT_GT(long_q.y, short_q.y);

  // 400 - 16 leaves 384, below the cap of 520.
  ImGui::GetIO().DisplaySize = ImVec2(400, 300);
  EXPECT_EQ(size_of("Replace it?").x, 384);
}

}  // namespace
