#include "gui/hit_test.h"

#include <gtest/gtest.h>

#include "gui/window_fit.h"

namespace {

HitFacts Window() {
  HitFacts f;
  f.width = 900;
  f.height = 520;
  f.resizable = true;
  f.title_height = 64;
  f.caption_right = 900 - 166;
  return f;
}

TEST(HitTest, EdgesCornersTitleAndButtons) {
  struct Case {
    int x, y;
    Hit want;
  } cases[] = {
      {0, 0, Hit::TopLeft},       {899, 0, Hit::TopRight},     {0, 519, Hit::BottomLeft},
      {899, 519, Hit::BottomRight}, {3, 260, Hit::Left},       {6, 260, Hit::Left},
      {7, 260, Hit::Normal},      {893, 260, Hit::Right},      {892, 260, Hit::Normal},
      {450, 6, Hit::Top},         {450, 513, Hit::Bottom},     {100, 30, Hit::Drag},
      {733, 30, Hit::Drag},       {734, 30, Hit::Normal},      // the help button's place
      {870, 30, Hit::Normal},     {100, 64, Hit::Normal},      {450, 300, Hit::Normal},
  };
  for (const Case& c : cases) EXPECT_EQ(HitAt(Window(), c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(HitTest, NoResizingWhenMaximisedInTaskModeOrUnderADialog) {
  HitFacts maximised = Window();
  maximised.maximized = true;
  EXPECT_EQ(HitAt(maximised, 2, 260), Hit::Normal);
  EXPECT_EQ(HitAt(maximised, 2, 30), Hit::Drag);

  HitFacts task = Window();
  task.resizable = false;
  task.title_height = 52;
  EXPECT_EQ(HitAt(task, 2, 260), Hit::Normal);
  EXPECT_EQ(HitAt(task, 100, 51), Hit::Drag);
  EXPECT_EQ(HitAt(task, 100, 52), Hit::Normal);

  HitFacts dialog = Window();
  dialog.dialog_open = true;
  EXPECT_EQ(HitAt(dialog, 0, 0), Hit::Normal);
  EXPECT_EQ(HitAt(dialog, 100, 30), Hit::Normal);
}

TEST(WindowFit, WishesAreClampedAndKeepTheirCentre) {
  struct Case {
    int w, h;
    WinRect usable, window, want;
  } cases[] = {
      // 900 x 830 on a usable height of 700: clamped, centred where the window was, not above the top.
      {900, 830, {0, 0, 1920, 700}, {510, 90, 900, 520}, {510, 0, 900, 700}},
      // Growing in the middle of a large display keeps the centre.
      {900, 600, {0, 0, 1920, 1080}, {510, 280, 900, 520}, {510, 240, 900, 600}},
      // Near the bottom edge the window moves up to stay inside.
      {900, 600, {0, 0, 1920, 1080}, {510, 560, 900, 520}, {510, 480, 900, 600}},
      // A usable area that starts below a panel.
      {800, 700, {0, 32, 1280, 720}, {240, 40, 800, 500}, {240, 32, 800, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitWish(c.w, c.h, c.usable, c.window), c.want) << c.w << "x" << c.h;
  }
}

}  // namespace
