/*
 * Implements the shared side of background jobs: starting and ending them, their log, and the text
 * shown for sizes and results. A job calls begin_job on the user-interface thread, which joins the
 * previous job and resets its results, and then launch. The job thread ends through succeed_job,
 * fail_job or fail_quietly, and the user interface learns of it by polling the atomic flags. The
 * log has its own mutex, because lines come from several threads.
 */
#include "gui/qel_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "core/format/archive_reader.h"
#include "core/fs/file_archive.h"
#include "core/fs/files.h"
#include "core/fs/settings.h"
#include "core/io.h"
#include "core/recovery/recovery_record.h"

QelApp g_app;

QelApp::~QelApp() {
  // Listings left to finish by themselves still publish into this object.
  while (preview_threads > 0) std::this_thread::yield();
  // At a count of zero no listing uses this object any more, but a thread that was not detached
  // must still be joined, as destroying a joinable std::thread ends the program.
  if (preview_thread.joinable()) preview_thread.join();
  if (job_thread.joinable()) job_thread.join();
}

void QelApp::begin_job() {
  // The error texts and paths below are plain strings without a lock, so the previous job must
  // have ended before they are changed.
  if (job_thread.joinable()) job_thread.join();
  busy = true;
  forget_outcome();
  cancel = false;
  passes = 1;
  error.clear();
  error_kind = vorn::FailureKind::kNone;
  repair_state = kRepairUnknown;
  damaged_path.clear();
  repaired_path.clear();
  // In task mode the log is kept, so the lines of successive jobs add up.
  if (!task) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.clear();
    log_changed = true;
  }
}

void QelApp::launch(std::function<void()> work) {
  if (job_thread.joinable()) std::abort();  // begin_job joined it: a second thread is a fault
  job_thread = std::thread(std::move(work));
}

void QelApp::succeed_job() {
  // The result is stored before finished, so a poll that sees finished set also reads the final
  // value of ok.
  ok = true;
  finished = true;
  busy = false;
}

void QelApp::fail_quietly() {
  ok = false;
  finished = true;
  busy = false;
}

void QelApp::fail_job(const vorn::Failure& failure) {
  // A stop requested by the user is no error: it sets cancelled and leaves error empty.
  if (failure.kind == vorn::FailureKind::kStopped) {
    cancelled = true;
    log("Cancelled");
  } else {
    log_error(failure);
  }
  fail_quietly();
}

// Passes kNone as the kind, so a plain text is never taken for a cancellation.
void QelApp::fail_job(const std::string& text) { fail_job(vorn::Failure{vorn::FailureKind::kNone, text}); }

void QelApp::log_error(const vorn::Failure& failure) {
  error = failure.message;
  error_kind = failure.kind;
  log("Error: " + failure.message);
}

void QelApp::note_damage(const std::string& path) {
  damaged_path = path;
  repair_state = RepairStateOf(path);
  log(repair_state == kRepairable ? "The archive has a recovery record: press Repair to rebuild it"
                                  : "Error: the archive is corrupt and cannot be repaired (no recovery record)");
}

void QelApp::log_links(const vorn::DiskWriter& writer) {
  const int n = writer.links_not_supported;
  if (n > 0) {
    log("Skipped " + std::to_string(n) + (n == 1 ? " symbolic link" : " symbolic links") +
        ": links are made on Linux and macOS only");
  }
  for (const std::string& note : writer.link_notes) log("Skipped the link " + note);
}

void QelApp::log(const std::string& line, bool stamped) {
  std::string text;
  if (stamped) {
    // "[12:34:56] " takes 11 characters and the terminator. If the local time cannot be read, the
    // stamp stays empty and the line is logged without it.
    char stamp[16] = "";
    const time_t now = time(nullptr);
    struct tm t;
    if (localtime_r(&now, &t)) strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &t);
    text = stamp;
  }
  text += line;
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back(std::move(text));
  log_changed = true;
}

void QelApp::clear_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.clear();
  log_changed = true;
}

// Resets kind as well, which makes sizes_line return nothing until a job stores its own kind after
// begin_job.
void QelApp::forget_outcome() {
  finished = false;
  ok = false;
  cancelled = false;
  done = 0;
  total = 0;
  written = 0;
  kind = kJobNone;
}

void QelApp::reset_outcome() {
  forget_outcome();
  clear_log();
}

std::string QelApp::Shown(const std::string& path) const {
  if (!task) return path;
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t sep = p.find_last_of("/\\");
  return sep == std::string::npos ? p : p.substr(sep + 1);
}

std::string QelApp::sizes_line() const {
  const uint64_t whole = total.load();
  if (kind.load() == kJobNone || whole == 0) return "";
  // The count of processed bytes can pass the total when a job goes over its data more than once,
  // so it is capped: 3 MB done of 2 MB shows as "2.0 MB / 2.0 MB".
  const uint64_t shown = finished.load() ? whole : std::min(done.load(), whole);
  std::string line = Size(shown) + " / " + Size(whole);
  switch (kind.load()) {
    case kJobCompress: return line + " => " + Size(written.load()) + " compressed";
    case kJobExtract: return line + " extracted";
    default: return line + " checked";
  }
}

// Bytes are shown in full below 10 KB: 10239 gives "10239 bytes", 10240 gives "10.0 KB" and
// 1572864 gives "1.5 MB".
std::string QelApp::Size(uint64_t n) {
  char text[48];
  if (n >= 1048576) {
    std::snprintf(text, sizeof text, "%.1f MB", double(n) / 1048576.0);
  } else if (n >= 10240) {
    std::snprintf(text, sizeof text, "%.1f KB", double(n) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(n));
  }
  return text;
}

std::string QelApp::Speed(uint64_t bytes, double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f MB/s", double(bytes) / 1048576.0 / seconds);
  return text;
}

std::string QelApp::Seconds(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string QelApp::Sealed(bool encrypted) { return encrypted ? std::string(", ") + "encrypted" + " (AES-256)" : ""; }

std::string QelApp::ZoneOf(const std::string& path) {
  if (!vorn::MarkOfTheWeb(vorn::MarkOfTheWebDefault())) return "";
  return vorn::ZoneIdentifier(vorn::PathFromUtf8(path));
}

bool QelApp::NotDamage(vorn::FailureKind kind) { return kind != vorn::FailureKind::kDamage; }

// Never returns kRepairUnknown: an empty file, or one in which no record is found, is
// kNotRepairable. A caller that wants "unknown" has to set it itself.
int32_t QelApp::RepairStateOf(const std::string& path) {
  vorn::FileArchiveSource source(path, true);
  vorn::recovery::Layout layout;
  return source.Size() > 0 && vorn::recovery::Find(source, &layout) ? kRepairable : kNotRepairable;
}

const char* QelApp::LevelName(int level) {
  static const char* const kNames[] = {"fast", "balanced", "max", "supermax"};
  return kNames[level < 0 ? 0 : level > 3 ? 3 : level];
}

// Only the difference between two calls has a meaning; setting the system clock does not disturb
// it.
double QelApp::Now() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count()) /
         1e9;
}
