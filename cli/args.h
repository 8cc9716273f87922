// The parsed command line of the vorn program and the parser that builds it.
#pragma once

#include <string>
#include <vector>

#include "core/model.h"

namespace vorn::cli {

extern const char* const kVersion;  // "1.1.5 (format 1)"

// Everything the command line says; every command receives it by constant reference.
struct Args {
  Args();
  Args(const Args& other) = default;
  Args& operator=(const Args& other) = delete;
  // Wipes the password before the memory is given back.
  ~Args();

  Settings settings;
  std::string password;
  bool password_given = false;
  bool ask_password = false;
  bool verbose = false;
  bool force = false;
  bool all_cores = false;
  bool threads_given = false;
  int motw_choice = -1;  // -1 not given, 0 off, 1 on
  bool motw = true;
  int recovery_choice = -1;  // -1 not given, else a percentage
  bool stdin_input = false;
  std::string stdin_name;
  bool stdout_output = false;
  bool decompress = false;
  std::vector<std::string> inputs;
  std::vector<std::string> bench_items;
  std::string shown_name;

  // The name under which the archive is named in messages.
  std::string Shown() const;
  // Overwrites the password's bytes with zeros and empties it.
  void WipePassword();
};

// What the parser found besides the options.
struct CommandLine {
  std::string command;  // "c", "d", ..., "repair", or "filter" in filter mode
  bool filter = false;
};

// Writes the usage text to standard error.
void PrintUsage();

// Parses argv[1..]: the first-argument forms, the options and operands and the checks after the
// last argument. Prints its messages on standard error. Returns -1 when the run goes on, else the
// exit code. `stdout_terminal` tells whether standard output is a terminal.
int ParseCommandLine(const std::vector<std::string>& argv, bool stdout_terminal, Args* args,
                     CommandLine* line);

// Reads the leading decimal digits of `text` (at least one); false on no digit or overflow.
bool ParseLeadingNumber(const char* text, unsigned long long* value);

}  // namespace vorn::cli
