// The harness of the window tests: the real window under a private X server (Xvfb with Mesa's
// software OpenGL), seen and driven as a person would: screenshots probed pixel by pixel, clicks
// and keys through xdotool.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace windowtest {

using Clock = std::chrono::steady_clock;
inline constexpr auto kDeadline = std::chrono::seconds(60);

struct Outcome {
  int code = -1;
  std::string out, err;
};

// The test's environment as a user's: without any SDL variable and without the variables named
// in `drop`, then with the given settings ("NAME=value") in place of the test's own.
inline std::vector<std::string> UserEnvironment(const std::vector<std::string>& settings,
                                                const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = name.rfind("SDL_", 0) == 0;
    for (const std::string& d : drop) dropped |= name == d;
    for (const std::string& s : settings) dropped |= s.compare(0, name.size() + 1, name + "=") == 0;
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// Runs a program to its end in the user's environment with the given settings (see
// UserEnvironment); output captured.
inline Outcome RunProgram(std::vector<std::string> argv, const std::vector<std::string>& env) {
  char out_name[] = "/tmp/vorn_gui_out_XXXXXX", err_name[] = "/tmp/vorn_gui_err_XXXXXX";
  const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envs = UserEnvironment(env, {});
  std::vector<char*> envp;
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

struct TimedOutcome {
  int code = -1;  // -1: still running at the limit, then killed
  double seconds = 0;
  std::string err;
};

// Runs a program in exactly the given environment for at most `limit`; its standard error kept.
inline TimedOutcome RunWithin(std::vector<std::string> argv, std::vector<std::string> env, std::chrono::seconds limit) {
  char err_name[] = "/tmp/vorn_gui_err_XXXXXX";
  const int err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  TimedOutcome run;
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - start < limit) usleep(10 * 1000);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ended == pid) {
      run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  char buf[4096];
  lseek(err_fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;) run.err.append(buf, size_t(n));
  close(err_fd);
  unlink(err_name);
  return run;
}

// The processor time the process has used so far, in seconds (user and system, all threads).
inline double CpuSeconds(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char text[2048] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The fields after the command name, which is in parentheses and may hold spaces.
  const char* rest = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (!rest || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return -1;
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Runs a shell command line and returns its standard output (test plumbing for xdotool and
// ImageMagick, whose arguments here are all our own).
inline std::string Capture(const std::string& command) {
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
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kDeadline) {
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

inline bool Near(Rgb got, Rgb want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& os, Rgb c) {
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

inline Shot ParsePpm(const std::string& ppm) {
  Shot shot;
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.width, &shot.height, &maxval, &used) != 3 || maxval != 255) {
    return {};
  }
  shot.pixels = ppm.substr(size_t(used) + 1);
  return shot;
}

// A private X server on a free display, started with -displayfd so that it names its display
// once it accepts clients: no waiting on the clock. It never resets: a server that resets when
// its last client leaves refuses the next program started right after the previous one ended.
class XServer {
 public:
  explicit XServer(const char* screen = "1280x800x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb",       "-displayfd", fd,     "-screen", "0",
                                     screen,       "-nolisten",  "tcp", "-noreset"};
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
    // Started as a user starts it: the display and nothing else; no SDL variable, whatever the
    // test's own environment holds. Leak checking stays with the unit tests: SDL's video start
    // keeps libdbus's session connection for the process's life, and the stacks through the
    // system libraries are too shallow to suppress by name.
    std::vector<std::string> envs = {"DISPLAY=" + display, "ASAN_OPTIONS=detect_leaks=0"};
    envs.insert(envs.end(), extra_env.begin(), extra_env.end());
    envs_ = UserEnvironment(envs, {"WAYLAND_DISPLAY"});
    std::vector<char*> envp;
    for (std::string& e : envs_) envp.push_back(e.data());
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
  pid_t pid() const { return pid_; }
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
  std::vector<std::string> envs_;
  pid_t pid_ = 0;
  bool exited_ = false;
  Clock::time_point started_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class GuiWindow : public ::testing::Test {
 protected:
  GuiWindow() = default;
  explicit GuiWindow(const char* screen) : server_(screen) {}
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start: run tools/setup.sh";
    std::filesystem::create_directories(VORN_GUI_SHOTS);
  }

  // Starts the program and waits for its window, found by its whole title, and its first drawn
  // frame (the border).
  void Start(std::vector<std::string> args = {}, const std::vector<std::string>& env = {},
             const std::string& title = "Avelor") {
    gui_ = std::make_unique<GuiProcess>(server_.display(), std::move(args), env);
    ASSERT_TRUE(gui_->running());
    ASSERT_TRUE(WaitFor([&] {
      window_ = gui_->X("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
      return !window_.empty();
    })) << "no window appeared";
    while (!window_.empty() && window_.back() == '\n') window_.pop_back();
    // The window may take a size of its own right after it appears: its place is read anew.
    ASSERT_TRUE(WaitUntilSeen([&] {
      ReadGeometry();
      return Near(Pixel(1, geometry_.height / 2), {0x56, 0xC4, 0xF2}, 24);
    }))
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

inline constexpr Rgb kCyan = {0x5C, 0xDB, 0xF6};

}  // namespace windowtest
