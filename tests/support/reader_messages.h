// The messages with which the archive reader refuses a damaged archive, for tests that damage
// archives on purpose and must tell a clean refusal from any other outcome.
#pragma once

#include <string>

#include "core/format/archive_reader.h"

namespace vorn::testarchive {

// Whether `message` is one of the reader's refusals.
inline bool ReaderMessage(const std::string& message) {
  static const char* const kMessages[] = {
      kNotArchiveError,
      kTruncatedError,
      kNewerVersionError,
      kTestVersionError,
      kHeaderDamagedError,
      "the archive is damaged (or comes from a later Avelor)",
      "not enough memory to open the archive",
      "bad entry flags",
      "bad entry permissions",
      "bad link entry",
      "bad duplicate entry",
      "bad entry size",
      "bad recipe",
      "bad stream table",
      "a file is in no stream",
      "bad block table",
      "blocks do not add up to their stream",
  };
  for (const char* m : kMessages)
    if (message == m) return true;
  return message.rfind("unsafe name in archive: ", 0) == 0;
}

}  // namespace vorn::testarchive
