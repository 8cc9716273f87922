/*
 * Draws the line icons, the dashed frame and the two large home screen pictures straight into an
 * ImGui draw list. The icons are laid out around a centre in fractions of their size, so they
 * scale, while most of their line widths are fixed. RoundedPath only appends points to the draw
 * list's current path, so a stroke or fill has to follow each call to use and clear it. Shaded
 * shapes are first painted white and then coloured by ShadeVertical from the first vertex they
 * added.
 */
#include "gui/icons.h"

#include <algorithm>
#include <cmath>

#include "gui/fonts.h"
#include "gui/style.h"

namespace ui {

namespace {

constexpr float kPi = 3.14159265358979f;

// y grows downwards, so a negative dy is up and growing angles turn clockwise on screen.
ImVec2 At(ImVec2 c, float dx, float dy) { return ImVec2(c.x + dx, c.y + dy); }

void Line(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 col, float w) { dl->AddLine(a, b, col, w); }

// The page outline with a folded corner shared by the document and compress icons.
void Page(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const ImVec2 page[5] = {At(c, -0.36f * s, -0.5f * s), At(c, 0.36f * s - 0.26f * s, -0.5f * s),
                          At(c, 0.36f * s, -0.5f * s + 0.26f * s), At(c, 0.36f * s, 0.5f * s),
                          At(c, -0.36f * s, 0.5f * s)};
  dl->AddPolyline(page, 5, col, ImDrawFlags_Closed, 1.5f);
  // The fold meets the cut corner exactly: 0.36 - 0.26 = 0.1 across and -0.5 + 0.26 = -0.24 down.
  const ImVec2 fold[3] = {At(c, 0.1f * s, -0.5f * s), At(c, 0.1f * s, -0.24f * s), At(c, 0.36f * s, -0.24f * s)};
  dl->AddPolyline(fold, 3, col, 0, 1.5f);
}

// `top` and `tip` are fractions of s. The two barbs start at 0.1 s, so the tip has to lie below
// that for the arrow to point down.
void DownArrow(ImDrawList* dl, ImVec2 c, float s, float top, float tip, ImU32 col) {
  Line(dl, At(c, 0, top * s), At(c, 0, tip * s), col, 1.5f);
  Line(dl, At(c, -0.15f * s, 0.1f * s), At(c, 0, tip * s), col, 1.5f);
  Line(dl, At(c, 0.15f * s, 0.1f * s), At(c, 0, tip * s), col, 1.5f);
}

// Expects an empty current path, since earlier points would be joined to the arc. A segment count
// of 0 lets ImGui choose one from the radius.
void Arc(ImDrawList* dl, ImVec2 c, float r, float a0, float a1, int segments, ImU32 col, float w) {
  dl->PathArcTo(c, r, a0, a1, segments);
  dl->PathStroke(col, 0, w);
}

// An angle moved by whole turns into [lo, lo + 2 pi).
float Into(float a, float lo) {
  while (a < lo) a += 2 * kPi;
  while (a >= lo + 2 * kPi) a -= 2 * kPi;
  return a;
}

// Strokes the rounded path of the points with a vertical gradient from `top` to `bottom`.
void StrokeShaded(ImDrawList* dl, const ImVec2* pts, int n, float radius, float w, ImU32 top, ImU32 bottom,
                  float y0, float y1) {
  const int first = dl->VtxBuffer.Size;
  RoundedPath(dl, pts, n, radius);
  // White at the alpha of `top`; the colours come from the shading that follows.
  dl->PathStroke(IM_COL32(255, 255, 255, (top >> IM_COL32_A_SHIFT) & 0xFF), ImDrawFlags_Closed, w);
  ShadeVertical(dl, first, y0, y1, top, bottom);
}

void FillShaded(ImDrawList* dl, const ImVec2* pts, int n, float radius, ImU32 top, ImU32 bottom, float y0, float y1) {
  const int first = dl->VtxBuffer.Size;
  RoundedPath(dl, pts, n, radius);
  // ImGui fills a path as a fan from its first point, so the order of `pts` matters for an outline
  // that is not convex.
  dl->PathFillConvex(IM_COL32(255, 255, 255, (top >> IM_COL32_A_SHIFT) & 0xFF));
  ShadeVertical(dl, first, y0, y1, top, bottom);
  // The fill's alpha blends from top to bottom too.
  const ImU32 a0 = (top >> IM_COL32_A_SHIFT) & 0xFF, a1 = (bottom >> IM_COL32_A_SHIFT) & 0xFF;
  if (a0 == a1) return;
  for (int i = first; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    // The lower bound of 1 keeps a flat shape from dividing by zero, and the clamp holds vertices
    // just outside y0 to y1 at the end values.
    const float t = std::clamp((v.pos.y - y0) / std::max(y1 - y0, 1.0f), 0.0f, 1.0f);
    const ImU32 alpha = ImU32(float(a0) + (float(a1) - float(a0)) * t) & 0xFF;
    // Vertices with alpha 0 are the outer rim of ImGui's smoothed edge. They have to stay at 0, or
    // the soft edge would turn into a hard one. For the others, alphas of 96 and 40 give 68
    // halfway down.
    const ImU32 keep = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
    v.col = (v.col & ~IM_COL32_A_MASK) | ((keep ? alpha : 0) << IM_COL32_A_SHIFT);
  }
}

}  // namespace

void IconFolder(ImDrawList* dl, ImVec2 c, float s, ImU32 col) { Folder(dl, c, s, col, 1.5f); }

void IconDocument(ImDrawList* dl, ImVec2 c, float s, ImU32 col) { Page(dl, c, s, col); }

void IconCompress(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  Page(dl, c, s, col);
  DownArrow(dl, c, s, -0.3f, 0.3f, col);
}

void IconExtract(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  Folder(dl, c, s, col, 1.5f);
  DownArrow(dl, c, s, -0.12f, 0.26f, col);
}

void IconTest(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  dl->AddCircle(c, 0.46f * s, col, 28, 1.5f);
  const ImVec2 tick[3] = {At(c, -0.22f * s, 0.02f * s), At(c, -0.06f * s, 0.18f * s), At(c, 0.24f * s, -0.16f * s)};
  dl->AddPolyline(tick, 3, col, 0, 1.8f);
}

void IconConvert(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const float r = 0.38f * s, h = 0.16f * s;
  // The second arc is the first turned by half a circle: 3.6128 - pi = 0.4712 and 5.9690 - pi =
  // 2.8274. Each spans 135 degrees.
  Arc(dl, c, r, 3.6128f, 5.9690f, 14, col, 1.6f);
  Arc(dl, c, r, 0.4712f, 2.8274f, 14, col, 1.6f);
  // The points where the two arcs end: 0.9511 and -0.3090 are the cosine and sine of 5.9690, and
  // e2 is the opposite point. The barbs are all of one length, about 1.28 h, and have to be
  // recomputed if the arcs' angles change.
  const ImVec2 e1 = At(c, r * 0.9511f, -r * 0.3090f), e2 = At(c, -r * 0.9511f, r * 0.3090f);
  Line(dl, e1, At(e1, h * 0.4518f, -h * 1.1983f), col, 1.6f);
  Line(dl, e1, At(e1, -h * 1.0699f, -h * 0.7038f), col, 1.6f);
  Line(dl, e2, At(e2, -h * 0.4518f, h * 1.1983f), col, 1.6f);
  Line(dl, e2, At(e2, h * 1.0699f, h * 0.7038f), col, 1.6f);
}

void IconRepair(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const ImVec2 head = At(c, 0.16f * s, -0.16f * s);
  // The ring runs from 9 to 261 degrees, which leaves the jaw open towards the upper right,
  // directly opposite the handle.
  Arc(dl, head, 0.22f * s, 0.1571f, 4.5553f, 18, col, 1.6f);
  // The 45 degree point of the ring, so the handle starts on its rim and not at its centre.
  const float k = 0.22f * s * 0.7071f;
  Line(dl, At(head, -k, k), At(c, -0.4f * s, 0.4f * s), col, 2.4f);
}

void IconCancel(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const float d = 0.28f * s;
  Line(dl, At(c, -d, -d), At(c, d, d), col, 1.8f);
  Line(dl, At(c, -d, d), At(c, d, -d), col, 1.8f);
}

void IconLock(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  dl->AddRect(At(c, -0.36f * s, -0.05f * s), At(c, 0.36f * s, 0.45f * s), col, 2.5f, 0, 1.5f);
  // From pi to 2 pi is the upper half of the circle. The two short lines then carry its ends from
  // -0.12 s down to the top of the body at -0.05 s.
  Arc(dl, At(c, 0, -0.12f * s), 0.22f * s, kPi, 2 * kPi, 12, col, 1.5f);
  for (float side : {-1.0f, 1.0f}) Line(dl, At(c, side * 0.22f * s, -0.12f * s), At(c, side * 0.22f * s, -0.05f * s), col, 1.5f);
  dl->AddCircleFilled(At(c, 0, 0.18f * s), 0.06f * s, col, 8);
}

void IconGlobe(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const float r = 0.46f * s;
  dl->AddCircle(c, r, col, 28, 1.5f);
  Line(dl, At(c, -r, 0), At(c, r, 0), col, 1.5f);
  // A narrow ellipse in steps of pi / 8; the 17th point repeats the first, which closes the open
  // polyline.
  ImVec2 meridian[17];
  for (int i = 0; i < 17; ++i) {
    const float a = float(i) * kPi / 8;
    meridian[i] = At(c, 0.45f * r * std::cos(a), r * std::sin(a));
  }
  dl->AddPolyline(meridian, 17, col, 0, 1.5f);
}

void IconInfo(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const float r = 0.46f * s;
  dl->AddCircle(c, r, col, 28, 1.5f);
  dl->AddCircleFilled(At(c, 0, -0.5f * r), 0.075f * s, col, 12);
  Line(dl, At(c, 0, -0.16f * r), At(c, 0, 0.56f * r), col, 1.8f);
}

void IconExternal(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  // The outline stops short of its upper right corner on both sides, leaving room for the arrow
  // that leaves through it.
  const ImVec2 box[5] = {At(c, 0.05f * s, -0.4f * s), At(c, -0.42f * s, -0.4f * s), At(c, -0.42f * s, 0.4f * s),
                         At(c, 0.42f * s, 0.4f * s), At(c, 0.42f * s, 0.05f * s)};
  dl->AddPolyline(box, 5, col, 0, 1.5f);
  const ImVec2 tip = At(c, 0.42f * s, -0.42f * s);
  Line(dl, At(c, -0.08f * s, 0.08f * s), tip, col, 1.5f);
  Line(dl, At(c, 0.12f * s, -0.42f * s), tip, col, 1.5f);
  Line(dl, At(c, 0.42f * s, -0.12f * s), tip, col, 1.5f);
}

void Folder(ImDrawList* dl, ImVec2 c, float s, ImU32 col, float thickness) {
  // y0 is the top of the body. The tab rises 0.12 s above it on the left and slopes back down
  // between 0.42 s and 0.52 s.
  const float x0 = c.x - 0.5f * s, x1 = c.x + 0.5f * s, y0 = c.y - 0.3f * s, y1 = c.y + 0.38f * s;
  const ImVec2 pts[6] = {ImVec2(x0, y1), ImVec2(x0, y0 - 0.12f * s), ImVec2(x0 + 0.42f * s, y0 - 0.12f * s),
                         ImVec2(x0 + 0.52f * s, y0), ImVec2(x1, y0), ImVec2(x1, y1)};
  dl->AddPolyline(pts, 6, col, ImDrawFlags_Closed, thickness);
}

// Six arms 60 degrees apart, the first pointing up. The side branches leave at 45 degrees and
// reach 0.62 + 0.34 * 0.71 = 0.86 of R along the arm, so they end just short of its tip.
void Snowflake(ImDrawList* dl, ImVec2 c, float R, ImU32 col, float w) {
  for (int k = 0; k < 6; ++k) {
    const float a = -kPi / 2 + float(k) * kPi / 3;
    const ImVec2 dir(std::cos(a), std::sin(a));
    Line(dl, c, At(c, dir.x * R, dir.y * R), col, w);
    const ImVec2 fork = At(c, dir.x * 0.62f * R, dir.y * 0.62f * R);
    for (float side : {-kPi / 4, kPi / 4}) {
      const float b = a + side;
      Line(dl, fork, At(fork, std::cos(b) * 0.34f * R, std::sin(b) * 0.34f * R), col, w);
    }
    dl->AddCircleFilled(At(c, dir.x * 0.88f * R, dir.y * 0.88f * R), 0.6f * w, col, 8);
  }
}

void Gear(ImDrawList* dl, ImVec2 c, float R, ImU32 col, float w) {
  // Exactly eight teeth of five points each; more teeth or points need a larger array.
  ImVec2 pts[40];
  int n = 0;
  auto polar = [&](float r, float a) { pts[n++] = At(c, r * std::cos(a), r * std::sin(a)); };
  for (int k = 0; k < 8; ++k) {
    const float a = float(k) * kPi / 4;
    // The points go round by growing angle: up the tooth's flank, across its top, down again, then
    // the middle of the gap at pi / 8. Out of order, the outline would cross itself.
    polar(0.76f * R, a - 0.28f);
    polar(R, a - 0.19f);
    polar(R, a + 0.19f);
    polar(0.76f * R, a + 0.28f);
    polar(0.76f * R, a + kPi / 8);
  }
  RoundedPath(dl, pts, n, 0.14f * R);
  dl->PathStroke(col, ImDrawFlags_Closed, w);
  dl->AddCircle(c, 0.34f * R, col, 24, w);
}

// Three overlapping circles traced as one outline, left to right over the top. The atan2 arguments
// are the offsets from each centre to the point where two circles meet: the left arc ends at
// (-0.331, -0.098) s and the middle one starts there. Changing a centre or radius means working
// these points out again.
void Cloud(ImDrawList* dl, ImVec2 c, float s, ImU32 col, float thickness) {
  const float a0 = kPi / 2;
  // atan2 gives -1.71 here; Into lifts it to 4.57, so the arc runs on from pi / 2 by way of the
  // left side and not backwards.
  const float a1 = Into(std::atan2(-0.2178f, -0.0310f), kPi);
  const float b0 = Into(std::atan2(-0.0778f, -0.3310f), kPi);
  const float b1 = Into(std::atan2(-0.1200f, 0.3181f), b0);
  const float c0 = Into(std::atan2(-0.2400f, -0.0019f), kPi);
  const float c1 = Into(5 * kPi / 2, c0 + 0.1f);
  dl->PathArcTo(At(c, -0.3f * s, 0.12f * s), 0.22f * s, a0, a1);
  dl->PathArcTo(At(c, 0, -0.02f * s), 0.34f * s, b0, b1);
  dl->PathArcTo(At(c, 0.32f * s, 0.1f * s), 0.24f * s, c0, c1);
  // Both outer arcs touch bottom at 0.34 s, so the closing line is the flat base.
  dl->PathStroke(col, ImDrawFlags_Closed, thickness);
}

void DashedRect(ImDrawList* dl, ImVec2 min, ImVec2 max, float r, ImU32 col) {
  // Dashes of 4 with gaps of 3; the last one is cut where the corner begins. The corners
  // themselves are drawn solid.
  for (float x = min.x + r; x < max.x - r; x += 7) {
    const float e = std::min(x + 4, max.x - r);
    Line(dl, ImVec2(x, min.y), ImVec2(e, min.y), col, 1);
    Line(dl, ImVec2(x, max.y), ImVec2(e, max.y), col, 1);
  }
  for (float y = min.y + r; y < max.y - r; y += 7) {
    const float e = std::min(y + 4, max.y - r);
    Line(dl, ImVec2(min.x, y), ImVec2(min.x, e), col, 1);
    Line(dl, ImVec2(max.x, y), ImVec2(max.x, e), col, 1);
  }
  Arc(dl, ImVec2(min.x + r, min.y + r), r, kPi, 1.5f * kPi, 0, col, 1);
  Arc(dl, ImVec2(max.x - r, min.y + r), r, 1.5f * kPi, 2 * kPi, 0, col, 1);
  Arc(dl, ImVec2(max.x - r, max.y - r), r, 0, 0.5f * kPi, 0, col, 1);
  Arc(dl, ImVec2(min.x + r, max.y - r), r, 0.5f * kPi, kPi, 0, col, 1);
}

// Appends a closed outline in which each corner is replaced by a curve, leaving the stroke or fill
// to the caller. Neighbours are taken modulo `count`, so the last point joins the first.
void RoundedPath(ImDrawList* dl, const ImVec2* pts, int count, float radius) {
  auto dist = [](ImVec2 a, ImVec2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); };
  for (int i = 0; i < count; ++i) {
    const ImVec2 p = pts[i], a = pts[(i + count - 1) % count], b = pts[(i + 1) % count];
    const float la = dist(p, a), lb = dist(p, b);
    // A point that coincides with a neighbour has no direction to round along, and the divisions
    // below would be by zero.
    if (la < 0.001f || lb < 0.001f) {
      dl->PathLineTo(p);
      continue;
    }
    // At most half of the shorter edge, so the curves at both ends of an edge cannot overlap:
    // radius 10 between edges of 12 and 30 becomes 6.
    const float rho = std::min(radius, std::min(la, lb) / 2);
    const ImVec2 p1(p.x + (a.x - p.x) * rho / la, p.y + (a.y - p.y) * rho / la);
    const ImVec2 p2(p.x + (b.x - p.x) * rho / lb, p.y + (b.y - p.y) * rho / lb);
    dl->PathLineTo(p1);
    // With control points 0.55 of the way to the corner, a right angle comes out close to a
    // quarter circle.
    dl->PathBezierCubicCurveTo(ImVec2(p1.x + 0.55f * (p.x - p1.x), p1.y + 0.55f * (p.y - p1.y)),
                               ImVec2(p2.x + 0.55f * (p.x - p2.x), p2.y + 0.55f * (p.y - p2.y)), p2);
  }
}

void ArchiveHero(ImDrawList* dl, ImVec2 c, float s) {
  const float l = c.x - 0.4f * s, r = c.x + 0.4f * s, t = c.y - 0.5f * s, b = c.y + 0.5f * s, fold = 0.27f * s;
  const ImVec2 page[5] = {ImVec2(l, t), ImVec2(r - fold, t), ImVec2(r, t + fold), ImVec2(r, b), ImVec2(l, b)};
  FillShaded(dl, page, 5, 0.1f * s, Rgb(0x78C8FF, 60), Rgb(0x286EC8, 60), t, b);
  // The glow: faint strokes of shrinking width add up towards the line. The path is built again
  // each time because PathStroke clears it.
  for (float w : {10.0f, 7.5f, 5.0f}) {
    RoundedPath(dl, page, 5, 0.1f * s);
    dl->PathStroke(Rgb(0x6ECDFF, 26), ImDrawFlags_Closed, w);
  }
  StrokeShaded(dl, page, 5, 0.1f * s, 3.4f, Rgb(0xB0F0FC), Rgb(0x70CEFA), t, b);
  // The fold: down from its top, a curve, across to the right edge.
  dl->PathLineTo(ImVec2(r - fold, t));
  dl->PathLineTo(ImVec2(r - fold, t + fold * 0.6f));
  dl->PathBezierCubicCurveTo(ImVec2(r - fold, t + fold * 0.9f), ImVec2(r - fold * 0.9f, t + fold),
                             ImVec2(r - fold * 0.6f, t + fold));
  dl->PathLineTo(ImVec2(r, t + fold));
  dl->PathStroke(Rgb(0x96E0FC), 0, 3);
  Gear(dl, At(c, -0.136f * s, -0.22f * s), 0.2f * s, Rgb(0xB0ECFF), 2.8f);
  for (int i = 0; i < 5; ++i) {
    // Bars 0.044 s high every 0.07 s, every second one fainter.
    const float y = t + 0.33f * s + float(i) * 0.07f * s;
    dl->AddRectFilled(ImVec2(c.x + 0.2f * s, y), ImVec2(c.x + 0.33f * s, y + 0.044f * s),
                      i % 2 ? Rgb(0xB0ECFF, 150) : Rgb(0xB0ECFF), 1.8f);
  }
  const float px = 0.22f * s;
  // Measured first so that the label can be centred on its point; g_bold has to be loaded by then.
  const ImVec2 ts = g_bold->CalcTextSizeA(px, 1e9f, 0, ".qel");
  dl->AddText(g_bold, px, ImVec2(c.x + 0.016f * s - ts.x / 2, c.y + 0.33f * s - ts.y / 2), Rgb(0xBEECFF), ".qel");
}

void FolderHero(ImDrawList* dl, ImVec2 c, float s) {
  // A soft shadow from ten nested rectangles, each 0.3 larger on every side than the one before.
  // Where all overlap it is darkest, and it fades out over the last 2.7.
  for (int i = 0; i < 10; ++i) {
    const float g = 0.3f * float(i);
    dl->AddRectFilled(At(c, -0.47f * s - g, 0.37f * s - g), At(c, 0.5f * s + g, 0.43f * s + g), Rgb(0x00081A, 7),
                      7 + float(i));
  }
  const ImVec2 back[6] = {At(c, -0.55f * s, -0.29f * s), At(c, -0.26f * s, -0.29f * s),
                          At(c, -0.15f * s, -0.185f * s), At(c, 0.38f * s, -0.185f * s),
                          At(c, 0.38f * s, 0.39f * s),   At(c, -0.55f * s, 0.39f * s)};
  const float bt = c.y - 0.29f * s, bb = c.y + 0.39f * s;
  // A convex fill fans out from the path's first point; from the inner corner beside the tab the
  // whole panel is in view, so the fill starts there.
  const ImVec2 fan[6] = {back[2], back[3], back[4], back[5], back[0], back[1]};
  FillShaded(dl, fan, 6, 0.055f * s, Rgb(0x6C7484), Rgb(0x28425E), bt, bb);
  RoundedPath(dl, back, 6, 0.055f * s);
  dl->PathStroke(Rgb(0xFAD6AA, 22), ImDrawFlags_Closed, 7);
  StrokeShaded(dl, back, 6, 0.055f * s, 2.6f, Rgb(0xF8E4CC), Rgb(0xF0CCA8), bt, bb);

  const ImVec2 flap[4] = {At(c, -0.5f * s, 0.39f * s), At(c, -0.29f * s, -0.04f * s), At(c, 0.565f * s, -0.04f * s),
                          At(c, 0.51f * s, 0.39f * s)};
  const float ft = c.y - 0.04f * s, fb = c.y + 0.39f * s;
  for (float w : {11.0f, 8.0f, 5.0f}) {
    RoundedPath(dl, flap, 4, 0.07f * s);
    dl->PathStroke(Rgb(0xFFC48C, 16), ImDrawFlags_Closed, w);
  }
  FillShaded(dl, flap, 4, 0.07f * s, Rgb(0xEECAAC), Rgb(0xC49A7C), ft, fb);
  // A highlight on the right part of the flap that shares its two right corners, fading from alpha
  // 96 to 40. The outline comes after it and covers its edge.
  const ImVec2 shine[4] = {At(c, 0, -0.04f * s), At(c, 0.565f * s, -0.04f * s), At(c, 0.51f * s, 0.39f * s),
                           At(c, 0.25f * s, 0.39f * s)};
  FillShaded(dl, shine, 4, 0.07f * s, Rgb(0xFFEEDC, 96), Rgb(0xFFD6B2, 40), ft, fb);
  StrokeShaded(dl, flap, 4, 0.07f * s, 2.8f, Rgb(0xFDE9D2), Rgb(0xF1C092), ft, fb);

  // Three wavy strands of dots rising out of the folder.
  const float phases[3] = {0, 3.14f, 0.6f};
  // At i = 0 a dot sits 0.1 s above the centre and at i = 30 it is 0.65 s above, having swung
  // through 1.1 waves and shrunk to half its radius. The phase of 3.14 makes the middle strand
  // swing against the left one.
  for (int k = 0; k < 3; ++k) {
    const float x0 = c.x + (float(k) - 1) * 0.22f * s;
    for (int i = 0; i < 31; ++i) {
      const float t = float(i) / 30;
      const float y = c.y - 0.1f * s - t * 0.55f * s;
      const float x = x0 + 0.06f * s * std::sin(phases[k] + t * 1.1f * 2 * kPi);
      const float rad = 0.012f * s * (1.2f - 0.6f * t);
      // A halo 2.6 times the dot's radius; neighbouring halos overlap, so their low alpha adds up
      // to a glow along the strand.
      dl->AddCircleFilled(ImVec2(x, y), 2.6f * rad, Rgb(0xFFFAE8, 7), 12);
      dl->AddCircleFilled(ImVec2(x, y), rad, Rgb(0xFAF7F0, 238), 8);
    }
  }
}

}  // namespace ui
