// The regular files of a tar archive found inside a decompressed stream.
#pragma once

#include <cstdint>
#include <vector>

#include "core/model.h"

namespace vorn {

// The regular files of a tar archive that starts within the first 1024 bytes of `content`
// (ustar headers and GNU long names), or nothing when the archive does not end properly with
// its two zero blocks or holds more than 16384 files. Names are labels only.
std::vector<ContentMember> FindTarMembers(const std::vector<uint8_t>& content);

}  // namespace vorn
