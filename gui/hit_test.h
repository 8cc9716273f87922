// Where a press on the borderless window drags or resizes it: the program draws its own title
// bar and resize edges, and SDL asks this rule on every press.
#pragma once

enum class Hit { Normal, Drag, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

struct HitFacts {
  int width = 0, height = 0;   // the window's size
  bool dialog_open = false;    // a desktop file dialog is open
  bool maximized = false;
  bool resizable = false;      // never in task mode
  float title_height = 0;      // height of the title bar's drag area
  float caption_right = 0;     // right end of the drag area (left of the title buttons)
};

constexpr int kResizeEdge = 7;

Hit HitAt(const HitFacts& facts, int x, int y);
