// Parsing and printing of one slot value under its value format. The decoder only prints; the
// encoder codes a cell as a value only when the value prints back to the cell's exact bytes.
#pragma once

#include <cstdint>

#include "mathcodec/columns/value_format.h"

namespace tv {

// Parses the whole text (exactly `length` bytes) under the format. On success writes the value
// and returns true; neg_zero is cleared on entry and set only for a fixed decimal written as a
// negative zero. On failure the value is not written.
bool parse_val(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t& value,
               bool& neg_zero);

// Writes the text of the value (at most 64 bytes, no terminator) and returns its end. neg_zero
// makes kinds 0 and 1 print a '-' whatever the value.
uint8_t* render_value(const Fmt& fmt, int64_t value, bool neg_zero, uint8_t* out);

// binary64 bits rounded to binary32, sign-extended from bit 31.
int64_t d2f32b(uint64_t bits);

}  // namespace tv
