// Password prompts on the terminal.
#pragma once

#include <string>

namespace vorn::cli {

struct Args;

// One line from /dev/tty with echo off, after writing the prompt there. Refuses (false, nothing
// shown) when standard input is not a terminal.
bool ReadHidden(const std::string& prompt, std::string* line);

// Makes sure `args` holds a password: a given one is kept; otherwise it is asked for on the
// terminal, once for an existing archive and twice for a new one.
bool GetPassword(Args* args, const std::string& name, bool new_archive, std::string* error);

}  // namespace vorn::cli
