// The extract screen as far as it is built: the form's paths as the command line, a drop or a
// picker set them.
#include "gui/icons.h"
#include "gui/screens.h"
#include "gui/widgets.h"
#include "imgui.h"

void DrawDecompress() {
  const ImVec2 o = ImGui::GetWindowPos();
  const float w = ImGui::GetWindowSize().x - 44;
  ui::Field("##din", g_dec_in, kPathBuffer, ImVec2(o.x + 22, o.y + 96), w, "", ui::IconDocument, nullptr, true, false,
            nullptr, true);
  ui::Field("##dout", g_dec_out, kPathBuffer, ImVec2(o.x + 22, o.y + 142), w, "", ui::IconFolder, nullptr, true, false,
            nullptr, true);
}
