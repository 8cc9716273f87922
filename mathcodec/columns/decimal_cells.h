// Decimal table cells printed by other programs from floating-point values (0.30000000000000004,
// 0.10000000149011612, 1.2345679e+08): a cell is kept as the short decimal it came from, F scaled
// by 10^dec, plus the number of a float print mode of the format and a fine part that together
// print the cell's exact bytes.
#pragma once

#include <cstdint>

#include "mathcodec/columns/value_format.h"

namespace tv {

// Renders a cell (at most 27 bytes, no terminator) and returns the end of the text. A mode
// outside 0..63 renders nothing; callers pass only the format's own modes.
uint8_t* fp_render(const Fmt& fmt, int64_t F, int mode, int64_t fine, uint8_t* out);

// Finds F (|F| < 2^56), the mode and the fine part under which fp_render gives back the cell's
// exact bytes; hint is the mode found last in the same column (negative: none). Cells of 0 or
// more than 40 bytes fail. On failure the outputs are not written.
bool fp_parse(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t& F, int& mode,
              int64_t& fine, int hint);

// The fewest decimal places that hold the text's number exactly (false: not a plain number of
// fewer than 19 significant digits, or 19 places or more are needed).
bool fp_min_dec(const uint8_t* text, uint64_t length, int& decimals);

// The text's number times 10^D as an exact integer below 10^18.
bool fp_dec_to_F(const uint8_t* text, uint64_t length, int D, int64_t& value);

// value / 10^D in positional notation (trim: no trailing fraction zeros, no bare point); returns
// the number of bytes written, 0 when D > 18.
int fp_digits(int64_t value, int D, bool trim, uint8_t* out);

}  // namespace tv
