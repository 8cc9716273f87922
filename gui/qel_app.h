// The windowed program's one application object: the state that crosses threads (the job's
// progress and outcome flags, the log, the preview thread's flags), polled by the
// user-interface thread every frame, and the protocol every background job follows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"

namespace vorn {
class DiskWriter;
struct Entry;
}  // namespace vorn
struct ArchivePreview;
struct TreeNode;

enum JobKind : int32_t { kJobNone = 0, kJobCompress = 1, kJobExtract = 2, kJobTest = 3 };
enum RepairState : int32_t { kRepairUnknown = 0, kRepairable = 1, kNotRepairable = 2 };

class QelApp {
 public:
  ~QelApp();

  std::atomic<uint64_t> done{0};     // bytes the running job processed; the core adds to it
  std::atomic<uint64_t> total{0};    // bytes one pass will process; 0 while unknown
  std::atomic<uint64_t> written{0};  // size of the archive written so far (compressing only)
  std::atomic<int32_t> kind{0};      // JobKind of the running or last job
  std::atomic<bool> busy{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> ok{false};
  std::atomic<bool> cancel{false};  // the core's cancel flag
  std::atomic<bool> cancelled{false};
  std::atomic<int32_t> passes{1};   // how often the job goes over `total` bytes
  bool task = false;
  std::string error;  // the last job error, without "Error: "
  vorn::FailureKind error_kind = vorn::FailureKind::kNone;  // and its kind

  std::mutex log_mutex;
  std::vector<std::string> log_lines;  // oldest first
  bool log_changed = false;            // a line came since the log panel last looked

  std::mutex preview_mutex;
  std::shared_ptr<ArchivePreview> preview;  // the last finished listing
  std::atomic<bool> preview_busy{false};
  std::atomic<int32_t> preview_generation{0};
  // The listing thread of the newest request. A listing cannot always be interrupted (deriving
  // a key takes long), so a newer request or closing the window abandons an older one instead
  // of waiting for it: it runs on by itself with its own cancel flag set and publishes nothing.
  std::thread preview_thread;
  std::shared_ptr<std::atomic<bool>> preview_cancel;  // the newest listing's cancel flag
  std::atomic<int32_t> preview_threads{0};            // listing threads still running
  std::thread job_thread;

  int32_t repair_state = kRepairUnknown;
  std::string damaged_path;   // the archive a Repair button rebuilds
  std::string repaired_path;  // what the last repair wrote

  // Replaces the current listing by one of `path` (an empty path only clears it); never waits
  // for an earlier listing. User-interface thread.
  void load_preview(const std::string& path, const std::string& password);
  // Abandons the listing under way; whether a listing thread still runs.
  bool stop_preview();

  static void ListQel(ArchivePreview* preview, const std::string& password);
  static void ListForeign(ArchivePreview* preview, const std::atomic<bool>* cancel, const std::string& password);
  static void BuildTree(ArchivePreview* preview, const std::vector<vorn::Entry>& entries);
  static void SortTree(TreeNode* node);
  static uint64_t SumTree(TreeNode* node);
  static bool PasswordError(vorn::FailureKind kind);

  // Job protocol, user-interface thread.
  void begin_job();
  void start_compress(std::vector<std::string> inputs, std::string output, int level, std::string password,
                      int recovery);
  void start_decompress(std::string archive, std::string folder, uint64_t size, std::string password);
  void start_test(std::string archive, uint64_t size, std::string password);
  void start_convert(std::string source, std::string destination, uint64_t size, std::string password, int level);
  void start_repair(std::string archive);
  // The test job's look at a recovery record that ends the file: true when it was checked.
  bool log_record_check(const std::string& archive);
  // The progress text under the screens' bar: "1.0 MB / 2.0 MB => 0.5 MB compressed".
  std::string sizes_line() const;

  // Job thread: endings and log lines.
  void succeed_job();
  void fail_job(const vorn::Failure& failure);  // a stop logs "Cancelled", else "Error: text"
  void fail_job(const std::string& text);      // "Error: text"
  void fail_quietly();                      // the failure stores alone, lines already logged
  void log_error(const vorn::Failure& failure);  // sets `error` and logs it; the job goes on
  void note_damage(const std::string& path);
  void log_links(const vorn::DiskWriter& writer);

  // Appends a line, with "[hh:mm:ss] " in front when `stamped`; any thread.
  void log(const std::string& line, bool stamped = true);
  // Empties the log.
  void clear_log();
  // Forgets the last job's outcome and counters and empties the log (a screen picking new
  // input); never while a job runs.
  void reset_outcome();
  // The path as log lines show it: whole, or its last part in task mode.
  std::string Shown(const std::string& path) const;

  static std::string Size(uint64_t n);
  static std::string Speed(uint64_t bytes, double seconds);
  static std::string Sealed(bool encrypted);
  static std::string Seconds(double seconds);  // "1.25"
  static std::string ZoneOf(const std::string& path);
  // The failure is no damage of the archive (nothing that a repair could mend).
  static bool NotDamage(vorn::FailureKind kind);
  static int32_t RepairStateOf(const std::string& path);
  // The level preset's name for an index, clamped to 0..3.
  static const char* LevelName(int level);
  // Seconds on the steady clock, for the jobs' timings.
  static double Now();

 private:
  void forget_outcome();
  // The job's work; false with the reason in `failure`.
  bool compress_job(const std::vector<std::string>& inputs, const std::string& output, int level,
                    const std::string& password, int recovery, std::string* failure);
  void decompress_own(const std::string& archive, const std::string& folder, const std::string& password);
  void decompress_foreign(const std::string& archive, const std::string& folder, uint64_t size,
                          const std::string& password);
  void damage_check(const std::string& archive, const vorn::Failure& failure);
  void extracted_lines(const vorn::DiskWriter& writer, const std::string& folder, bool marked);
  void test_job(const std::string& archive, uint64_t size, const std::string& password);
  void convert_job(const std::string& source, const std::string& destination, const std::string& password,
                   int level);
  void repair_job(const std::string& archive);
  // Starts the job's thread; the previous one was joined by begin_job.
  void launch(std::function<void()> work);
};

extern QelApp g_app;

// Where a repair of the archive writes: beside it, ".repaired" before ".qel", numbered from (2)
// when the name is taken.
std::string RepairedName(const std::string& archive);
