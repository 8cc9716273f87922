// The reading side the extract, test and list commands share: opening an archive of the
// system's own, the one-file message of -so, and the repair advice after a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/fs/file_archive.h"

namespace vorn::cli {

struct Args;

// One opened archive.
struct QelInput {
  std::unique_ptr<FileArchiveSource> file;
  ArchiveSource& source() { return *file; }
};

// The file opens and begins with "VORN".
bool IsQelArchive(const std::string& name);

// Opens the archive `name` into `input`; false with "cannot read it" when the file cannot be
// read.
bool OpenQel(const Args& args, const std::string& name, QelInput* input, std::string* error);

// "it holds <count> files: -so writes an archive of one file (for a folder, pipe a tar through vorn)"
std::string OneFileError(uint64_t count);

// Prints on standard error what can be done about a damaged archive, or nothing when the error
// is no damage (a newer or test version, too little memory, no archive at all, a missing file).
void SuggestRepair(const std::string& archive, const std::string& error);

// "<shown>: <error>" on standard error, then SuggestRepair's advice.
void ReportFailure(const std::string& shown, const std::string& archive, const std::string& error);

// Printed when the archive's tables were read from the copy at its end.
void NoteFromCopy();

}  // namespace vorn::cli
