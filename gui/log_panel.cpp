/*
 * Draws the application log in a scrolling child region inside a gradient box. Each frame, DrawLog
 * walks the shared lines under the log mutex, asks LookOf how to split and colour each one, and
 * paints it straight into the draw list. The log_changed flag, guarded by the same mutex, moves
 * the view to the end once and is then cleared, so the user's own scroll position otherwise holds.
 */
#include "gui/log_panel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "gui/fonts.h"
#include "gui/qel_app.h"
#include "gui/style.h"

namespace {

constexpr ImU32 kStampColour = 0xffffbe6e;
constexpr ImU32 kErrorColour = 0xff7878ff;
constexpr ImU32 kDoneColour = 0xffa0e66e;
constexpr ImU32 kPlainColour = 0xffffd796;

bool StartsWith(const std::string& s, size_t from, const char* word) { return s.compare(from, std::strlen(word), word) == 0; }

}  // namespace

// A stamp is recognised by the opening bracket and the length alone: "[12:00:00] Done" gives stamp
// 10, message 11 and the done colour. The size test also keeps the offset inside the string, as
// compare throws when it starts past the end.
LogLineLook LookOf(const std::string& line) {
  LogLineLook look;
  if (line.size() > 11 && line[0] == '[') {
    look.stamp = 10;
    look.message = 11;
  }
  if (StartsWith(line, look.message, "Error")) look.colour = kErrorColour;
  else if (StartsWith(line, look.message, "Done") || StartsWith(line, look.message, "Finished")) look.colour = kDoneColour;
  else look.colour = kPlainColour;
  return look;
}

void Panel(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  // Taken before the fill is added, so the shading starts at the fill's first vertex.
  const int first = dl->VtxBuffer.Size;
  dl->AddRectFilled(min, max, IM_COL32(255, 255, 255, 0xe1), 8);
  ui::ShadeVertical(dl, first, min.y, max.y, 0xe144220a, 0xe1281204);
  dl->AddRect(min, max, ui::Fade(ui::kEdge, 0.42f), 8, 0, 1);
}

void DrawLog(ImVec2 origin, float W, float top, float height, bool wrap) {
  const ImVec2 b0(origin.x + 22, origin.y + top), b1(origin.x + W - 22, origin.y + top + height);
  Panel(ImGui::GetWindowDrawList(), b0, b1);

  ImGui::SetCursorScreenPos(ImVec2(b0.x + 4, b0.y + 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  ImGui::BeginChild("##log", ImVec2(b1.x - b0.x - 8, height - 8), false,
                    wrap ? 0 : ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PushFont(ui::g_mono);
  ImGui::SetWindowFontScale(14.0f / ui::g_mono->FontSize);
  ImFont* font = ui::g_mono;
  const float size = ImGui::GetFontSize();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  {
    std::lock_guard<std::mutex> lock(g_app.log_mutex);
    for (const std::string& line : g_app.log_lines) {
      const LogLineLook look = LookOf(line);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      float stamp_w = 0;
      if (look.stamp) {
        const char* s = line.c_str();
        stamp_w = font->CalcTextSizeA(size, 1e9f, 0, s, s + look.stamp).x + 12;
        dl->AddText(font, size, at, kStampColour, s, s + look.stamp);
      }
      const char* msg = line.c_str() + look.message;
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      // Zero turns wrapping off in ImGui; the floor of 40 keeps the width positive in a very
      // narrow region.
      const float wrap_w = wrap ? std::max(right - (at.x + stamp_w), 40.0f) : 0.0f;
      const ImVec2 ms = font->CalcTextSizeA(size, 1e9f, wrap_w, msg);
      dl->AddText(font, size, ImVec2(at.x + stamp_w, at.y), look.colour, msg, nullptr, wrap_w);
      // Draw-list text does not move the cursor, so this reserves its space: the next line lands
      // below and the scroll range grows.
      ImGui::Dummy(ImVec2(stamp_w + ms.x, std::max(ImGui::GetTextLineHeight(), ms.y)));
    }
    if (g_app.log_changed) {
      ImGui::SetScrollHereY(1.0f);
      g_app.log_changed = false;
    }
  }
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}
