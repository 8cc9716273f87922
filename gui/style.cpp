/*
 * Sets the colours and shapes of the whole interface and paints its shared effects into ImGui draw
 * lists. ApplyStyle changes the global style, while the ui functions keep no state and only append
 * shapes to the list they are given, so later calls paint over earlier ones. Gradients are made in
 * two steps: a shape is added in white, then its new vertices are recoloured in place.
 */
#include "gui/style.h"

#include <algorithm>
#include <cstdint>

#include "gui/app.h"
#include "imgui_internal.h"

namespace app {

void ApplyStyle() {
  // The dark preset writes the whole colour table, so it has to come before the single colours
  // below.
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = 8;
  s.PopupRounding = 6;
  s.FrameRounding = 4;
  s.ScrollbarSize = 9;
  s.ScrollbarRounding = 4;
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = ImVec4(0.91f, 0.95f, 1.00f, 1.00f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.69f, 0.84f, 1.00f);
  c[ImGuiCol_PopupBg] = ImVec4(0.04f, 0.12f, 0.24f, 0.98f);
  c[ImGuiCol_Border] = ImVec4(0.20f, 0.55f, 0.90f, 0.60f);
  c[ImGuiCol_FrameBg] = ImVec4(0.03f, 0.10f, 0.20f, 1.00f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.45f, 0.75f, 0.70f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.28f, 0.58f, 0.90f, 0.90f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.36f, 0.70f, 1.00f, 1.00f);
  c[ImGuiCol_Button] = ImVec4(0.10f, 0.40f, 0.75f, 1.00f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.16f, 0.52f, 0.90f, 1.00f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.08f, 0.30f, 0.58f, 1.00f);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.20f, 0.55f, 0.95f, 0.45f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.00f, 0.02f, 0.06f, 0.55f);
  // Task mode hides the keyboard focus frame. The mode is read just once here, so it must be
  // decided before the style is set.
  if (app::IsTask()) c[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
}

}  // namespace app

namespace ui {

ImU32 Fade(ImU32 colour, float f) {
  // Alpha 255 with f = 0.32 gives 81.6, cut to 81; an f above 1 stops at 255 instead of spilling
  // into the other channels.
  const int a = std::clamp(int(float((colour >> IM_COL32_A_SHIFT) & 0xFF) * f), 0, 255);
  return (colour & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT);
}

void Glow(ImDrawList* dl, ImVec2 min, ImVec2 max, float r0, ImU32 colour, float strength, int rings) {
  const float alpha = float((colour >> IM_COL32_A_SHIFT) & 0xFF);
  // The faint outermost ring comes first. With 3 rings, alpha 255 and strength 1, ring 3 has fall
  // 0.25 and alpha 8, ring 1 has fall 0.75 and alpha 78.
  for (int i = rings; i >= 1; --i) {
    const float fall = 1.0f - float(i) / float(rings + 1);
    const int a = std::clamp(int(alpha * strength * 0.55f * fall * fall), 0, 255);
    const float g = float(i);
    dl->AddRect(ImVec2(min.x - g, min.y - g), ImVec2(max.x + g, max.y + g),
                (colour & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT), r0 + g, 0, 1.5f);
  }
}

void ShadeVertical(ImDrawList* dl, int first_vertex, float y0, float y1, ImU32 top, ImU32 bottom) {
  // The range ends at the list's current last vertex, so this must run before any other shape is
  // added. Both gradient points share x = 0, so only a vertex's height decides its colour.
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, first_vertex, dl->VtxBuffer.Size, ImVec2(0, y0),
                                                ImVec2(0, y1), top, bottom);
}

void GradientRect(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 top, ImU32 bottom,
                  unsigned alpha) {
  // Taken before the rectangle is added, so that the recolouring starts at its first vertex and
  // spares what was drawn earlier.
  const int first = dl->VtxBuffer.Size;
  dl->AddRectFilled(min, max, IM_COL32(255, 255, 255, alpha), rounding);
  ShadeVertical(dl, first, min.y, max.y, top, bottom);
}

namespace {

void LightPool(ImDrawList* dl, ImVec2 centre, float radius, ImU32 colour) {
  // The discs shrink from the full radius to 0.08 of it. Their low alphas add up where they
  // overlap, which makes the middle brightest and the rim soft.
  for (int k = 0; k < 24; ++k) dl->AddCircleFilled(centre, radius * (1.0f - 0.04f * float(k)), colour, 40);
}

}  // namespace

void Background(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  const float w = max.x - min.x, h = max.y - min.y;
  dl->AddRectFilledMultiColor(min, max, kBgTop, kBgTop, kBgBottom, kBgBottom);
  LightPool(dl, ImVec2(min.x + 0.10f * w, min.y + 0.02f * h), 0.45f * w, Rgb(0x1E6ED2, 2));
  LightPool(dl, ImVec2(min.x + 0.98f * w, min.y + 0.98f * h), 0.40f * w, Rgb(0x185ABE, 2));
  LightPool(dl, ImVec2(min.x + 0.72f * w, min.y + 0.18f * h), 0.22f * w, Rgb(0x46B4FF, 1));

  // The same seed in every frame keeps the bubbles in place without keeping any state.
  uint32_t state = 12345;
  // Gives a value from 0 up to but not including 1: the upper 24 bits of the state divided by
  // 2^24, which a float holds exactly.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / 16777216.0f;
  };
  for (int i = 0; i < 46; ++i) {
    // Each bubble draws four numbers in a fixed order: x, y, radius, alpha. One draw more or less
    // shifts the layout of the bubbles after it. Positions scale with the window, radii do not.
    const float fx = next(), fy = next();
    const float radius = 14 + 52 * next();
    // The result runs from 2 to 7: 0.5 * 5 = 2.5 is cut to 2, and just under 7.5 is cut to 7.
    const unsigned alpha = unsigned(int((next() + 0.5f) * 5));
    const ImVec2 c(min.x + fx * w, min.y + fy * h);
    dl->AddCircleFilled(c, radius, Rgb(0x3C96F0, alpha), 32);
    dl->AddCircle(c, radius, Rgb(0x78C8FF, alpha), 32, 1.5f);
  }

  // Both ends have the same RGB value, so the bands change only in opacity on their way to the
  // middle.
  const ImU32 dark = Rgb(0x00040E, 70), clear = Rgb(0x00040E, 0);
  dl->AddRectFilledMultiColor(min, ImVec2(max.x, min.y + 0.18f * h), dark, dark, clear, clear);
  dl->AddRectFilledMultiColor(ImVec2(min.x, max.y - 0.18f * h), max, clear, clear, dark, dark);
}

}  // namespace ui
