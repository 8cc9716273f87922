// The shell's part that frames every screen: the window's facts for main, size wishes, drops,
// the root window with its backdrop, title bar and border, and stopping background work at exit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/fs/machine.h"
#include "core/fs/temporaries.h"
#include "gui/about_box.h"
#include "gui/app.h"
#include "gui/fonts.h"
#include "gui/icons.h"
#include "gui/plat.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/style.h"
#include "gui/task.h"
#include "gui/widgets.h"
#include "imgui.h"

namespace {

int g_wantW = 0, g_wantH = 0;
float g_captionRight = 0;
std::string g_drop_path;
int g_drop_x = 0;
bool g_drop_pending = false;

void TitleBar(ImDrawList* dl, ImVec2 o, float W) {
  const ImVec2 logo(o.x + 44, o.y + 34);
  for (float r : {30.0f, 27.5f, 25.0f, 22.5f, 20.0f, 17.5f, 15.0f, 12.5f, 10.0f, 7.5f}) {
    dl->AddCircleFilled(logo, r, ui::Rgb(0x5CDBF6, 7), 32);
  }
  ui::Snowflake(dl, logo, 17, ui::Fade(ui::kCyan, 0.32f), 5);
  ui::Snowflake(dl, logo, 17, ui::kCyan, 2.2f);
  dl->AddText(ui::g_bold, 28, ImVec2(o.x + 76, o.y + 12), ui::kText, "Avelor");
  dl->AddText(ui::g_regular, 17, ImVec2(o.x + 76, o.y + 42), ui::kCyan, "BWT + context mixing");

  if (ui::TitleButton("##close", ImVec2(o.x + W - 48, o.y + 14), 34, 2)) plat::Close();
  if (ui::TitleButton("##max", ImVec2(o.x + W - 84, o.y + 14), 34, 1, plat::IsMaximized())) plat::ToggleMaximize();
  if (ui::TitleButton("##min", ImVec2(o.x + W - 120, o.y + 14), 34, 0)) plat::Minimize();
  if (ui::TitleButton("##help", ImVec2(o.x + W - 162, o.y + 14), 34, 3)) g_show_about = true;
  g_captionRight = W - 166;
}

// A dropped file goes where the screen shown sends it; on the home screen the window's left
// half compresses, the right half extracts.
void TakeDrop(const std::string& path, bool left_half) {
  const bool folder = plat::IsFolder(path);
  if (g_screen == 1 || (g_screen == 0 && left_half)) {
    GoCompress(path);
  } else if (!folder) {
    GoDecompress(path);
  }
}

}  // namespace

namespace app {

const char* Version() { return "1.1.5"; }

void Init() { vorn::PreferFastCores(true); }

bool IsTask() { return g_app.task; }
bool Busy() { return g_app.busy.load(); }
bool Working() {
  // A task steps on by itself from one item to the next, frame by frame.
  const bool stepping = g_app.task && (g_task.state == kNext || g_task.state == kListing || g_task.state == kJob);
  return g_app.busy.load() || g_app.preview_busy.load() || stepping;
}
std::string WindowTitle() { return IsTask() ? std::string("Avelor - ") + TaskTitle(g_task.kind) : "Avelor"; }

void StartSize(int* w, int* h) {
  *w = IsTask() ? 620 : 900;
  *h = IsTask() ? 490 : 520;
}

void MinSize(int* w, int* h) {
  *w = IsTask() ? 620 : 640;
  *h = IsTask() ? 490 : 480;
}

bool Resizable() { return !IsTask(); }
float TitleHeight() { return IsTask() ? 52 : 64; }
float CaptionRight() { return g_captionRight; }
void SetCaptionRight(float x) { g_captionRight = x; }

void WantSize(int w, int h) {
  g_wantW = w;
  g_wantH = h;
}

bool TakeWantedSize(int* w, int* h) {
  *w = g_wantW;
  *h = g_wantH;
  g_wantW = g_wantH = 0;
  return *w > 0;
}

void Drop(const std::string& path, float x) {
  g_drop_path = path;
  g_drop_x = int(x);
  g_drop_pending = true;
}

void Frame() {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  if (g_drop_pending) {
    g_drop_pending = false;
    if (!Busy()) TakeDrop(g_drop_path, float(g_drop_x) < size.x / 2);
  }

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##root", nullptr, 0x21BF);
  ImGui::PopStyleVar(2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetWindowPos();
  ui::Background(dl, o, ImVec2(o.x + size.x, o.y + size.y));
  if (IsTask()) {
    DrawTask(o, size.x, size.y);
  } else {
    TitleBar(dl, o, size.x);
    if (g_screen == 2) {
      DrawDecompress();
    } else if (g_screen == 1) {
      DrawCompress();
    } else {
      DrawHome();
    }
    DrawAbout();
  }
  if (!plat::IsMaximized()) {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRect(ImVec2(o.x + 1, o.y + 1), ImVec2(o.x + size.x - 1, o.y + size.y - 1), ui::Rgb(0x56C4F2), 0, 0, 1);
    fg->AddRect(ImVec2(o.x + 2, o.y + 2), ImVec2(o.x + size.x - 2, o.y + size.y - 2), ui::Rgb(0x2880BA), 0, 0, 1);
  }
  ImGui::End();
}

bool Shutdown() {
  g_app.cancel = true;
  // A listing is abandoned, not waited for: deriving a key cannot be interrupted.
  g_app.stop_preview();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (g_app.busy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (g_app.busy) {
    // The process ends without the job: whatever it made and has not placed goes (the partial
    // archive, a conversion's folder, an extraction's staging folder).
    vorn::RemoveTemporaries();
    return false;
  }
  if (g_app.job_thread.joinable()) g_app.job_thread.join();
  // A listing still running would meet the application object torn down: the process ends here.
  if (g_app.preview_threads > 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return true;
}

}  // namespace app
