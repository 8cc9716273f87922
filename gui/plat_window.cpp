/*
 * Carries out the window's own controls: closing only sets g_quit for the frame loop, and the SDL
 * calls are skipped while g_window is null.
 */
#include <SDL.h>

#include "gui/plat.h"
#include "gui/platform_state.h"

namespace plat {

void Close() { g_quit = true; }

void Minimize() {
  if (g_window) SDL_MinimizeWindow(g_window);
}

void ToggleMaximize() {
  if (!g_window) return;
  if (IsMaximized()) SDL_RestoreWindow(g_window);
  else SDL_MaximizeWindow(g_window);
}

bool IsMaximized() { return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MAXIMIZED) != 0; }

}  // namespace plat
