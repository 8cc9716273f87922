// vorn c and filter-mode compression.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "compress/compress.h"
#include "core/disk/collect.h"
#include "core/disk/disk_reader.h"
#include "core/fs/archive_files.h"
#include "core/fs/files.h"
#include "core/fs/names.h"

namespace vorn::cli {
namespace {

// Anything under the name, a dangling link included; nothing when its status cannot be read.
bool Exists(const std::string& name) {
  std::error_code ec;
  auto status = PathStatus(PathFromUtf8(name), false, &ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Only the type counts here, and the error code is not looked at. CompressCommand uses the answer
// to let a folder past the check for devices and pipes, so that it gets the message about an
// existing name instead.
bool Folder(const std::string& name) {
  std::error_code ec;
  return PathStatus(PathFromUtf8(name), false, &ec).type() == std::filesystem::file_type::directory;
}

// The entry name of standard input: the -si= name, else the archive's file name without an
// archive extension, else "stdin".
std::string StdinEntryName(const Args& args, const std::string& archive) {
  std::string name = args.stdin_name;
  if (name.empty() && archive != "-") {
    name = Utf8Name(PathFromUtf8(archive).filename());
    // Only the last extension goes: out.qel gives out. The cut relies on HasArchiveExtension being
    // true just for names with a dot, since rfind would otherwise give npos and resize would
    // throw. A name given with -si= never gets here and keeps its extension.
    if (HasArchiveExtension(name)) name.resize(name.rfind('.'));
  }
  return name.empty() ? "stdin" : name;
}

void PrintBanner() {
  puts("(*)=------------------------------------------------=(*)");
  puts("\tAvelor v1.1.5 - Archival Compressor");
  puts("(*)=------------------------------------------------=(*)");
  puts("");
}

void PrintPlanning(const ArchiveInfo& r) {
  printf("  planning %.2f s (duplicates %.2f, deflate %.2f, classes %.2f, groups %.2f, order %.2f, reuse %.2f, "
         "probes %.2f, members %.2f), reading blocks %.2f s (on the reading thread)\n",
         r.planning, r.duplicates, r.deflate, r.classes, r.groups, r.order, r.reuse, r.probes, r.members, r.reading);
  printf("  first block after %.2f s; %llu block%s began early, while the planning ran\n", r.first_block,
         static_cast<unsigned long long>(r.early_blocks), r.early_blocks == 1 ? "" : "s");
}

// Ratio is input over archive, bpb is archive bits per input byte, and MB means 1e6 bytes: 1000000
// -> 250000 bytes in 0.5 s gives x4.000, 2.000 bpb and 2.00 MB/s. Each division is guarded, so an
// empty input or a zero time prints 0 rather than inf or nan.
std::string DoneLine(uint64_t input, uint64_t archive, double seconds) {
  char line[256];
  double in = static_cast<double>(input), out = static_cast<double>(archive);
  snprintf(line, sizeof line, "Done: %llu -> %llu bytes (x%.3f, %.3f bpb) in %.2f s (%.2f MB/s)",
           static_cast<unsigned long long>(input), static_cast<unsigned long long>(archive),
           archive ? in / out : 0.0, input ? 8.0 * out / in : 0.0, seconds, seconds > 0 ? in / 1e6 / seconds : 0.0);
  return line;
}

}  // namespace

// Usage and names are checked first, then the inputs are gathered, and only then is the output
// opened, so a refusal up to that point leaves an existing archive as it was. After that the order
// is fixed: compress, finish, commit, and copy to standard output if asked.
int CompressCommand(const Args& args) {
  // Operands: the inputs and the archive.
  std::vector<std::string> inputs;
  std::string archive;
  if (args.stdin_input) {
    // With -si the single operand is the archive, and `inputs` stays empty; nothing below may read
    // inputs[0] in that case.
    if (args.inputs.size() != 1) {
      fprintf(stderr, "-si compresses standard input: name the archive only (- for standard output)\n");
      return 1;
    }
    archive = args.inputs[0];
  } else if (args.inputs.size() >= 2) {
    // The last of several operands is the archive: a b out.qel compresses a and b.
    inputs.assign(args.inputs.begin(), args.inputs.end() - 1);
    archive = args.inputs.back();
  } else {
    // A single operand is the input, and the empty `archive` asks for the default name below. That
    // name is made from inputs[0], so at least one operand must have been given.
    inputs = args.inputs;
  }
  // Without this, dir/ and dir could lead to different default names. The size test keeps a lone
  // "/" from becoming an empty name.
  for (std::string& in : inputs)
    while (in.size() > 1 && (in.back() == '/' || in.back() == '\\')) in.pop_back();
  std::string label = args.stdin_input    ? "standard input"
                      : inputs.size() == 1 ? inputs[0]
                                           : std::to_string(inputs.size()) + " files and folders";
  // Noted before the default is filled in, because the overwrite check must still know whether the
  // user chose the name.
  const bool default_name = archive.empty();
  if (default_name) archive = DefaultArchivePath(inputs[0]);
  const bool to_stdout = archive == "-";

  // A device, a pipe or a socket under the archive's name is never replaced (nor read as an
  // archive); a folder is refused below.
  if (!to_stdout && !ReplaceableArchivePath(PathFromUtf8(archive)) && !Folder(archive)) {
    fprintf(stderr, "%s is not a file: name an archive file, or - for standard output\n", Printable(archive).c_str());
    return 2;
  }
  // An existing file is replaced only when it is an archive the user named, or with -f: a
  // default name, or a named file that is no archive (vorn c a b, meant as two inputs), is kept.
  if (!args.force && !to_stdout && Exists(archive) && (default_name || !IsOwnArchiveFile(archive))) {
    fprintf(stderr, "%s already exists: name the archive, or use -f to replace it\n",
            Printable(archive).c_str());
    return 2;
  }

  // Inputs.
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  // Declared outside the branch so that the temporary file lives until the command returns:
  // `paths` refers to it, and it is read during Compress.
  std::unique_ptr<TempFile> spooled;
  std::string error;
  if (args.stdin_input) {
    Entry entry;
    entry.name = StdinEntryName(args, archive);
    if (!SafeArchiveName(entry.name)) {
      fprintf(stderr, "-si=%s: not a name for a file\n", Printable(entry.name).c_str());
      return 1;
    }
    // Standard input goes to disk first because the entry needs its size before compression
    // starts, and a pipe cannot tell it.
    spooled = std::make_unique<TempFile>("in");
    std::error_code ec;
    // An empty `error` means success for the whole chain. The size is read only once spooling has
    // worked; when spooling fails, SpoolStdin must have filled `error`, or the failure would go
    // unnoticed.
    if (!spooled->ok())
      error = spooled->error();
    else if (SpoolStdin(spooled->path(), &error) && !FileSize(spooled->path(), &entry.size, &ec))
      error = "cannot read the temporary file " + spooled->path().string();
    if (!error.empty()) {
      fprintf(stderr, "%s\n", Printable(error).c_str());
      return 2;
    }
    // Nanoseconds since the epoch, in whole seconds: 5 s becomes 5000000000. The cast comes before
    // the product so that it is computed in 64 bits.
    entry.mtime = static_cast<int64_t>(time(nullptr)) * 1000000000;
    // `entries` and `paths` run in parallel: the path at an index holds the bytes of the entry at
    // that index.
    entries.push_back(entry);
    paths.push_back(spooled->path());
  } else if (!CollectInputs(inputs, &entries, &paths, &error, nullptr)) {
    fprintf(stderr, "%s\n", Printable(error).c_str());
    return 2;
  }
  DiskReader reader(&paths);

  // Archive file.
  std::unique_ptr<TempFile> out_temp;
  std::string sink_path = archive;
  // The archive is built in a temporary file and copied out only when complete, so a failed
  // compression puts no part of an archive on standard output.
  if (to_stdout) {
    out_temp = std::make_unique<TempFile>("out.qel");
    if (!out_temp->ok()) {
      fprintf(stderr, "%s\n", Printable(out_temp->error()).c_str());
      return 2;
    }
    sink_path = out_temp->path().string();
  }
  // An empty password counts as none. The same flag picks the password for Open and the text of
  // the level line, which keeps the two in step.
  const bool encrypted = args.password_given && !args.password.empty();
  ArchiveFileOutput output;
  Failure failure;
  if (!output.Open(sink_path, encrypted ? args.password : "", &failure)) {
    fprintf(stderr, "%s\n", Printable(failure.message).c_str());
    return 2;
  }

  PrintBanner();
  Stamped("Compressing " + Printable(label));
  Stamped("Level : -" + args.settings.tier->name + Sealed(encrypted));
  Stamped("Starting compression...");

  // The clock starts after the inputs are collected or spooled, so waiting for a slow pipe does
  // not lower the reported speed. The recovery record, the commit and the copy to standard output
  // are included.
  auto start = std::chrono::steady_clock::now();
  ArchiveInfo report;
  if (!Compress(entries, reader, args.settings, output.sink(), &report, &error)) {
    fprintf(stderr, "compression failed: %s\n", Printable(output.CompressionFailed(error).message).c_str());
    return 3;
  }
  const int percent = args.settings.recovery_percent;
  if (percent > 0) Stamped("Adding a " + std::to_string(percent) + "% recovery record...");
  // Commit runs only if Finish succeeded, so an archive whose ending could not be written does not
  // take the final name. Finish is called with 0 percent too, when no record is wanted.
  if (!output.Finish(percent, &failure) || !output.Commit(&failure)) {
    fprintf(stderr, "%s\n", Printable(failure.message).c_str());
    return 2;
  }
  // This must follow the commit, as sink_path is then the temporary file and holds the whole
  // archive only from that point.
  if (to_stdout && !CopyToStdout(out_temp->path(), &error)) {
    fprintf(stderr, "%s\n", Printable(error).c_str());
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (args.verbose) {
    PrintInfo(report, true);
    PrintPlanning(report);
  }
  Stamped(DoneLine(report.input_bytes, output.file().Tell(), seconds));
  // Shows the name the user knows, not sink_path, which may be the temporary file.
  Stamped("Wrote " + (to_stdout ? std::string("standard output") : Printable(archive)));
  if (args.verbose) printf("  peak memory %.0f MB, cpu %.1f s\n", PeakMemoryMB(), CpuSeconds());
  return 0;
}

}  // namespace vorn::cli
