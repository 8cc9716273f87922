// Start-up, the window with its hit test, the frame loop and shutdown, on SDL2 with an OpenGL
// 3.2 core context and Dear ImGui's SDL2 and OpenGL3 back ends.
#include "gui/frame_loop.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/desktop.h"
#include "gui/dialogs.h"
#include "gui/fonts.h"
#include "gui/frame_pacing.h"
#include "gui/hit_test.h"
#include "gui/plat.h"
#include "gui/post_queue.h"
#include "gui/platform_state.h"
#include "gui/style.h"
#include "gui/window_fit.h"
#include "imgui.h"
#include "imgui_internal.h"

SDL_Window* g_window = nullptr;
bool g_quit = false;
int g_system_dialogs = 0;

namespace {

using GlViewport = void (*)(int, int, int, int);
using GlClearColor = void (*)(float, float, float, float);
using GlClear = void (*)(unsigned);
constexpr unsigned kGlColorBufferBit = 0x00004000;

bool g_drop_taken = false;

// A key released in the same batch of events as it was pressed: its release is held back to the
// next frame, or Dear ImGui, which looks at which keys are down once a frame, would never see
// the press (a quick tap while the loop waited for events).
std::vector<SDL_Event> g_late_keyups;
std::vector<SDL_Scancode> g_pressed_in_batch;

bool HoldBackKeyUp(const SDL_Event& e) {
  if (e.type == SDL_KEYDOWN) g_pressed_in_batch.push_back(e.key.keysym.scancode);
  if (e.type != SDL_KEYUP) return false;
  for (SDL_Scancode code : g_pressed_in_batch) {
    if (code == e.key.keysym.scancode) {
      g_late_keyups.push_back(e);
      return true;
    }
  }
  return false;
}

SDL_HitTestResult HitTest(SDL_Window* window, const SDL_Point* point, void*) {
  HitFacts facts;
  SDL_GetWindowSize(window, &facts.width, &facts.height);
  facts.dialog_open = g_system_dialogs > 0;
  facts.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  facts.resizable = app::Resizable();
  facts.title_height = app::TitleHeight();
  facts.caption_right = app::CaptionRight();
  switch (HitAt(facts, point->x, point->y)) {
    case Hit::Normal: return SDL_HITTEST_NORMAL;
    case Hit::Drag: return SDL_HITTEST_DRAGGABLE;
    case Hit::TopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case Hit::Top: return SDL_HITTEST_RESIZE_TOP;
    case Hit::TopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case Hit::Right: return SDL_HITTEST_RESIZE_RIGHT;
    case Hit::BottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case Hit::Bottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case Hit::BottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case Hit::Left: return SDL_HITTEST_RESIZE_LEFT;
  }
  return SDL_HITTEST_NORMAL;
}

bool Swallowed(const SDL_Event& e) {
  if (g_system_dialogs <= 0) return false;
  switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTEDITING: case SDL_TEXTINPUT: case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL: case SDL_DROPFILE:
      return true;
    default:
      return false;
  }
}

// SDL2's drop events carry no position: the pointer's place over the window stands in for it.
float DropX() {
  int mx = 0, my = 0, wx = 0, wy = 0;
  SDL_GetGlobalMouseState(&mx, &my);
  SDL_GetWindowPosition(g_window, &wx, &wy);
  return float(mx - wx);
}

void HandleEvent(const SDL_Event& e) {
  const bool swallowed = Swallowed(e);
  if (!swallowed) ImGui_ImplSDL2_ProcessEvent(&e);
  if (e.type == SDL_QUIT) g_quit = true;
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) g_quit = true;
  if (e.type == SDL_DROPBEGIN) g_drop_taken = false;
  if (e.type == SDL_DROPFILE) {
    // A file dropped on the program's icon (no window) opens here or in a copy; of the files
    // dropped on the window together only the first reaches the screens.
    if (e.drop.windowID == 0 && e.drop.file) {
      OpenHere({e.drop.file});
    } else if (!swallowed && !g_drop_taken) {
      if (!app::IsTask() && e.drop.file) {
        app::Drop(e.drop.file, DropX());
        g_drop_taken = true;
      }
    }
    SDL_free(e.drop.file);
  }
}

// How long an idle window waits for an event: until the caret of the field being edited blinks.
int WaitMs() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.InputTextState.ID != 0 && g.InputTextState.ID == g.ActiveId) return CaretWaitMs(g.InputTextState.CursorAnim);
  return FramePacer::kIdleWaitMs;
}

// Takes the events of one frame, waiting for the first when the window is idle; whether any came.
bool TakeEvents(bool idle) {
  bool any = !g_late_keyups.empty();
  const std::vector<SDL_Event> late = std::move(g_late_keyups);
  g_late_keyups.clear();
  g_pressed_in_batch.clear();
  for (const SDL_Event& e : late) HandleEvent(e);
  SDL_Event e;
  if (idle && !any && SDL_WaitEventTimeout(&e, WaitMs())) {
    any = true;
    if (!HoldBackKeyUp(e)) HandleEvent(e);
  }
  while (SDL_PollEvent(&e)) {
    any = true;
    if (!HoldBackKeyUp(e)) HandleEvent(e);
  }
  return any;
}

// Wakes the frame loop from its wait for events when another thread posts work.
void WakeLoop() {
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

// With no display the video start must fail rather than fall back to a driver that draws into
// nothing: offscreen and dummy are only used when the user names one.
void KeepToRealDisplays() {
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const char* name = SDL_GetVideoDriver(i);
    if (!name || SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0) continue;
    drivers += (drivers.empty() ? "" : ",") + std::string(name);
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.empty() ? "none" : drivers.c_str(), SDL_HINT_OVERRIDE);
}

void ApplySizeWish() {
  int w = 0, h = 0;
  if (!app::TakeWantedSize(&w, &h) || plat::IsMaximized()) return;
  SDL_Rect bounds{0, 0, w, h};
  SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(g_window), &bounds);
  WinRect window;
  SDL_GetWindowPosition(g_window, &window.x, &window.y);
  SDL_GetWindowSize(g_window, &window.w, &window.h);
  const WinRect fit = FitWish(w, h, WinRect{bounds.x, bounds.y, bounds.w, bounds.h}, window);
  if (fit.w == window.w && fit.h == window.h) return;
  SDL_SetWindowSize(g_window, fit.w, fit.h);
  SDL_SetWindowPosition(g_window, fit.x, fit.y);
}

int Fail(const char* what) {
  std::fprintf(stderr, "vorn_gui: %s: %s\n", what, SDL_GetError());
  return 1;
}

}  // namespace

int RunGui(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::printf("Avelor %s (GUI)\n", app::Version());
    return 0;
  }
  const std::vector<std::string> args(argv, argv + argc);
  app::ParseCommandLine(args);
  app::Init();

  SDL_SetHint(SDL_HINT_APP_NAME, "Avelor");
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", "org.avelor.Avelor");
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", "org.avelor.Avelor");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  KeepToRealDisplays();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail("cannot open a window");
  SetPostWake(WakeLoop);
  mac::InstallServices(Service);
  mac::HoldOffAppNap();

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  int w = 0, h = 0, min_w = 0, min_h = 0;
  app::StartSize(&w, &h);
  app::MinSize(&min_w, &min_h);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI;
  if (app::Resizable()) flags |= SDL_WINDOW_RESIZABLE;
  g_window = SDL_CreateWindow(app::WindowTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!g_window) {
    const int code = Fail("cannot create the window");
    SDL_Quit();
    return code;
  }
  SDL_SetWindowMinimumSize(g_window, min_w, min_h);
  SDL_SetWindowHitTest(g_window, HitTest, nullptr);

  SDL_GLContext gl = SDL_GL_CreateContext(g_window);
  if (!gl) {
    const int code = Fail("no OpenGL 3.2");
    SDL_DestroyWindow(g_window);
    SDL_Quit();
    return code;
  }
  SDL_GL_MakeCurrent(g_window, gl);
  SDL_GL_SetSwapInterval(1);
  const auto gl_viewport = reinterpret_cast<GlViewport>(SDL_GL_GetProcAddress("glViewport"));
  const auto gl_clear_color = reinterpret_cast<GlClearColor>(SDL_GL_GetProcAddress("glClearColor"));
  const auto gl_clear = reinterpret_cast<GlClear>(SDL_GL_GetProcAddress("glClear"));

  SDL_ShowWindow(g_window);
  SDL_PumpEvents();  // lets the window reach the screen before the first frame

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  app::ApplyStyle();
  ImGui_ImplSDL2_InitForOpenGL(g_window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");
  ui::LoadFonts();

  app::OpenCommandLine(args);

  FramePacer pacer;
  while (!g_quit) {
    const bool posted = RunPosted();
    const bool events = TakeEvents(pacer.Idle() && !posted && !app::Working());
    if (g_quit) break;
    ApplySizeWish();
    if (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MINIMIZED) SDL_Delay(30);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    app::Frame();
    DrawBrowser();
    DrawQuestion();
    ImGui::Render();

    if (!pacer.Drawn(posted || events, app::Working(), DrawnHash(*ImGui::GetDrawData()))) continue;
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
    gl_viewport(0, 0, pw, ph);
    gl_clear_color(0.02f, 0.06f, 0.13f, 1.0f);
    gl_clear(kGlColorBufferBit);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(g_window);
  }

  SetPostWake(nullptr);
  // Background work that will not stop costs the process: no teardown, no static destructors.
  if (!app::Shutdown()) ::_exit(1);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
  return 0;
}
