// Logarithms whose results are identical on every machine: the coding decisions of the packer
// and the cost model are made with them, so they decide the bytes of a payload.
#pragma once

#include <cstdint>

namespace dmath {
// Base-2 logarithm of a double from a fixed series, bit-identical everywhere: NaN below 0 or for
// NaN, -inf at +-0, +inf at +inf.
double log2(double x);
}  // namespace dmath

namespace tv {
// floor(65536 * log2 x) in 16.16 fixed point (0 below 2), by repeated squaring; exact up to
// 131,071, at most one low above.
uint32_t lgq_calc(uint64_t x);
// lgq_calc, served from a table for x up to 65,536.
uint32_t lgq(uint64_t x);
}  // namespace tv
