// The real window under a private X server (Xvfb with Mesa's software OpenGL), seen and driven
// as a person would: screenshots probed pixel by pixel, clicks and keys through xdotool.
#include "tests/support/window_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace windowtest;

TEST(GuiWithoutDisplay, VersionNeedsNoWindowAndAnythingElseSaysItCannotOpenOne) {
  const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};
  for (const char* flag : {"--version", "-V"}) {
    const Outcome r = RunProgram({VORN_GUI_BINARY, flag}, no_display);
    EXPECT_EQ(r.code, 0) << flag;
    EXPECT_EQ(r.out, "Avelor 1.1.5 (GUI)\n") << flag;
    EXPECT_EQ(r.err, "");
  }
  for (std::vector<std::string> args : {std::vector<std::string>{VORN_GUI_BINARY},
                                        std::vector<std::string>{VORN_GUI_BINARY, "-V", "x"},
                                        std::vector<std::string>{VORN_GUI_BINARY, "--version", "--version"}}) {
    const Outcome r = RunProgram(args, no_display);
    EXPECT_EQ(r.code, 1) << args.size();
    EXPECT_EQ(r.out, "");
    // Started as a user starts it, SDL also tries Wayland, whose library may warn first.
    EXPECT_NE(r.err.find("vorn_gui: cannot open a window: "), std::string::npos) << r.err;
  }
}

// Started as over ssh: no display at all (unset, or set empty), no SDL variable. SDL must not
// fall back to a driver that draws into nothing.
TEST(GuiWithoutDisplay, StartedAsAUserWithoutADisplayItSaysItCannotOpenAWindowAtOnce) {
  const std::vector<std::vector<std::string>> cases = {{}, {"DISPLAY=", "WAYLAND_DISPLAY="}};
  for (const std::vector<std::string>& settings : cases) {
    const TimedOutcome r = RunWithin({VORN_GUI_BINARY}, UserEnvironment(settings, {"DISPLAY", "WAYLAND_DISPLAY"}),
                                     std::chrono::seconds(10));
    std::printf("ended after %.2f s\n", r.seconds);
    EXPECT_EQ(r.code, 1) << settings.size() << ": still running after " << r.seconds << " s; " << r.err;
    EXPECT_NE(r.err.find("vorn_gui: cannot open a window: "), std::string::npos) << r.err;
  }
  // A driver named by the user is the user's choice: the dummy one opens no window either.
  const TimedOutcome dummy = RunWithin({VORN_GUI_BINARY}, UserEnvironment({"SDL_VIDEODRIVER=dummy"}, {"DISPLAY"}),
                                       std::chrono::seconds(10));
  EXPECT_EQ(dummy.code, 1) << dummy.err;
  EXPECT_NE(dummy.err.find("vorn_gui: cannot create the window: "), std::string::npos) << dummy.err;
}

TEST_F(GuiWindow, OpensCentredBorderlessWithTitleBarAndClosesWithItsButton) {
  Start();
  std::printf("first frame %.0f ms after start\n", first_frame_ms_);
  EXPECT_EQ(geometry_.width, 900);
  EXPECT_EQ(geometry_.height, 520);
  EXPECT_EQ(geometry_.x, (1280 - 900) / 2);
  EXPECT_EQ(geometry_.y, (800 - 520) / 2);
  Save("home");

  // The two border lines on every side, the logo's arms, the backdrop in the middle.
  for (auto [x, y] : {std::pair{1, 260}, {898, 260}, {450, 1}, {450, 518}}) {
    EXPECT_TRUE(Near(Pixel(x, y), {0x56, 0xC4, 0xF2}, 24)) << x << "," << y << " " << Pixel(x, y);
  }
  for (auto [x, y] : {std::pair{2, 260}, {897, 260}, {450, 2}, {450, 517}}) {
    EXPECT_TRUE(Near(Pixel(x, y), {0x28, 0x80, 0xBA}, 24)) << x << "," << y << " " << Pixel(x, y);
  }
  EXPECT_TRUE(Near(Pixel(44, 34), kCyan, 40)) << Pixel(44, 34);   // the snowflake's centre
  EXPECT_TRUE(Near(Pixel(44, 23), kCyan, 40)) << Pixel(44, 23);   // its upper arm
  const Rgb backdrop = Pixel(450, 300);
  EXPECT_TRUE(backdrop.r < 40 && backdrop.g < 70 && backdrop.b < 100 && backdrop.b > backdrop.r) << backdrop;

  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// A window that shows the same picture waits for input: over seconds of nothing it uses next to
// no processor time, and it still answers at once.
TEST_F(GuiWindow, AnIdleWindowWaitsForInput) {
  Start();
  const double before = CpuSeconds(gui_->pid());
  const auto from = Clock::now();
  usleep(3 * 1000 * 1000);
  const double used = CpuSeconds(gui_->pid()) - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  std::printf("idle: %.3f s of processor time in %.2f s\n", used, seconds);
  EXPECT_GE(before, 0);
  EXPECT_LT(used, 0.1 * seconds) << "an idle window keeps drawing";

  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

TEST_F(GuiWindow, TheHelpButtonOpensTheAboutBoxAndItsCloseButtonClosesIt) {
  Start();
  // The About box is 520 x 434, centred; its frame is inset by 12 and its big logo's upper arm
  // passes through (B.x + 64, B.y + 104).
  const int bx = (900 - 520) / 2 + 12, by = (520 - 434) / 2 + 12;
  const int logo_x = bx + 64, logo_y = by + 104;
  EXPECT_FALSE(Near(Pixel(logo_x, logo_y), kCyan, 60)) << Pixel(logo_x, logo_y);

  Click(900 - 162 + 17, 14 + 17);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(logo_x, logo_y), kCyan, 60); }))
      << "no About box: " << Pixel(logo_x, logo_y);
  Save("about");
  // The box's panel and its Close button are painted, and the screen behind is dimmed.
  const Rgb panel = Pixel(bx + 300, by + 70);
  EXPECT_TRUE(panel.b > panel.r + 40 && panel.b > 0x28) << panel;
  const Rgb close = Pixel(bx + 496 - 24 - 130 + 10, by + 346 + 20);
  EXPECT_TRUE(close.b > 0x50 && close.r < 0x40) << close;

  Click(bx + 496 - 24 - 65, by + 346 + 20);
  ASSERT_TRUE(WaitUntilSeen([&] { return !Near(Pixel(logo_x, logo_y), kCyan, 60); })) << "the About box stayed";

  // Escape closes it too, as it closes the other popups; a quick tap is enough.
  Click(900 - 162 + 17, 14 + 17);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(logo_x, logo_y), kCyan, 60); })) << "no About box again";
  gui_->X("xdotool key Escape");
  ASSERT_TRUE(WaitUntilSeen([&] { return !Near(Pixel(logo_x, logo_y), kCyan, 60); })) << "Escape left the About box";

  // With the box gone the title bar answers again: the close button ends the program normally.
  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// A fixture home folder for the browser, made at test time.
class FixtureHome {
 public:
  FixtureHome() {
    char name[] = "/tmp/vorn_gui_home_XXXXXX";
    path_ = mkdtemp(name);
    std::filesystem::create_directories(path_ + "/Music");
    std::filesystem::create_directories(path_ + "/projects");
    std::filesystem::create_directories(path_ + "/.config");
    for (const char* file : {"/report.txt", "/photo.jpg", "/.hidden"}) std::fclose(std::fopen((path_ + file).c_str(), "w"));
  }
  ~FixtureHome() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One X server for the home screen at its two sizes, the browser, and a list file of the user's.
TEST_F(GuiWindow, HomeScreenBrowserAndAListFile) {
  FixtureHome home;
  Start({}, {"HOME=" + home.path(), "VORN_GUI_DIALOG=builtin"});
  const Rgb border = {0x56, 0xC4, 0xF2};

  // At the smallest size the cards are 287 x 382 at x = 22 and x = 331.
  gui_->X("xdotool windowsize " + window_ + " 640 480");
  ASSERT_TRUE(WaitForSize(640, 480));
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(638, 240), border, 24); }));
  Save("home-640x480");
  const Rgb small_gap = Pixel(320, 300);
  EXPECT_GT(Pixel(30, 200).b, small_gap.b) << Pixel(30, 200);
  EXPECT_GT(Pixel(610, 200).b, small_gap.b) << Pixel(610, 200);
  EXPECT_TRUE(Near(Pixel(22 + 143, 300 + 33), kCyan, 90)) << Pixel(22 + 143, 333);
  EXPECT_TRUE(Near(Pixel(331 + 143, 300 + 33), kCyan, 90)) << Pixel(331 + 143, 333);

  gui_->X("xdotool windowsize " + window_ + " 900 520");
  ASSERT_TRUE(WaitForSize(900, 520));
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(898, 260), border, 24); }));
  Save("home-900x520");
  // Cards of 417 x 422 at x = 22 and x = 461, 76 below the top; their drop zones 26 in, from 224
  // below the card's top. The cards' faces are lighter than the backdrop between them.
  const Rgb gap = Pixel(450, 400), compress_face = Pixel(30, 200), extract_face = Pixel(870, 200);
  EXPECT_GT(compress_face.b, gap.b) << compress_face << " " << gap;
  EXPECT_GT(extract_face.b, gap.b) << extract_face << " " << gap;
  // The drop zones' dashed edges in the accent colour, the upload arrows' shafts in cyan.
  int lit = 0, dark = 0;
  for (int x = 60; x < 400; ++x) {
    lit += Pixel(x, 300).b > 140;
    dark += Pixel(x, 300).b < 100;
  }
  EXPECT_GT(lit, 100) << "no dashes along the compress zone's top";
  EXPECT_GT(dark, 100) << "the compress zone's top edge is not dashed";
  EXPECT_TRUE(Near(Pixel(230, 333), kCyan, 90)) << Pixel(230, 333);
  EXPECT_TRUE(Near(Pixel(669, 333), kCyan, 90)) << Pixel(669, 333);

  // The extract card's zone opens the built-in browser on HOME; Cancel closes it.
  const int panel_x = 300, panel_y = 60;  // inside the browser's frame, left of its title
  const Rgb before = Pixel(panel_x, panel_y);
  Click(669, 360);
  ASSERT_TRUE(WaitUntilSeen([&] { return Pixel(panel_x, panel_y).b > before.b + 15; }))
      << "no browser: " << Pixel(panel_x, panel_y) << " was " << before;
  Save("browser-open");
  Click(738 - 60, 428 + 20);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(panel_x, panel_y), before, 12); })) << "the browser stayed";

  // The compress card's Browse button opens its two-line menu; "Choose a file..." the browser,
  // whose rows are Music, projects, photo.jpg and report.txt (hidden entries never show).
  Click(230, 425);
  // The menu's edge, a bright line just left of the button's left end.
  const auto menu_edge = [&] {
    for (int x = 146; x < 156; ++x) {
      if (Pixel(x, 480).b > 150) return true;
    }
    return false;
  };
  EXPECT_FALSE(menu_edge());
  ASSERT_TRUE(WaitUntilSeen(menu_edge)) << "no menu";
  Save("pick-menu");
  Click(236, 465);
  ASSERT_TRUE(WaitUntilSeen([&] { return Pixel(panel_x, panel_y).b > before.b + 15; })) << "no browser";
  const int report_row_y = 152 + 3 * 26 + 13;
  Click(400, report_row_y);
  ASSERT_TRUE(WaitUntilSeen([&] { return Pixel(700, report_row_y).b > Pixel(700, report_row_y + 26).b + 20; }))
      << "the row was not selected";
  Save("browser-selected");
  Click(546, 448);  // Open
  // The chosen file opens the compress screen, which asks for a window of 860 x 790.
  ASSERT_TRUE(WaitForSize(860, 790)) << geometry_.width << "x" << geometry_.height;
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(1, 400), {0x56, 0xC4, 0xF2}, 24); }));
  Save("compress-from-browser");

  // "--compress --list FILE" with a user's file outside the temporary folder: its paths open the
  // compress screen and the file stays where it is.
  Click(860 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
  const std::string list = home.path() + "/inputs.txt";
  FILE* f = std::fopen(list.c_str(), "w");
  ASSERT_TRUE(f);
  std::fprintf(f, "%s/report.txt\n%s/Music\n", home.path().c_str(), home.path().c_str());
  std::fclose(f);
  Start({"--compress", "--list", list});
  ASSERT_TRUE(WaitForSize(860, 790)) << geometry_.width << "x" << geometry_.height;
  EXPECT_TRUE(std::filesystem::exists(list));
  Click(860 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

}  // namespace
