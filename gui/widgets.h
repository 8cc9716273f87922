// The widget kit: every visible pixel of buttons, fields, radio buttons, check boxes, tooltips,
// progress bars, title buttons and cards is painted here with draw-list primitives at absolute
// screen positions, over ImGui's invisible buttons and text input. User-interface thread only,
// inside a frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imgui.h"

namespace ui {

enum class ButtonKind { Primary = 0, Danger = 1, Secondary = 2 };

// A line icon: (draw list, centre, size in pixels, colour).
using IconFn = void (*)(ImDrawList*, ImVec2, float, ImU32);

// True in the frame the button was clicked; never when disabled.
bool Button(const char* id, const char* label, ImVec2 pos, ImVec2 size, ButtonKind kind, IconFn icon = nullptr,
            bool enabled = true);
// A 34-px text input over the caller's NUL-terminated buffer; true when the text changed.
// `active` receives whether it is being edited, `submitted` whether editing ended by Enter in
// this frame (both may be null). `elide` shortens a long text in the middle while not editing.
bool Field(const char* id, char* buffer, size_t size, ImVec2 pos, float width, const char* hint, IconFn icon,
           bool* active = nullptr, bool readOnly = false, bool password = false, bool* submitted = nullptr,
           bool elide = false);
// A click stores `value` into `current`; true in that frame.
bool Radio(const char* id, const char* label, ImVec2 pos, int value, int* current);
// A click flips `ticked` (only when enabled); true in that frame.
bool Checkbox(const char* id, const char* label, ImVec2 pos, bool* ticked, bool enabled = true);
// A tooltip for the item hovered last, wrapped at `wrapWidth`; the text is shown as it is.
void Tooltip(const char* text, float wrapWidth = 380);
void ProgressBar(ImDrawList* dl, ImVec2 min, ImVec2 max, float fraction, ImU32 colour);
// Kinds: 0 minimise, 1 maximise (`flag`: the window is maximised), 2 close, 3 help.
bool TitleButton(const char* id, ImVec2 pos, float size, int kind, bool flag = false);
void Card(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, float glow);
// The text shortened in the middle with "…" to fit maxWidth; whole UTF-8 characters only.
std::string Elide(ImFont* font, float size, const std::string& text, float maxWidth);
void TextCenteredWrapped(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, float wrapWidth, ImU32 colour,
                         const char* text);
// The byte ranges of the lines TextCenteredWrapped draws (trailing spaces cut, leading spaces
// of a following line skipped); each line takes at least one byte.
struct TextLine {
  size_t begin, end;
};
std::vector<TextLine> WrapLines(ImFont* font, float size, const char* text, float wrapWidth);

// Overwrites what ImGui keeps of the text being edited (its copies and undo history); password
// fields call it when editing ends, screens when they reset a password.
void WipeEditState();

}  // namespace ui
