// The program's command line: task mode before the window opens, then the compress and extract
// requests and bare paths once it is there.
#include <string>
#include <vector>

#include "foreign/foreign_reader.h"
#include "core/fs/names.h"
#include "gui/app.h"
#include "gui/output_naming.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/task.h"

namespace app {

// Gives, for example, "2 files and 1 folder in" followed by the folder of the first input; the
// others' folders are not looked at. The list must not be empty, and whatever is not a folder
// counts as a file.
std::string InputSummary(const std::vector<std::string>& inputs) {
  size_t files = 0, folders = 0;
  for (const std::string& input : inputs) (plat::IsFolder(input) ? folders : files) += 1;
  std::string text;
  if (files > 0) text = std::to_string(files) + (files == 1 ? " file" : " files");
  if (files > 0 && folders > 0) text += " and ";
  if (folders > 0) text += std::to_string(folders) + (folders == 1 ? " folder" : " folders");
  return text + " in " + DirOf(inputs.front());
}

// Returns true only when a known task has at least one item. An empty list file leaves task mode
// off and gives false. The items are filled in before TaskSetup runs.
bool ParseCommandLine(const std::vector<std::string>& args) {
  int32_t kind = 0;
  if (args.size() < 4 || args[1] != "--task" || !ParseTaskKind(args[2], &kind)) return false;
  g_task.kind = kind;
  if (args.size() == 5 && args[3] == "--list") {
    g_task.items = plat::ReadList(args[4]);
  } else {
    g_task.items.assign(args.begin() + 3, args.end());
  }
  g_task.active = !g_task.items.empty();
  if (g_task.active) TaskSetup();
  g_app.task = g_task.active;
  return g_task.active;
}

void OpenCommandLine(const std::vector<std::string>& args) {
  if (IsTask()) return;
  if (args.size() >= 3 && args[1] == "--compress") {
    const std::vector<std::string> inputs = args.size() == 4 && args[2] == "--list"
                                                ? plat::ReadList(args[3])
                                                : std::vector<std::string>(args.begin() + 2, args.end());
    if (inputs.size() == 1) {
      GoCompress(inputs.front());
    } else if (inputs.size() > 1 && !Busy()) {
      // The form is opened empty first and then filled. The input field only shows a summary:
      // StartCompress takes the paths from g_comp_items.
      GoCompress("");
      g_comp_items = inputs;
      SetText(g_comp_in, InputSummary(inputs));
      SetText(g_comp_out, vorn::DefaultArchivePath(inputs));
    }
    return;
  }
  if (args.size() == 3 && args[1] == "--extract") {
    GoDecompress(args[2]);
    return;
  }
  if (args.size() >= 2) {
    const std::string& path = args[1];
    // A folder goes to the compress screen even when its name ends like an archive's.
    if (!plat::IsFolder(path) && (vorn::HasArchiveExtension(path) || IsForeign(path))) {
      GoDecompress(path);
    } else {
      GoCompress(path);
    }
  }
}

}  // namespace app
