/*
 * Asks for a password on the terminal with echo off and leaves it in Args. GetPassword calls
 * ReadHidden once, or twice for a new archive, and holds what was typed in Secret buffers that are
 * zeroed on every return. Args changes only after all checks have passed.
 */
#include "cli/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "cli/args.h"
#include "cli/signals.h"

namespace vorn::cli {
namespace {

const char* const kPasswordNeeded = "the archive is encrypted: it needs a password";

// A string whose bytes are zeroed when it goes away.
struct Secret {
  std::string text;
  // Room for 1024 bytes up front keeps push_back from moving a line of that length, which would
  // leave a copy in a freed buffer.
  Secret() { text.reserve(1024); }
  ~Secret() { explicit_bzero(text.data(), text.capacity()); }
};

bool WriteAll(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool ReadHidden(const std::string& prompt, std::string* line) {
  if (!isatty(0)) return false;
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  termios saved;
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Registered before echo goes off, and cleared on both ways out below, because saved is a local
  // of this call.
  RestoreTerminalOnStop(tty, &saved);
  // TCSAFLUSH also drops input typed before the prompt, so it cannot become part of the password.
  if (!WriteAll(tty, prompt) || tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
    RestoreTerminalOnStop(tty, nullptr);
    close(tty);
    return false;
  }
  line->clear();
  bool ended = false;
  for (;;) {
    char c = 0;
    // End of input or an error leaves ended false, so a line cut short is refused.
    if (read(tty, &c, 1) != 1) break;
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    line->push_back(c);
  }
  tcsetattr(tty, TCSAFLUSH, &saved);
  RestoreTerminalOnStop(tty, nullptr);
  // With echo off the user's Enter did not move the cursor, so the line break is written here.
  bool newline = WriteAll(tty, "\n");
  close(tty);
  return ended && newline;
}

bool GetPassword(Args* args, const std::string& name, bool new_archive, std::string* error) {
  if (args->password_given) return true;
  Secret first;
  if (!ReadHidden("Password for " + name + ": ", &first.text)) {
    *error = new_archive ? "there is no terminal to ask for the new archive's password on: give it with -p<password>"
                         : std::string(kPasswordNeeded) + " (give it with -p<password>)";
    return false;
  }
  if (new_archive) {
    Secret second;
    if (!ReadHidden("Again, to check it: ", &second.text) || first.text != second.text) {
      *error = "the passwords differ";
      return false;
    }
    if (first.text.empty()) {
      *error = "the password is empty";
      return false;
    }
  }
  args->WipePassword();
  args->password = first.text;
  // Makes a later GetPassword on the same Args return at once.
  args->password_given = true;
  return true;
}

}  // namespace vorn::cli
