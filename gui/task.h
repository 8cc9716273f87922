// Task mode's record: one operation over many archives in a window of its own, decided once by
// the command line. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/screens.h"

enum TaskKind : int32_t { kExtractTo = 0, kTest = 1, kConvert = 2, kRepair = 3 };
enum TaskState : int32_t { kSetup = 0, kNext = 1, kListing = 2, kPassword = 3, kReplace = 4, kJob = 5, kFinished = 6 };

struct Task {
  bool active = false;
  int32_t kind = kTest;
  std::vector<std::string> items;
  uint64_t index = 0;
  int32_t state = kNext;
  int32_t level = 1;
};
extern Task g_task;
extern char g_task_out[kPathBuffer];  // the To field
extern char g_task_pw[kPasswordBuffer];

// The kind for a command-line word ("extract-to", "test", "convert", "repair"); false for others.
bool ParseTaskKind(const std::string& word, int32_t* kind);
// "Extract to folders", "Test archive", "Convert to .qel", "Repair archive".
const char* TaskTitle(int32_t kind);
// The first state of a new task: where extracting or converting writes to, or the first item.
void TaskSetup();
// Draws the whole task window for one frame.
void DrawTask(float width, float height);
