// The program's look: Dear ImGui's global style, the palette, the glow rings and gradient fills
// that every painted control shares, and the window's backdrop.
#pragma once

#include "imgui.h"

namespace app {
// Sets the global ImGui style once, after the context exists.
void ApplyStyle();
}  // namespace app

namespace ui {

constexpr ImU32 Rgb(unsigned rgb, unsigned alpha = 255) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}
// The colour with its alpha multiplied by f (clamped to 0..255).
ImU32 Fade(ImU32 colour, float f);

inline constexpr ImU32 kBgTop = Rgb(0x07142A);
inline constexpr ImU32 kBgBottom = Rgb(0x040D1F);
inline constexpr ImU32 kEdge = Rgb(0x348CE6);
inline constexpr ImU32 kAccent = Rgb(0x46BEFF);
inline constexpr ImU32 kText = Rgb(0xE8F2FF);
inline constexpr ImU32 kTextDim = Rgb(0x8CB0D6);
inline constexpr ImU32 kCyan = Rgb(0x5CDBF6);
inline constexpr ImU32 kFieldEdge = Rgb(0x21649A);
inline constexpr ImU32 kGreen = Rgb(0x26BE6E);
inline constexpr ImU32 kRed = Rgb(0xE04848);

// Rings fading outwards around a rectangle: ring i (n down to 1) is the rectangle grown by i
// with rounding r0 + i, 1.5 px, alpha A * strength * 0.55 * (1 - i / (n + 1))^2.
void Glow(ImDrawList* dl, ImVec2 min, ImVec2 max, float r0, ImU32 colour, float strength, int rings);

// Recolours the vertices added to the list since `first_vertex` with a vertical gradient from
// `top` at y0 to `bottom` at y1, keeping each vertex's alpha. The shapes are drawn in white
// with the wanted alpha first.
void ShadeVertical(ImDrawList* dl, int first_vertex, float y0, float y1, ImU32 top, ImU32 bottom);
// A rounded rectangle filled with a vertical gradient; the alpha comes from `alpha`.
void GradientRect(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 top, ImU32 bottom,
                  unsigned alpha = 255);

// The window's backdrop: a gradient, three soft light pools, fixed bubbles and shade bands.
void Background(ImDrawList* dl, ImVec2 min, ImVec2 max);

}  // namespace ui
