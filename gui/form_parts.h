// The pieces the compress and extract screens share: the header card, the bottom row with the
// progress ring, bar and buttons, and the level radios (also in the task window).
#pragma once

#include "gui/widgets.h"
#include "imgui.h"

// The header card: title, subtitle, the compress icon (else a folder with an arrow) and the
// Home button, which wipes the passwords and goes back to the home screen.
void DrawFormHeader(ImVec2 origin, float W, float H, const char* title, const char* subtitle, bool compress_icon);
// The bottom row; true in the frame the main button was pressed. A null `second` label means
// no second button; its press is stored through `second_pressed`.
bool DrawActionRow(ImVec2 origin, float W, float H, const char* label, ui::IconFn icon, bool enabled,
                   const char* second, ui::IconFn second_icon, bool* second_pressed, bool second_is_main);
// Four radios Fast, Balanced, Max, Supermax from (x, y), `step` apart, on the level index.
void TierRadios(const char* id, float x, float y, float step, int* level);
// The fold mark of a section header: pointing down when open, right when closed.
void Chevron(ImDrawList* dl, ImVec2 centre, bool open);
// The popups' colours and spacing; pop with PopPopupStyle.
void PushPopupStyle();
void PopPopupStyle();
