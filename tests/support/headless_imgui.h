// A Dear ImGui context without a window for the kit's tests: the program's fonts and style, a
// fixed display size, and frames driven by hand with a scripted mouse and keys.
#pragma once

#include <functional>

#include "gui/fonts.h"
#include "gui/style.h"
#include "imgui.h"

class HeadlessImGui {
 public:
  enum Key { kEnter = 1, kEscape = 2 };

  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(900, 520);
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    app::ApplyStyle();
    ui::LoadFonts();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(); }

  // One frame with the body drawn inside a full-size root window.
  void Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##root", nullptr, 0x21BF);
    body();
    ImGui::End();
    ImGui::Render();
  }
  void MouseAt(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }
  void MouseDown(bool down) { ImGui::GetIO().MouseDown[0] = down; }
  void KeyDown(Key key, bool down) { ImGui::GetIO().KeysDown[key] = down; }
};
