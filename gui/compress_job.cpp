// The compress job: the inputs the compress screen collected become one archive on the job
// thread, optionally encrypted and with a recovery record, reported in the log.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "compress/compress.h"
#include "core/disk/collect.h"
#include "core/disk/disk_reader.h"
#include "core/fs/archive_files.h"
#include "core/fs/machine.h"
#include "gui/plat.h"
#include "gui/qel_app.h"

namespace {

// The ratio needs both sizes above 0, as each divides the other. 1000 bytes packed into 250 give
// "(x4.000, 2.000 bpb)": 250 * 8 bits over 1000 bytes.
std::string DoneLine(uint64_t total, uint64_t archive, double seconds) {
  std::string line = "Done: " + QelApp::Size(total) + " -> " + QelApp::Size(archive);
  if (total > 0 && archive > 0) {
    char ratio[96];
    std::snprintf(ratio, sizeof ratio, "  (x%.3f, %.3f bpb)", double(total) / double(archive),
                  double(archive) * 8 / double(total));
    line += ratio;
  }
  line += " in " + QelApp::Seconds(seconds) + " s";
  if (seconds > 0) line += " (" + QelApp::Speed(total, seconds) + ")";
  return line;
}

}  // namespace

// Ignored while a job runs or without inputs. compress_job only returns its outcome; the closure
// wipes the password and then ends the job in one of three ways.
void QelApp::start_compress(std::vector<std::string> inputs, std::string output, int level, std::string password,
                            int recovery) {
  if (busy || inputs.empty()) return;
  begin_job();
  kind = kJobCompress;
  launch([this, inputs = std::move(inputs), output = std::move(output), level, password = std::move(password),
          recovery]() mutable {
    std::string failure;
    const bool made = compress_job(inputs, output, level, password, recovery, &failure);
    plat::Wipe(password);
    // The stores come after the job's files and threads are gone: whoever sees the job ended
    // finds no partial file left.
    if (made) {
      // Success is tested before cancel, so a cancel that comes too late to stop the archive does
      // not turn a finished one into a cancelled job.
      succeed_job();
    } else if (cancel) {
      cancelled = true;
      log("Cancelled: no archive written");
      fail_quietly();
    } else {
      fail_job(failure);
    }
  });
}

// Collects the inputs, compresses into a partial file, finishes it with the recovery record and
// commits it. Any step that fails returns false with the reason in failure, and leaving before
// Commit drops the partial file.
bool QelApp::compress_job(const std::vector<std::string>& inputs, const std::string& output, int level,
                          const std::string& password, int recovery, std::string* failure) {
  if (!task) {
    const char* const rule = "(*)=------------------------------------------------=(*)";
    log(rule, false);
    log("\tAvelor v1.1.5 - Archival Compressor", false);
    log("\tStrong compression for everyday files, by the Avelor developers", false);
    log(rule, false);
    log("", false);
  }
  log("Compressing " + (inputs.size() == 1 ? Shown(inputs.front()) : std::to_string(inputs.size()) + " items"));
  log(std::string("Level : -") + LevelName(level) + Sealed(!password.empty()));
  log("Starting compression...");

  std::vector<vorn::Entry> entries;
  std::vector<std::filesystem::path> paths;
  if (!vorn::CollectInputs(inputs, &entries, &paths, failure, &cancel)) return false;
  uint64_t sum = 0;
  // The sum of all entry sizes is the total against which done is measured, so it is set before
  // compression starts.
  for (const vorn::Entry& e : entries) sum += e.size;
  total = sum;

  vorn::Settings settings;
  settings.tier = vorn::FindTier(LevelName(level));
  settings.resources = vorn::ResolveResources(0, 0);
  settings.progress = &done;
  settings.cancel = &cancel;

  // Destroyed in reverse order: the archive file (its partial file goes unless committed), then
  // the reader with its read-ahead threads.
  vorn::DiskReader reader(&paths);
  vorn::ArchiveFileOutput file;
  vorn::Failure written_out;
  if (!file.Open(output, password, &written_out)) return *failure = written_out.message, false;
  // Connected before the first byte is compressed, so that written follows the archive from its
  // start.
  file.file().set_size_counter(&written);

  const double start = Now();
  vorn::ArchiveInfo info;
  // On failure the message goes through CompressionFailed, and the one it returns replaces it.
  if (!vorn::Compress(entries, reader, settings, file.sink(), &info, failure)) {
    *failure = file.CompressionFailed(*failure).message;
    return false;
  }
  // The clock stops here, so the reported speed covers compression alone and not the recovery
  // record.
  const double seconds = Now() - start;
  if (recovery > 0) log("Adding a " + std::to_string(recovery) + "% recovery record...");
  if (!file.Finish(recovery, &written_out)) return *failure = written_out.message, false;
  // Read after Finish and before Commit, so the logged size and ratio describe the finished file,
  // record included.
  const uint64_t archive = file.file().Tell();
  if (!file.Commit(&written_out)) return *failure = written_out.message, false;
  log(DoneLine(sum, archive, seconds));
  log("Wrote " + Shown(output));
  return true;
}
