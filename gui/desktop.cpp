/*
 * Decides whether a request from outside runs in this window or in a new process, and starts that
 * process. Service posts the request to the user-interface thread, where RouteService turns its
 * name and paths into arguments. OpenHere hands them to the command line code, or to StartCopy
 * when the window is occupied. StartCopy passes them through CopyArguments, which moves a long
 * list of paths into a file.
 */
#include "gui/desktop.h"

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "gui/app.h"
#include "gui/plat.h"
#include "gui/platform_state.h"
#include "gui/post_queue.h"

extern char** environ;

namespace {

// Above this many bytes of paths a copy gets them through a list file rather than its command line.
constexpr size_t kListAbove = 64 * 1024;

}  // namespace

std::vector<std::string> CopyArguments(const std::vector<std::string>& args) {
  size_t head = 0;
  if (!args.empty() && args[0] == "--compress") head = 1;
  if (args.size() >= 2 && args[0] == "--task") head = 2;
  if (head == 0) return args;
  size_t bytes = 0;
  for (size_t i = head; i < args.size(); ++i) {
    // One path with a line break keeps the whole request on the plain command line.
    if (args[i].find('\n') != std::string::npos) return args;
    // The extra byte is the zero that ends each argument. 1000 paths of 70 bytes make 71000, above
    // the limit of 65536, and go through a list.
    bytes += args[i].size() + 1;
  }
  if (bytes <= kListAbove) return args;
  const std::string list = plat::WriteList(std::vector<std::string>(args.begin() + long(head), args.end()));
  if (list.empty()) return args;
  std::vector<std::string> shorter(args.begin(), args.begin() + long(head));
  shorter.push_back("--list");
  shorter.push_back(list);
  return shorter;
}

// One archive to extract opens in this window; several become "--task extract-to" in a copy.
ServiceRoute RouteService(const std::string& name, const std::vector<std::string>& paths) {
  if (name == "extract" && paths.size() == 1) return {true, {"--extract", paths.front()}};
  ServiceRoute route;
  if (name == "compress") {
    route = {true, {"--compress"}};
  } else {
    route.args = {"--task", name == "extract" ? "extract-to" : name};
  }
  route.args.insert(route.args.end(), paths.begin(), paths.end());
  return route;
}

void Service(const std::string& name, const std::vector<std::string>& paths) {
  Post([name, paths] {
    const ServiceRoute route = RouteService(name, paths);
    if (route.here) {
      OpenHere(route.args);
    } else {
      StartCopy(route.args);
    }
  });
}

void OpenHere(const std::vector<std::string>& args) {
  if (app::IsTask() || app::Busy() || g_system_dialogs > 0) {
    StartCopy(args);
    return;
  }
  // Stands in for the program path, since OpenCommandLine reads from args[1] on.
  std::vector<std::string> line = {"vorn_gui"};
  line.insert(line.end(), args.begin(), args.end());
  app::OpenCommandLine(line);
}

void StartCopy(const std::vector<std::string>& args) {
  const std::string program = mac::ExecutablePath();
  if (program.empty()) return;
  std::vector<std::string> argv = {program};
  const std::vector<std::string> rest = CopyArguments(args);
  argv.insert(argv.end(), rest.begin(), rest.end());
  // The thread owns the strings its pointers refer to, and waits for the child so that no zombie
  // is left.
  std::thread([argv = std::move(argv)]() mutable {
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

namespace mac {

void InstallServices(void (*)(const std::string&, const std::vector<std::string>&)) {}
void HoldOffAppNap() {}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink writes no ending zero, and a full buffer may hold a cut path, so that case gives an
  // empty string.
  return n > 0 && size_t(n) < sizeof path ? std::string(path, size_t(n)) : std::string();
}

}  // namespace mac
