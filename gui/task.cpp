/*
 * Works through a list of archives one by one as a state machine that TaskStep advances whenever
 * it is called. An item goes from kNext through Begin to a listing, then TaskListed either starts
 * its job or waits in kPassword or kReplace for the user; JobEnded counts the result and returns
 * to kNext. Repairs skip the listing. When the index reaches the end of the list, Finish writes
 * the summary. Progress lives in g_task, while listings and jobs report through g_app, whose flags
 * are polled, not waited for.
 */
#include "gui/task.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/crypto/decrypting_source.h"
#include "core/fs/file_archive.h"
#include "core/fs/files.h"
#include "core/fs/names.h"
#include "foreign/foreign_names.h"
#include "gui/output_naming.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/style.h"

Task g_task;
char g_task_out[kPathBuffer] = "";
char g_task_pw[kPasswordBuffer] = "";

namespace {

// One row per kind of task: ParseTaskKind searches by the command line's word, WordOf by the kind.
struct Word {
  const char* word;
  int32_t kind;
  const char* title;
  const char* done;  // the summary's word for the items that succeeded
};
constexpr Word kWords[] = {{"extract-to", kExtractTo, "Extract to folders", "extracted"},
                           {"test", kTest, "Test archive", "tested, all OK"},
                           {"convert", kConvert, "Convert to .qel", "converted"},
                           {"repair", kRepair, "Repair archive", "repaired"}};

const Word& WordOf(int32_t kind) {
  for (const Word& w : kWords) {
    if (w.kind == kind) return w;
  }
  return kWords[1];
}

// Valid only while the index is below the number of items, so not after the last TaskNext or a
// stop.
const std::string& Item() { return g_task.items[g_task.index]; }

// Clears only the typed text; the copy used for the current item is g_task.password and is wiped
// separately.
void WipePassword() { plat::SecureZero(g_task_pw, sizeof g_task_pw); }

// The folder part of a path: before its last separator, "." when it has none.
std::string FolderOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? "." : path.substr(0, sep);
}

// All items are handled: the summary, logged when there was more than one item.
void Finish() {
  std::string summary = "Finished: " + std::to_string(g_task.done) + " " + WordOf(g_task.kind).done;
  if (g_task.failed > 0) summary += ", " + std::to_string(g_task.failed) + " failed";
  if (g_task.skipped > 0) summary += ", " + std::to_string(g_task.skipped) + " skipped";
  if (g_task.items.size() > 1) g_app.log(summary);
  g_task.state = kFinished;
}

// The next item: where its output goes, then its listing (or at once its repair).
void Begin() {
  const std::string& item = Item();
  if (!plat::FileExists(item)) return TaskFail("not found");
  switch (g_task.kind) {
    case kConvert:
      // By its name or by its contents: an own archive under a foreign name is not converted either.
      if (vorn::HasArchiveExtension(item) || vorn::IsOwnArchiveFile(item)) {
        return TaskFail("already an Avelor archive");
      }
      g_task.destination = OutFolder() + FileName(vorn::ConvertedArchivePath(item));
      break;
    case kExtractTo:
      // A single archive goes straight into the chosen folder, because TaskSetup already proposed
      // one made for it. Several archives get a subfolder each.
      if (g_task.items.size() == 1) {
        g_task.destination = OutFolder();
      } else {
        g_task.destination = OutFolder() + FileName(ExtractFolder(item));
        // A file may already hold the folder's name: if "one" is a file, the output goes to "one
        // files". This is checked before the separator is appended.
        if (plat::FileExists(g_task.destination)) g_task.destination += " files";
        g_task.destination += plat::kSep;
      }
      break;
    default:
      g_task.destination.clear();
  }
  // A repair needs no listing, so it never asks for a password or about replacing files.
  if (g_task.kind == kRepair) return TaskStartJob();
  g_app.load_preview(item, "");
  g_task.state = kListing;
}

// Sorts a finished job into success, cancellation, wrong password or failure. Only a wrong
// password keeps the same item current, so that it can be tried again.
void JobEnded() {
  if (g_app.ok) {
    ++g_task.done;
    if (g_task.kind == kRepair) g_task.destination = g_app.repaired_path;
    if (!g_task.destination.empty()) g_task.last_output = g_task.destination;
    return TaskNext();
  }
  if (g_app.cancelled) {
    // The cancelled item itself counts nowhere.
    g_task.cancelled = true;
    // Counts only the items after this one: cancelling at index 1 of 5 adds 3. Moving the index to
    // the end makes the next step finish.
    g_task.skipped += int32_t(g_task.items.size() - g_task.index - 1);
    g_task.index = g_task.items.size();
    g_task.state = kNext;
    return;
  }
  if (!g_task.password.empty() && QelApp::PasswordError(g_app.error_kind)) {
    g_task.prompt = "Wrong password";
    WipePassword();
    g_task.state = kPassword;
    return;
  }
  ++g_task.failed;
  // The path must match, so that a repairable state belonging to another archive does not put this
  // item on the list for TaskRepairFailed.
  if (g_task.kind != kRepair && g_app.repair_state == kRepairable && g_app.damaged_path == Item()) {
    g_task.repairable.push_back(Item());
  }
  TaskNext();
}

}  // namespace

// Matches the whole word, case included; `kind` is left untouched when nothing matches.
bool ParseTaskKind(const std::string& word, int32_t* kind) {
  for (const Word& w : kWords) {
    if (word == w.word) {
      *kind = w.kind;
      return true;
    }
  }
  return false;
}

const char* TaskTitle(int32_t kind) { return WordOf(kind).title; }

// Needs at least one item. Test and repair start at once; the other kinds stop in kSetup with a
// proposed folder: "/x/one" for "/x/one.zip" alone, "/x" when "/x/two.zip" comes with it.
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

std::string OutFolder() { return StripSlashes(g_task_out) + "/"; }

// Counts the listed files already present on disk, descending into subfolders. Names are appended
// directly, so `folder` must end with a separator.
int CountExisting(const TreeNode& node, const std::string& folder) {
  int n = 0;
  for (const auto& child : node.children) {
    const std::string path = folder + child->name;
    if (child->folder) {
      n += CountExisting(*child, path + "/");
    } else if (plat::FileExists(path)) {
      ++n;
    }
  }
  return n;
}

// Forgets the password along with the item, so the next archive starts without one.
void TaskNext() {
  ++g_task.index;
  plat::Wipe(g_task.password);
  g_task.prompt.clear();
  WipePassword();
  g_task.state = kNext;
}

void TaskFail(const std::string& reason) {
  // Built before TaskNext, which moves Item() to another archive or past the end.
  const std::string text = FileName(Item()) + ": " + reason;
  g_app.log("Error: " + text);
  g_app.error = text;
  ++g_task.failed;
  TaskNext();
}

// Makes at most one transition per call. In the states that wait for the user, and once finished,
// it does nothing.
void TaskStep() {
  switch (g_task.state) {
    case kNext:
      if (g_task.index >= g_task.items.size()) return Finish();
      return Begin();
    case kListing:
      if (!g_app.preview_busy && CurrentPreview()) TaskListed();
      return;
    case kJob:
      if (!g_app.busy && g_app.finished) JobEnded();
      return;
    default:
      return;
  }
}

// Also called by TaskUnlock. The order matters: a listing that itself needs a password is handled
// first, then one that could be read though the archive is encrypted.
void TaskListed() {
  const std::shared_ptr<ArchivePreview> p = CurrentPreview();
  if (!p) return TaskFail("cannot read the archive");
  if (p->password_error) {
    // The first request carries no message, since no password has been tried yet.
    if (!g_task.password.empty()) {
      g_task.prompt = p->error_kind == vorn::FailureKind::kWrongPassword ? "Wrong password" : p->error;
      WipePassword();
    }
    g_task.state = kPassword;
  } else if (p->encrypted && g_task.password.empty()) {
    g_task.state = kPassword;
  } else if (p->listed) {
    g_task.existing = 0;
    if (g_task.kind == kConvert) {
      g_task.existing = plat::FileExists(g_task.destination) ? 1 : 0;
    } else if (g_task.kind == kExtractTo) {
      g_task.existing = CountExisting(p->root, g_task.destination);
    }
    if (g_task.existing > 0) {
      g_task.state = kReplace;
    } else {
      TaskStartJob();
    }
  } else {
    TaskFail(p->error);
  }
}

void TaskStartJob() {
  const std::shared_ptr<ArchivePreview> p = CurrentPreview();
  // Zero means the size is unknown; StatusOfTask then shows a busy job as 1 % of its item.
  const uint64_t total = p && p->listed ? p->unpacked : 0;
  const std::string& item = Item();
  // A copy is handed over, so JobEnded can still tell that a password was given.
  std::string password = g_task.password;
  switch (g_task.kind) {
    case kExtractTo:
      g_app.start_decompress(item, g_task.destination, total, std::move(password));
      break;
    case kTest:
      g_app.start_test(item, total, std::move(password));
      break;
    case kConvert: {
      std::error_code ignored;
      std::filesystem::create_directories(vorn::PathFromUtf8(FolderOf(g_task.destination)), ignored);
      g_app.start_convert(item, g_task.destination, total, std::move(password), g_task.level);
      break;
    }
    default:
      g_app.start_repair(item);
  }
  g_task.state = kJob;
}

void TaskGo() {
  if (g_task.state == kSetup && g_task_out[0]) g_task.state = kNext;
}

void TaskUnlock() {
  if (g_task.state != kPassword || !g_task_pw[0]) return;
  plat::Wipe(g_task.password);
  g_task.password = g_task_pw;
  g_task.prompt.clear();
  const std::shared_ptr<ArchivePreview> p = CurrentPreview();
  // Only a listing that failed over the password is loaded again. Otherwise the existing one is
  // reused, and TaskListed passes its encrypted check because the password is now set.
  if (p && p->password_error) {
    g_app.load_preview(Item(), g_task.password);
    g_task.state = kListing;
  } else {
    TaskListed();
  }
}

void TaskSkip() {
  if (g_task.state != kPassword && g_task.state != kReplace) return;
  g_app.log("Skipped " + Item());
  ++g_task.skipped;
  TaskNext();
}

void TaskStop() {
  if (g_task.state < kNext || g_task.state > kReplace) return;
  g_task.cancelled = true;
  // Unlike a cancelled job, the current item counts as skipped: stopping at index 1 of 5 adds 4.
  // The min keeps the unsigned difference from wrapping.
  g_task.skipped += int32_t(g_task.items.size() - std::min<uint64_t>(g_task.index, g_task.items.size()));
  g_task.index = g_task.items.size();
  plat::Wipe(g_task.password);
  WipePassword();
  g_task.state = kNext;
  g_app.log("Stopped");
}

void TaskRepairFailed() {
  if (g_task.state != kFinished || g_task.repairable.empty()) return;
  Task next;
  next.active = true;
  next.kind = kRepair;
  // The list is moved out before g_task is replaced; the new task starts with fresh counters.
  next.items = std::move(g_task.repairable);
  g_task = std::move(next);
  if (g_task.items.size() > 1) g_app.log("Repairing " + std::to_string(g_task.items.size()) + " archives");
  TaskSetup();
}

TaskStatus StatusOfTask() {
  TaskStatus s;
  const float items = float(std::max<size_t>(1, g_task.items.size()));
  s.colour = ui::kAccent;
  if (g_task.state == kFinished) {
    if (g_task.cancelled) {
      // A stopped task keeps the share it handled: 1 done and 1 failed of 4 show as half.
      s.fraction = std::min(1.0f, float(g_task.failed + g_task.done) / items);
      if (g_task.failed > 0) s.colour = ui::kRed;
    } else {
      s.fraction = 1;
      s.colour = g_task.failed > 0 ? ui::kRed : ui::kGreen;
    }
    s.word = g_task.failed > 0 ? "Error" : g_task.cancelled ? "Stopped" : "Done";
    return s;
  }
  float item = 0;
  if (g_task.state == kJob) {
    if (g_app.finished) {
      item = 1;
    } else {
      const uint64_t total = g_app.total, done = g_app.done;
      const double passes = std::max(1, int(g_app.passes));
      // The bytes done run over all passes: 100 done of a total of 100 in 2 passes is 0.5.
      if (total > 0) item = float(std::min(1.0, double(done) / (double(total) * passes)));
      if (g_app.busy) item = std::max(item, 0.01f);
    }
  }
  // Handled items plus the current one's share: index 1 of 4 with a job half done gives 1.5 / 4 =
  // 0.375, shown as 38%.
  s.fraction = std::min(1.0f, (float(std::min<uint64_t>(g_task.index, g_task.items.size())) + item) / items);
  if (g_task.state == kPassword || g_task.state == kReplace) {
    s.word = "Waiting";
  } else if (g_task.state == kSetup) {
    s.word = "Ready";
  } else {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", int(s.fraction * 100 + 0.5f));
    s.word = text;
  }
  return s;
}
