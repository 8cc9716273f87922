// Machine code: the code kind of an executable image from its headers, and statistics on raw
// code bytes that tell x86 and ARM code apart from other data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorn {

// Fills `buffer` with `length` bytes of the file from `offset`; false when it cannot. An empty
// callable means that nothing beyond the sample can be read.
using ReadMore = std::function<bool(uint64_t offset, uint8_t* buffer, size_t length)>;

// Code kinds of executable files.
enum CodeKind : uint8_t {
  kCodeUnknown = 0,
  kCodeX86 = 1,
  kCodeX64 = 2,
  kCodeDotNet = 3,
  kCodeArm64 = 4,
  kCodeArmThumb = 5,
  kCodeArm = 6,
  kCodeRiscV = 7,
  kCodeOther = 8,
};

// "unknown", "x86", "x64", ".NET", "ARM64", "ARM-Thumb", "ARM", "RISC-V", "other"; "?" above 8.
const char* CodeKindName(uint8_t kind);

// The code kind of a PE, ELF or Mach-O image from a sample of its first bytes; `read` fetches
// the parts of the file beyond the sample that the decision needs. 0 when none is recognised.
uint8_t DetectCode(const uint8_t* data, size_t len, const ReadMore& read);

// Near calls and jumps with short displacements: at least 2000 per MiB.
bool LooksLikeX86Code(const uint8_t* data, size_t len);

// ARM64, Thumb or ARM from the density of their branch-with-link words; 0 for none.
uint8_t DetectArmCode(const uint8_t* data, size_t len);

}  // namespace vorn
