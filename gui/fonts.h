// The program's five fonts, loaded once into Dear ImGui's atlas; every drawing function names
// the font and the pixel size it writes with.
#pragma once

struct ImFont;

namespace ui {

extern ImFont* g_regular;   // DejaVu Sans, 15 px: the default font
extern ImFont* g_heading;   // DejaVu Sans Bold, 15 px
extern ImFont* g_bold;      // Open Sans Bold, 15 px, in the place of Selawik Bold
extern ImFont* g_semibold;  // Open Sans Semibold, 15 px, in the place of Selawik Semibold
extern ImFont* g_mono;      // Inconsolata, 13 px

// Adds the fonts to the current ImGui context's atlas and applies the fallbacks: a font that
// cannot be loaded is replaced by regular (or ImGui's own default), bold, bold, bold, regular.
void LoadFonts();

}  // namespace ui
