// vorn d, vorn t and filter-mode decompression.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "cli/writers.h"
#include "core/disk/disk_writer.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/fs/file_archive.h"
#include "core/fs/files.h"
#include "core/memory_io.h"
#include "core/fs/names.h"
#include "foreign/foreign_reader.h"

namespace vorn::cli {
namespace {

// Regular files of a listing: what -so would write.
uint64_t CountFiles(const ArchiveInfo& listing) {
  uint64_t files = 0;
  for (const Entry& e : listing.entries)
    if (!e.directory && !e.part && !e.IsLink()) ++files;
  return files;
}

// The line a test prints about the recovery record: what a check of the whole file found.
std::string RecordStatus(const std::string& archive) {
  // The record's end part is read first, and the check runs only if that gave a layout. A failed
  // end read leaves the error text empty, so the line says "cannot be read"; a failed check
  // supplies its own reason.
  FileArchiveSource whole(archive, true);
  recovery::Layout layout;
  recovery::Report report;
  std::string error;
  if (recovery::ReadEnd(whole, whole.Size(), &layout) && recovery::Check(whole, layout, &report, &error))
    return RecordLine(archive, layout, report, true);
  return "  recovery record: " + (error.empty() ? std::string("cannot be read") : error);
}

}  // namespace

// Handles both commands through one decoding path: a test runs the same Decompress as an
// extraction, but into a writer that discards. Usage errors return 1, a failed read of standard
// input or a refused -so returns 2, and failures from opening or decoding take their code from
// FailureCode.
int DecompressCommand(const Args& given, bool test) {
  Args args(given);
  // Declared before the archive is opened and held to the end of the function, so a temporary file
  // made for standard input outlives every read of it.
  std::unique_ptr<TempFile> spooled;
  if (!ReadStdinArchive(&args, &spooled)) return 2;
  // With -so exactly one operand is allowed, since no folder is written to. Otherwise t takes the
  // archive alone, and d also a destination: "d a.qel out" passes, "t a.qel out" prints the usage.
  if ((args.stdout_output && args.inputs.size() != 1) || args.inputs.size() > (test ? 1u : 2u)) {
    PrintUsage();
    return 1;
  }
  const std::string& archive = args.inputs[0];
  // The own-format test has to come first: an own archive whose start was overwritten with an lzma
  // stream also passes IsForeignArchive and would go to the wrong reader.
  if (!IsOwnArchiveFile(archive) && IsForeignArchive(archive)) return ForeignCommand(args, test ? 't' : 'd');
  const std::string shown = args.Shown();
  if (!IsOwnArchiveFile(archive) && ReportForeignRefusal(shown, archive)) return 3;
  const Settings& settings = args.settings;

  ArchiveFileInput input;
  Failure failure;
  // Worked out before the archive is opened, so that a failure to open can already show it. It
  // stays empty for d and for archives without a record, and the later code takes empty to mean
  // there is nothing to print.
  const std::string record =
      test && FileArchiveSource(archive, false).recovery_percent() > 0 ? RecordStatus(archive) : "";
  // After a failure: what the record says, else what can be done.
  auto advise = [&](const Failure& why) {
    if (!record.empty())
      fprintf(stderr, "%s\n", Printable(record).c_str());
    else
      SuggestRepair(archive, why);
  };
  if (!OpenQel(args, archive, &input, &failure)) {
    fprintf(stderr, "%s: %s\n", Printable(shown).c_str(), Printable(failure.message).c_str());
    advise(failure);
    return FailureCode(failure.kind);
  }

  // Only an extraction to disk makes a disk writer: a test touches nothing on disk.
  NullWriter discard;
  StdoutWriter to_stdout;
  std::unique_ptr<DiskWriter> disk;
  EntryWriter* target = &discard;
  if (!test && args.stdout_output) {
    target = &to_stdout;
  } else if (!test) {
    // The second operand is the destination, the current folder when there is none. For t and -so
    // the pointer stays null, which the end of the function uses to leave out the report on links.
    disk = std::make_unique<DiskWriter>(args.inputs.size() > 1 ? args.inputs[1] : ".", args.force);
    disk->set_threads(settings.resources.threads);
    if (args.motw) disk->zone = ZoneIdentifier(PathFromUtf8(archive));
    target = disk.get();
  }
  EntryWriter& writer = *target;

  if (args.stdout_output) {
    ArchiveInfo listing;
    std::string ignored;
    // Files written to one stream would run together, so the count is checked before the first
    // byte goes out: a folder, a link and one file pass, two files return 2. A listing that fails
    // is let through here, and Decompress then reports the error.
    if (List(input.source(), &listing, &ignored) && CountFiles(listing) != 1) {
      fprintf(stderr, "%s: %s\n", Printable(shown).c_str(), OneFileError(CountFiles(listing)).c_str());
      return 2;
    }
  }

  auto start = std::chrono::steady_clock::now();
  ArchiveInfo report;
  if (!Decompress(input.source(), settings.resources, writer, &report, &failure, nullptr, nullptr)) {
    // The failure is replaced before it is used, so the message, the advice and the exit code all
    // rest on the same cause.
    failure = input.Why(failure);
    fprintf(stderr, "%s: %s\n", Printable(shown).c_str(), Printable(failure.message).c_str());
    // A disk or standard output that cannot be written is no fault of the archive.
    if (failure.kind != FailureKind::kWrite) advise(failure);
    return FailureCode(failure.kind);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (args.verbose) PrintInfo(report, true);
  // The sizes are the archive's, then the unpacked data's, and the speed counts unpacked bytes in
  // millions: 50000000 bytes in 2 s give 25.00 MB/s. A measured time of zero prints 0.00 instead
  // of dividing by it.
  printf("%s: %llu -> %llu bytes in %.2f s (%.2f MB/s)%s\n", Printable(shown).c_str(),
         static_cast<unsigned long long>(input.source().Size()),
         static_cast<unsigned long long>(report.input_bytes), seconds,
         seconds > 0 ? static_cast<double>(report.input_bytes) / 1e6 / seconds : 0.0, test ? ", all blocks OK" : "");
  if (report.from_copy) NoteFromCopy();
  std::string copy_error;
  // The copy at the archive's end is checked only when decoding did not already read from it. A
  // damaged copy brings a note, but the test still returns 0 because the data itself decoded.
  if (test && !report.from_copy && !CheckEndCopy(input.source(), &copy_error)) NoteDamagedCopy();
  if (!record.empty()) puts(Printable(record).c_str());
  fflush(stdout);
  if (disk) ReportSkippedLinks(*disk);
  if (args.verbose) printf("  peak memory %.0f MB, cpu %.1f s\n", PeakMemoryMB(), CpuSeconds());
  return 0;
}

}  // namespace vorn::cli
