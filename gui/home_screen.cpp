// The home screen: the compress and extract cards with their drop zones and pickers, and the two
// ways into the compress and extract screens.
#include <string>

#include "core/fs/names.h"
#include "core/fs/settings.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/fonts.h"
#include "gui/form_parts.h"
#include "gui/icons.h"
#include "gui/output_naming.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/style.h"
#include "gui/widgets.h"
#include "imgui.h"

namespace {

// In screen coordinates; DrawCard sets it on the click and DrawPickMenu reads it later in the same
// frame.
ImVec2 g_pick_at;  // where the compress card's two-line menu opens

// The huge maximum width and the wrap width of 0 keep the text from being cut or wrapped while it
// is measured.
void TextCentred(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, ImU32 colour, const char* text) {
  const ImVec2 extent = font->CalcTextSizeA(size, 1e9f, 0, text);
  dl->AddText(font, size, ImVec2(centre.x - extent.x / 2, centre.y - extent.y / 2), colour, text);
}

// Draws one card and handles its clicks in the same pass. `x` is relative to the window, while
// everything below is in screen coordinates.
void DrawCard(ImVec2 origin, float x, float width, float height, bool compress) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min(origin.x + x, origin.y + 76), max(min.x + width, min.y + height);
  const float cx = min.x + width / 2;
  // A plain rectangle test, not an item test, so the card stays lit while the mouse is on the zone
  // or button inside it.
  const bool over_card = ImGui::IsMouseHoveringRect(min, max);
  ui::Card(dl, min, max, 10, over_card ? 1.0f : compress ? 0.55f : 0.25f);

  if (compress) {
    ui::ArchiveHero(dl, ImVec2(cx, min.y + 74), 84);
  } else {
    ui::FolderHero(dl, ImVec2(cx, min.y + 81), 78);
  }
  TextCentred(dl, ui::g_bold, 26, ImVec2(cx, min.y + 150), ui::kText, compress ? "COMPRESS" : "DECOMPRESS (THAW)");
  TextCentred(dl, ui::g_regular, 19, ImVec2(cx, min.y + 176), ui::kCyan,
              compress ? "Create new archive" : "Extract files from archive");
  TextCentred(dl, ui::g_regular, 14, ImVec2(cx, min.y + 198), ui::Fade(ui::kCyan, 0.75f),
              compress ? "(.qel)" : "(.qel, .zip, .7z, .tar.gz and more)");

  const ImVec2 zmin(min.x + 26, min.y + 224), zmax(max.x - 26, max.y - 22);
  ImGui::SetCursorScreenPos(zmin);
  // ImGui does not accept an invisible button of zero size, so a very small window still gets a
  // zone of at least 1 x 1.
  const bool zone_clicked = ImGui::InvisibleButton(compress ? "##zone_c" : "##zone_d",
                                                   ImVec2(std::max(1.0f, zmax.x - zmin.x), std::max(1.0f, zmax.y - zmin.y)));
  const bool over_zone = ImGui::IsItemHovered();
  ImGui::SetItemAllowOverlap();  // the Browse... button on the zone lights up under the mouse too
  const unsigned alpha = over_zone ? 150 : 100;
  // The vertex count before the fill marks where its vertices begin, so the shading starts at the
  // fill and not at what was drawn earlier.
  const int first = dl->VtxBuffer.Size;
  dl->AddRectFilled(zmin, zmax, IM_COL32(255, 255, 255, alpha), 8);
  ui::ShadeVertical(dl, first, zmin.y, zmax.y, ui::Rgb(0x06162E), ui::Rgb(0x0A2242));
  ui::DashedRect(dl, zmin, zmax, 8, ui::Fade(ui::kAccent, over_zone ? 0.9f : 0.5f));

  ui::Cloud(dl, ImVec2(cx, zmin.y + 27.72f), 38, ui::kCyan, 1.6f);
  const float y0 = zmin.y + 30;
  dl->AddLine(ImVec2(cx, y0 + 9.88f), ImVec2(cx, y0 - 3.8f), ui::kCyan, 1.6f);
  dl->AddLine(ImVec2(cx - 4.18f, y0), ImVec2(cx, y0 - 4.56f), ui::kCyan, 1.6f);
  dl->AddLine(ImVec2(cx + 4.18f, y0), ImVec2(cx, y0 - 4.56f), ui::kCyan, 1.6f);

  TextCentred(dl, ui::g_regular, 18, ImVec2(cx, zmin.y + 68), ui::kCyan,
              compress ? "Drag & drop files or folders" : "Drag & drop an archive file");
  TextCentred(dl, ui::g_regular, 14, ImVec2(cx, zmin.y + 92), ui::Fade(ui::kCyan, 0.75f), "\xE2\x80\x94  or  \xE2\x80\x94");
  if (over_zone) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  const bool browse = ui::Button(compress ? "##browse_c" : "##browse_d", "Browse...", ImVec2(cx - 75, zmin.y + 108),
                                 ImVec2(150, 34), ui::ButtonKind::Secondary, ui::IconFolder);
  // A click anywhere on the zone does the same as the button.
  if (!zone_clicked && !browse) return;
  if (compress) {
    ImGui::OpenPopup("##pick");
    // Half the menu's width of 160 centres it, and 146 puts it 4 below the button, which ends at
    // 108 + 34 = 142.
    g_pick_at = ImVec2(cx - 80, zmin.y + 146);
  } else {
    plat::PickFile(kArchiveFilter, [](const std::string& path) { GoDecompress(path); });
  }
}

// Has to run in the same window as DrawCard, because ImGui ties the popup's id to the window that
// opened it. The style is pushed and popped whether or not the menu is open, but EndPopup may be
// called only when BeginPopup returned true.
void DrawPickMenu() {
  ImGui::SetNextWindowPos(g_pick_at, ImGuiCond_Appearing);
  PushPopupStyle();
  if (ImGui::BeginPopup("##pick")) {
    if (ImGui::Selectable("  Choose a file...", false, 0, ImVec2(160, 26))) {
      plat::PickFile(kAnyFileFilter, [](const std::string& path) { GoCompress(path); });
    }
    if (ImGui::Selectable("  Choose a folder...", false, 0, ImVec2(160, 26))) {
      plat::PickFolder("Select folder to compress", [](const std::string& path) { GoCompress(path); });
    }
    ImGui::EndPopup();
  }
  PopPopupStyle();
}

}  // namespace

// Turns a percentage into one of four choices by rounding up to the next step: 1 to 3 give 1, 4
// and 5 give 2, and anything above 5 gives 3.
int RecoveryChoice(int percent) {
  if (percent <= 0) return 0;
  if (percent <= 3) return 1;
  if (percent <= 5) return 2;
  return 3;
}

void DrawHome() {
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  // 66 is three gaps of 22: left, middle and right. At a width of 860 each card is 397 wide, the
  // second starts at 441 and ends at 838. The 98 is the 76 above the cards plus 22 below.
  const float card_w = (size.x - 66) / 2, card_h = size.y - 98;
  DrawCard(origin, 22, card_w, card_h, true);
  DrawCard(origin, card_w + 44, card_w, card_h, false);
  DrawPickMenu();
}

// Fills the compress form for a new path and switches to it. While a job is running it does
// nothing, so the form of that job is left alone.
void GoCompress(const std::string& path) {
  if (app::Busy()) return;
  g_comp_items.clear();
  SetText(g_comp_in, path);
  SetText(g_comp_out, vorn::DefaultArchivePath(path));
  g_tier = 1;
  g_encrypt = false;
  g_recovery = RecoveryChoice(vorn::RecoveryDefault());
  // Overwrites the password fields of both screens, so nothing typed for an earlier task stays in
  // them.
  plat::SecureZero(g_pw, sizeof g_pw);
  plat::SecureZero(g_pw_again, sizeof g_pw_again);
  plat::SecureZero(g_dec_pw, sizeof g_dec_pw);
  g_app.reset_outcome();
  g_app.log(std::string("Avelor ") + app::Version() + " ready.", true);
  g_app.log("Ready for compression task.", true);
  g_screen = 1;
  app::WantSize(860, g_options_open ? 956 : 790);
}

// The extract counterpart of GoCompress, with the same refusal while busy. The paths and flags are
// set before LoadArchive runs, so it starts from the new archive's state.
void GoDecompress(const std::string& archive) {
  if (app::Busy()) return;
  SetText(g_dec_in, archive);
  SetText(g_dec_out, DirOf(archive));
  g_dec_out_auto = false;
  g_dec_smart_for.clear();
  g_grown_for.clear();
  g_preview_open = true;
  LoadArchive(archive);
  g_screen = 2;
  app::WantSize(900, 830);
}
