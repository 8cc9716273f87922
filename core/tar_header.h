// The tar header checks shared by content classification and the finder of tar members.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Reads an octal number from a tar field: leading spaces skipped, then digits up to the first
// other byte; `skip_nul` also skips leading NULs. False when no digit follows.
bool TarOctal(const uint8_t* field, size_t size, bool skip_nul, uint64_t* out);

// One 512-byte block is a tar header: a name byte and a checksum that matches.
bool TarHeaderValid(const uint8_t* header);

// True when the first 512 bytes are a valid tar header.
bool IsTar(const uint8_t* data, size_t len);

}  // namespace vorn
