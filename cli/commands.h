// The commands of the vorn program. Each receives the parsed command line and returns the
// process exit code: 0 success, 1 wrong usage, 2 environment or input/output, 3 data.
#pragma once

#include <functional>

#include "cli/args.h"

namespace vorn::cli {

// The whole program: parses argv, sets up the streams, applies the defaults and dispatches.
int RunVorn(int argc, char** argv);

// Runs a command and returns its exit code. Out of memory anywhere the command does not handle
// it itself (its list of files, say) is a clean failure, "not enough memory to " + `doing`, exit
// code 3, every temporary of the command removed as it unwinds; a container that cannot grow as
// far as asked throws length_error, which is the same failure.
int RunCommand(const std::function<int()>& command, const char* doing);

int CompressCommand(const Args& args);
int DecompressCommand(const Args& args, bool test);
int ListCommand(const Args& args);
int BenchCommand(const Args& args);
int RepairCommand(const Args& args);
// d ('d'), t ('t') and l ('l') on an archive of another program.
int ForeignCommand(const Args& args, char command);
int ConvertCommand(const Args& args);

}  // namespace vorn::cli
