/*
 * Paints widgets in immediate mode, with the caller owning the values they show. The mouse widgets
 * submit an invisible item through HitArea, read hover and click from ImGui's last-item queries,
 * and then paint, so no other item may come between those steps. Field instead lays ImGui's text
 * input over a painted frame and keeps one flag per field in the window's state storage, because
 * it must know before submitting the input whether editing was under way. The text helpers work on
 * byte offsets and measure through TextSize, so what they fit matches what is drawn at the same
 * font and size.
 */
#include "gui/widgets.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "gui/fonts.h"
#include "gui/plat.h"
#include "gui/style.h"
#include "imgui_internal.h"

namespace ui {

namespace {

// The first three are plain 0xRRGGBB, so that Scaled can still change their brightness; `label` is
// already packed for the draw list.
struct KindColours {
  unsigned top, bottom, edge;
  ImU32 label;
};

// Primary leaves the switch for the final return, so a value outside the enum gets its colours
// too.
KindColours ColoursOf(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Danger: return {0xB03E46, 0x70202C, 0xF07878, IM_COL32_WHITE};
    case ButtonKind::Secondary: return {0x184678, 0x0E305C, 0x4696E6, IM_COL32_WHITE};
    case ButtonKind::Primary: break;
  }
  return {0x34B6FE, 0x0B8DF3, 0x78D6FF, Rgb(0x02245C)};
}

ImU32 Scaled(unsigned rgb, float f) {
  // The cap keeps a brightened channel within its byte: 0xFE at 1.12 is 284, which would otherwise
  // spill into the neighbouring channel when packed.
  auto ch = [f](unsigned v) { return unsigned(std::min(255.0f, float(v) * f)); };
  return IM_COL32(ch((rgb >> 16) & 0xFF), ch((rgb >> 8) & 0xFF), ch(rgb & 0xFF), 255);
}

// A null `end` measures up to the terminating NUL. The zero wrap width turns wrapping off, so only
// newlines in the text add height.
ImVec2 TextSize(ImFont* font, float size, const char* text, const char* end = nullptr) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text, end);
}

// The invisible hit area shared by the mouse widgets; sets the hand cursor while hovered.
void HitArea(const char* id, ImVec2 pos, ImVec2 size) {
  ImGui::SetCursorScreenPos(pos);
  // ImGui asserts on a zero-sized invisible button and reads a negative size as a distance from
  // the region's edge, hence the minimum of one pixel.
  ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
}

constexpr float kLabelSize = 16.5f;

// Wipes by capacity, not size: characters of a longer earlier text can remain beyond the current
// size. Capacity counts elements, so the wide overload multiplies by the element size.
void SecureClear(ImVector<char>& v) { plat::SecureZero(v.Data, size_t(v.Capacity)); }
void SecureClear(ImVector<ImWchar>& v) { plat::SecureZero(v.Data, size_t(v.Capacity) * sizeof(ImWchar)); }

}  // namespace

bool Button(const char* id, const char* label, ImVec2 pos, ImVec2 size, ButtonKind kind, IconFn icon, bool enabled) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  HitArea(id, pos, size);
  bool hovered = false, pressed = false, clicked = false;
  // A disabled button has still submitted its hit area, so item queries after the call refer to
  // it; only its own reactions are suppressed.
  if (enabled) {
    hovered = ImGui::IsItemHovered();
    pressed = hovered && ImGui::IsItemActive();
    // This fires when the mouse button goes down, not on release.
    clicked = ImGui::IsItemClicked();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const KindColours c = ColoursOf(kind);
  // The order sets the priority: disabled beats pressed, and pressed beats hovered, since a
  // pressed button is also hovered.
  const float factor = !enabled ? 0.45f : pressed ? 0.82f : hovered ? 1.12f : 1.0f;
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  if (enabled) Glow(dl, pos, max, 8, Rgb(c.edge), hovered ? 0.7f : 0.22f, hovered ? 9 : 5);
  GradientRect(dl, pos, max, 8, Scaled(c.top, factor), Scaled(c.bottom, factor));
  dl->AddRect(pos, max, Rgb(c.edge, enabled ? 204 : 76), 8, 0, 1);
  dl->AddLine(ImVec2(pos.x + 8, pos.y + 1), ImVec2(max.x - 8, pos.y + 1), IM_COL32(255, 255, 255, enabled ? 60 : 20));

  const ImU32 colour = enabled ? c.label : Rgb(0xBECDE1, 160);
  const ImVec2 ts = TextSize(g_semibold, 17, label);
  float lx = pos.x + (size.x - ts.x) / 2;
  const float ly = pos.y + (size.y - ts.y) / 2;
  if (icon) {
    // The icon takes 16 px and a 10 px gap, and the pair is centred as one. With a width of 130
    // and a 54 px label, the group starts at 25, the icon's centre is at 33 and the text at 51,
    // leaving 25 on the right.
    lx = pos.x + (size.x - ts.x - 26) / 2;
    icon(dl, ImVec2(lx + 8, pos.y + size.y / 2), 16, colour);
    lx += 26;
  }
  dl->AddText(g_semibold, 17, ImVec2(lx, ly), colour, label);
  return clicked;
}

void WipeEditState() {
  // ImGui has one such state per context, shared by all text inputs, so this wipes whichever field
  // used it last, not a chosen one.
  ImGuiInputTextState& s = ImGui::GetCurrentContext()->InputTextState;
  SecureClear(s.TextW);
  SecureClear(s.TextA);
  SecureClear(s.InitialTextA);
  // The undo records hold characters that were deleted or replaced, so clearing the text alone
  // would leave parts of it here.
  plat::SecureZero(&s.Stb.undostate, sizeof s.Stb.undostate);
  // With zero lengths and the UTF-8 copy marked stale, ImGui does not take the zeroed buffers for
  // text of the old length.
  s.CurLenW = s.CurLenA = 0;
  s.TextAIsValid = false;
}

bool Field(const char* id, char* buffer, size_t size, ImVec2 pos, float width, const char* hint, IconFn icon,
           bool* active, bool readOnly, bool password, bool* submitted, bool elide) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + width, pos.y + 34);
  GradientRect(dl, pos, max, 10, Rgb(0x022141), Rgb(0x04284D));
  if (icon) icon(dl, ImVec2(pos.x + 21, pos.y + 17), 16, Fade(kCyan, 0.85f));

  ImGui::PushID(id);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Made under the pushed id, so each field has its own slot in the window's storage.
  const ImGuiID editing_key = ImGui::GetID("##editing");
  // This is the previous frame's answer; the current one is known only after the input is
  // submitted, too late to choose the text colour.
  const bool was_editing = storage->GetBool(editing_key, false);

  ImGui::PushFont(g_regular);
  // The scale brings the font to kLabelSize whatever size it was loaded at; GetFontSize below then
  // returns the scaled size.
  ImGui::SetWindowFontScale(kLabelSize / g_regular->FontSize);
  const float font_size = ImGui::GetFontSize();
  std::string shown;
  // A password is never elided, because the shortened text is painted as plain characters. An
  // empty buffer is left to the input, which shows the hint.
  if (elide && !password && buffer[0] && !was_editing) {
    shown = Elide(g_regular, font_size, buffer, width - 56);
    // An unchanged result means the text fits; empty `shown` then lets the input draw it itself.
    if (shown == buffer) shown.clear();
  }
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  // While the elided text is painted by hand, the input's own text is transparent but still takes
  // clicks, so editing can start.
  ImGui::PushStyleColor(ImGuiCol_Text, shown.empty() ? kText : IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, Rgb(0x70ACDA));
  // Padding fills what the font leaves of the 34 px: at 16.5 it is 8.75 above and below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, (34 - font_size) / 2));
  ImGui::SetCursorScreenPos(ImVec2(pos.x + 42, pos.y));
  ImGui::SetNextItemWidth(width - 52);
  ImGuiInputTextFlags flags = 0;
  if (readOnly) flags |= ImGuiInputTextFlags_ReadOnly;
  if (password) flags |= ImGuiInputTextFlags_Password;
  const bool changed = ImGui::InputTextWithHint("##field", hint, buffer, size, flags);
  const bool editing = ImGui::IsItemActive();
  const bool ended = ImGui::IsItemDeactivated();
  // Editing also ends by Escape, Tab or a click elsewhere; the key test in the same frame singles
  // out Enter.
  const bool enter = ended && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  storage->SetBool(editing_key, editing);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  if (!shown.empty()) dl->AddText(g_regular, font_size, ImVec2(pos.x + 42, pos.y + (34 - font_size) / 2), kText,
                                  shown.c_str());
  // The scale belongs to the window, so leaving it set would resize the text of later items.
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::PopID();

  // ImGui keeps its own copies of the text being edited; a password's must not outlive editing.
  if (password && ended) WipeEditState();

  if (editing) {
    Glow(dl, pos, max, 10, kCyan, 0.4f, 5);
    dl->AddRect(pos, max, Fade(kCyan, 0.9f), 10, 0, 1);
  } else {
    dl->AddRect(pos, max, kFieldEdge, 10, 0, 1);
  }
  if (active) *active = editing;
  if (submitted) *submitted = enter;
  return changed;
}

bool Radio(const char* id, const char* label, ImVec2 pos, int value, int* current) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 ts = TextSize(g_regular, kLabelSize, label);
  HitArea(id, pos, ImVec2(ts.x + 28, 24));
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Stored before `selected` is computed, so the new choice is painted in this same frame.
  // Clicking the option already chosen also returns true.
  if (clicked) *current = value;
  const bool selected = *current == value;
  const ImVec2 c(pos.x + 10, pos.y + 12);
  if (selected) {
    Glow(dl, ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9), 9, kAccent, 0.9f, 6);
    dl->AddCircleFilled(c, 9, Rgb(0x1478E6), 24);
    dl->AddCircle(c, 9, Rgb(0x8CD7FF), 24, 1.4f);
    dl->AddCircleFilled(c, 3.6f, IM_COL32_WHITE, 16);
  } else {
    dl->AddCircleFilled(c, 9, Rgb(0x081C38), 24);
    dl->AddCircle(c, 9, hovered ? kAccent : Rgb(0x5A8CC8), 24, 1.4f);
  }
  dl->AddText(g_regular, kLabelSize, ImVec2(pos.x + 28, pos.y + (24 - ts.y) / 2),
              hovered || selected ? kText : Rgb(0xBED6EE), label);
  return clicked;
}

bool Checkbox(const char* id, const char* label, ImVec2 pos, bool* ticked, bool enabled) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 ts = TextSize(g_regular, kLabelSize, label);
  HitArea(id, pos, ImVec2(ts.x + 28, 24));
  // Masking both flags here keeps a disabled box from flipping, while its tick is still painted as
  // it stands.
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool clicked = enabled && ImGui::IsItemClicked();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) *ticked = !*ticked;
  const ImVec2 b0(pos.x + 1, pos.y + 3), b1(pos.x + 19, pos.y + 21);
  if (*ticked) {
    Glow(dl, b0, b1, 4, kAccent, 0.9f, 6);
    dl->AddRectFilled(b0, b1, Rgb(0x1478E6), 4);
    dl->AddRect(b0, b1, Rgb(0x8CD7FF), 4, 0, 1.4f);
    const ImVec2 tick[3] = {ImVec2(b0.x + 4, b0.y + 9.5f), ImVec2(b0.x + 7.5f, b0.y + 13), ImVec2(b0.x + 14, b0.y + 5)};
    dl->AddPolyline(tick, 3, IM_COL32_WHITE, 0, 2);
  } else {
    dl->AddRectFilled(b0, b1, Rgb(0x081C38), 4);
    dl->AddRect(b0, b1, hovered ? kAccent : Rgb(0x5A8CC8), 4, 0, 1.4f);
  }
  const ImU32 colour = !enabled ? Rgb(0x7896B4) : hovered || *ticked ? kText : Rgb(0xBED6EE);
  dl->AddText(g_regular, kLabelSize, ImVec2(pos.x + 28, pos.y + (24 - ts.y) / 2), colour, label);
  return clicked;
}

void Tooltip(const char* text, float wrapWidth) {
  // ImGui reads window colours, padding, border and rounding when the tooltip window begins, so
  // they are pushed before BeginTooltip.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.04f, 0.13f, 0.26f, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.20f, 0.55f, 0.90f, 0.80f));
  ImGui::PushStyleColor(ImGuiCol_Text, kText);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
  ImGui::BeginTooltip();
  ImGui::PushFont(g_regular);
  ImGui::SetWindowFontScale(14.5f / g_regular->FontSize);
  // The wrap position is measured from the window's left edge, so the cursor's offset is added: 12
  // px of padding and 380 wrap at 392.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrapWidth);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::EndTooltip();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
}

void ProgressBar(ImDrawList* dl, ImVec2 min, ImVec2 max, float fraction, ImU32 colour) {
  const float r = (max.y - min.y) / 2;
  GradientRect(dl, min, max, r, Rgb(0x0D3056), Rgb(0x113A64));
  dl->AddRect(min, max, Rgb(0x185488, 150), r, 0, 1);
  // The fill is inset 1.5 px on each side: a 203 px bar at 0.5 gets 100 px. The fraction has no
  // upper limit here, so callers keep it at 1 or below.
  const float w = (max.x - min.x - 3) * fraction;
  if (!(w >= 2)) return;  // also a NaN fraction
  const ImVec2 f0(min.x + 1.5f, min.y + 1.5f), f1(min.x + 1.5f + w, max.y - 1.5f);
  Glow(dl, f0, f1, r - 1.5f, colour, 0.7f, 6);
  dl->AddRectFilled(f0, f1, colour, r - 1.5f);
  dl->AddRectFilled(f0, ImVec2(f1.x, f0.y + (f1.y - f0.y) * 0.45f), IM_COL32(255, 255, 255, 40), r - 1.5f);
}

bool TitleButton(const char* id, ImVec2 pos, float size, int kind, bool flag) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  HitArea(id, pos, ImVec2(size, size));
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    dl->AddRectFilled(pos, ImVec2(pos.x + size, pos.y + size), kind == 2 ? Rgb(0xC8323C, 200) : Rgb(0x5096E6, 70), 6);
  }
  const ImU32 glyph = hovered ? IM_COL32_WHITE : kText;
  const ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  const float d = 0.2f * size;
  switch (kind) {
    case 0:
      dl->AddLine(ImVec2(c.x - d, c.y), ImVec2(c.x + d, c.y), glyph, 1.5f);
      break;
    case 1:
      if (!flag) {
        dl->AddRect(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), glyph, 0, 0, 1.4f);
      } else {
        // The maximised glyph is two overlapping windows: the front square is moved 3 px down and
        // left, and the polyline adds only the visible top and right edges of the one behind.
        dl->AddRect(ImVec2(c.x - d, c.y - d + 3), ImVec2(c.x + d - 3, c.y + d), glyph, 0, 0, 1.4f);
        const ImVec2 back[3] = {ImVec2(c.x - d + 3, c.y - d), ImVec2(c.x + d, c.y - d), ImVec2(c.x + d, c.y + d - 3)};
        dl->AddPolyline(back, 3, glyph, 0, 1.4f);
      }
      break;
    case 2:
      dl->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), glyph, 1.5f);
      dl->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), glyph, 1.5f);
      break;
    case 3: {
      dl->AddCircle(c, 0.3f * size, glyph, 24, 1.4f);
      const float px = 0.46f * size;
      const ImVec2 ts = TextSize(g_bold, px, "?");
      dl->AddText(g_bold, px, ImVec2(c.x - ts.x / 2, c.y - ts.y / 2), glyph, "?");
      break;
    }
    // An unknown kind draws no glyph but still highlights and reports clicks.
    default:
      break;
  }
  return clicked;
}

void Card(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, float glow) {
  Glow(dl, min, max, rounding, kEdge, glow, 14);
  GradientRect(dl, min, max, rounding, Rgb(0x184882, 240), Rgb(0x081E40, 240), 240);
  // `glow` drives the halo, edge and top highlight together: 0.5 gives an edge opacity of 0.65 and
  // a highlight alpha of 65.
  dl->AddRect(min, max, Fade(kEdge, 0.35f + 0.6f * glow), rounding, 0, 1.2f);
  dl->AddLine(ImVec2(min.x + rounding, min.y + 1), ImVec2(max.x - rounding, min.y + 1),
              Rgb(0xA0DCFF, unsigned(int(40 + 50 * glow))));
}

// Finds by binary search the largest number of characters that fits along with the ellipsis,
// relying on the width growing with each character kept.
std::string Elide(ImFont* font, float size, const std::string& text, float maxWidth) {
  auto width = [&](const std::string& s) { return TextSize(font, size, s.c_str(), s.c_str() + s.size()).x; };
  if (width(text) <= maxWidth) return text;
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const size_t n = starts.size();
  // The extra entry makes starts[n] the end of the text, so a tail of zero characters gives an
  // empty suffix.
  starts.push_back(text.size());
  auto candidate = [&](size_t k) {
    // An odd count gives the extra character to the tail: keeping 5 of "abcdefgh" yields "ab…fgh".
    const size_t head = k / 2, tail = k - head;
    return text.substr(0, starts[head]) + "\xE2\x80\xA6" + text.substr(starts[n - tail]);
  };
  size_t lo = 0, hi = n;
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo 4 and hi 5, rounding down would test 4 again and
    // again.
    const size_t mid = (lo + hi + 1) / 2;
    if (width(candidate(mid)) <= maxWidth) lo = mid;
    else hi = mid - 1;
  }
  // At zero this is the ellipsis alone, returned even if it is wider than maxWidth.
  return candidate(lo);
}

std::vector<TextLine> WrapLines(ImFont* font, float size, const char* text, float wrapWidth) {
  std::vector<TextLine> lines;
  const char* end = text + std::strlen(text);
  const float scale = size / font->FontSize;
  const char* p = text;
  while (p < end) {
    const char* cut = font->CalcWordWrapPositionA(scale, p, end, wrapWidth);
    // Forces progress when not even one character fits; otherwise the loop would never end.
    if (cut <= p) cut = p + 1;
    // Blanks around the cut belong to neither line: "ab cd" broken at the space gives {0,2} and
    // {3,5}, whichever side of the space the cut falls on.
    const char* last = cut;
    while (last > p && (last[-1] == ' ' || last[-1] == '\n')) --last;
    lines.push_back({size_t(p - text), size_t(last - text)});
    p = cut;
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
  }
  return lines;
}

void TextCenteredWrapped(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, float wrapWidth, ImU32 colour,
                         const char* text) {
  const std::vector<TextLine> lines = WrapLines(font, size, text, wrapWidth);
  const float h = 1.3f * size;
  // The centre of the first line. At size 20 a line takes 26 px, so three lines sit at -26, 0 and
  // +26 from centre.y.
  float y = centre.y - h * float(lines.size()) / 2 + h / 2;
  for (const TextLine& line : lines) {
    const char* b = text + line.begin;
    const char* e = text + line.end;
    const ImVec2 ts = TextSize(font, size, b, e);
    // A line of blanks only has an empty range; it paints nothing but keeps its height.
    if (e > b) dl->AddText(font, size, ImVec2(centre.x - ts.x / 2, y - ts.y / 2), colour, b, e);
    y += h;
  }
}

}  // namespace ui
