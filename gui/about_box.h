// The modal About box (opened by the title bar's help button) and the log panel of the form
// screens.
#pragma once

// Set by the title bar's help button; DrawAbout opens the box and clears it.
extern bool g_show_about;
// Draws the About box while it is open; called every frame.
void DrawAbout();
