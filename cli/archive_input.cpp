#include "cli/archive_input.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/password.h"
#include "core/crypto/chunk_seal.h"
#include "core/format/archive_reader.h"
#include "core/fs/names.h"
#include "foreign/foreign_reader.h"

namespace vorn::cli {

namespace {

// Whether the source ends as an archive ends: a plain one in its trailer's magic, an encrypted
// one in the trailer that repeats its header.
bool EndsAsArchive(ArchiveSource& source) {
  const uint64_t size = source.Size();
  uint8_t header[crypto::kHeaderSize];
  if (size < crypto::kHeaderSize || !source.ReadAt(0, header, sizeof header)) return false;
  if (header[4] == crypto::kLayerMark) {
    uint8_t want[crypto::kTrailerSize], trailer[crypto::kTrailerSize];
    crypto::MakeTrailer(header, want);
    return size >= sizeof trailer && source.ReadAt(size - sizeof trailer, trailer, sizeof trailer) &&
           memcmp(want, trailer, sizeof trailer) == 0;
  }
  uint8_t magic[4];
  return source.ReadAt(size - 4, magic, 4) && memcmp(magic, "VORT", 4) == 0;
}

}  // namespace

bool OpenQel(const Args& args, const std::string& name, ArchiveFileInput* input, Failure* error) {
  if (!input->Open(name, error)) return false;
  // The prompt may store the typed password in the arguments, which are otherwise read-only.
  Args& asked = const_cast<Args&>(args);
  std::string prompt_error;
  if (input->locked() && !GetPassword(&asked, name, false, &prompt_error))
    return error->Set(FailureKind::kPasswordNeeded, prompt_error);
  return input->Unlock(args.password, error);
}

int FailureCode(FailureKind kind) {
  switch (kind) {
    case FailureKind::kDamage:
    case FailureKind::kNotArchive:
    case FailureKind::kUnsupported:
    case FailureKind::kWrite:
      return 3;
    default:
      return 2;
  }
}

std::string UnreadableError(const std::string& reason) {
  return "cannot read it (damaged, or not an archive Avelor reads)" + (reason.empty() ? "" : ": " + reason);
}

bool ReportForeignRefusal(const std::string& shown, const std::string& archive) {
  // A file that cannot be read at all is left to the opening of the archive to report.
  if (!ArchiveFileReadable(archive)) return false;
  const std::string reason = ForeignRefusal(archive);
  if (reason.empty()) return false;
  fprintf(stderr, "%s: %s\n", Printable(shown).c_str(), Printable(UnreadableError(reason)).c_str());
  return true;
}

std::string OneFileError(uint64_t count) {
  return "it holds " + std::to_string(count) +
         " files: -so writes an archive of one file (for a folder, pipe a tar through vorn)";
}

void SuggestRepair(const std::string& archive, const Failure& failure) {
  // Only damage, or a file that does not read as an archive at all, may be mended by a record.
  if (failure.kind != FailureKind::kDamage && failure.kind != FailureKind::kNotArchive) return;
  // A file that cannot be opened at all is missing or unreadable, not damaged.
  if (!ArchiveFileReadable(archive)) return;
  FileArchiveSource whole(archive, true);
  recovery::Layout layout;
  if (recovery::Find(whole, &layout)) {
    fprintf(stderr, "  it has a recovery record: vorn repair %s\n", Printable(archive).c_str());
    return;
  }
  if (failure.kind == FailureKind::kNotArchive) return;
  // A file cut short has lost whatever stood at its end, a recovery record included.
  if (!EndsAsArchive(whole)) {
    fprintf(stderr, "  the archive's end is missing or damaged, so it cannot be repaired: its recovery record, "
                    "if it was made with one (-rr), is missing or cut off\n");
    return;
  }
  fprintf(stderr, "  the archive is damaged and cannot be repaired: it was made without a recovery record (-rr)\n");
}

void ReportFailure(const std::string& shown, const std::string& archive, const Failure& failure) {
  fprintf(stderr, "%s: %s\n", Printable(shown).c_str(), Printable(failure.message).c_str());
  SuggestRepair(archive, failure);
}

std::string RecordLine(const std::string& archive, const recovery::Layout& layout, const recovery::Report& report,
                       bool advice) {
  char line[512];
  const int p = static_cast<int>(layout.percent);
  const auto n = static_cast<unsigned long long>(layout.data_blocks);
  if (report.damaged_data == 0) {
    snprintf(line, sizeof line, "  recovery record (%d%%): the archive's %llu pieces are sound%s", p, n,
             report.damaged_recovery > 0 || report.first_table_damaged
                 ? "; the record itself is damaged (vorn repair renews it)"
                 : "");
  } else {
    std::string verdict = advice && report.repairable ? "repair it with: vorn repair " + archive
                          : report.repairable         ? "repairable"
                                                      : "too many to repair";
    snprintf(line, sizeof line, "  recovery record (%d%%): %llu of the archive's %llu pieces of %u bytes are damaged: %s",
             p, static_cast<unsigned long long>(report.damaged_data), n, layout.block_size, verdict.c_str());
  }
  return line;
}

void NoteFromCopy() { puts("  the archive's start is damaged: its tables were read from the copy at its end"); }

void NoteDamagedCopy() {
  puts("  warning: the copy of the tables at the archive's end is damaged: a damaged start could not be read from it");
}

}  // namespace vorn::cli
