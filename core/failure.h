// The kind of a failure, carried beside its message: callers decide by the kind (an exit code,
// whether to offer a repair, whether to ask for a password again) and show the message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vorn {

enum class FailureKind : uint8_t {
  kNone = 0,
  kDamage,          // the bytes read are damaged: a checksum, a table or a block that does not decode
  kNotArchive,      // no archive of a format this program reads
  kUnsupported,     // made by a newer or a test version, or with a method this version does not read
  kPasswordNeeded,  // encrypted, and no password was given
  kWrongPassword,   // the password given does not open it
  kMemory,          // not enough memory, or no thread could be started
  kRead,            // the archive or an input file cannot be read
  kWrite,           // the output cannot be written
  kStopped,         // stopped through the caller's cancel flag
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  std::string message;

  // Records the failure; false, for `return failure->Set(...)`.
  bool Set(FailureKind what, std::string text) {
    kind = what;
    message = std::move(text);
    return false;
  }
};

// Fills `error`, when given, with the failure's message and returns `ok`: the form of the calls
// whose callers need only the text.
inline bool Told(bool ok, const Failure& failure, std::string* error) {
  if (!ok && error) *error = failure.message;
  return ok;
}

}  // namespace vorn
