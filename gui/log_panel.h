// The log panel: the application log's lines with their time stamps, coloured by their first
// word, following new lines.
#pragma once

#include <cstddef>
#include <string>

#include "imgui.h"

struct LogLineLook {
  size_t stamp = 0;    // bytes of the "[hh:mm:ss]" stamp drawn apart; 0 when there is none
  size_t message = 0;  // where the message starts
  ImU32 colour = 0;    // the message's colour
};
LogLineLook LookOf(const std::string& line);

// Draws the panel from (origin.x + 22, origin.y + top) across the width W, `height` high.
void DrawLog(ImVec2 origin, float W, float top, float height, bool wrap);
// Paints the form screens' panel: a dark gradient box with a faint edge.
void Panel(ImDrawList* dl, ImVec2 min, ImVec2 max);
