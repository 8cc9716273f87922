// The program's own file browser, a modal popup: a folder's listing with Up, a path field, a
// filter button and, when saving, a name field.
#include "gui/browser.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gui/dialogs.h"
#include "gui/fonts.h"
#include "gui/icons.h"
#include "gui/style.h"
#include "gui/widgets.h"
#include "imgui.h"

// The one browser all pickers share; opening another replaces its whole state, including a
// callback that has not run yet.
Browser g_browser;
std::string g_last_dir;

namespace plat {

void PickFile(const std::vector<Filter>& filters, PickResult done) {
  OpenBrowser(BrowseMode::OpenFile, filters, "", "", std::move(done));
}

void PickSave(const std::vector<Filter>& filters, const std::string& extension, PickResult done) {
  OpenBrowser(BrowseMode::SaveFile, filters, "", extension, std::move(done));
}

// The empty filter list becomes "All Files" in OpenBrowser; it has no effect here, as LoadEntries
// skips files in folder mode.
void PickFolder(const std::string& title, PickResult done) {
  OpenBrowser(BrowseMode::OpenFolder, {}, title, "", std::move(done));
}

}  // namespace plat

// The separator is left out after a trailing '/', so the root gives "/b" and not "//b", and an
// empty folder leaves the name relative.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dot is looked for in the last path component, so "/a.b/name" still gets its extension while
// "name.tar" and ".hidden" stay as typed.
std::string WithExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || BaseName(path).find('.') != std::string::npos) return path;
  return path + "." + extension;
}

std::string ParentOf(const std::string& folder) {
  // This also keeps size() - 2 below from wrapping around for an empty or one-character path.
  if (folder.size() <= 1) return "/";
  // For "/home/u/" the search starts at index 6, finds the slash at 5 and yields "/home".
  const size_t slash = folder.rfind('/', folder.size() - 2);  // a trailing '/' is not looked at
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < (1u << 20)) {
    std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1024);
  } else if (bytes < (1u << 30)) {
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1u << 20));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / (1u << 30));
  }
  return text;
}

bool MatchesFilter(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  // The <= lets an empty last piece through harmlessly; the loop ends once start passes the end.
  // "*.qel;*.vorn" is 12 long, so start goes 0, 6, 13.
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    const std::string piece = patterns.substr(start, end - start);
    if (piece == "*" || piece == "*.*") return true;
    if (piece.size() > 1 && piece[0] == '*') {
      const std::string suffix = piece.substr(1);
      // The length test comes first because the pointer arithmetic would otherwise start before
      // the name. For "A.QEL" and ".qel" the comparison begins at index 1 and ignores case.
      if (name.size() >= suffix.size() &&
          strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0) {
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

void OpenBrowser(BrowseMode mode, const std::vector<plat::Filter>& filters, const std::string& title,
                 const std::string& extension, PickResult done) {
  static const char* const kTitles[] = {"Open", "Save as", "Choose a folder"};
  // Starting from a fresh Browser clears the previous selection, typed name and filter index. The
  // popup itself is opened later by DrawBrowser, which sees open_request.
  g_browser = Browser();
  g_browser.reload = true;
  g_browser.open_request = true;
  g_browser.mode = mode;
  g_browser.title = title.empty() ? kTitles[int(mode)] : title;
  g_browser.extension = extension;
  g_browser.filters = filters.empty() ? std::vector<plat::Filter>{{"All Files", "*.*"}} : filters;
  g_browser.done = std::move(done);
  struct stat st;
  const char* home = std::getenv("HOME");
  // The remembered folder may have been removed since, so it is checked again before use;
  // otherwise HOME is taken, then the root.
  if (!g_last_dir.empty() && ::stat(g_last_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    g_browser.folder = g_last_dir;
  } else if (home && *home) {
    g_browser.folder = home;
  } else {
    g_browser.folder = "/";
  }
}

void LoadEntries(Browser* b) {
  b->entries.clear();
  b->selected = -1;
  // Cleared before the folder is opened, so an unreadable folder shows an empty list and is not
  // tried again every frame.
  b->reload = false;
  std::snprintf(b->path_text, sizeof b->path_text, "%s", b->folder.c_str());
  DIR* dir = ::opendir(b->folder.c_str());
  if (!dir) return;
  // The index is valid because OpenBrowser guarantees at least one filter and the filter button
  // wraps around.
  const std::string patterns = b->filters[size_t(b->filter)].patterns;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    // stat follows symbolic links, so a link to a folder is listed as a folder and a dangling link
    // is skipped.
    if (::stat(Join(b->folder, name).c_str(), &st) != 0) continue;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && (b->mode == BrowseMode::OpenFolder || !MatchesFilter(name, patterns))) continue;
    b->entries.push_back({name, folder, folder ? 0 : uint64_t(st.st_size)});
  }
  ::closedir(dir);
  std::sort(b->entries.begin(), b->entries.end(), [](const Browser::Entry& x, const Browser::Entry& y) {
    if (x.folder != y.folder) return x.folder;
    return strcasecmp(x.name.c_str(), y.name.c_str()) < 0;
  });
}

namespace {

void Glyph(ImDrawList* dl, ImVec2 c, bool folder) {
  if (folder) {
    const ImU32 col = ui::Rgb(0x78CDFF);
    dl->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 6.3f), ImVec2(c.x - 1.2f, c.y - 1.5f), col, 1.2f);
    dl->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 4.5f), ImVec2(c.x + 7.5f, c.y + 5.7f), col, 1.5f);
    return;
  }
  const ImU32 col = ui::Rgb(0x8CBEEB);
  const ImVec2 page[] = {{c.x - 5.4f, c.y - 7.5f}, {c.x + 1.5f, c.y - 7.5f}, {c.x + 5.4f, c.y - 3.6f},
                         {c.x + 5.4f, c.y + 7.5f}, {c.x - 5.4f, c.y + 7.5f}};
  dl->AddPolyline(page, 5, col, ImDrawFlags_Closed, 1.3f);
  const ImVec2 fold[] = {{c.x + 1.5f, c.y - 7.5f}, {c.x + 1.5f, c.y - 3.6f}, {c.x + 5.4f, c.y - 3.6f}};
  dl->AddPolyline(fold, 3, col, 0, 1.3f);
}

// The rows of the listing; true when a double click on a file asks to accept.
bool DrawRows(Browser& b) {
  bool accept = false;
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGuiListClipper clipper;
  // The clipper computes which rows are visible from a fixed height of 26. It must equal the
  // height of the row button, and DrawBrowser must keep the item spacing at zero, or scrolling
  // would drift.
  clipper.Begin(int(b.entries.size()), 26);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Browser::Entry& e = b.entries[size_t(i)];
      // Each row's button has the same label, so the index is what makes its ID unique.
      ImGui::PushID(i);
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, width), 26));
      const bool hovered = ImGui::IsItemHovered();
      if (ImGui::IsItemClicked()) {
        b.selected = i;
        if (b.mode == BrowseMode::SaveFile && !e.folder) {
          std::snprintf(b.name_text, sizeof b.name_text, "%s", e.name.c_str());
        }
      }
      if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        b.selected = i;
        if (e.folder) {
          b.folder = Join(b.folder, e.name);
          // The listing is not read here, since that would clear the entries this loop and the
          // reference e still use. DrawBrowser reloads after the child window ends.
          b.reload = true;
        } else if (b.mode == BrowseMode::OpenFile) {
          accept = true;
        }
      }
      const ImVec2 q(p.x + width, p.y + 26);
      if (b.selected == i) {
        dl->AddRectFilled(p, q, ui::Rgb(0x3C8CE6, 90), 4);
      } else if (hovered) {
        dl->AddRectFilled(p, q, ui::Rgb(0x3C8CE6, 40), 4);
      }
      Glyph(dl, ImVec2(p.x + 18, p.y + 13), e.folder);
      float size_w = 0;
      if (!e.folder) {
        const std::string size = SizeText(e.size);
        size_w = ui::g_regular->CalcTextSizeA(14.5f, 1e9f, 0, size.c_str()).x;
        dl->AddText(ui::g_regular, 14.5f, ImVec2(q.x - 6 - size_w, p.y + 5), ui::kTextDim, size.c_str());
      }
      // Leaves room for the glyph and the size. With a width of 600 and a size text of 50, the
      // name gets 474 pixels: it ends at 510 at the latest and the size starts at 544.
      const std::string name = ui::Elide(ui::g_regular, 15.5f, e.name, width - 60 - size_w - 16);
      dl->AddText(ui::g_regular, 15.5f, ImVec2(p.x + 36, p.y + 4), ui::kText, name.c_str());
      ImGui::PopID();
    }
  }
  return accept;
}

// Delivers the chosen path: at once, or after the question when saving over a file.
void Accept(Browser& b) {
  std::string path;
  const bool row = b.selected >= 0 && size_t(b.selected) < b.entries.size();
  if (b.mode == BrowseMode::OpenFile) {
    // Needs a valid selection; DrawBrowser ensures it by accepting only while a file is selected.
    path = Join(b.folder, b.entries[size_t(b.selected)].name);
  } else if (b.mode == BrowseMode::SaveFile) {
    path = WithExtension(Join(b.folder, b.name_text), b.extension);
  } else {
    // A selected folder row wins over the folder being shown, so a subfolder can be chosen without
    // entering it.
    path = row && b.entries[size_t(b.selected)].folder ? Join(b.folder, b.entries[size_t(b.selected)].name) : b.folder;
  }
  g_last_dir = b.folder;
  ImGui::CloseCurrentPopup();
  // The callback is taken out of the shared state before it runs, because it may open another
  // picker, which overwrites b. Nothing in b is used after that.
  PickResult done = std::move(b.done);
  b.done = nullptr;
  struct stat st;
  if (b.mode == BrowseMode::SaveFile && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // The lambda holds its own copies, since the answer can come after this function has returned.
    // An existing folder does not lead to the question.
    plat::Confirm(BaseName(path) + " already exists. Replace it?", [done, path] {
      if (done) done(path);
    });
  } else if (done) {
    done(path);
  }
}

}  // namespace

void DrawBrowser() {
  Browser& b = g_browser;
  if (b.open_request) {
    ImGui::OpenPopup("##browser");
    b.open_request = false;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The dialog is at most 640 by 480 and shrinks with the display: a display 500 wide gives 484.
  if (!BeginDialog("##browser", std::min(display.x - 16, 640.0f), std::min(display.y - 16, 480.0f))) return;
  if (b.reload) LoadEntries(&b);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  const ImVec2 min(wp.x + 12, wp.y + 12), max(wp.x + ws.x - 12, wp.y + ws.y - 12);
  bool cancel = DialogFrame(dl, b.title.c_str(), min, max);
  const float L = min.x + 20, R = max.x - 20, T = min.y + 66, B = max.y - 60;

  // Up only changes the folder and asks for a reload; the rows drawn in this frame are still the
  // old ones.
  if (ui::Button("##bup", "Up", ImVec2(L, T), ImVec2(64, 34), ui::ButtonKind::Secondary, nullptr, b.folder != "/")) {
    b.folder = ParentOf(b.folder);
    b.reload = true;
  }
  bool typed = false;
  ui::Field("##bpath", b.path_text, sizeof b.path_text, ImVec2(L + 74, T), R - L - 74, "Folder...", ui::IconFolder,
            nullptr, false, false, &typed);
  // A path that is not an existing folder is ignored and its text stays in the field for
  // correction.
  if (typed) {
    struct stat st;
    if (::stat(b.path_text, &st) == 0 && S_ISDIR(st.st_mode)) {
      // Trailing slashes are dropped so that "/home/u//" becomes "/home/u", but the root keeps its
      // own, which the test that disables Up relies on.
      std::string folder = b.path_text;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      b.folder = folder;
      b.reload = true;
    }
  }

  const bool save = b.mode == BrowseMode::SaveFile;
  // Saving takes 46 pixels off the list for the name field. In a 480 high dialog the list is 270
  // high, or 224 when saving.
  const ImVec2 lmin(L, T + 46), lmax(R, B - 14 - (save ? 46 : 0));
  ui::GradientRect(dl, lmin, lmax, 8, ui::Rgb(0x0A2244), ui::Rgb(0x041228), 225);
  dl->AddRect(lmin, lmax, ui::Fade(ui::kEdge, 0.42f), 8, 0, 1);
  if (b.entries.empty()) {
    dl->AddText(ui::g_regular, 15, ImVec2(lmin.x + 16, lmin.y + 12), ui::kTextDim,
                b.mode == BrowseMode::OpenFolder ? "No folders here" : "Nothing here to choose");
  }
  bool accept = false;
  ImGui::SetCursorScreenPos(ImVec2(lmin.x + 4, lmin.y + 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  // Zero spacing makes the rows follow each other at exactly the 26 pixels the clipper in DrawRows
  // counts with.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (ImGui::BeginChild("##blist", ImVec2(lmax.x - lmin.x - 8, lmax.y - lmin.y - 8), false,
                        ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    accept = DrawRows(b);
  }
  // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  // Comes before the selection is examined below: the reload resets it to -1, so an index from the
  // old listing is not applied to the new one.
  if (b.reload) LoadEntries(&b);

  if (save) {
    bool entered = false;
    ui::Field("##bname", b.name_text, sizeof b.name_text, ImVec2(L, lmax.y + 12), R - L, "File name...",
              ui::IconDocument, nullptr, false, false, &entered);
    accept |= entered && b.name_text[0];
  }
  if (b.mode != BrowseMode::OpenFolder && b.filters.size() >= 2) {
    const plat::Filter& f = b.filters[size_t(b.filter)];
    const std::string label = ui::Elide(ui::g_bold, 15, f.name, 220);
    if (ui::Button("##bfilter", label.c_str(), ImVec2(L, B), ImVec2(240, 40), ui::ButtonKind::Secondary)) {
      // Steps to the next filter and wraps: with two filters the index goes 0, 1, 0. The reference
      // f still names the previous filter until the next frame.
      b.filter = (b.filter + 1) % int32_t(b.filters.size());
      b.reload = true;
    }
    if (ImGui::IsItemHovered()) ui::Tooltip(f.patterns, 380);
    if (b.reload) LoadEntries(&b);
  }
  // A folder row does not count, so Open stays disabled on it; folders are entered by double click
  // instead.
  const bool file_selected = b.selected >= 0 && size_t(b.selected) < b.entries.size() &&
                             !b.entries[size_t(b.selected)].folder;
  const bool ok_enabled = b.mode == BrowseMode::OpenFile   ? file_selected
                          : b.mode == BrowseMode::SaveFile ? b.name_text[0] != '\0'
                                                           : true;
  static const char* const kOk[] = {"Open", "Save", "Choose"};
  accept |= ui::Button("##bok", kOk[int(b.mode)], ImVec2(R - 252, B), ImVec2(120, 40), ui::ButtonKind::Primary, nullptr,
                       ok_enabled);
  cancel |= ui::Button("##bcancel", "Cancel", ImVec2(R - 120, B), ImVec2(120, 40), ui::ButtonKind::Secondary);
  cancel |= ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  // The ok_enabled test also covers a double click or a confirmed name field, not just the button.
  // If accept and cancel fall in the same frame, accept wins.
  if (accept && ok_enabled) {
    Accept(b);
  } else if (cancel) {
    ImGui::CloseCurrentPopup();
    // Dropping the callback releases whatever it captured; g_last_dir stays as it was, so
    // cancelling does not change where the next picker starts.
    b.done = nullptr;
  }
  ImGui::EndPopup();
}
