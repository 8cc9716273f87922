// vorn l: the archive's header line, summary, streams and one row per file.
#include <cstdio>
#include <memory>

#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "core/format/archive_reader.h"
#include "core/fs/file_archive.h"
#include "core/fs/names.h"
#include "foreign/foreign_reader.h"

namespace vorn::cli {
namespace {

// The index is the entry's position in report.entries, the same number that Recipe::target and
// duplicate_of hold. The cases are tried in order: folder, link, rebuilt, duplicate, plain.
void PrintRow(const ArchiveInfo& report, size_t index) {
  const Entry& e = report.entries[index];
  // The local keeps the string alive, since name points into its buffer until the row is printed.
  const std::string shown = Printable(e.name);
  const char* name = shown.c_str();
  if (e.directory) {
    printf("  %12s  %-10s  %s/\n", "", "", name);
    return;
  }
  if (e.IsLink()) {
    printf("  %12s  %-10s  %s -> %s\n", "", "link", name, Printable(e.link).c_str());
    return;
  }
  const unsigned long long size = e.size;
  const char* file_class = FileClassName(e.file_class);
  if (e.rebuilt) {
    bool compressed = false;
    // One by_record segment in a recipe for this entry is enough to call all its streams
    // compressed.
    for (const Recipe& r : report.recipes)
      if (r.target == index)
        for (const RecipeSegment& s : r.segments) compressed = compressed || s.by_record;
    printf("  %12llu  %-10s  %s  (rebuilt from %s streams)\n", size, file_class, name,
           compressed ? "compressed" : "deflate");
  } else if (e.IsDuplicate() && e.duplicate_of < report.entries.size()) {
    // The bound test above keeps duplicate_of from indexing past the table; an entry that fails it
    // gets the plain row.
    printf("  %12llu  %-10s  %s  (same as %s)\n", size, file_class, name,
           Printable(report.entries[e.duplicate_of].name).c_str());
  } else {
    printf("  %12llu  %-10s  %s\n", size, file_class, name);
  }
}

}  // namespace

int ListCommand(const Args& given) {
  // A copy, because ReadStdinArchive takes a pointer to the arguments while the caller's are
  // const.
  Args args(given);
  // Declared at function level so that it lives until the listing is done.
  std::unique_ptr<TempFile> spooled;
  if (!ReadStdinArchive(&args, &spooled)) return 2;
  const std::string& archive = args.inputs[0];
  // Only a file that is not vorn's own is tried as a foreign archive, and only one not taken here
  // reaches the refusal below, which ends with 3.
  if (!IsOwnArchiveFile(archive) && IsForeignArchive(archive)) return ForeignCommand(args, 'l');
  const std::string shown = args.Shown();
  if (!IsOwnArchiveFile(archive) && ReportForeignRefusal(shown, archive)) return 3;

  ArchiveFileInput input;
  Failure failure;
  if (!OpenQel(args, archive, &input, &failure)) {
    ReportFailure(shown, archive, failure);
    return FailureCode(failure.kind);
  }
  ArchiveInfo report;
  if (!List(input.source(), &report, &failure)) {
    // The failure is replaced by what Why returns before it is used, so message and exit code both
    // follow that one.
    failure = input.Why(failure);
    ReportFailure(shown, archive, failure);
    return FailureCode(failure.kind);
  }
  const char* sealed = input.encrypted() ? " (encrypted, AES-256)" : "";
  std::string record;
  if (input.file().recovery_percent() > 0)
    record = " (recovery record " + std::to_string(input.file().recovery_percent()) + "%)";
  printf("%s:%s%s\n", Printable(shown).c_str(), sealed, record.c_str());
  if (report.from_copy) NoteFromCopy();
  PrintInfo(report, args.verbose);
  // Parts get no row, but i still counts them, so it stays a valid index for the recipes and
  // duplicates PrintRow looks up.
  for (size_t i = 0; i < report.entries.size(); ++i)
    if (!report.entries[i].part) PrintRow(report, i);
  return 0;
}

}  // namespace vorn::cli
