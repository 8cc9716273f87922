/*
 * Fits each axis alone: size is cut to fit first, since the far-edge limit on position depends on
 * the final size.
 */
#include "gui/window_fit.h"

#include <algorithm>

WinRect FitWish(int want_w, int want_h, const WinRect& usable, const WinRect& window) {
  WinRect r;
  r.w = std::min(want_w, usable.w);
  r.h = std::min(want_h, usable.h);
  r.x = window.x + window.w / 2 - r.w / 2;
  r.x = std::max(std::min(r.x, usable.x + usable.w - r.w), usable.x);
  r.y = window.y + window.h / 2 - r.h / 2;
  r.y = std::max(std::min(r.y, usable.y + usable.h - r.h), usable.y);
  return r;
}
