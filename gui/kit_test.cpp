#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gui/icons.h"
#include "gui/log_panel.h"
#include "gui/widgets.h"
#include "imgui_internal.h"
#include "tests/support/headless_imgui.h"

namespace {

class Kit : public ::testing::Test {
 protected:
  HeadlessImGui gui;
  float Width(const std::string& s) { return ui::g_regular->CalcTextSizeA(16.5f, 1e9f, 0, s.c_str(), s.c_str() + s.size()).x; }
};

// Whether the text is whole UTF-8: no character cut in two.
bool WholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST_F(Kit, ElideKeepsBothEndsFitsTheWidthAndNeverSplitsACharacter) {
  const std::string ell = "\xE2\x80\xA6";
  const std::string path = "/home/\xC3\xA9l\xC3\xA9onore/\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B/"
                           "very long folder name/and a file \xE2\x82\xAC\xE2\x82\xAC.qel";
  EXPECT_EQ(ui::Elide(ui::g_regular, 16.5f, "short.qel", 400), "short.qel");
  for (float width : {40.f, 90.f, 150.f, 233.f, 300.f, 420.f}) {
    const std::string e = ui::Elide(ui::g_regular, 16.5f, path, width);
    EXPECT_TRUE(WholeUtf8(e)) << width;
    EXPECT_LE(Width(e), width) << e;
    ASSERT_NE(e.find(ell), std::string::npos) << e;
    // The kept characters are the path's start and end, halves rounded towards the end.
    const std::string head = e.substr(0, e.find(ell)), tail = e.substr(e.find(ell) + ell.size());
    EXPECT_EQ(path.compare(0, head.size(), head), 0) << e;
    EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << e;
    // One more kept character would not fit: the widest candidate was chosen.
    EXPECT_GT(Width(path.substr(0, head.size()) + ell + path.substr(path.size() - tail.size() - 4)), width - 0.01f);
  }
  EXPECT_EQ(ui::Elide(ui::g_regular, 16.5f, path, 1), ell);  // nothing fits, not even the ellipsis
  EXPECT_EQ(ui::Elide(ui::g_regular, 16.5f, "", 0), "");
}

TEST_F(Kit, WrappedLinesAlwaysAdvanceAndLoseTheirEdgeSpaces) {
  auto lines = [&](const char* text, float wrap) {
    std::vector<std::string> out;
    for (const ui::TextLine& l : ui::WrapLines(ui::g_regular, 16.5f, text, wrap)) out.emplace_back(text + l.begin, text + l.end);
    return out;
  };
  EXPECT_TRUE(lines("", 200).empty());
  EXPECT_EQ(lines("Reading archive...", 1000), std::vector<std::string>{"Reading archive..."});
  // Every line fits, none keeps an edge space, and together they are the words of the text.
  const char* text = "Choose an archive   to see what is in it.";
  const std::vector<std::string> wrapped = lines(text, 120);
  EXPECT_GE(wrapped.size(), 3u);
  std::string words;
  for (const std::string& l : wrapped) {
    EXPECT_LE(Width(l), 120) << l;
    ASSERT_FALSE(l.empty());
    EXPECT_NE(l.front(), ' ') << l;
    EXPECT_NE(l.back(), ' ') << l;
    words += (words.empty() ? "" : " ") + l;
  }
  auto letters = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    return t;
  };
  EXPECT_EQ(letters(words), letters(text));  // nothing but spaces is lost
  // A word wider than the wrap width still advances, a byte at least per line.
  const std::vector<std::string> narrow = lines("abcdef", 1);
  EXPECT_GE(narrow.size(), 2u);
  std::string joined;
  for (const std::string& l : narrow) joined += l;
  EXPECT_EQ(joined, "abcdef");
}

TEST_F(Kit, ButtonsClickOnlyWhenEnabled) {
  bool clicked = false, disabled_clicked = false;
  auto frame = [&] {
    gui.Frame([&] {
      clicked |= ui::Button("##b", "Browse...", ImVec2(100, 100), ImVec2(120, 40), ui::ButtonKind::Primary);
      disabled_clicked |= ui::Button("##d", "Extract", ImVec2(300, 100), ImVec2(120, 40), ui::ButtonKind::Primary,
                                     ui::IconExtract, false);
    });
  };
  for (float x : {150.f, 350.f}) {
    gui.MouseAt(x, 120);
    frame();
    gui.MouseDown(true);
    frame();
    gui.MouseDown(false);
    frame();
  }
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(disabled_clicked);
}

TEST_F(Kit, RadiosStoreTheirValueAndCheckboxesFlipOnlyWhenEnabled) {
  int level = 1;
  bool ticked = false, locked = false;
  auto click = [&](float x, float y) {
    gui.MouseAt(x, y);
    for (bool down : {false, true, false}) {
      gui.MouseDown(down);
      gui.Frame([&] {
        ui::Radio("##fast", "Fast", ImVec2(20, 20), 0, &level);
        ui::Radio("##max", "Max", ImVec2(120, 20), 2, &level);
        ui::Checkbox("##pw", "Password", ImVec2(20, 60), &ticked);
        ui::Checkbox("##off", "Disabled", ImVec2(200, 60), &locked, false);
      });
    }
  };
  click(130, 32);
  EXPECT_EQ(level, 2);
  click(30, 72);
  EXPECT_TRUE(ticked);
  click(210, 72);
  EXPECT_FALSE(locked);
  click(30, 72);
  EXPECT_FALSE(ticked);
}

TEST_F(Kit, APasswordLeavesNothingInImGuisEditCopiesOnceEditingEnds) {
  char password[256] = "";
  char other[64] = "";
  auto frame = [&] {
    gui.Frame([&] {
      ui::Field("##pw", password, sizeof password, ImVec2(40, 40), 300, "Password", ui::IconLock, nullptr, false, true);
      ui::Field("##name", other, sizeof other, ImVec2(40, 120), 300, "Name", ui::IconDocument);
    });
  };
  gui.MouseAt(200, 57);
  frame();
  gui.MouseDown(true);
  frame();
  gui.MouseDown(false);
  frame();
  for (const char* c = "hunter2secret"; *c; ++c) ImGui::GetIO().AddInputCharacter(*c);
  frame();
  ASSERT_STREQ(password, "hunter2secret");
  const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
  ASSERT_GT(state.TextW.Capacity, 0);

  // Click into the other field: the password field's editing ends.
  gui.MouseAt(200, 137);
  gui.MouseDown(true);
  frame();
  gui.MouseDown(false);
  frame();
  frame();
  // Whatever ImGui kept (its own buffers, the undo history) no longer holds the password.
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  auto holds = [](const void* p, size_t n) {
    const std::string needle = "hunter2";
    return p && std::string(static_cast<const char*>(p), n).find(needle) != std::string::npos;
  };
  auto holds_wide = [](const ImWchar* p, int n) {
    std::string narrow;
    for (int i = 0; p && i < n; ++i) narrow.push_back(char(p[i]));
    return narrow.find("hunter2") != std::string::npos;
  };
  EXPECT_FALSE(holds(g.InputTextState.TextA.Data, size_t(g.InputTextState.TextA.Capacity)));
  EXPECT_FALSE(holds(g.InputTextState.InitialTextA.Data, size_t(g.InputTextState.InitialTextA.Capacity)));
  EXPECT_FALSE(holds_wide(g.InputTextState.TextW.Data, g.InputTextState.TextW.Capacity));
  EXPECT_FALSE(holds_wide(g.InputTextState.Stb.undostate.undo_char, STB_TEXTEDIT_UNDOCHARCOUNT));
  EXPECT_STREQ(password, "hunter2secret");  // the caller's buffer is the caller's to wipe
}

TEST_F(Kit, IconsScaleTheirShapeButNotTheirStrokes) {
  // The width of what an icon drew, strokes and anti-aliased edges included.
  auto width = [&](ui::IconFn icon, float size) {
    float lo = 1e9f, hi = -1e9f;
    gui.Frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int first = dl->VtxBuffer.Size;
      icon(dl, ImVec2(400, 260), size, IM_COL32_WHITE);
      for (int i = first; i < dl->VtxBuffer.Size; ++i) {
        const ImVec2 p = dl->VtxBuffer[i].pos;
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
      }
    });
    return hi - lo;
  };
  // width = shape * size + stroke: the stroke's share, found from two pairs of sizes, is the same
  // and is not zero (it would be if strokes grew with the icon).
  for (ui::IconFn icon : {ui::IconFolder, ui::IconTest, ui::IconCancel, ui::IconGlobe, ui::IconLock}) {
    const float w16 = width(icon, 16), w32 = width(icon, 32), w64 = width(icon, 64);
    const float stroke_a = 2 * w16 - w32, stroke_b = 2 * w32 - w64;
    EXPECT_GT(stroke_a, 1.0f);
    EXPECT_NEAR(stroke_a, stroke_b, 0.05f);
  }
}

TEST_F(Kit, RoundedPathsOfDegenerateShapesStayFinite) {
  gui.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pts[4] = {ImVec2(10, 10), ImVec2(10, 10), ImVec2(50, 10), ImVec2(50, 11)};
    ui::RoundedPath(dl, pts, 4, 20);
    for (const ImVec2& p : dl->_Path) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    ASSERT_GE(dl->_Path.Size, 4);
    // The two coincident points are added as they are, not as a curve.
    EXPECT_EQ(dl->_Path[0].x, 10);
    EXPECT_EQ(dl->_Path[1].x, 10);
    dl->PathClear();
  });
}

TEST(LogLines, StampsAndColoursFollowTheFirstWord) {
  struct Case {
    const char* line;
    size_t stamp, message;
    ImU32 colour;
  } cases[] = {
      {"[12:34:56] Error: cannot read a.qel", 10, 11, 0xff7878ff},
      {"[12:34:56] Errors were found", 10, 11, 0xff7878ff},
      {"[12:34:56] error: lower case", 10, 11, 0xffffd796},
      {"[12:34:56] Done in 1.00 s", 10, 11, 0xffa0e66e},
      {"[12:34:56] Finished: 3 archives", 10, 11, 0xffa0e66e},
      {"[12:34:56] Cancelling...", 10, 11, 0xffffd796},
      {"[12:34:56] ", 0, 0, 0xffffd796},  // exactly 11 bytes: drawn whole
      {"Done", 0, 0, 0xffa0e66e},
      {"=== Compress ===", 0, 0, 0xffffd796},
  };
  for (const Case& c : cases) {
    const LogLineLook look = LookOf(c.line);
    EXPECT_EQ(look.stamp, c.stamp) << c.line;
    EXPECT_EQ(look.message, c.message) << c.line;
    EXPECT_EQ(look.colour, c.colour) << c.line;
  }
}

}  // namespace
