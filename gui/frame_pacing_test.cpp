// When the frame loop may wait for events, and what it puts on screen.
#include "gui/frame_pacing.h"

#include <gtest/gtest.h>

#include "tests/support/headless_imgui.h"
#include "imgui.h"

namespace {

// Frames after input: the loop keeps the full rate until the picture has stayed the same for
// the settling frames, and renders only the frames that differ from the one shown.
TEST(FramePacer, WaitsOnlyOnceThePictureHasSettled) {
  FramePacer pacer;
  EXPECT_TRUE(pacer.Drawn(false, false, 1));  // the first frame is always shown
  for (int i = 0; i < FramePacer::kSettleFrames; ++i) {
    EXPECT_FALSE(pacer.Idle()) << i;
    EXPECT_FALSE(pacer.Drawn(false, false, 1)) << i;
  }
  EXPECT_TRUE(pacer.Idle());

  // Input is shown even when the picture is the same (the window may have been uncovered), and
  // settles anew.
  EXPECT_TRUE(pacer.Drawn(true, false, 1));
  EXPECT_FALSE(pacer.Idle());
  // A popup that shows a frame after it is asked for: the change restarts the settling.
  EXPECT_FALSE(pacer.Drawn(false, false, 1));
  EXPECT_TRUE(pacer.Drawn(false, false, 2));
  for (int i = 0; i < FramePacer::kSettleFrames; ++i) {
    EXPECT_FALSE(pacer.Idle()) << i;
    pacer.Drawn(false, false, 2);
  }
  EXPECT_TRUE(pacer.Idle());

  // Woken by time alone with a changed picture (the caret): one more alike frame, then waiting.
  EXPECT_TRUE(pacer.Drawn(false, false, 3));
  EXPECT_FALSE(pacer.Idle());
  EXPECT_FALSE(pacer.Drawn(false, false, 3));
  EXPECT_TRUE(pacer.Idle());
  // What keeps changing keeps the full rate; so does a running job, even with a still picture.
  for (uint64_t hash = 4; hash < 10; ++hash) {
    EXPECT_TRUE(pacer.Drawn(false, false, hash));
    EXPECT_FALSE(pacer.Idle());
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(pacer.Drawn(false, true, 9));
    EXPECT_FALSE(pacer.Idle());
  }
}

// The wait while a field is edited ends just after the caret next shows or hides.
TEST(FramePacer, CaretWaitEndsAfterTheNextBlink) {
  const struct {
    float timer;
    int ms;
  } cases[] = {{-0.30f, 1105}, {0.0f, 805}, {0.5f, 305}, {0.9f, 305}, {1.0f, 205}, {1.2f, 805}, {2.3f, 105}};
  for (const auto& c : cases) {
    EXPECT_NEAR(CaretWaitMs(c.timer), std::min(c.ms, FramePacer::kIdleWaitMs), 2) << c.timer;
  }
}

// Two frames drawing the same thing have the same fingerprint; a moved or recoloured shape not.
TEST(FramePacer, FingerprintFollowsWhatIsDrawn) {
  HeadlessImGui gui;
  const auto drawn = [&](float x, ImU32 colour) {
    gui.Frame([&] { ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, 10), ImVec2(x + 40, 50), colour); });
    return DrawnHash(*ImGui::GetDrawData());
  };
  const uint64_t first = drawn(10, 0xff00ff00);
  EXPECT_EQ(drawn(10, 0xff00ff00), first);
  EXPECT_NE(drawn(11, 0xff00ff00), first);
  EXPECT_NE(drawn(10, 0xff0000ff), first);
}

}  // namespace
