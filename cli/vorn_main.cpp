#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/streams.h"
#include "core/fs/machine.h"
#include "core/fs/settings.h"

namespace vorn::cli {
namespace {

// The run writes an archive to standard output: the last operand is "-" and names the archive.
bool ArchiveToStdout(const Args& args, const CommandLine& line) {
  bool writes_archive = line.filter ? !args.decompress : line.command == "c";
  return writes_archive && !args.inputs.empty() && args.inputs.back() == "-" &&
         (args.stdin_input || args.inputs.size() >= 2);
}

bool WritesArchive(const Args& args, const CommandLine& line) {
  return line.filter ? !args.decompress : line.command == "c";
}

int SetUpStreams(const Args& args, const CommandLine& line) {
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
  bool wanted = args->motw_choice >= 0 ? args->motw_choice == 1 : MarkOfTheWebDefault();
  args->motw = MarkOfTheWeb(wanted);
  args->settings.mark_of_the_web = args->motw;
  if (args->motw_choice >= 0 && args->motw != wanted)
    fprintf(stderr, "an administrator's policy turns Mark of the Web %s\n", args->motw ? "on" : "off");
  args->settings.recovery_percent = args->recovery_choice >= 0 ? args->recovery_choice : RecoveryDefault();
}

// Passwords and recovery records are parsed but not built into this version: refuse them
// plainly rather than write an archive without what was asked for.
int RefuseMissingFeatures(const Args& args, const CommandLine& line) {
  if (args.ask_password || args.password_given) {
    fprintf(stderr, "-p: archives with a password are not supported by this version yet\n");
    return 2;
  }
  if (WritesArchive(args, line) && args.settings.recovery_percent > 0) {
    if (args.recovery_choice > 0)
      fprintf(stderr, "-rr: recovery records are not supported by this version yet\n");
    else
      fprintf(stderr,
              "settings.ini or an administrator's policy asks for a %d%% recovery record, which this "
              "version cannot make yet (give -rr=0 to go without)\n",
              args.settings.recovery_percent);
    return 2;
  }
  return -1;
}

void SetUpCores(Args* args) {
  std::string cores = PreferFastCores(!args->all_cores);
  if (!args->threads_given) args->settings.threads = UsableCores();
  if (args->verbose) {
    int threads = args->settings.threads;
    printf("  %s; %d thread%s, %d per core (a context-mixing block takes a whole core)\n", cores.c_str(),
           threads, threads > 1 ? "s" : "", ThreadsPerCore());
  }
}

int Dispatch(const Args& args, const CommandLine& line) {
  const std::string& c = line.command;
  if (line.filter) return args.decompress ? DecompressCommand(args, false) : CompressCommand(args);
  if (c == "c") return CompressCommand(args);
  if (c == "d") return DecompressCommand(args, false);
  if (c == "t") return DecompressCommand(args, true);
  if (c == "l") return ListCommand(args);
  if (c == "b") return BenchCommand(args);
  if (c == "convert") {
    fprintf(stderr, "convert is not supported by this version yet (it needs the foreign-archive reader)\n");
    return 2;
  }
  PrintUsage();
  return 1;
}

}  // namespace

int RunVorn(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  Args args;
  CommandLine line;
  int code = ParseCommandLine(words, isatty(1), &args, &line);
  for (std::string& w : words) explicit_bzero(w.data(), w.size());
  if (code >= 0) return code;
  if (line.command == "repair") return RepairCommand(args);
  if ((code = SetUpStreams(args, line)) >= 0) return code;
  ApplyDefaults(&args);
  if ((code = RefuseMissingFeatures(args, line)) >= 0) return code;
  if (line.command != "l") SetUpCores(&args);
  return Dispatch(args, line);
}

int RepairCommand(const Args& args) {
  if (args.inputs.empty() || args.inputs.size() > 2) {
    PrintUsage();
    return 1;
  }
  fprintf(stderr, "%s: repair is not supported by this version yet (it needs recovery records)\n",
          args.inputs[0].c_str());
  return 2;
}

}  // namespace vorn::cli
