/*
 * Takes a run from its command-line words to its exit code. RunVorn parses, sets up the streams,
 * asks for a password, fills in defaults and cores, and then has Dispatch choose the command
 * inside RunCommand. The setup steps that can end the run return -1 to go on and an exit code to
 * stop. The repair command branches off right after parsing and checks, reports and repairs on its
 * own.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/password.h"
#include "cli/signals.h"
#include "cli/streams.h"
#include "core/fs/machine.h"
#include "core/fs/files.h"
#include "core/fs/names.h"
#include "core/fs/settings.h"
#include "core/recovery/recovery_record.h"

namespace vorn::cli {
namespace {

// The run writes an archive to standard output: the last operand is "-" and names the archive.
bool ArchiveToStdout(const Args& args, const CommandLine& line) {
  bool writes_archive = line.filter ? !args.decompress : line.command == "c";
  // A lone "-" names the output only when the input is standard input; otherwise an input has to
  // stand before it, as in "file -".
  return writes_archive && !args.inputs.empty() && args.inputs.back() == "-" &&
         (args.stdin_input || args.inputs.size() >= 2);
}

bool WritesArchive(const Args& args, const CommandLine& line) {
  return line.filter ? !args.decompress : line.command == "c";
}

int SetUpStreams(const Args& args, const CommandLine& line) {
  // This test has to come before DataToStdout, which points descriptor 1 elsewhere.
  if (ArchiveToStdout(args, line) && isatty(1)) {
    fprintf(stderr, "standard output is a terminal: an archive is not written there\n");
    return 2;
  }
  if ((ArchiveToStdout(args, line) || args.stdout_output) && !DataToStdout(line.filter)) {
    fprintf(stderr, "cannot write to standard output\n");
    return 2;
  }
  return -1;
}

void ApplyDefaults(Args* args) {
  // A choice below 0 means that none was made, so the default applies; 1 asks for the mark and 0
  // declines it.
  bool wanted = args->motw_choice >= 0 ? args->motw_choice == 1 : MarkOfTheWebDefault();
  // The answer can differ from the wish, and the answer is what the settings get.
  args->motw = MarkOfTheWeb(wanted);
  args->settings.mark_of_the_web = args->motw;
  // Only someone who made a choice is told that it was overruled; a changed default passes
  // silently.
  if (args->motw_choice >= 0 && args->motw != wanted)
    fprintf(stderr, "an administrator's policy turns Mark of the Web %s\n", args->motw ? "on" : "off");
  // 0 counts as a choice; only a negative number brings in the default.
  args->settings.recovery_percent = args->recovery_choice >= 0 ? args->recovery_choice : RecoveryDefault();
}

// Asks for the password -p wants: twice for a new archive, once for one that is read.
int AskPassword(Args* args, const CommandLine& line) {
  if (!args->ask_password || args->password_given) return -1;
  std::string error;
  // WritesArchive is false for convert, so convert has to be named here to get the prompt for a
  // new archive.
  bool asked = WritesArchive(*args, line) || line.command == "convert"
                   ? GetPassword(args, "the new archive", true, &error)
                   : GetPassword(args, args->inputs.empty() ? "-" : args->inputs[0], false, &error);
  if (asked) return -1;
  fprintf(stderr, "%s\n", Printable(error).c_str());
  return 2;
}

// The one place that asks the machine for cores and memory; everything below reads the record.
void SetUpCores(Args* args) {
  std::string cores = PreferFastCores(!args->all_cores);
  Resources& resources = args->settings.resources;
  // The thread count is handed on only if it was given, otherwise as 0; the result replaces the
  // record from which the arguments were read.
  resources = ResolveResources(args->threads_given ? resources.threads : 0, resources.memory);
  if (args->verbose) {
    int threads = resources.threads;
    printf("  %s; %d thread%s, %d per core (a context-mixing block takes a whole core)\n", cores.c_str(),
           threads, threads > 1 ? "s" : "", resources.threads_per_core);
  }
}

// What the command does, for a message that it could not: "not enough memory to <it>".
const char* Doing(const Args& args, const CommandLine& line) {
  if (WritesArchive(args, line)) return "compress";
  if (line.filter || line.command == "d") return "extract";
  if (line.command == "t") return "test the archive";
  if (line.command == "l") return "list the archive";
  if (line.command == "convert") return "convert the archive";
  // Of the commands that Dispatch knows, only b is left here.
  return "run the benchmark";
}

int Dispatch(const Args& args, const CommandLine& line) {
  const std::string& c = line.command;
  // In filter mode the command word is not looked at: decompress alone gives the direction.
  if (line.filter) return args.decompress ? DecompressCommand(args, false) : CompressCommand(args);
  if (c == "c") return CompressCommand(args);
  if (c == "d") return DecompressCommand(args, false);
  if (c == "t") return DecompressCommand(args, true);
  if (c == "l") return ListCommand(args);
  if (c == "b") return BenchCommand(args);
  if (c == "convert") return ConvertCommand(args);
  PrintUsage();
  return 1;
}

}  // namespace

int RunVorn(int argc, char** argv) {
  StopCleanlyOnSignals();
  std::vector<std::string> words(argv, argv + argc);
  Args args;
  CommandLine line;
  int code = ParseCommandLine(words, isatty(1), &args, &line);
  // Parsing is done with these copies, which may hold a password. explicit_bzero is used because a
  // plain memset just before the strings die may be optimized away.
  for (std::string& w : words) explicit_bzero(w.data(), w.size());
  if (code >= 0) return code;
  if (line.command == "repair") return RepairCommand(args);
  // Comes before the password, so that nobody types one for a run that its output then refuses.
  if ((code = SetUpStreams(args, line)) >= 0) return code;
  if ((code = AskPassword(&args, line)) >= 0) return code;
  ApplyDefaults(&args);
  // Listing does without the choice of cores and threads.
  if (line.command != "l") SetUpCores(&args);
  return RunCommand([&] { return Dispatch(args, line); }, Doing(args, line));
}

// Turns the exceptions of a failed allocation and of an impossible container size into a message
// and code 3. Other exceptions pass through to the caller.
int RunCommand(const std::function<int()>& command, const char* doing) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  fprintf(stderr, "not enough memory to %s\n", doing);
  return 3;
}

// Takes the archive and optionally the output name. It returns 1 for wrong usage, 2 for a file or
// name it cannot work with, and 3 when the check or the repair does not succeed. The steps build
// on each other: Find fills the layout, Check uses it to fill the report, and Repair runs only if
// that report allows it.
int RepairCommand(const Args& args) {
  if (args.inputs.empty() || args.inputs.size() > 2) {
    PrintUsage();
    return 1;
  }
  const std::string& archive = args.inputs[0];
  std::string output = args.inputs.size() > 1 ? args.inputs[1] : "";
  if (output.empty()) {
    // For "dir/a.qel" the output becomes "dir/a.repaired.qel", next to the archive.
    std::filesystem::path path = PathFromUtf8(archive);
    output = Utf8Name(path.parent_path() / (Utf8Name(path.stem()) + ".repaired.qel"));
  }
  FileArchiveSource source(archive, true);
  if (!ArchiveFileReadable(archive)) {
    fprintf(stderr, "%s: cannot read it\n", Printable(archive).c_str());
    return 2;
  }
  recovery::Layout layout;
  if (!recovery::Find(source, &layout)) {
    fprintf(stderr, "%s: has no recovery record (make archives with -rr to be able to repair them)\n",
            Printable(archive).c_str());
    return 2;
  }
  recovery::Report report;
  std::string error;
  if (!recovery::Check(source, layout, &report, &error)) {
    fprintf(stderr, "%s: %s\n", Printable(archive).c_str(), Printable(error).c_str());
    return 3;
  }
  printf("%s:\n%s\n", Printable(archive).c_str(), Printable(RecordLine(archive, layout, report, false)).c_str());
  // Sound only when the record also ends the file as the readers expect it to (its end descriptor
  // intact): they find the archive's length there.
  recovery::Layout at_end;
  // With 1000 bytes of data and a record of 100, only a file of exactly 1100 bytes can pass. Extra
  // bytes behind the record keep it from counting as sound even if every piece is intact.
  if (report.damaged_data == 0 && report.damaged_recovery == 0 && !report.first_table_damaged &&
      source.Size() == layout.data_size + layout.RecordSize() && recovery::ReadEnd(source, source.Size(), &at_end)) {
    puts("Nothing to repair.");
    return 0;
  }
  if (!report.repairable) return 3;
  std::error_code ec;
  // symlink_status looks at the name itself, so a link that leads nowhere also counts as existing.
  if (std::filesystem::symlink_status(PathFromUtf8(output), ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    fprintf(stderr, "%s already exists: name the repaired archive\n", Printable(output).c_str());
    return 2;
  }
  recovery::Report repaired;
  if (!recovery::Repair(source, layout, output, &repaired, &error)) {
    fprintf(stderr, "%s: %s\n", Printable(archive).c_str(), Printable(error).c_str());
    return 3;
  }
  // The number comes from the report that Repair filled, not from the earlier check.
  printf("Repaired %llu piece%s: wrote %s (with a new recovery record)\n",
         static_cast<unsigned long long>(repaired.damaged_data), repaired.damaged_data == 1 ? "" : "s",
         Printable(output).c_str());
  return 0;
}

}  // namespace vorn::cli
