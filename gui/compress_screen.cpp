// The compress screen: what to pack, where the archive goes, the level, a password, the size of
// the recovery record, the log, and the row that starts and follows the compress job.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/fs/names.h"
#include "core/fs/settings.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/dialogs.h"
#include "gui/fonts.h"
#include "gui/form_parts.h"
#include "gui/icons.h"
#include "gui/log_panel.h"
#include "gui/plat.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/style.h"
#include "gui/widgets.h"
#include "imgui.h"

namespace {

// Indexed by g_recovery, and in the same order as the radio labels in OptionsPanel; the two must
// change together, along with the clamp in DrawCompress.
constexpr int kRecoveryPercents[4] = {0, 3, 5, 10};
constexpr float kPi = 3.14159265358979f;

// The list of several inputs must be cleared, because StartCompress prefers it to the field and
// would pack the old items. The output path is replaced with the default for the new input.
void OnPickInput(const std::string& path) {
  g_comp_items.clear();
  SetText(g_comp_in, path);
  SetText(g_comp_out, vorn::DefaultArchivePath(path));
}

// Screen y grows downwards, so the arc from pi to 2 pi is the upper half of the circle. The two
// short lines join its ends to the top of the body.
void Padlock(ImDrawList* dl, float cx, float t, ImU32 col) {
  dl->AddRect(ImVec2(cx - 5.76f, t - 0.8f), ImVec2(cx + 5.76f, t + 7.2f), col, 2.5f, 0, 1.5f);
  dl->PathArcTo(ImVec2(cx, t - 1.92f), 3.52f, kPi, 2 * kPi, 12);
  dl->PathStroke(col, 0, 1.5f);
  dl->AddLine(ImVec2(cx - 3.52f, t - 1.92f), ImVec2(cx - 3.52f, t - 0.8f), col, 1.5f);
  dl->AddLine(ImVec2(cx + 3.52f, t - 1.92f), ImVec2(cx + 3.52f, t - 0.8f), col, 1.5f);
  dl->AddCircleFilled(ImVec2(cx, t + 2.88f), 0.96f, col, 8);
}

// With encryption off and g_recovery at 2 this reads "No password, recovery 5%".
std::string Summary() {
  std::string text = g_encrypt ? "Password" : "No password";
  if (g_recovery > 0) text += ", recovery " + std::to_string(kRecoveryPercents[g_recovery]) + "%";
  return text;
}

// The whole bar is one invisible button that toggles the panel; the chevron, title and summary are
// painted over it.
void OptionsHeader(ImDrawList* dl, ImVec2 o, float W, float H) {
  const ImVec2 p0(o.x + 22, o.y + 372), p1(o.x + W - 22, o.y + 410);
  Panel(dl, p0, p1);
  ImGui::SetCursorScreenPos(p0);
  if (ImGui::InvisibleButton("##options", ImVec2(p1.x - p0.x, p1.y - p0.y))) {
    g_options_open = !g_options_open;
    // Opening grows a window that is too low for the panel. Closing shrinks it only if its height
    // is exactly 956, so a height the user chose is kept.
    if (g_options_open && H < 956) app::WantSize(int(W), 956);
    if (!g_options_open && H == 956) app::WantSize(int(W), 790);
  }
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  Chevron(dl, ImVec2(o.x + 44, o.y + 391), g_options_open);
  dl->AddText(ui::g_heading, 15.5f, ImVec2(o.x + 64, o.y + 383), ui::kText, "Compression Options");
  const std::string summary = Summary();
  const float sw = ui::g_regular->CalcTextSizeA(15, 1e9f, 0, summary.c_str()).x;
  // The text is measured first so that it ends 38 pixels from the right edge whatever its length;
  // the padlock is placed to the left of it.
  const float sx = o.x + W - 38 - sw;
  const ImU32 colour = g_encrypt ? ui::kGreen : ui::kTextDim;
  dl->AddText(ui::g_regular, 15, ImVec2(sx, o.y + 383), colour, summary.c_str());
  if (g_encrypt) Padlock(dl, sx - 14, o.y + 372 + 18, colour);
}

void OptionsPanel(ImDrawList* dl, ImVec2 o, float W, bool idle) {
  const float T = o.y + 416;
  Panel(dl, ImVec2(o.x + 22, T), ImVec2(o.x + W - 22, o.y + 576));
  ui::Checkbox("##encrypt", "Password", ImVec2(o.x + 36, T + 14), &g_encrypt, idle);
  // Two equal fields with a gap of 10, ending 32 pixels from the window's right edge. At W = 800
  // each is 301 wide: 156 + 301 + 10 + 301 = 768.
  const float w = (W - 198) / 2;
  // The fields take input only with the box ticked and no job running. Unticking leaves the typed
  // text in the buffers, but StartCompress then passes an empty password.
  const bool typing = g_encrypt && idle;
  ImGui::BeginDisabled(!typing);
  ui::Field("##pw", g_pw, sizeof g_pw, ImVec2(o.x + 156, T + 9), w, g_encrypt ? "Password (AES-256)" : "No password",
            ui::IconLock, nullptr, !typing, true);
  ui::Field("##pw2", g_pw_again, sizeof g_pw_again, ImVec2(o.x + 156 + w + 10, T + 9), w,
            g_encrypt ? "Again, to check it" : "", ui::IconLock, nullptr, !typing, true);
  ImGui::EndDisabled();
  // The warning waits until something is in the second field; until then DrawCompress still keeps
  // the button off.
  if (g_encrypt && g_pw_again[0] && std::strcmp(g_pw, g_pw_again) != 0) {
    dl->AddText(ui::g_regular, 13.5f, ImVec2(o.x + 156 + w + 10 + 42, T + 46), ui::kRed, "The passwords differ");
  }
  dl->AddLine(ImVec2(o.x + 36, T + 60), ImVec2(o.x + W - 36, T + 60), ui::Fade(ui::kEdge, 0.3f), 1);

  const char* const label = "Recovery record";
  dl->AddText(ui::g_regular, 16.5f, ImVec2(o.x + 36, T + 126), ui::kText, label);
  const float x0 = o.x + 36 + ui::g_regular->CalcTextSizeA(16.5f, 1e9f, 0, label).x + 26;
  static const char* const kLabels[] = {"Off", "3%", "5%", "10%"};
  bool over = false;
  ImGui::BeginDisabled(!idle);
  for (int i = 0; i < 4; ++i) {
    char id[16];
    // ImGui tells widgets apart by their id, so each radio needs one of its own.
    std::snprintf(id, sizeof id, "##rr%d", i);
    if (ui::Radio(id, kLabels[i], ImVec2(x0 + 74 * i, T + 124), i, &g_recovery)) {
      // Saved as soon as it is picked, not when a job starts; convert_job reads the same default.
      vorn::SetRecoveryDefault(kRecoveryPercents[i]);
    }
    // The rectangle is tested rather than the item, because ImGui does not report a disabled item
    // as hovered; this way the tooltip also shows during a job.
    over |= ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  ImGui::EndDisabled();
  // Four radios 74 apart take 296 pixels, and 8 more separate them from the note.
  const float note_x = x0 + 304;
  const std::string note = ui::Elide(ui::g_regular, 15,
                                     g_recovery == 0 ? "No repair data" : "Repairs damage up to that much of the archive",
                                     o.x + W - 38 - note_x);
  dl->AddText(ui::g_regular, 15, ImVec2(note_x, T + 127), ui::kTextDim, note.c_str());
  over |= ImGui::IsMouseHoveringRect(ImVec2(note_x, T + 124), ImVec2(o.x + W - 22, T + 148));
  if (over) {
    ui::Tooltip(
        "The recovery record adds repair data after the archive. 3% makes the archive about 3% larger and lets up "
        "to 3% of it be rebuilt if it is damaged on a disk, a stick or a download (with vorn repair). It works on "
        "encrypted archives too, without the password. The choice is remembered for new archives.");
  }
}

void InputRows(ImVec2 o, float W, bool idle) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(ui::g_regular, 17.5f, ImVec2(o.x + 24, o.y + 158), ui::kText, "Input File / Folder");
  ImGui::BeginDisabled(!idle);
  // With several inputs the field holds only their summary, so it is locked by the same flag that
  // a running job sets.
  ui::Field("cin", g_comp_in, sizeof g_comp_in, ImVec2(o.x + 22, o.y + 184), W - 158, "Path to file or folder...",
            ui::IconFolder, nullptr, !g_comp_items.empty() || !idle, false, nullptr, true);
  ImGui::EndDisabled();
  if (ui::Button("##browse_cin", "Browse...", ImVec2(o.x + W - 126, o.y + 184), ImVec2(104, 34),
                 ui::ButtonKind::Primary, ui::IconFolder, idle)) {
    // Files and folders have separate pickers, so the button first opens a small menu. The popup
    // is submitted on every frame below and shows only while open.
    ImGui::OpenPopup("##pickin");
  }
  ImGui::SetNextWindowPos(ImVec2(o.x + W - 172, o.y + 220), ImGuiCond_Appearing);
  PushPopupStyle();
  // EndPopup may be called only when BeginPopup returned true, while the popup style is pushed and
  // popped on every frame.
  if (ImGui::BeginPopup("##pickin")) {
    if (ImGui::Selectable("  Choose a file...", false, 0, ImVec2(150, 26))) plat::PickFile(kAnyFileFilter, OnPickInput);
    if (ImGui::Selectable("  Choose a folder...", false, 0, ImVec2(150, 26))) {
      plat::PickFolder("Select folder to compress", OnPickInput);
    }
    ImGui::EndPopup();
  }
  PopPopupStyle();

  dl->AddText(ui::g_regular, 17.5f, ImVec2(o.x + 24, o.y + 232), ui::kText, "Output Archive File Path");
  ImGui::BeginDisabled(!idle);
  ui::Field("cout", g_comp_out, sizeof g_comp_out, ImVec2(o.x + 22, o.y + 258), W - 158, "Path to output file...",
            ui::IconDocument, nullptr, !idle, false, nullptr, true);
  ImGui::EndDisabled();
  if (ui::Button("##browse_cout", "Browse...", ImVec2(o.x + W - 126, o.y + 258), ImVec2(104, 34),
                 ui::ButtonKind::Primary, ui::IconFolder, idle)) {
    plat::PickSave(kSaveFilter, "qel", [](const std::string& path) { SetText(g_comp_out, path); });
  }
}

// Starts the job with what the form says when the step runs: a change made while the replace
// question is open is what the job gets.
void StartCompress() {
  std::vector<std::string> inputs = g_comp_items;
  if (inputs.empty()) inputs.push_back(g_comp_in);
  const std::string output = g_comp_out;
  // Inputs and output are copied here, so the path in the question is the path written. Level,
  // password and recovery are read from the form when the closure runs.
  auto start = [inputs, output] {
    g_app.start_compress(inputs, output, g_tier, g_encrypt ? std::string(g_pw) : std::string(),
                         kRecoveryPercents[g_recovery]);
  };
  if (plat::FileExists(output)) {
    plat::Confirm("Replace the existing file?\n\n" + output, start);
  } else {
    start();
  }
}

}  // namespace

// Draws the whole screen anew on each frame, from top to bottom, with positions counted from the
// window's corner.
void DrawCompress() {
  const ImVec2 o = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float W = size.x, H = size.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool idle = !g_app.busy;
  // Must come before anything uses g_recovery as an index, as Summary and StartCompress do.
  g_recovery = std::clamp(g_recovery, 0, 3);

  DrawFormHeader(o, W, H, "Compress", "Create new archive (.qel)", true);
  InputRows(o, W, idle);

  Panel(dl, ImVec2(o.x + 22, o.y + 308), ImVec2(o.x + W - 22, o.y + 360));
  dl->AddText(ui::g_heading, 15.5f, ImVec2(o.x + 38, o.y + 323), ui::kText, "Tier Selection");
  ImGui::BeginDisabled(!idle);
  TierRadios("tier", o.x + 192, o.y + 322, (W - 234) / 4, &g_tier);
  ImGui::EndDisabled();

  OptionsHeader(dl, o, W, H);
  if (g_options_open) OptionsPanel(dl, o, W, idle);

  // The log starts 14 pixels below whatever is above it: the open panel ends at 576, the closed
  // header at 410. It never gets lower than 70 pixels, even in a small window.
  const float top = g_options_open ? 590 : 424;
  DrawLog(o, W, top, std::max(70.0f, H - 84 - top), false);

  // Without encryption the password fields do not matter; with it the first must not be empty and
  // both must match.
  const bool passwords_fine = !g_encrypt || (g_pw[0] && std::strcmp(g_pw, g_pw_again) == 0);
  const bool enabled = g_comp_in[0] && g_comp_out[0] && passwords_fine;
  if (DrawActionRow(o, W, H, "Compress", ui::IconCompress, enabled, nullptr, nullptr, nullptr, false) && enabled) {
    StartCompress();
  }
}
