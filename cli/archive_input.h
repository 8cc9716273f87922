// The reading side the extract, test and list commands share: opening an archive of the
// system's own with its password, the one-file message of -so, and the repair advice after a
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/failure.h"
#include "core/fs/archive_files.h"
#include "core/recovery/recovery_record.h"

namespace vorn::cli {

struct Args;

// Opens the archive `name` into `input`; false with "cannot read it" when the file cannot be
// read. An encrypted archive is opened with the password of `args`, which is asked for on the
// terminal when none was given.
bool OpenQel(const Args& args, const std::string& name, ArchiveFileInput* input, Failure* error);

// The exit code of a failure to read an archive: 3 for the data (damage, no archive, a version
// or method not read here) and for files that cannot be written, 2 for the environment (a
// password, the memory, an archive that cannot be read).
int FailureCode(FailureKind kind);

// "cannot read it (damaged, or not an archive Avelor reads)", with ": <reason>" when there is one.
std::string UnreadableError(const std::string& reason);

// For a file that is no archive of the system's own and that the foreign reader refuses: when
// that reader knows the file's format or compression, prints "<shown>: " and UnreadableError with
// its reason on standard error and returns true (the file is then no damaged archive of ours).
bool ReportForeignRefusal(const std::string& shown, const std::string& archive);

// "it holds <count> files: -so writes an archive of one file (for a folder, pipe a tar through vorn)"
std::string OneFileError(uint64_t count);

// Prints on standard error what can be done about a damaged archive, or nothing when the failure
// is no damage (a newer or test version, too little memory, no archive at all, a missing file).
void SuggestRepair(const std::string& archive, const Failure& failure);

// "<shown>: <error>" on standard error, then SuggestRepair's advice.
void ReportFailure(const std::string& shown, const std::string& archive, const Failure& failure);

// "  recovery record (p%): ..." : what a check of the record found; with `advice`, the repair
// command for a repairable archive.
std::string RecordLine(const std::string& archive, const recovery::Layout& layout, const recovery::Report& report,
                       bool advice);

// Printed when the archive's tables were read from the copy at its end.
void NoteFromCopy();
// Printed by a test when that copy is damaged while the start is sound.
void NoteDamagedCopy();

}  // namespace vorn::cli
