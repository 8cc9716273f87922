/*
 * Draws shared form pieces straight into the current ImGui window's draw list, at positions worked
 * out from the window's origin and size. Nothing is kept here between frames: the header and the
 * bottom row read the job's state from g_app each time. Presses act at once: Home wipes the
 * passwords and changes the screen, Cancel raises g_app.cancel, and the other buttons are reported
 * to the caller, which starts the work.
 */
#include "gui/form_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "gui/app.h"
#include "gui/fonts.h"
#include "gui/icons.h"
#include "gui/plat.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/style.h"

namespace {

constexpr float kPi = 3.14159265358979f;

void BackArrow(ImDrawList* dl, ImVec2 c, float s, ImU32 col) {
  const ImVec2 tip(c.x - 0.25f * s, c.y);
  dl->AddLine(tip, ImVec2(c.x + 0.3f * s, c.y), col, 1.6f);
  dl->AddLine(tip, ImVec2(c.x, c.y - 0.25f * s), col, 1.6f);
  dl->AddLine(tip, ImVec2(c.x, c.y + 0.25f * s), col, 1.6f);
}

void HeaderTile(ImDrawList* dl, ImVec2 min, bool compress_icon) {
  const ImVec2 max(min.x + 44, min.y + 44);
  static const float kAlpha[] = {0.0056122444f, 0.022448977f, 0.050510198f, 0.08979591f, 0.14030613f, 0.20204082f};
  const float accent_alpha = float((ui::kAccent >> IM_COL32_A_SHIFT) & 0xFF);
  for (int i = 0; i < 6; ++i) {
    // The glow runs from the outermost outline, 6 px out and faintest, to the innermost at 1 px,
    // where an opaque accent gives an alpha of 255 * 0.202, about 51. The corner radius grows with
    // the distance so that the outlines stay parallel.
    const float out = float(6 - i);
    const unsigned a = unsigned(std::clamp(accent_alpha * kAlpha[i], 0.0f, 255.0f));
    dl->AddRect(ImVec2(min.x - out, min.y - out), ImVec2(max.x + out, max.y + out),
                (ui::kAccent & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT), 8 + out, 0, 1.5f);
  }
  // Literal colours are in ImGui's packed order, alpha highest and red lowest: 0xfff59628 is red
  // 0x28, green 0x96, blue 0xf5.
  ui::GradientRect(dl, min, max, 8, 0xfff59628, 0xffbe5a12);
  dl->AddRect(min, max, 0xc8ffd78c, 8, 0, 1);
  const ImVec2 c(min.x + 22, min.y + 22);
  if (compress_icon) {
    ui::IconCompress(dl, c, 26, IM_COL32_WHITE);
    return;
  }
  ui::Folder(dl, c, 26, IM_COL32_WHITE, 1.5f);
  dl->AddLine(ImVec2(c.x, c.y - 3.12f), ImVec2(c.x, c.y + 6.76f), IM_COL32_WHITE, 1.5f);
  dl->AddLine(ImVec2(c.x - 3.9f, c.y + 2.6f), ImVec2(c.x, c.y + 6.76f), IM_COL32_WHITE, 1.5f);
  dl->AddLine(ImVec2(c.x + 3.9f, c.y + 2.6f), ImVec2(c.x, c.y + 6.76f), IM_COL32_WHITE, 1.5f);
}

}  // namespace

void Chevron(ImDrawList* dl, ImVec2 c, bool open) {
  ImVec2 p[3];
  if (open) {
    p[0] = ImVec2(c.x - 4, c.y - 2), p[1] = ImVec2(c.x, c.y + 2), p[2] = ImVec2(c.x + 4, c.y - 2);
  } else {
    p[0] = ImVec2(c.x - 2, c.y - 4), p[1] = ImVec2(c.x + 2, c.y), p[2] = ImVec2(c.x - 2, c.y + 4);
  }
  dl->AddPolyline(p, 3, ui::kTextDim, 0, 1.6f);
}

// The counts pushed here, three colours and three style variables, must match those in
// PopPopupStyle, or ImGui's style stacks go out of balance.
void PushPopupStyle() {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.04f, 0.13f, 0.26f, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.20f, 0.55f, 0.90f, 0.80f));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.12f, 0.40f, 0.72f, 0.90f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
}

void PopPopupStyle() {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
}

void DrawFormHeader(ImVec2 o, float W, float, const char* title, const char* subtitle, bool compress_icon) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c0(o.x + 22, o.y + 76), c1(o.x + W - 22, o.y + 142);
  ui::Card(dl, c0, c1, 8, 0.35f);
  dl->AddRect(c0, c1, 0xebb8711e, 8, 0, 1);
  HeaderTile(dl, ImVec2(o.x + 34, o.y + 87), compress_icon);
  dl->AddText(ui::g_bold, 22, ImVec2(o.x + 94, o.y + 86), ui::kText, title);
  dl->AddText(ui::g_regular, 18, ImVec2(o.x + 94, o.y + 111), ui::kCyan, subtitle);
  const bool idle = !g_app.busy;
  // idle both sets the button's enabled state and guards the press, so the passwords are not wiped
  // during a job.
  if (ui::Button("##home", "Home", ImVec2(o.x + W - 128, o.y + 92), ImVec2(92, 34), ui::ButtonKind::Primary, BackArrow,
                 idle) &&
      idle) {
    plat::SecureZero(g_pw, sizeof g_pw);
    plat::SecureZero(g_pw_again, sizeof g_pw_again);
    plat::SecureZero(g_dec_pw, sizeof g_dec_pw);
    ui::WipeEditState();
    g_screen = 0;
    app::WantSize(900, 520);
  }
}

bool DrawActionRow(ImVec2 o, float W, float H, const char* label, ui::IconFn icon, bool enabled, const char* second,
                   ui::IconFn second_icon, bool* second_pressed, bool second_is_main) {
  // The job's state is copied once, so the ring, the percentage and the bar of one frame agree
  // even if the job moves on meanwhile.
  const bool busy = g_app.busy, finished = g_app.finished, ok = g_app.ok, was_cancelled = g_app.cancelled;
  const uint64_t total = g_app.total, done = g_app.done;
  const int passes = std::max(1, int(g_app.passes));
  const bool ended = finished && !busy;

  float f = 0;
  if (finished) {
    f = 1;
  } else if (total > 0) {
    // Every pass counts the whole total again: with total 100, 2 passes and done 50, f is 0.25.
    // The product is taken in double, so it cannot wrap as an integer would.
    f = float(std::min(1.0, double(done) / (double(total) * passes)));
  }
  // A running job shows at least 1%, even before its total is known.
  if (busy) f = std::max(f, 0.01f);
  char text[16];
  ImU32 colour = ui::kAccent;
  bool failed = false, cancelled = false;
  // Cancellation is tested before failure, so a cancelled job that is not ok reads Cancelled with
  // an empty ring. A failed one keeps f at 1 and fills the ring red.
  if (ended && was_cancelled) {
    f = 0;
    cancelled = true;
  } else if (ended && !ok) {
    failed = true;
    colour = ui::kRed;
  } else if (ended) {
    colour = ui::kGreen;
  }
  if (failed) {
    std::snprintf(text, sizeof text, "Error");
  } else if (cancelled) {
    std::snprintf(text, sizeof text, "Cancelled");
  } else {
    std::snprintf(text, sizeof text, "%d%%", int(f * 100 + 0.5f));
  }

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(o.x + 40, o.y + H - 44);
  dl->AddCircle(c, 12.6f, 0xff8d5c35, 48, 4.6f);
  if (f > 0) {
    // The arc starts at the top and runs clockwise, as y grows downwards; f = 0.25 ends it at the
    // right.
    dl->PathArcTo(c, 12.6f, -kPi / 2, -kPi / 2 + 2 * kPi * f, 48);
    dl->PathStroke(colour, 0, 4.6f);
  }
  const ImVec2 ts = ui::g_semibold->CalcTextSizeA(17, 1e9f, 0, text);
  dl->AddText(ui::g_semibold, 17, ImVec2(o.x + 66, c.y - ts.y / 2), 0xfffce7a9, text);

  // Reserving the width of "100%" keeps the bar's left end still while the digits change; only a
  // wider text moves it.
  const float widest = std::max(ts.x, ui::g_semibold->CalcTextSizeA(17, 1e9f, 0, "100%").x);
  const float x0 = o.x + 66 + widest + 10;
  float x1 = o.x + W - 22 - 172 - 80;
  // The second button is hidden during a job, so the bar takes its 172 px and the 10 px gap. With
  // W = 900 the bar ends at 626, or at 444 beside a second button.
  if (second && !busy) x1 -= 182;
  ui::ProgressBar(dl, ImVec2(x0, c.y - 5), ImVec2(x1, c.y + 5), f, colour);
  if (!failed && !cancelled) {
    const std::string sizes = g_app.sizes_line();
    if (!sizes.empty()) {
      const ImVec2 ss = ui::g_regular->CalcTextSizeA(15, 1e9f, 0, sizes.c_str());
      dl->AddText(ui::g_regular, 15, ImVec2((x0 + x1) / 2 - ss.x / 2, c.y - 21 - ss.y / 2), 0xffc8d76e, sizes.c_str());
    }
  }

  const ImVec2 size(172, 40);
  const ImVec2 main_at(o.x + W - 22 - 172, c.y - 20), second_at(main_at.x - 182, c.y - 20);
  if (busy) {
    const bool asked = g_app.cancel;
    // exchange lets only the first press write the log line. Returning false below keeps a press
    // on Cancel from being taken for the main action, which has the same place and id.
    if (ui::Button("##action", asked ? "Cancelling..." : "Cancel", main_at, size, ui::ButtonKind::Danger, ui::IconCancel,
                   !asked) &&
        !g_app.cancel.exchange(true)) {
      g_app.log("Cancelling...");
    }
    return false;
  }
  if (second) {
    const bool pressed = ui::Button("##second", second, second_at, size,
                                    second_is_main ? ui::ButtonKind::Primary : ui::ButtonKind::Secondary, second_icon);
    // Written only when the second button is drawn; during a job the caller's value stays as it
    // was.
    if (second_pressed) *second_pressed = pressed;
  }
  return ui::Button("##action", label, main_at, size,
                    second && second_is_main ? ui::ButtonKind::Secondary : ui::ButtonKind::Primary, icon, enabled);
}

void TierRadios(const char* id, float x, float y, float step, int* level) {
  static const char* const kLabels[] = {"Fast", "Balanced", "Max", "Supermax"};
  *level = std::min(*level, 3);
  for (int i = 0; i < 4; ++i) {
    // Holds an id of up to 12 characters besides the marks, the digit and the terminator. A longer
    // one would lose its digit, and the four radios would share one ImGui id.
    char radio_id[16];
    std::snprintf(radio_id, sizeof radio_id, "##%s%d", id, i);
    ui::Radio(radio_id, kLabels[i], ImVec2(x + i * step, y), i, level);
    // IsItemHovered refers to the last item submitted, so this must directly follow the radio.
    if (i == 3 && ImGui::IsItemHovered()) {
      ui::Tooltip(
          "Supermax makes the smallest archives. It is slower (about 1.5 MB/s per core) and needs about 1 GB of "
          "memory per core in use.");
    }
  }
}
