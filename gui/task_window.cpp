// The task window: its own title bar, the card with the current item and where it goes, the
// password and replace prompts, the log, and the status row with the run's buttons.
#include <algorithm>
#include <cmath>
#include <string>

#include "gui/app.h"
#include "gui/browser.h"
#include "gui/fonts.h"
#include "gui/form_parts.h"
#include "gui/icons.h"
#include "gui/log_panel.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/style.h"
#include "gui/task.h"
#include "gui/widgets.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTitle = 52;  // the title bar's height
// Prompt lays out its row from this width, and kRunButton does the same for StatusRow, so a change
// here moves the fields and the bar beside the buttons too.
const ImVec2 kPromptButton(104, 34);
const ImVec2 kRunButton(132, 40);

// ImGui rebuilds the prompt each frame, so these two flags carry over what Prompt needs to decide
// whether the password field should take the keyboard.
bool g_pw_editing = false;     // the password field was being edited last frame
bool g_prompt_shown = false;   // the password prompt was shown last frame

// The default covers kTest and any other value, so the caller can call the result without checking
// it for null.
ui::IconFn KindIcon(int32_t kind) {
  switch (kind) {
    case kExtractTo: return ui::IconExtract;
    case kConvert: return ui::IconConvert;
    case kRepair: return ui::IconRepair;
    default: return ui::IconTest;
  }
}

void TitleBar(ImDrawList* dl, ImVec2 o, float W) {
  const ImVec2 logo(o.x + 30, o.y + 26);
  // Nine discs of one faint colour share a centre: the middle is covered by all nine and the rim
  // by one, which makes a glow that fades outwards.
  for (float r : {21.0f, 19.0f, 17.0f, 15.0f, 13.0f, 11.0f, 9.0f, 7.0f, 5.0f}) {
    dl->AddCircleFilled(logo, r, ui::Rgb(0x5CDBF6, 7), 32);
  }
  ui::Snowflake(dl, logo, 12, ui::Fade(ui::kCyan, 0.32f), 4);
  ui::Snowflake(dl, logo, 12, ui::kCyan, 1.8f);
  dl->AddText(ui::g_bold, 21, ImVec2(o.x + 54, o.y + 12), ui::kText, "Avelor");
  if (ui::TitleButton("##tclose", ImVec2(o.x + W - 44, o.y + 9), 34, 2)) plat::Close();
  if (ui::TitleButton("##tmin", ImVec2(o.x + W - 80, o.y + 9), 34, 0)) plat::Minimize();
  // Four units left of the minimise button, whose left edge is at W - 80, so the caption's end
  // stays clear of both buttons.
  app::SetCaptionRight(W - 84);
  dl->AddLine(ImVec2(o.x + 3, o.y + kTitle), ImVec2(o.x + W - 3, o.y + kTitle), ui::Fade(ui::kEdge, 0.45f), 1);
}

// The kind's icon on a glowing tile.
void KindTile(ImDrawList* dl, ImVec2 min) {
  const ImVec2 max(min.x + 44, min.y + 44);
  ui::Glow(dl, min, max, 8, ui::kAccent, 0.8f, 6);
  ui::GradientRect(dl, min, max, 8, 0xfff59628, 0xffbe5a12);
  // A raw ImGui colour is packed alpha, blue, green, red by default: 0xc8ffd78c is alpha 200 with
  // red 0x8c, green 0xd7 and blue 0xff, a light blue.
  dl->AddRect(min, max, 0xc8ffd78c, 8, 0, 1);
  KindIcon(g_task.kind)(dl, ImVec2(min.x + 22, min.y + 22), 26, IM_COL32_WHITE);
}

// The card; the y just below it.
float Card(ImDrawList* dl, ImVec2 o, float W) {
  const size_t n = g_task.items.size();
  // Needs at least one item, as n - 1 would wrap on an empty list. The index may stand past the
  // end: with 3 items and index 3 the card still shows the last one, as "3 of 3".
  const size_t current = std::min<size_t>(g_task.index, n - 1);
  const std::string& item = g_task.items[current];
  const bool several = n >= 2;
  const bool has_to = g_task.kind == kExtractTo || g_task.kind == kConvert;
  const bool levels = g_task.kind == kConvert && g_task.state == kSetup;
  // The card is drawn before its rows, so its height is added up first and must match the steps of
  // y below. Extracting several gives 196 + 10 + 22 = 228; the level panel adds 66 during setup
  // only, so the card shrinks once the run starts.
  float bottom = 196;
  if (has_to) bottom += 10;
  if (has_to && several) bottom += 22;
  if (levels) bottom += 66;
  const ImVec2 c0(o.x + 22, o.y + 64), c1(o.x + W - 22, o.y + bottom);
  ui::Card(dl, c0, c1, 10, 0.3f);
  KindTile(dl, ImVec2(o.x + 36, o.y + 78));
  dl->AddText(ui::g_bold, 22, ImVec2(o.x + 94, o.y + 74), ui::kText, TaskTitle(g_task.kind));
  float name_right = c1.x - 14;
  if (several) {
    const std::string counter = std::to_string(current + 1) + " of " + std::to_string(n);
    const float cw = ui::g_semibold->CalcTextSizeA(16, 1e9f, 0, counter.c_str()).x;
    dl->AddText(ui::g_semibold, 16, ImVec2(c1.x - 16 - cw, o.y + 78), ui::kTextDim, counter.c_str());
    // Leaves 8 units between the elided name and the counter.
    name_right = c1.x - 24 - cw;
  }
  const std::string name = ui::Elide(ui::g_regular, 18, FileName(item), name_right - (o.x + 94));
  dl->AddText(ui::g_regular, 18, ImVec2(o.x + 94, o.y + 101), ui::kCyan, name.c_str());

  const float label_x = o.x + 36, value_x = label_x + 54, value_w = c1.x - 14 - value_x;
  float y = o.y + 136;
  dl->AddText(ui::g_regular, 16.5f, ImVec2(label_x, y), ui::kTextDim, "From");
  const std::string from = ui::Elide(ui::g_regular, 16.5f, item, value_w);
  dl->AddText(ui::g_regular, 16.5f, ImVec2(value_x, y), ui::kText, from.c_str());
  y += 24;
  if (!has_to) {
    const char* line = g_task.kind == kRepair ? "Rebuilt from its recovery record into a new archive beside it"
                                              : "Every file decoded and checked; nothing is written";
    const std::string shown = ui::Elide(ui::g_regular, 16.5f, line, c1.x - 14 - label_x);
    dl->AddText(ui::g_regular, 16.5f, ImVec2(label_x, y), ui::kText, shown.c_str());
    return c1.y;
  }
  const bool setup = g_task.state == kSetup;
  dl->AddText(ui::g_regular, 16.5f, ImVec2(label_x, y + 7), ui::kTextDim, "To");
  // What remains after the right margin of 14, the Browse button's 104 and a gap of 10: at W = 620
  // that is 598 - 128 - 90 = 380.
  const float field_w = c1.x - 14 - 104 - 10 - value_x;
  ImGui::BeginDisabled(!setup);
  ui::Field("taskout", g_task_out, sizeof g_task_out, ImVec2(value_x, y), field_w, "Folder...", ui::IconFolder, nullptr,
            !setup, false, nullptr, true);
  ImGui::EndDisabled();
  if (ui::Button("##taskbrowse", "Browse...", ImVec2(c1.x - 14 - 104, y), kPromptButton, ui::ButtonKind::Primary,
                 ui::IconFolder, setup)) {
    // The callback captures nothing from this frame and writes a global buffer, so it may run
    // after this function has returned.
    plat::PickFolder("Select the folder", [](const std::string& path) { SetText(g_task_out, path); });
  }
  y += 42;
  if (several) {
    const char* hint = g_task.kind == kConvert ? "Each archive's .qel goes in this folder"
                                                : "Each archive into a folder of its own name, inside this one";
    dl->AddText(ui::g_regular, 15.5f, ImVec2(value_x, y), ui::kTextDim, hint);
    y += 22;
  }
  if (levels) {
    const ImVec2 b0(label_x, y + 2), b1(c1.x - 14, y + 56);
    Panel(dl, b0, b1);
    dl->AddText(ui::g_heading, 15.5f, ImVec2(b0.x + 12, b0.y + 19), ui::kText, "Level");
    // Four equal columns for levels 0 to 3, starting 78 in and ending 12 short of the panel's
    // right edge, hence the 90.
    TierRadios("ttier", b0.x + 78, b0.y + 15, (b1.x - b0.x - 90) / 4, &g_task.level);
  }
  return c1.y;
}

// The password or replace prompt; the y just below it.
float Prompt(ImDrawList* dl, ImVec2 o, float W, float top) {
  const ImVec2 p0(o.x + 22, o.y + top), p1(o.x + W - 22, o.y + top + 92);
  ui::GradientRect(dl, p0, p1, 10, ui::Rgb(0x0C2D55), ui::Rgb(0x061A36), 235);
  dl->AddRect(p0, p1, ui::kAccent, 10, 0, 1.2f);
  const float text_y = p0.y + 13, row_y = p0.y + 44;
  // Room for two buttons, a gap of 10 and a margin of 14. At W = 620 the first starts at 366 and
  // Skip at 480, ending at 584.
  const float buttons_x = p1.x - 14 - 2 * kPromptButton.x - 10;
  const std::string& item = g_task.items[g_task.index];
  if (g_task.state == kPassword) {
    float prompt_w = 0;
    if (!g_task.prompt.empty()) {
      prompt_w = ui::g_regular->CalcTextSizeA(15.5f, 1e9f, 0, g_task.prompt.c_str()).x;
      dl->AddText(ui::g_regular, 15.5f, ImVec2(p1.x - 16 - prompt_w, text_y + 1), ui::kRed, g_task.prompt.c_str());
      // The red message's width plus a gap is taken from the file name's room below; without a
      // message nothing is reserved.
      prompt_w += 16;
    }
    const char* tail = " is encrypted. Enter its password:";
    // The fixed text is measured first so that only the file name is shortened, and the name keeps
    // at least 40 units however little room is left.
    const float tail_w = ui::g_regular->CalcTextSizeA(16.5f, 1e9f, 0, tail).x;
    const std::string line =
        ui::Elide(ui::g_regular, 16.5f, FileName(item), std::max(40.0f, p1.x - p0.x - 32 - prompt_w - tail_w)) + tail;
    dl->AddText(ui::g_regular, 16.5f, ImVec2(p0.x + 14, text_y), ui::kText, line.c_str());
    // Focus goes to the next widget, so this must come right before the field. It is taken when
    // the prompt appears, and again whenever the field is empty and not being edited, as after a
    // wrong password. Once something is typed, a click elsewhere is respected.
    if (!g_pw_editing && (!g_prompt_shown || !g_task_pw[0])) ImGui::SetKeyboardFocusHere();
    bool enter = false;
    ui::Field("taskpw", g_task_pw, sizeof g_task_pw, ImVec2(p0.x + 14, row_y), buttons_x - 10 - (p0.x + 14),
              "Password...", ui::IconLock, &g_pw_editing, false, true, &enter);
    g_prompt_shown = true;
    const bool unlock = ui::Button("##unlock", "Unlock", ImVec2(buttons_x, row_y), kPromptButton,
                                   ui::ButtonKind::Primary, ui::IconLock, g_task_pw[0] != 0);
    // Enter does not pass through the button, so it needs its own check for an empty password.
    if (unlock || (enter && g_task_pw[0])) TaskUnlock();
  } else {
    std::string line;
    const float room = p1.x - p0.x - 28;
    if (g_task.kind == kExtractTo) {
      const int n = g_task.existing;
      // One file reads "1 file is already in ... Replace it?", two read "2 files are already in
      // ... Replace them?".
      const std::string head = std::to_string(n) + (n == 1 ? " file is" : " files are") + " already in \u201c";
      const std::string tail = std::string("\u201d. Replace ") + (n == 1 ? "it?" : "them?");
      const float fixed = ui::g_regular->CalcTextSizeA(16.5f, 1e9f, 0, (head + tail).c_str()).x;
      line = head + ui::Elide(ui::g_regular, 16.5f, FileName(g_task.destination), std::max(40.0f, room - fixed)) + tail;
    } else {
      const char* tail = " already exists. Replace it?";
      const float fixed = ui::g_regular->CalcTextSizeA(16.5f, 1e9f, 0, tail).x;
      line = ui::Elide(ui::g_regular, 16.5f, FileName(g_task.destination), std::max(40.0f, room - fixed)) + tail;
    }
    dl->AddText(ui::g_regular, 16.5f, ImVec2(p0.x + 14, text_y), ui::kText, line.c_str());
    if (ui::Button("##replace", "Replace", ImVec2(buttons_x, row_y), kPromptButton, ui::ButtonKind::Primary)) {
      TaskStartJob();
    }
  }
  // Checked again because Unlock or Replace above may just have moved the task on, and Skip must
  // not act on that new state.
  if (g_task.state == kPassword || g_task.state == kReplace) {
    if (ui::Button("##skip", "Skip", ImVec2(buttons_x + kPromptButton.x + 10, row_y), kPromptButton,
                   ui::ButtonKind::Secondary)) {
      TaskSkip();
    }
  }
  // An offset from o.y, like the top passed in, whereas Card returns an absolute y.
  return top + 92;
}

// The ring, the status word, the bar and the run's buttons along the bottom.
void StatusRow(ImDrawList* dl, ImVec2 o, float W, float H) {
  // Taken once, so ring, word and bar agree within the frame even if a button below changes the
  // task.
  const TaskStatus s = StatusOfTask();
  const ImVec2 c(o.x + 44, o.y + H - 40);
  dl->AddCircle(c, 12.6f, 0xFF8D5C35, 48, 4.6f);
  if (s.fraction > 0) {
    // The arc starts at the top and, as y grows downwards, runs clockwise: a fraction of 0.25 ends
    // at three o'clock.
    dl->PathArcTo(c, 12.6f, -kPi / 2, -kPi / 2 + 2 * kPi * s.fraction, 48);
    dl->PathStroke(s.colour, 0, 4.6f);
  }
  const ImVec2 ts = ui::g_semibold->CalcTextSizeA(17, 1e9f, 0, s.word.c_str());
  // The outcome's word in its colour: a red "Error" is seen at a glance.
  dl->AddText(ui::g_semibold, 17, ImVec2(c.x + 24, c.y - ts.y / 2), g_task.state == kFinished ? s.colour : ui::kText,
              s.word.c_str());
  // Words no wider than "Waiting" leave the bar's start in place, so it does not jump as the state
  // changes.
  const float widest = std::max(ts.x, ui::g_semibold->CalcTextSizeA(17, 1e9f, 0, "Waiting").x);

  // The buttons from right to left.
  float x = o.x + W - 22;
  const float y = c.y - kRunButton.y / 2;
  // Hands out the next button's corner and moves x left by 132 + 10. Call it only for a button
  // that is drawn: x also sets where the bar ends.
  const auto next = [&] {
    x -= kRunButton.x;
    const ImVec2 at(x, y);
    x -= 10;
    return at;
  };
  if (g_task.state == kSetup) {
    const char* go = g_task.kind == kConvert ? "Convert" : "Extract";
    if (ui::Button("##tgo", go, next(), kRunButton, ui::ButtonKind::Primary, KindIcon(g_task.kind), g_task_out[0] != 0)) {
      TaskGo();
    }
    if (ui::Button("##tnot", "Cancel", next(), kRunButton, ui::ButtonKind::Secondary, ui::IconCancel)) plat::Close();
  } else if (g_task.state == kFinished) {
    const bool repair = !g_task.repairable.empty();
    if (ui::Button("##tclosebtn", "Close", next(), kRunButton,
                   repair ? ui::ButtonKind::Secondary : ui::ButtonKind::Primary)) {
      plat::Close();
    }
    // The checks come before next(), so a button that is not shown takes up no room.
    if (!g_task.last_output.empty() && g_task.kind != kTest &&
        ui::Button("##topen", "Open folder", next(), kRunButton, ui::ButtonKind::Secondary, ui::IconFolder)) {
      // An extraction's last output is a folder to open; a conversion or repair leaves an archive,
      // which is shown inside its folder.
      if (g_task.kind == kExtractTo) {
        plat::OpenFolder(g_task.last_output);
      } else {
        plat::ShowInFolder(g_task.last_output);
      }
    }
    // Comes last because it starts a new run, while the buttons above still read the finished one.
    if (repair && ui::Button("##trepair", "Repair", next(), kRunButton, ui::ButtonKind::Primary, ui::IconRepair)) {
      TaskRepairFailed();
    }
  } else if (g_app.busy) {
    const bool asked = g_app.cancel;
    // The button is disabled once cancelling was asked for, and exchange returns the earlier
    // value, so the log line is written only by the click that first sets the flag.
    if (ui::Button("##tcancel", asked ? "Cancelling..." : "Cancel", next(), kRunButton, ui::ButtonKind::Danger,
                   ui::IconCancel, !asked) &&
        !g_app.cancel.exchange(true)) {
      g_app.log("Cancelling...");
    }
  } else if (ui::Button("##tstop", "Cancel", next(), kRunButton, ui::ButtonKind::Secondary, ui::IconCancel)) {
    // Reached while listing or waiting at a prompt, when there is no job to cancel and the task
    // itself has to be stopped.
    TaskStop();
  }
  // x already includes the gap after the leftmost button, so the bar ends 14 units before it.
  ui::ProgressBar(dl, ImVec2(c.x + 24 + widest + 12, c.y - 5), ImVec2(x - 4, c.y + 5), s.fraction, s.colour);
}

}  // namespace

// Advances the task first, then draws from top to bottom, each part placed below the one before.
// Clicks act on the task as they are drawn, so parts already drawn show the change in the next
// frame.
void DrawTask(ImVec2 o, float W, float H) {
  TaskStep();
  // The step may have moved on to the next item at once: a missing item fails without a listing.
  while (g_task.state == kNext) TaskStep();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  TitleBar(dl, o, W);
  // Turns the card's absolute bottom into an offset with a gap of 12: 228 becomes 240 when
  // extracting several.
  float top = Card(dl, o, W) - o.y + 12;
  if (g_task.state == kPassword || g_task.state == kReplace) {
    top = Prompt(dl, o, W, top) + 12;
  } else {
    // Cleared while no prompt is up, so the next password prompt counts as new and takes the
    // keyboard.
    g_prompt_shown = false;
  }
  const float log_bottom = H - 76;
  // The log gets what is left above the status row: with H = 490 and top = 240 that is 414 - 240 =
  // 174, and never less than 50.
  DrawLog(o, W, top, std::max(50.0f, log_bottom - top), true);
  StatusRow(dl, o, W, H);
}
