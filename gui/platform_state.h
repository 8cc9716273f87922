// The window and the frame loop's flags, owned by the frame loop and touched by the
// user-interface thread only.
#pragma once

struct SDL_Window;

extern SDL_Window* g_window;  // the one window; null until created
extern bool g_quit;           // ends the frame loop; never cleared once set
extern int g_system_dialogs;  // desktop file dialogs open now; input is swallowed meanwhile
