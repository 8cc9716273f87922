// The real window under a private X server (Xvfb with Mesa's software OpenGL), seen and driven
// as a person would: screenshots probed pixel by pixel, clicks and keys through xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a program to its end with the given environment changes; output captured.
Outcome RunProgram(std::vector<std::string> argv, const std::vector<std::string>& env) {
  char out_name[] = "/tmp/vorn_gui_out_XXXXXX", err_name[] = "/tmp/vorn_gui_err_XXXXXX";
  const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envs(env);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Outcome run;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](int fd) {
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(fd);
    return s;
  };
  run.out = slurp(out_fd);
  run.err = slurp(err_fd);
  unlink(out_name);
  unlink(err_name);
  return run;
}

TEST(GuiWithoutDisplay, VersionNeedsNoWindowAndAnythingElseSaysItCannotOpenOne) {
  const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"};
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
    EXPECT_EQ(r.err.rfind("vorn_gui: cannot open a window: ", 0), 0u) << r.err;
  }
}

// Runs a shell command line and returns its standard output (test plumbing for xdotool and
// ImageMagick, whose arguments here are all our own).
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Polls the condition until it holds or the deadline passes; a short pause between looks keeps
// the polling from hogging a shared machine.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kDeadline) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    usleep(20 * 1000);
  }
  return condition();
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

bool Near(Rgb got, Rgb want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& os, Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return os << text;
}

// A screenshot of the whole screen as a binary PPM.
struct Shot {
  int width = 0, height = 0;
  std::string pixels;
  Rgb At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    if (x < 0 || y < 0 || x >= width || y >= height || i + 2 >= pixels.size()) return {-1, -1, -1};
    return {uint8_t(pixels[i]), uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2])};
  }
};

Shot ParsePpm(const std::string& ppm) {
  Shot shot;
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &maxval, &used) != 3 || maxval != 255) {
    return {};
  }
  shot.pixels = ppm.substr(size_t(used) + 1);
  return shot;
}

// A private X server on a free display, started with -displayfd so that it names its display
// once it accepts clients: no waiting on the clock.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (spawned && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// vorn_gui running on the private display.
class GuiProcess {
 public:
  GuiProcess(const std::string& display, std::vector<std::string> argv, const std::vector<std::string>& extra_env)
      : display_(display) {
    argv.insert(argv.begin(), VORN_GUI_BINARY);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Leak checking stays with the unit tests: SDL's video start keeps libdbus's session
    // connection for the process's life, and the stacks through the system libraries are too
    // shallow to suppress by name.
    std::vector<std::string> envs = {"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11",
                                     "ASAN_OPTIONS=detect_leaks=0"};
    envs.insert(envs.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = name == "WAYLAND_DISPLAY=";
      for (const std::string& mine : envs) replaced |= mine.compare(0, name.size(), name) == 0;
      if (!replaced) envp.push_back(*e);
    }
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    started_ = Clock::now();
    if (posix_spawn(&pid_, VORN_GUI_BINARY, nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
  }
  ~GuiProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  Clock::time_point started() const { return started_; }

  // Polls for the process's end; its exit code, or -1 when it is still running at the deadline.
  int WaitExit(std::chrono::seconds limit = kDeadline) {
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string X(const std::string& command) const { return Capture("DISPLAY=" + display_ + " " + command); }

 private:
  std::string display_;
  pid_t pid_ = 0;
  bool exited_ = false;
  Clock::time_point started_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class GuiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start: run tools/setup.sh";
    std::filesystem::create_directories(VORN_GUI_SHOTS);
  }

  // Starts the program and waits for its window and its first drawn frame (the border).
  void Start(std::vector<std::string> args = {}, const std::vector<std::string>& env = {}) {
    gui_ = std::make_unique<GuiProcess>(server_.display(), std::move(args), env);
    ASSERT_TRUE(gui_->running());
    ASSERT_TRUE(WaitFor([&] {
      window_ = gui_->X("xdotool search --onlyvisible --name '^Avelor$' 2>/dev/null | head -1");
      return !window_.empty();
    })) << "no window appeared";
    while (!window_.empty() && window_.back() == '\n') window_.pop_back();
    ReadGeometry();
    ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(1, geometry_.height / 2), {0x56, 0xC4, 0xF2}, 24); }))
        << "the first frame was not drawn; border pixel " << Pixel(1, geometry_.height / 2);
    first_frame_ms_ = std::chrono::duration<double, std::milli>(Clock::now() - gui_->started()).count();
  }

  void ReadGeometry() {
    const std::string shell = gui_->X("xdotool getwindowgeometry --shell " + window_);
    if (shell.find("HEIGHT=") == std::string::npos) return;
    std::sscanf(shell.c_str() + shell.find("X="), "X=%d", &geometry_.x);
    std::sscanf(shell.c_str() + shell.find("Y="), "Y=%d", &geometry_.y);
    std::sscanf(shell.c_str() + shell.find("WIDTH="), "WIDTH=%d", &geometry_.width);
    std::sscanf(shell.c_str() + shell.find("HEIGHT="), "HEIGHT=%d", &geometry_.height);
  }
  // Polls the window's size until it is the one given.
  bool WaitForSize(int width, int height) {
    return WaitFor([&] {
      ReadGeometry();
      return geometry_.width == width && geometry_.height == height;
    });
  }

  // Takes a new screenshot until the condition on it holds.
  bool WaitUntilSeen(const std::function<bool()>& condition) {
    return WaitFor([&] {
      Screenshot();
      return condition();
    });
  }
  void Screenshot() { shot_ = ParsePpm(gui_->X("import -window root -depth 8 ppm:- 2>/dev/null")); }
  // A pixel of the last screenshot, in window coordinates.
  Rgb Pixel(int x, int y) const { return shot_.At(geometry_.x + x, geometry_.y + y); }
  void Save(const std::string& name) {
    Screenshot();
    const std::string ppm = std::string(VORN_GUI_SHOTS) + "/" + name + ".ppm";
    FILE* f = std::fopen(ppm.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6 %d %d 255\n", shot_.width, shot_.height);
    std::fwrite(shot_.pixels.data(), 1, shot_.pixels.size(), f);
    std::fclose(f);
    char crop[64];
    std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", geometry_.width, geometry_.height, geometry_.x, geometry_.y);
    Capture("convert " + ppm + " -crop " + crop + " +repage " + std::string(VORN_GUI_SHOTS) + "/" + name + ".png");
    std::filesystem::remove(ppm);
  }
  // A click (or a double click) at a point in window coordinates.
  void Click(int x, int y, int times = 1) {
    gui_->X("xdotool mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) +
            " click --repeat " + std::to_string(times) + " --delay 150 1");
  }

  XServer server_;
  std::unique_ptr<GuiProcess> gui_;
  std::string window_;
  Geometry geometry_;
  Shot shot_;
  double first_frame_ms_ = 0;
};

constexpr Rgb kCyan = {0x5C, 0xDB, 0xF6};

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
