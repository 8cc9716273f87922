// Decimal digits of float slots: the fewest decimals whose rounding gives back the printed binary
// values, judged on a column's smallest non-zero magnitudes. The class planner's phase
// (find_decimal_floats) also finds the slots whose values are multiples of a small fraction
// window by window (the chainable ones) and the fraction of every 64-row window.
#pragma once

#include <cstdint>
#include <optional>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// The digits d in 0..12 for which at least 97 % of the (at most 400) smallest non-zero
// magnitudes x of the column satisfy rint(x 10^d) / 10^d == x, bit for bit at the slot's width
// (32: binary32 patterns in the low bits); none when no d does or every value is zero. NaNs sort
// after every number and take part.
std::optional<int> fit_decimals(const mcvec<long long>& column, int width);

// The column's value at row i as a double: a binary32 pattern in the low 32 bits widened for
// width 32, else the binary64 pattern.
double float_at(const mcvec<long long>& column, size_t i, int width);

}  // namespace m2::dtx
