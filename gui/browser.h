// The file pickers: open a file, save a file, choose a folder. Each returns at once; the chosen
// path reaches the callback later on the user-interface thread, and only when something was
// chosen. The pickers are the program's own browser, a modal popup drawn with the widget kit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/plat.h"

enum class BrowseMode : int32_t { OpenFile = 0, SaveFile = 1, OpenFolder = 2 };
using PickResult = std::function<void(const std::string&)>;

namespace plat {
void PickFile(const std::vector<Filter>& filters, PickResult done);
// `extension` is appended to a typed name without one ("qel").
void PickSave(const std::vector<Filter>& filters, const std::string& extension, PickResult done);
void PickFolder(const std::string& title, PickResult done);
}  // namespace plat

struct Browser {
  struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
  };
  bool open_request = false;
  BrowseMode mode = BrowseMode::OpenFile;
  std::string title;
  std::string extension;
  std::vector<plat::Filter> filters;
  int32_t filter = 0;
  PickResult done;
  std::string folder;
  std::vector<Entry> entries;
  bool reload = false;
  int32_t selected = -1;
  char path_text[2048] = "";
  char name_text[512] = "";
};
extern Browser g_browser;
extern std::string g_last_dir;  // the folder shown when the browser was last accepted

void OpenBrowser(BrowseMode mode, const std::vector<plat::Filter>& filters, const std::string& title,
                 const std::string& extension, PickResult done);
// Reads the current folder again: folders first, then the files the filter takes, by name
// without regard to case; hidden entries never.
void LoadEntries(Browser* b);
// Draws the browser while it is open; called by the frame loop every frame after the screens.
void DrawBrowser();

// Whether a name matches a ';'-separated pattern list ("*", "*.*", or "*" and a suffix).
bool MatchesFilter(const std::string& name, const std::string& patterns);
// Path helpers of the browser.
std::string Join(const std::string& folder, const std::string& name);
std::string BaseName(const std::string& path);  // after the last '/'
std::string WithExtension(const std::string& path, const std::string& extension);
std::string ParentOf(const std::string& folder);  // what "Up" goes to
std::string SizeText(uint64_t bytes);              // "1023 B", "1.5 KB", "2.0 MB", "1.25 GB"
