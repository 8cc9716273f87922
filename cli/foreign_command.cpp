// vorn d, t and l on archives of other programs, and vorn convert.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/password.h"
#include "cli/report.h"
#include "cli/writers.h"
#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "core/fs/file_archive.h"
#include "core/fs/files.h"
#include "core/fs/names.h"
#include "core/memory_io.h"
#include "foreign/convert.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_names.h"
#include "foreign/foreign_reader.h"

namespace vorn::cli {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// printf's %llu needs exactly this type, and uint64_t is unsigned long on some platforms.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

void ReportSkipped(const ForeignReport& report) {
  // The messages contain names taken from the archive, so control characters are escaped before
  // they reach the terminal.
  for (const std::string& message : report.skipped) fprintf(stderr, "  skipped %s\n", Printable(message).c_str());
}

// The format name, and its filters when there are any: "GNU tar format, gzip".
std::string FormatOf(const ForeignReport& report) {
  return report.filters.empty() ? report.format : report.format + ", " + report.filters;
}

// Lists the archive, asking for a password once when the listing needs one; with `check`, makes
// sure the password opens its encrypted entries.
bool ForeignPassword(Args* args, const std::string& archive, bool check, std::vector<Entry>* entries,
                     ForeignReport* report, Failure* error) {
  std::string prompt_error;
  if (!ListForeign(archive, entries, report, error, nullptr, args->password)) {
    // Only a missing password is worth a second try; other failures go straight back to the
    // caller. The second listing is the last, so a password that does not open the names ends here
    // instead of prompting again.
    if (error->kind != FailureKind::kPasswordNeeded) return false;
    if (!GetPassword(args, archive, false, &prompt_error))
      return error->Set(FailureKind::kPasswordNeeded, prompt_error);
    if (!ListForeign(archive, entries, report, error, nullptr, args->password)) return false;
  }
  // Names can be readable while the contents are encrypted, so a listing that worked proves
  // nothing about the password. Without `check` that is enough, which lets l show "1 encrypted"
  // without asking.
  if (!check || report->encrypted == 0) return true;
  if (!GetPassword(args, archive, false, &prompt_error)) return error->Set(FailureKind::kPasswordNeeded, prompt_error);
  return CheckForeignPassword(archive, args->password, error);
}

}  // namespace

int ForeignCommand(const Args& given, char command) {
  // A copy, because ForeignPassword may store a password in it, which ReadForeign needs later.
  Args args(given);
  if (args.inputs.size() > (command == 'd' ? 2u : 1u)) {
    PrintUsage();
    return 1;
  }
  const std::string& archive = args.inputs[0];
  const std::string shown = args.Shown();
  NullWriter discard;
  StdoutWriter to_stdout;
  std::unique_ptr<DiskWriter> disk;
  // The discarding writer serves t, which reads everything and keeps nothing; l never writes to
  // it.
  EntryWriter* writer = &discard;
  if (command == 'd' && args.stdout_output) {
    writer = &to_stdout;
  } else if (command == 'd') {
    disk = std::make_unique<DiskWriter>(args.inputs.size() > 1 ? args.inputs[1] : ".", args.force);
    disk->set_threads(args.settings.resources.threads);
    if (args.motw) disk->zone = ZoneIdentifier(PathFromUtf8(archive));
    writer = disk.get();
  }

  const auto start = Clock::now();
  std::vector<Entry> entries;
  ForeignReport report;
  Failure failure;
  // The password is checked before ReadForeign starts, so d with a wrong one leaves no files
  // behind. Only l skips the check, as it reads no contents.
  if (!ForeignPassword(&args, archive, command != 'l', &entries, &report, &failure)) {
    fprintf(stderr, "%s: %s\n", shown.c_str(), Printable(failure.message).c_str());
    return 3;
  }
  // The count comes from the listing just made, so an archive of two files is refused before
  // anything reaches standard output.
  if (command == 'd' && args.stdout_output && report.files != 1) {
    fprintf(stderr, "%s: %s\n", shown.c_str(), OneFileError(report.files).c_str());
    return 3;
  }
  if (command == 'l') {
    printf("%s: %s, %llu files, %llu folders, %llu bytes", shown.c_str(), FormatOf(report).c_str(), U(report.files),
           U(report.folders), U(report.bytes));
    if (report.links > 0) printf(", %llu links", U(report.links));
    if (report.encrypted > 0) printf(", %llu encrypted", U(report.encrypted));
    printf("\n");
    for (const Entry& e : entries) {
      // Folders and links leave the 12-character size column blank, so names line up with those of
      // files. Links and encrypted entries appear in the heading only when there are some.
      if (e.directory)
        printf("  %12s  %s/\n", "", Printable(e.name).c_str());
      else if (e.IsLink())
        printf("  %12s  %s -> %s\n", "", Printable(e.name).c_str(), Printable(e.link).c_str());
      else
        printf("  %12llu  %s\n", U(e.size), Printable(e.name).c_str());
    }
  } else {
    if (!ReadForeign(archive, *writer, &entries, &report, &failure, nullptr, args.password)) {
      fprintf(stderr, "%s: %s\n", shown.c_str(), Printable(failure.message).c_str());
      return 3;
    }
    printf("%s (%s): %llu files, %llu bytes %s in %.2f s\n", shown.c_str(), FormatOf(report).c_str(),
            U(report.files), U(report.bytes), command == 'd' ? "extracted" : "read, all OK", Since(start));
  }
  // Standard output is buffered and standard error is not: without the flush, the skipped entries
  // could appear above the summary they belong to.
  fflush(stdout);
  // Skipped entries do not count as a failure: an archive with a name such as "../up" extracts the
  // rest and still returns 0.
  ReportSkipped(report);
  if (disk) ReportSkippedLinks(*disk);
  return 0;
}

int ConvertCommand(const Args& given) {
  // One copy serves the whole loop, so a password obtained for one archive is still set for those
  // after it.
  Args args(given);
  size_t converted = 0;
  for (const std::string& source : given.inputs) {
    const std::string output = ConvertedArchivePath(source);
    // Only prints the reason. The loop goes on with the next archive, and the missing success
    // shows up in the final count and exit code.
    auto fail = [&](const std::string& why) { fprintf(stderr, "%s: %s\n", source.c_str(), Printable(why).c_str()); };
    std::error_code ec;
    // symlink_status does not follow links, so even a link that points nowhere counts as an
    // existing output. The error code form keeps a failing lookup from throwing.
    if (!args.force && std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(output), ec))) {
      fail(output + " already exists (use -f to replace it)");
    } else if (IsOwnArchiveFile(source)) {
      fail("already an Avelor archive");
    } else if (IsForeignArchive(source)) {
      const auto start = Clock::now();
      std::vector<Entry> entries;
      ForeignReport report;
      ArchiveInfo info;
      Failure failure;
      // The order matters: ConvertArchive runs only after the password has been obtained and
      // checked, and both leave their reason in the same failure.
      if (!ForeignPassword(&args, source, true, &entries, &report, &failure) ||
          !ConvertArchive(source, output, args.settings, args.password, &report, &info, &failure.message, nullptr)) {
        fail(failure.message);
      } else {
        const double seconds = Since(start);
        // Both sizes start at zero, and a source size of zero prints 0.0% instead of dividing by
        // it. From 2000 to 1500 bytes prints 75.0%.
        uint64_t before = 0, after = 0;
        FileSize(PathFromUtf8(source), &before, nullptr);
        FileSize(PathFromUtf8(output), &after, nullptr);
        printf("%s (%s, %llu files, %llu bytes) -> %s: %llu -> %llu bytes (%.1f%%) in %.2f s, checked%s\n",
               source.c_str(), FormatOf(report).c_str(), U(report.files), U(report.bytes), output.c_str(), U(before),
               U(after), before ? static_cast<double>(after) * 100.0 / static_cast<double>(before) : 0.0, seconds,
               Sealed(!args.password.empty()).c_str());
        if (args.verbose) PrintInfo(info, false);
        fflush(stdout);
        ReportSkipped(report);
        ++converted;
      }
    } else {
      fail(UnreadableError(ForeignRefusal(source)));
    }
    fflush(stdout);
  }
  const size_t total = given.inputs.size();
  // A single archive has its own line and needs no summary. With three operands and one failure
  // this prints "2 of 3 archives converted" without ", all checked", and the command returns 3.
  if (total >= 2) printf("%zu of %zu archives converted%s\n", converted, total, converted == total ? ", all checked" : "");
  return converted == total ? 0 : 3;
}

}  // namespace vorn::cli
