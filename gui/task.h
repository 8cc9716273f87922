// Task mode: one operation (extract, test, convert, repair) over many archives, one after
// another, in a window of its own decided once by the command line. Every item is listed first
// to learn whether it needs a password and what it would replace; then its job runs. All of it
// runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/screens.h"
#include "imgui.h"

struct TreeNode;

enum TaskKind : int32_t { kExtractTo = 0, kTest = 1, kConvert = 2, kRepair = 3 };
enum TaskState : int32_t { kSetup = 0, kNext = 1, kListing = 2, kPassword = 3, kReplace = 4, kJob = 5, kFinished = 6 };

struct Task {
  bool active = false;
  int32_t kind = kTest;
  std::vector<std::string> items;  // in command-line or list order
  uint64_t index = 0;              // the current item
  int32_t state = kNext;
  int32_t level = 1;         // conversion's level preset, 0 fast .. 3 supermax
  std::string destination;   // the current item's folder or converted archive; a repair's output
  std::string password;      // the current item's password; empty when none
  std::string prompt;        // shown in red on the password prompt
  int32_t existing = 0;      // files extracting would replace; 1 when the converted archive exists
  int32_t done = 0;
  int32_t failed = 0;
  int32_t skipped = 0;
  bool cancelled = false;
  std::string last_output;              // the last written folder or file (Open folder)
  std::vector<std::string> repairable;  // failed items that their recovery record can repair
};
extern Task g_task;
extern char g_task_out[kPathBuffer];  // the To field
extern char g_task_pw[kPasswordBuffer];

// The kind for a command-line word ("extract-to", "test", "convert", "repair"); false for others.
bool ParseTaskKind(const std::string& word, int32_t* kind);
// "Extract to folders", "Test archive", "Convert to .qel", "Repair archive".
const char* TaskTitle(int32_t kind);

// The first state of a new task: test and repair start at once, extracting and converting first
// show where they write to.
void TaskSetup();
// The frame's step of the state machine: what a finished listing or job leads to.
void TaskStep();
// What follows a finished listing of the current item.
void TaskListed();
// Starts the current item's job.
void TaskStartJob();
// On to the next item, forgetting the current one's password.
void TaskNext();
// The current item failed before its job: logged, counted, and on to the next.
void TaskFail(const std::string& reason);
// The To field's folder, ending in "/".
std::string OutFolder();
// The files under the tree node that already exist under `folder` (which ends in "/").
int CountExisting(const TreeNode& node, const std::string& folder);

// The window's buttons.
void TaskGo();      // the setup's Extract or Convert
void TaskUnlock();  // the password prompt's Unlock, with the text of g_task_pw
void TaskSkip();    // Skip on either prompt
void TaskStop();    // Cancel while no job runs: the rest is skipped
void TaskRepairFailed();  // the finished run's Repair: a new run over the repairable items

// The status row: the overall fraction, its colour and the word beside the ring.
struct TaskStatus {
  float fraction = 0;
  ImU32 colour = 0;
  std::string word;
};
TaskStatus StatusOfTask();

// Draws the whole task window for one frame, after advancing the state machine.
void DrawTask(ImVec2 pos, float width, float height);
