/*
 * Draws the modal About box from hand-placed shapes and text, laid out afresh on each call. A
 * raised g_show_about becomes a single popup request and is cleared at once, so from then on the
 * popup's own state decides whether the box is drawn. Positions are offsets from b0 and b1, the
 * corners of a frame inset 12 pixels from the window. The title button, the Close button and
 * Escape all feed one flag, which is acted on after everything has been drawn.
 */
#include "gui/about_box.h"

#include <algorithm>
#include <cstdio>

#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/fonts.h"
#include "gui/icons.h"
#include "gui/plat.h"
#include "gui/style.h"
#include "gui/widgets.h"
#include "imgui.h"

bool g_show_about = false;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr const char* kPopup = "About Avelor";
constexpr ImU32 kRule = 0xebb8711e;

// The two credit rows and the web address are settings of the build.
constexpr const char* kCredit1Label = AVELOR_CREDIT1_LABEL;
constexpr const char* kCredit1Text = AVELOR_CREDIT1_TEXT;
constexpr const char* kCredit2Label = AVELOR_CREDIT2_LABEL;
constexpr const char* kCredit2Text = AVELOR_CREDIT2_TEXT;
constexpr const char* kWebsite = AVELOR_WEBSITE;

void Frame(ImDrawList* dl, ImVec2 b0, ImVec2 b1) {
  const float edge_alpha = float((ui::kEdge >> IM_COL32_A_SHIFT) & 0xFF);
  // The glow is ten nested outlines drawn from the outside in, with an alpha that grows with the
  // square of k. For an edge alpha of 255, k = 1 lies 10 pixels out with alpha 0, k = 5 gives 17,
  // and k = 10 lies 1 pixel out with 69.
  for (int k = 1; k <= 10; ++k) {
    const float out = float(11 - k);
    const float f = float(k) / 10;
    const int a = std::clamp(int(edge_alpha * (3.0f / 11) * f * f), 0, 255);
    dl->AddRect(ImVec2(b0.x - out, b0.y - out), ImVec2(b1.x + out, b1.y + out),
                (ui::kEdge & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT), 12 + out, 0, 1.5f);
  }
  // Taken before the fill is added, so that it is the index of the fill's first vertex; taken
  // later it would point past the shape to be shaded.
  const int first = dl->VtxBuffer.Size;
  dl->AddRectFilled(b0, b1, IM_COL32(255, 255, 255, 0xfa), 12);
  ui::ShadeVertical(dl, first, b0.y, b1.y, 0xfa623210, 0xfa341806);
  dl->AddRect(b0, b1, ui::Fade(ui::kEdge, 0.8f), 12, 0, 1.2f);
}

// The text columns start 64 and 200 pixels from the frame's left edge. DrawAbout repeats the 200
// and the row + 1 for the link's click area, so the two must change together.
void RowText(ImDrawList* dl, ImVec2 b0, float row, const char* label, const char* value, ImU32 colour) {
  dl->AddText(ui::g_regular, 15, ImVec2(b0.x + 64, row + 1), ui::kTextDim, label);
  dl->AddText(ui::g_regular, 15, ImVec2(b0.x + 200, row + 1), colour, value);
}

}  // namespace

void DrawAbout() {
  if (g_show_about) {
    ImGui::OpenPopup(kPopup);
    g_show_about = false;
  }
  // EndPopup belongs only to the path where the dialog is showing, hence the plain return here.
  if (!BeginDialog(kPopup, 520, 434)) return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  const ImVec2 b0(wp.x + 12, wp.y + 12), b1(wp.x + ws.x - 12, wp.y + ws.y - 12);
  Frame(dl, b0, b1);

  ui::Snowflake(dl, ImVec2(b0.x + 30, b0.y + 26), 12, ui::kCyan, 2.2f);
  dl->AddText(ui::g_semibold, 18, ImVec2(b0.x + 56, b0.y + 15), ui::kText, "About Avelor");
  bool close = ui::TitleButton("##aboutclose", ImVec2(b1.x - 44, b0.y + 12), 30, 2);
  dl->AddLine(ImVec2(b0.x + 12, b0.y + 52), ImVec2(b1.x - 12, b0.y + 52), kRule);

  ui::Snowflake(dl, ImVec2(b0.x + 64, b0.y + 124), 40, ui::kCyan, 5);
  dl->AddText(ui::g_bold, 34, ImVec2(b0.x + 124, b0.y + 84), ui::kText, "Avelor");
  char version[16];
  std::snprintf(version, sizeof version, "v%s", app::Version());
  dl->AddText(ui::g_regular, 16, ImVec2(b0.x + 124, b0.y + 128), ui::kTextDim, version);
  dl->AddText(ui::g_regular, 15, ImVec2(b0.x + 124, b0.y + 152), ui::kTextDim, "BWT + context mixing");
  dl->AddLine(ImVec2(b0.x + 24, b0.y + 190), ImVec2(b1.x - 24, b0.y + 190), kRule);

  const float icon_x = b0.x + 40;
  float row = b0.y + 204;
  dl->AddCircle(ImVec2(icon_x, row + 6.04f), 3.6f, ui::kCyan, 20, 1.5f);
  // With y growing downwards, the arc from pi to 2 pi is the upper half of the circle: shoulders
  // under the head drawn above.
  dl->PathArcTo(ImVec2(icon_x, row + 19), 7.56f, kPi, 2 * kPi, 16);
  dl->PathStroke(ui::kCyan, 0, 1.5f);
  RowText(dl, b0, row, kCredit1Label, kCredit1Text, ui::kText);

  row = b0.y + 234;
  dl->AddCircle(ImVec2(icon_x, row + 10), 8.28f, ui::kCyan, 28, 1.5f);
  // Running from 45 to 315 degrees leaves a quarter open on the right, which makes a C inside the
  // circle.
  dl->PathArcTo(ImVec2(icon_x, row + 10), 4.32f, 0.785f, 5.498f, 16);
  dl->PathStroke(ui::kCyan, 0, 1.5f);
  RowText(dl, b0, row, kCredit2Label, kCredit2Text, ui::kText);

  row = b0.y + 264;
  ui::Gear(dl, ImVec2(icon_x, row + 10), 8.28f, ui::kCyan, 1.4f);
  const std::string build = std::string(app::Version()) + ".0";
  RowText(dl, b0, row, "Build", build.c_str(), ui::kText);

  row = b0.y + 294;
  ui::IconGlobe(dl, ImVec2(icon_x, row + 10), 18, ui::kCyan);
  RowText(dl, b0, row, "Website", kWebsite, ui::kCyan);
  const ImVec2 link_pos(b0.x + 200, row + 1);
  const ImVec2 link_size = ui::g_regular->CalcTextSizeA(15, 1e9f, 0, kWebsite);
  ImGui::SetCursorScreenPos(link_pos);
  // ImGui asserts on an invisible button with a zero side, so both sides are at least 1 pixel.
  ImGui::InvisibleButton("##website", ImVec2(std::max(link_size.x, 1.0f), std::max(link_size.y, 1.0f)));
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    dl->AddLine(ImVec2(link_pos.x, link_pos.y + link_size.y), ImVec2(link_pos.x + link_size.x, link_pos.y + link_size.y),
                ui::kCyan);
  }
  if (ImGui::IsItemClicked()) plat::OpenUrl(kWebsite);

  // Unlike ||, |= does not short-circuit, so the button is still drawn in a frame where close is
  // already set.
  close |= ui::Button("##aboutdone", "Close", ImVec2(b1.x - 24 - 130, b0.y + 346), ImVec2(130, 40),
                      ui::ButtonKind::Secondary);
  close |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}
