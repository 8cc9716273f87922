#include "gui/log_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/qel_app.h"
#include "imgui_internal.h"
#include "tests/support/headless_imgui.h"

namespace {

class LogPanel : public ::testing::Test {
 protected:
  HeadlessImGui gui;
  void TearDown() override {
    std::lock_guard<std::mutex> lock(g_app.log_mutex);
    g_app.log_lines.clear();
    g_app.log_changed = false;
  }
  void Frame() {
    gui.Frame([] { DrawLog(ImVec2(0, 0), 900, 300, 200, true); });
  }
  ImGuiWindow* Region() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (std::string(w->Name).find("##log") != std::string::npos) return w;
    }
    return nullptr;
  }
};

TEST_F(LogPanel, FollowsNewLinesAndOtherwiseKeepsTheUsersScrollPosition) {
  for (int i = 0; i < 200; ++i) g_app.log("Compressing file " + std::to_string(i), i % 2 == 0);
  Frame();
  Frame();  // a scroll asked for in one frame is applied at the start of the next
  ImGuiWindow* region = Region();
  ASSERT_NE(region, nullptr);
  EXPECT_FALSE(g_app.log_changed);
  EXPECT_GT(region->ScrollMax.y, 1000);
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);

  // The user scrolls to the top; with nothing new the panel stays there.
  region->Scroll.y = 0;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(region->Scroll.y, 0);

  // A new line brings the newest lines back into view.
  g_app.log("Done", true);
  Frame();
  Frame();
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);
}

TEST_F(LogPanel, LongLinesWrapOnlyWhenAsked) {
  g_app.log("Error: " + std::string(400, 'x'), true);
  gui.Frame([] { DrawLog(ImVec2(0, 0), 600, 100, 200, true); });
  gui.Frame([] { DrawLog(ImVec2(0, 0), 600, 100, 200, true); });
  ImGuiWindow* wrapped = Region();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->ScrollMax.x, 0);
  EXPECT_GT(wrapped->ContentSize.y, 3 * ImGui::GetTextLineHeight());

  // Without wrapping the one line is as long as its text and the region scrolls sideways.
  for (int i = 0; i < 2; ++i) gui.Frame([] { DrawLog(ImVec2(0, 0), 600, 100, 200, false); });
  ImGuiWindow* sideways = Region();
  ASSERT_NE(sideways, nullptr);
  EXPECT_GT(sideways->ContentSize.x, 1000);
  EXPECT_GT(sideways->ScrollMax.x, 400);
}

}  // namespace
