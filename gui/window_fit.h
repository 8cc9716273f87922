// The size and place a window gets for a screen's size wish on a display's usable area.
#pragma once

struct WinRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WinRect&) const = default;
};

// The wish clamped to the usable bounds, placed so that the window's centre stays where it was
// as far as the bounds allow and never above their top or left.
WinRect FitWish(int want_w, int want_h, const WinRect& usable, const WinRect& window);
