// The report lines the commands share: the summary, stream and block lines of an archive.
#pragma once

#include <string>

#include "core/model.h"

namespace vorn::cli {

// The summary line, the duplicate and rebuilt lines, one line per stream and, with `blocks`,
// one line per block.
std::string FormatInfo(const ArchiveInfo& report, bool blocks);
// FormatInfo on standard output.
void PrintInfo(const ArchiveInfo& report, bool blocks);
// "bsc-e2" becomes "b-e2"; other names stay.
std::string ShortCodecName(const std::string& codec);
// ", encrypted (AES-256)" for an encrypted archive, else empty.
std::string Sealed(bool encrypted);

}  // namespace vorn::cli
