// Opening URLs and folders and revealing files, through the freedesktop interfaces: SDL hands a
// URL to the desktop's opener, and the file manager's D-Bus service shows a file in its folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <SDL.h>

#include <cerrno>
#include <thread>

#include "gui/plat.h"
#include "gui/post_queue.h"

extern char** environ;

namespace plat {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

// Asks the file manager to show the item, and waits for its answer: true only when the call
// went through. The URL is one argument of its own (no shell), and has no ',' left in it, which
// dbus-send would take as an array separator.
bool RevealWithFileManager(const std::string& path) {
  if (!FileExists(path) && !IsFolder(path)) return false;
  const std::string items = "array:string:" + FileUrl(path);
  const char* argv[] = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                        items.c_str(), "string:", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The reply is of no interest; keep it off the program's own output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void OpenUrl(const char* url) { SDL_OpenURL(url); }

std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (Unreserved(c)) {
      url.push_back(char(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

void OpenFolder(const std::string& path) { OpenUrl(FileUrl(path).c_str()); }

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void ShowInFolder(const std::string& path) {
  std::thread([path] {
    if (RevealWithFileManager(path)) return;
    Post([folder = ParentFolder(path)] { OpenFolder(folder); });
  }).detach();
}

}  // namespace plat
