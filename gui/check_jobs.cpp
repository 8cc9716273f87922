// The test, convert and repair jobs: decoding an archive without writing, turning a foreign
// archive into an own one, and rebuilding a damaged own archive from its recovery record.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/fs/archive_files.h"
#include "core/fs/files.h"
#include "core/fs/machine.h"
#include "core/fs/settings.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"
#include "foreign/convert.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"

namespace {

// A size that cannot be read comes back as 0, the same as an empty file; convert_job then leaves
// the ratio out of its last line.
uint64_t FileBytes(const std::string& path) {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(vorn::PathFromUtf8(path), ec);
  return ec ? 0 : n;
}

// The link itself is looked at, not its target, so a dangling link still counts as taken. A path
// whose state cannot be read counts as taken too, because only a clear "not found" frees the name.
bool Taken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(vorn::PathFromUtf8(path), ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

// The extension is cut only when the last dot comes after the last separator. "/a.b/pics.qel"
// gives "/a.b/pics.repaired.qel", while "/a.b/pics" has its dot in the folder name and keeps its
// whole path as the stem.
std::string RepairedName(const std::string& archive) {
  const size_t sep = archive.find_last_of("/\\");
  const size_t dot = archive.rfind('.');
  const std::string stem = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? archive.substr(0, dot)
                                                                                                  : archive;
  std::string name = stem + ".repaired.qel";
  // Numbering starts at 2: with "pics.repaired.qel" taken, the next name tried is "pics.repaired
  // (2).qel".
  for (uint64_t n = 2; Taken(name); ++n) name = stem + ".repaired (" + std::to_string(n) + ").qel";
  return name;
}

// Does nothing while a job runs. The closure owns its own copy of the password and is mutable so
// that the copy can be wiped once test_job returns, whichever way the test ended.
void QelApp::start_test(std::string archive, uint64_t size, std::string password) {
  if (busy) return;
  begin_job();
  kind = kJobTest;
  launch([this, archive = std::move(archive), size, password = std::move(password)]() mutable {
    test_job(archive, size, password);
    plat::Wipe(password);
  });
}

void QelApp::start_convert(std::string source, std::string destination, uint64_t size, std::string password,
                           int level) {
  if (busy) return;
  begin_job();
  // Both fields are set before launch, so they are in place when the job starts. The total is a
  // first value: convert_job hands its address to ConvertArchive.
  passes = 3;
  total = size;
  launch([this, source = std::move(source), destination = std::move(destination), password = std::move(password),
          level]() mutable {
    convert_job(source, destination, password, level);
    plat::Wipe(password);
  });
}

void QelApp::start_repair(std::string archive) {
  if (busy) return;
  begin_job();
  launch([this, archive = std::move(archive)] { repair_job(archive); });
}

// Checks the archive's pieces against its recovery record, logs the finding and leaves
// damaged_path and repair_state for the window. Returns true only when the check itself could be
// carried out, whether or not it found damage; test_job relies on that to know that repair_state
// is already decided.
bool QelApp::log_record_check(const std::string& archive) {
  vorn::FileArchiveSource whole(archive, true);
  vorn::recovery::Layout layout;
  if (!vorn::recovery::ReadEnd(whole, whole.Size(), &layout)) return false;
  vorn::recovery::Report report;
  std::string text;
  if (!vorn::recovery::Check(whole, layout, &report, &text)) {
    log_error(vorn::Failure{vorn::FailureKind::kNone, "Recovery record: " + text});
    return false;
  }
  damaged_path = archive;
  const std::string head = "Recovery record (" + std::to_string(layout.percent) + "%): ";
  if (report.damaged_data > 0) {
    repair_state = report.repairable ? kRepairable : kNotRepairable;
    log(std::string(report.repairable ? "" : "Error: ") + head + std::to_string(report.damaged_data) + " of " +
        std::to_string(layout.data_blocks) + " pieces damaged: " +
        (report.repairable ? "press Repair to rebuild them" : "too many to repair"));
    return true;
  }
  const bool record_damaged = report.damaged_recovery > 0 || report.first_table_damaged;
  log(head + "the archive's pieces are all sound" + (record_damaged ? "; the record itself is damaged" : ""));
  // With sound data, a damaged record is still worth a repair, since that writes a new one. With
  // nothing damaged the state stays kRepairUnknown, which test_job reads as "repairing cannot
  // help" if decoding fails all the same.
  repair_state = record_damaged ? kRepairable : kRepairUnknown;
  return true;
}

// Decodes everything into a writer that keeps nothing. A foreign archive goes through ReadForeign,
// with its progress counted by the writer; an own one is listed first, for the total, and then
// decompressed. Every failure returns early, so the closing lines run only after a full decode.
void QelApp::test_job(const std::string& archive, uint64_t size, const std::string& password) {
  log("Testing " + Shown(archive));
  vorn::NullWriter nothing;
  const double start = Now();
  uint64_t tested = 0;
  vorn::Failure text;
  if (IsForeign(archive)) {
    total = size;
    // A password is checked before the long read, so a wrong one fails at once; an empty one skips
    // the check.
    if (!password.empty() && !vorn::CheckForeignPassword(archive, password, &text)) return fail_job(text);
    vorn::CountingWriter counting(&nothing, &done);
    std::vector<vorn::Entry> entries;
    vorn::ForeignReport report;
    if (!vorn::ReadForeign(archive, counting, &entries, &report, &text, &cancel, password)) return fail_job(text);
    for (const std::string& skipped : report.skipped) log("Skipped " + skipped);
    tested = report.bytes;
  } else {
    vorn::ArchiveFileInput input;
    if (!input.Open(archive, &text)) return fail_job("cannot read " + archive);
    // The record is checked before decoding, so the failure handler below already knows whether a
    // repair is possible.
    const bool checked = input.file().recovery_percent() > 0 && log_record_check(archive);
    // Sorts a failure into two ends. Kinds that are not damage end the job with their own message.
    // Damage is logged, and note_damage is called only if the record check has not already settled
    // the repair state. The job then ends through fail_quietly, as the reason is already in the
    // log.
    const auto failure = [&](const vorn::Failure& why) {
      // A file that reads as no archive at all counts as damaged when it ends in a recovery record.
      const bool recorded = why.kind == vorn::FailureKind::kNotArchive && input.file().recovery_percent() > 0;
      if (NotDamage(why.kind) && !recorded) return fail_job(why);
      log_error(why);
      if (!checked) {
        note_damage(archive);
      } else if (repair_state == kRepairUnknown) {
        log("Error: the recovery record finds every piece as it was written, so repairing cannot help");
      }
      fail_quietly();
    };
    if (!input.Unlock(password, &text)) return failure(text);
    vorn::ArchiveSource& source = input.source();
    vorn::ArchiveInfo info;
    if (!vorn::List(source, &info, &text)) return failure(input.Why(text));
    if (info.from_copy) log("The archive's start is damaged: its tables were read from the copy at its end");
    total = info.input_bytes;
    if (!vorn::Decompress(source, vorn::ResolveResources(0, 0), nothing, nullptr, &text, &done, &cancel)) {
      return failure(input.Why(text));
    }
    tested = info.input_bytes;
    // Skipped when the tables came from the end copy, which has then just been read. A bad copy is
    // only a warning: the contents have decoded, so the test still succeeds.
    if (!info.from_copy && !vorn::CheckEndCopy(source, &text))
      log("Warning: the copy of the tables at the archive's end is damaged: a damaged start could not be read from it");
  }
  const double seconds = Now() - start;
  std::string line = "Done: " + Size(tested) + " decoded, all OK" + ", in " + Seconds(seconds) + " s";
  // No speed is given for a measured time of 0, which would mean dividing by zero.
  if (seconds > 0) line += " (" + Speed(tested, seconds) + ")";
  log(line);
  succeed_job();
}

// Checks the password, converts with the remembered defaults for recovery and web mark, then
// reports sizes read back from the disk. The done counter and the cancel flag are shared with the
// converter through the settings.
void QelApp::convert_job(const std::string& source, const std::string& destination, const std::string& password,
                         int level) {
  log("Converting " + Shown(source) + " at -" + LevelName(level));
  vorn::Failure failure;
  if (!password.empty() && !vorn::CheckForeignPassword(source, password, &failure)) return fail_job(failure);
  std::string text;
  vorn::Settings settings;
  settings.tier = vorn::FindTier(LevelName(level));
  settings.resources = vorn::ResolveResources(0, 0);
  settings.progress = &done;
  settings.cancel = &cancel;
  settings.mark_of_the_web = vorn::MarkOfTheWeb(vorn::MarkOfTheWebDefault());
  settings.recovery_percent = vorn::RecoveryDefault();
  vorn::ForeignReport report;
  vorn::ArchiveInfo info;
  const double start = Now();
  if (!vorn::ConvertArchive(source, destination, settings, password, &report, &info, &text, &total)) {
    // A failure while cancel is set is reported as a stop rather than as an error of the archive.
    return fail_job(vorn::Failure{cancel ? vorn::FailureKind::kStopped : vorn::FailureKind::kNone, text});
  }
  const double seconds = Now() - start;
  for (const std::string& skipped : report.skipped) log("Skipped " + skipped);
  const uint64_t in = FileBytes(source), out = FileBytes(destination);
  std::string line = "Done: " + Size(in) + " -> " + Size(out);
  if (in > 0) {
    char ratio[48];
    // The new size as a share of the old: 1000 bytes turned into 250 print as (25.0%).
    std::snprintf(ratio, sizeof ratio, " (%.1f%%)", double(out) * 100 / double(in));
    line += ratio;
  }
  log(line + ", every file checked, in " + Seconds(seconds) + " s");
  log("Wrote " + Shown(destination));
  succeed_job();
}

// Finds the record, checks the pieces, and rebuilds into a new file beside the archive. Each early
// failure sets repair_state before it ends the job, so the state is settled by then.
void QelApp::repair_job(const std::string& archive) {
  log("Repairing " + Shown(archive));
  damaged_path = archive;
  vorn::FileArchiveSource whole(archive, true);
  // Size 0 alone does not mean unreadable: an empty file that exists goes on and fails for its
  // missing record instead.
  if (!whole.Size() && !plat::FileExists(archive)) return fail_job("cannot read " + archive);
  vorn::recovery::Layout layout;
  if (!vorn::recovery::Find(whole, &layout)) {
    repair_state = kNotRepairable;
    return fail_job("the archive has no recovery record, so it cannot be repaired");
  }
  vorn::recovery::Report report;
  std::string text;
  if (!vorn::recovery::Check(whole, layout, &report, &text)) {
    repair_state = kNotRepairable;
    return fail_job(text);
  }
  if (!report.repairable) {
    repair_state = kNotRepairable;
    return fail_job(std::to_string(report.damaged_data) + " of " + std::to_string(layout.data_blocks) +
                    " pieces are damaged: more than its " + std::to_string(layout.percent) +
                    "% recovery record can rebuild");
  }
  // The length an intact file must have: the data, 8 bytes for each data and recovery block, the
  // recovery blocks themselves and 128 bytes more. With 100000 data bytes, 100 data blocks and 5
  // recovery blocks of 1000 bytes, that is 100000 + 840 + 5000 + 128 = 105968.
  const uint64_t expected = layout.data_size + 8 * (layout.data_blocks + layout.recovery_blocks) +
                            uint64_t(layout.block_size) * layout.recovery_blocks + 128;
  // Sound pieces are not enough: a file longer or shorter than expected still goes on to the
  // repair. When nothing is wrong the job succeeds, yet the state becomes kNotRepairable as there
  // is nothing to rebuild.
  if (report.damaged_data == 0 && report.damaged_recovery == 0 && !report.first_table_damaged &&
      whole.Size() == expected) {
    log("Done: the recovery record finds nothing damaged; nothing to repair");
    repair_state = kNotRepairable;
    return succeed_job();
  }
  const std::string output = RepairedName(archive);
  total = whole.Size();
  const double start = Now();
  report = vorn::recovery::Report();  // what the repair itself finds and rebuilds
  if (!vorn::recovery::Repair(whole, layout, output, &report, &text)) {
    repair_state = kNotRepairable;
    return fail_job(text);
  }
  const double seconds = Now() - start;
  // The zone is read from the damaged archive and put on the new file, so a repair does not lose
  // the download mark.
  const std::string zone = ZoneOf(archive);
  vorn::MarkZone(vorn::PathFromUtf8(output), zone);
  // Brings progress level with the total set before the repair.
  done = whole.Size();
  log("Done: " + std::to_string(report.damaged_data) + (report.damaged_data == 1 ? " piece" : " pieces") +
      " rebuilt, in " + Seconds(seconds) + " s");
  if (!zone.empty()) log("Marked as downloaded from the internet, as the archive is (Mark of the Web)");
  log("Wrote " + Shown(output) + " (with a new recovery record; the damaged archive is left as it was)");
  // Set only once the repaired file is complete.
  repaired_path = output;
  succeed_job();
}
