/*
 * Keeps one pending question in a global and shows it as a modal popup. Confirm only records the
 * text and the action; the next DrawQuestion turns that request into an open popup sized to the
 * text, and an answer closes it and runs the action on Yes. BeginDialog sets up the bare popup
 * window, and DialogFrame paints the visible panel inside it.
 */
#include "gui/dialogs.h"

#include <algorithm>

#include "gui/fonts.h"
#include "gui/icons.h"
#include "gui/style.h"
#include "gui/widgets.h"

Question g_question;

namespace plat {

// The popup is not opened here: ImGui derives a popup's id from the current window, so OpenPopup
// runs in DrawQuestion, at the same level as BeginPopupModal.
void Confirm(const std::string& text, std::function<void()> action) {
  g_question.open_request = true;
  g_question.text = text;
  g_question.action = std::move(action);
}

}  // namespace plat

bool BeginDialog(const char* id, float width, float height) {
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const bool open = ImGui::BeginPopupModal(id, nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                               ImGuiWindowFlags_NoSavedSettings);
  // BeginPopupModal has already used these styles. They are popped on both results, before the
  // contents are drawn, which keeps ImGui's stacks balanced.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  return open;
}

bool DialogFrame(ImDrawList* dl, const char* title, ImVec2 min, ImVec2 max) {
  ui::Glow(dl, min, max, 12, ui::kEdge, 0.6f, 10);
  ui::GradientRect(dl, min, max, 12, ui::Rgb(0x103262, 250), ui::Rgb(0x061834, 250), 250);
  dl->AddRect(min, max, ui::Fade(ui::kEdge, 0.8f), 12, 0, 1.2f);
  ui::Snowflake(dl, ImVec2(min.x + 30, min.y + 26), 12, ui::kCyan, 2.2f);
  dl->AddText(ui::g_semibold, 18, ImVec2(min.x + 56, min.y + 15), ui::kText, title);
  const bool closed = ui::TitleButton("##dlgclose", ImVec2(max.x - 44, min.y + 12), 30, 2);
  dl->AddLine(ImVec2(min.x + 12, min.y + 52), ImVec2(max.x - 12, min.y + 52), ui::Rgb(0x1E71B8, 235));
  return closed;
}

void DrawQuestion() {
  if (g_question.open_request) {
    ImGui::OpenPopup("##question");
    g_question.open_request = false;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float w = std::min(display.x - 16, 520.0f);
  const char* text = g_question.text.c_str();
  // 72 is the 12 px panel inset plus the 24 px text margin, on both sides. The 184 added to the
  // height is 86 above the text, 26 below it and 72 from the top of the buttons to the window's
  // edge.
  const float text_h = ui::g_regular->CalcTextSizeA(16, 1e9f, w - 72, text).y;
  if (!BeginDialog("##question", w, text_h + 184)) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  const ImVec2 min(wp.x + 12, wp.y + 12), max(wp.x + ws.x - 12, wp.y + ws.y - 12);
  bool no = DialogFrame(dl, "Avelor", min, max);
  dl->AddText(ui::g_regular, 16, ImVec2(min.x + 24, min.y + 74), ui::kText, text, nullptr, w - 72);
  const float row = max.y - 60;
  bool yes = ui::Button("##qyes", "Yes", ImVec2(max.x - 256, row), ImVec2(110, 40), ui::ButtonKind::Primary);
  no |= ui::Button("##qno", "No", ImVec2(max.x - 134, row), ImVec2(110, 40), ui::ButtonKind::Secondary);
  yes |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  no |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (yes || no) {
    ImGui::CloseCurrentPopup();
    // The action leaves the global before it runs, so it may itself call Confirm: clearing
    // afterwards would wipe the new question's action.
    std::function<void()> action = std::move(g_question.action);
    g_question.action = nullptr;
    if (yes && action) action();
  }
  ImGui::EndPopup();
}
