#include "gui/task.h"

#include "gui/output_naming.h"

Task g_task;
char g_task_out[kPathBuffer] = "";
char g_task_pw[kPasswordBuffer] = "";

namespace {

struct Word {
  const char* word;
  int32_t kind;
  const char* title;
};
constexpr Word kWords[] = {{"extract-to", kExtractTo, "Extract to folders"},
                           {"test", kTest, "Test archive"},
                           {"convert", kConvert, "Convert to .qel"},
                           {"repair", kRepair, "Repair archive"}};

}  // namespace

bool ParseTaskKind(const std::string& word, int32_t* kind) {
  for (const Word& w : kWords) {
    if (word == w.word) {
      *kind = w.kind;
      return true;
    }
  }
  return false;
}

const char* TaskTitle(int32_t kind) {
  for (const Word& w : kWords) {
    if (w.kind == kind) return w.title;
  }
  return "";
}

void TaskSetup() {
  if (g_task.kind == kTest || g_task.kind == kRepair) {
    g_task.state = kNext;
    return;
  }
  const std::string& first = g_task.items.front();
  std::string to;
  if (g_task.kind == kExtractTo && g_task.items.size() == 1) {
    to = ExtractFolder(first);
  } else {
    const size_t sep = first.find_last_of("/\\");
    to = sep == std::string::npos ? "." : StripSlashes(first.substr(0, sep));
  }
  SetText(g_task_out, to);
  g_task.state = kSetup;
}

// The task window's list, prompts and jobs come with the job runner; until then the window shows
// its backdrop and border.
void DrawTask(float, float) {}
