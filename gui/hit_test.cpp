/*
 * Sorts a point into a resize edge, the title bar's drag area or ordinary content; the first rule
 * that matches wins.
 */
#include "gui/hit_test.h"

Hit HitAt(const HitFacts& f, int x, int y) {
  if (f.dialog_open) return Hit::Normal;
  if (!f.maximized && f.resizable) {
    const bool left = x < kResizeEdge, top = y < kResizeEdge;
    const bool right = x >= f.width - kResizeEdge, bottom = y >= f.height - kResizeEdge;
    // Corners are tested before edges, because a corner point passes two edge tests.
    if (left && top) return Hit::TopLeft;
    if (right && top) return Hit::TopRight;
    if (left && bottom) return Hit::BottomLeft;
    if (right && bottom) return Hit::BottomRight;
    if (left) return Hit::Left;
    if (right) return Hit::Right;
    if (top) return Hit::Top;
    if (bottom) return Hit::Bottom;
  }
  if (y < f.title_height && x < f.caption_right) return Hit::Drag;
  return Hit::Normal;
}
