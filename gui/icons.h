// Icons and pictures drawn from lines, arcs and rounded paths: no image files. Line icons take
// (centre, size, colour); their geometry scales with the size, their strokes do not.
#pragma once

#include "imgui.h"

namespace ui {

void IconFolder(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconDocument(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconCompress(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconExtract(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconTest(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconConvert(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconRepair(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconCancel(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconLock(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconGlobe(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconInfo(ImDrawList* dl, ImVec2 c, float s, ImU32 col);
void IconExternal(ImDrawList* dl, ImVec2 c, float s, ImU32 col);

void Folder(ImDrawList* dl, ImVec2 c, float s, ImU32 col, float thickness);
// The logo: six arms with two branches each and a dot near each tip.
void Snowflake(ImDrawList* dl, ImVec2 c, float radius, ImU32 col, float thickness);
void Gear(ImDrawList* dl, ImVec2 c, float radius, ImU32 col, float thickness);
void Cloud(ImDrawList* dl, ImVec2 c, float s, ImU32 col, float thickness);
void DashedRect(ImDrawList* dl, ImVec2 min, ImVec2 max, float r, ImU32 col);
// Builds a closed path with rounded corners into the list's current path; draws nothing.
void RoundedPath(ImDrawList* dl, const ImVec2* points, int count, float radius);
void ArchiveHero(ImDrawList* dl, ImVec2 c, float s);
void FolderHero(ImDrawList* dl, ImVec2 c, float s);

}  // namespace ui
