// The modal dialogs' frame and the yes/no question: a centred, borderless ImGui modal painted as
// a glowing panel with the logo, a title, a close button and a rule under the title.
#pragma once

#include <functional>
#include <string>

#include "imgui.h"

struct Question {
  bool open_request = false;
  std::string text;
  std::function<void()> action;  // run on Yes; may be empty
};
extern Question g_question;

namespace plat {
// Asks the question in the next frame; `action` runs on Yes, nothing runs on No. A second call
// before the answer replaces the pending question and its action.
void Confirm(const std::string& text, std::function<void()> action);
}  // namespace plat

// True while the modal popup `id` is open; the caller then draws and calls ImGui::EndPopup.
bool BeginDialog(const char* id, float width, float height);
// Paints the dialog's frame from min to max; true in the frame its close button was clicked.
bool DialogFrame(ImDrawList* dl, const char* title, ImVec2 min, ImVec2 max);
// Draws the question when it is open; called by the frame loop every frame.
void DrawQuestion();
