// The vorn program run from a test: in a folder, with a command line, its output kept in the
// folder's out.txt and err.txt. The test program is built with VORN_BINARY, the program's path.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

// The exit code of `vorn <line>` run in `folder`; -1 when it did not exit.
inline int RunVorn(const std::filesystem::path& folder, const std::string& line) {
  const std::string command = "cd '" + folder.string() + "' && '" VORN_BINARY "' " + line + " > out.txt 2> err.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vorn::testing
