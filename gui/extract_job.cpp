// The extract job: one archive, own or foreign, unpacked into a folder on the job thread, with
// repair advice when an own archive reads as damaged.
#include <memory>

#include "core/disk/disk_writer.h"
#include "core/disk/space_guard.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/fs/archive_files.h"
#include "core/fs/files.h"
#include "core/fs/machine.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"

namespace {

// Ends in a comma because a size follows it in the log: 1 gives "1 file, ", while 0 and 2 give "0
// files, " and "2 files, ".
std::string Count(uint64_t files) { return std::to_string(files) + (files == 1 ? " file, " : " files, "); }

}  // namespace

// Does nothing while another job runs. The size is used only for a foreign archive, as its
// progress total; an own archive takes the total from its listing.
void QelApp::start_decompress(std::string archive, std::string folder, uint64_t size, std::string password) {
  if (busy) return;
  begin_job();
  kind = kJobExtract;
  // The job thread gets its own strings, so later edits of the form don't reach it. The lambda is
  // mutable because Wipe has to change the captured password.
  launch([this, archive = std::move(archive), folder = std::move(folder), size, password = std::move(password)]() mutable {
    if (IsForeign(archive)) {
      decompress_foreign(archive, folder, size, password);
    } else {
      decompress_own(archive, folder, password);
    }
    // Both extractors take the password by reference and return early in many places, so it is
    // wiped here, after whichever of them ran.
    plat::Wipe(password);
  });
}

// RepairStateOf is asked only for a kNotArchive failure that NotDamage has set aside; other kinds
// are settled by NotDamage alone.
void QelApp::damage_check(const std::string& archive, const vorn::Failure& failure) {
  // A file that reads as no archive at all counts as damaged when it ends in a recovery record.
  if (!NotDamage(failure.kind) ||
      (failure.kind == vorn::FailureKind::kNotArchive && RepairStateOf(archive) == kRepairable))
    note_damage(archive);
}

// What follows a finished extraction in the log, for both kinds of archive.
void QelApp::extracted_lines(const vorn::DiskWriter& writer, const std::string& folder, bool marked) {
  if (writer.replaced() > 0) log("Replaced " + std::to_string(writer.replaced()) + " existing files");
  log_links(writer);
  if (marked) log("Marked as downloaded from the internet, as the archive is (Mark of the Web)");
  log("Into " + Shown(folder));
}

// Opens, unlocks, lists and then extracts, and each step needs the one before. Every path ends the
// job exactly once: through succeed_job, fail_job, or fail_quietly where the reason is already in
// the log.
void QelApp::decompress_own(const std::string& archive, const std::string& folder, const std::string& password) {
  vorn::ArchiveFileInput input;
  vorn::Failure failure;
  if (!input.Open(archive, &failure)) return fail_job("cannot read " + archive);
  if (!input.Unlock(password, &failure)) {
    log_error(failure);
    damage_check(archive, failure);
    return fail_quietly();
  }
  vorn::ArchiveSource& source = input.source();
  vorn::ArchiveInfo info;
  if (!vorn::List(source, &info, &failure)) {
    // Why may put another cause in place of the failure, so it is applied before the log and the
    // damage check, which then judge the same one.
    failure = input.Why(failure);
    log_error(failure);
    damage_check(archive, failure);
    return fail_quietly();
  }
  if (info.from_copy) log("The archive's start is damaged: its tables were read from the copy at its end");
  total = info.input_bytes;
  uint64_t files = 0;
  // Adds 1 for each plain file: two files, a folder and a link count as 2.
  for (const vorn::Entry& e : info.entries) files += !e.directory && !e.part && !e.IsLink();
  log("Extracting " + Shown(archive) + ": " + Count(files) + Size(info.input_bytes) + ", tier " + info.level +
      Sealed(input.encrypted()));

  // Each job is one command: its cores and memory are resolved as it starts.
  const vorn::Resources resources = vorn::ResolveResources(0, 0);
  // The guard holds a pointer to the writer, so the writer is declared first and destroyed last.
  // Its zone and thread count are set before any data arrives.
  vorn::DiskWriter writer(folder, true);
  writer.zone = ZoneOf(archive);
  writer.set_threads(resources.threads);
  vorn::SpaceGuard room(&writer, vorn::PathFromUtf8(folder));
  const double start = Now();
  if (!vorn::Decompress(source, resources, room, nullptr, &failure, &done, &cancel)) {
    // A cancel is told apart from a failure: it is not logged as an error and gets no damage
    // check.
    if (failure.kind == vorn::FailureKind::kStopped) {
      cancelled = true;
      log("Cancelled after " + std::to_string(writer.files()) + " files (they stay in " + Shown(folder) + ")");
      return fail_quietly();
    }
    failure = input.Why(failure);
    log_error(failure);
    damage_check(archive, failure);
    return fail_quietly();
  }
  const double seconds = Now() - start;
  std::string line = "Done: " + Count(writer.files()) + Size(info.input_bytes) + ", every block's CRC checked" +
                     ", in " + Seconds(seconds) + " s";
  // A run too short for the clock to measure gives 0 seconds, and the speed is left out rather
  // than divided by zero.
  if (seconds > 0) line += " (" + Speed(info.input_bytes, seconds) + ")";
  log(line);
  extracted_lines(writer, folder, !writer.zone.empty());
  succeed_job();
}

void QelApp::decompress_foreign(const std::string& archive, const std::string& folder, uint64_t size,
                                const std::string& password) {
  total = size;
  log("Extracting " + Shown(archive));
  vorn::Failure failure;
  // A typed password is checked before the writer exists, so a wrong one ends the job before
  // extraction begins. Failures in this method get no damage check, as repair is for own archives.
  if (!password.empty() && !vorn::CheckForeignPassword(archive, password, &failure)) return fail_job(failure);
  vorn::DiskWriter writer(folder, true);
  writer.zone = ZoneOf(archive);
  writer.set_threads(vorn::ResolveResources(0, 0).threads);
  vorn::SpaceGuard room(&writer, vorn::PathFromUtf8(folder));
  // Data passes from the reader through the counter and the guard to the writer. Each wrapper
  // points at the one declared before it, so this order of declarations must stay.
  vorn::CountingWriter counting(&room, &done);
  std::vector<vorn::Entry> entries;
  vorn::ForeignReport report;
  const double start = Now();
  if (!vorn::ReadForeign(archive, counting, &entries, &report, &failure, &cancel, password)) {
    if (failure.kind == vorn::FailureKind::kStopped) {
      cancelled = true;
      log("Cancelled after " + std::to_string(writer.files()) + " files (they stay in " + Shown(folder) + ")");
      return fail_quietly();
    }
    return fail_job(failure);
  }
  const double seconds = Now() - start;
  // Skipped entries are only reported; the job still succeeds.
  for (const std::string& skipped : report.skipped) log("Skipped " + skipped);
  // Uses the bytes the reader reported, not the size passed in, which only set the progress total.
  std::string line = "Done: " + Count(writer.files()) + Size(report.bytes) + ", in " + Seconds(seconds) + " s";
  if (seconds > 0) line += " (" + Speed(report.bytes, seconds) + ")";
  log(line);
  extracted_lines(writer, folder, !writer.zone.empty());
  succeed_job();
}
