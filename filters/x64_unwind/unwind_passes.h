// The parts of the unwind-data filter that both directions share: the
// exception-data pass, the padding skipper, the record size and the decoder of
// a marked image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/x64_unwind/filter_unwind.h"
#include "filters/x64_unwind/pe_image.h"

namespace vorn::unwind {

// Record size from its first bytes: header and codes, plus the chained record
// or handler RVA.
inline uint64_t RecordSize(const uint8_t *record) {
  const uint8_t b0 = record[0];
  uint64_t size = 4 + 2 * ((static_cast<uint64_t>(record[2]) + 1) & ~1ull);
  if (b0 & 0x20)
    size += 12;
  else if (b0 & 0x18)
    size += 4;
  return size;
}

// Reads one compressed unsigned integer of the exception data; answers its
// length, 0 when the `available` bytes are too few.
size_t ReadUns(const uint8_t *bytes, uint64_t available, uint32_t *value);

// Rewrites (encode) or restores the addresses of the C++ exception data in
// place.
void EhPass(uint8_t *data, const Pe &pe, const std::vector<Entry> &entries, bool encode, Journal *journal,
            UnwindStats *stats);

// The RVA after the padding that follows `rva`.
uint64_t SkipPad(const uint8_t *data, const Pe &pe, uint64_t rva);

// Decodes a marked image with code-building mode `mode`; false when it cannot,
// leaving the changes made so far (held by `journal` when there is one).
bool DecodeFile(uint8_t *data, const Pe &pe, int mode, Journal *journal);

}  // namespace vorn::unwind
