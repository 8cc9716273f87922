// The machine-code transforms behind FilterStream: each rewrites branch and address operands
// of one piece in place, from absolute to relative form (forward) or back, with `position` the
// stream position of data[0] (taken modulo 2^32). Each returns the count of finished bytes:
// `length` for the final piece, else the first position whose candidate needs bytes beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// x86 (E8/E9 calls and jumps); with `rip` also x64's RIP-relative operands.
size_t X86Branches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final, bool rip);
size_t Arm64Branches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final);
size_t ArmThumbBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final);
size_t ArmBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final);
size_t RiscvBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final);

}  // namespace vorn
