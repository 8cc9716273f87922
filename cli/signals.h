// How the vorn program stops on Ctrl-C, a terminal that goes away and kill: it removes every
// temporary it made (partial archive, spooled input, staging folders), puts the terminal back as
// it found it, and exits with 128 + the signal's number (130, 129, 143).
#pragma once

#include <termios.h>

namespace vorn::cli {

// Blocks SIGINT, SIGHUP and SIGTERM and starts the thread that waits for them. Called once, before
// any other thread exists, so that every later thread inherits the blocked signals.
void StopCleanlyOnSignals();

// The terminal settings to put back if the process is stopped while a prompt has changed them;
// cleared with a null pointer.
void RestoreTerminalOnStop(int fd, const termios* saved);

}  // namespace vorn::cli
