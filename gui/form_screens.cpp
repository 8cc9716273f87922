// The compress and extract screens as far as they are built: the form's paths as the command
// line, a drop or a picker set them. Their options, preview and jobs come with the job runner.
#include "gui/icons.h"
#include "gui/screens.h"
#include "gui/widgets.h"
#include "imgui.h"

namespace {

void PathRows(const char* in_id, char* in, const char* out_id, char* out) {
  const ImVec2 o = ImGui::GetWindowPos();
  const float w = ImGui::GetWindowSize().x - 44;
  ui::Field(in_id, in, kPathBuffer, ImVec2(o.x + 22, o.y + 96), w, "", ui::IconDocument, nullptr, true, false,
            nullptr, true);
  ui::Field(out_id, out, kPathBuffer, ImVec2(o.x + 22, o.y + 142), w, "", ui::IconFolder, nullptr, true, false,
            nullptr, true);
}

}  // namespace

void DrawCompress() { PathRows("##cin", g_comp_in, "##cout", g_comp_out); }
void DrawDecompress() { PathRows("##din", g_dec_in, "##dout", g_dec_out); }
