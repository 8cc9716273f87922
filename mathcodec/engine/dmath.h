// Logarithms, exponentials, powers and trigonometry whose results are identical on every machine:
// each is a fixed sequence of correctly rounded double operations (no library call, no fused
// multiply-add), because the coding decisions of the packer and of the planners are made with
// them and so decide the bytes of a payload.
#pragma once

#include <cstdint>

namespace dmath {
// Base-2 logarithm of a double from a fixed series, bit-identical everywhere: NaN below 0 or for
// NaN, -inf at +-0, +inf at +inf.
double log2(double x);
// log2(x) * ln 2; NaN, -inf and +inf as log2 gives them.
double ln(double x);
// 2^x from a Taylor series of e^f on the fraction: NaN for NaN, +inf above 1023, +0 below -1074.
double exp2(double x);
// a^b for a >= 0 as exp2(b * log2 a): 1 when b is 0 (whatever a), 0 or +inf for a = 0, NaN for a
// negative or NaN argument.
double pow(double a, double b);
// Cosine and sine of x in radians, reduced by whole turns; 1 and 0 for NaN or a magnitude of
// 9e15 turns or more.
double cos(double x);
double sin(double x);
// Arctangent, and the angle of the point (x, y) in (-pi, pi]; NaN for a NaN argument.
double atan(double x);
double atan2(double y, double x);
}  // namespace dmath

namespace tv {
// floor(65536 * log2 x) in 16.16 fixed point (0 below 2), by repeated squaring; exact up to
// 131,071, at most one low above.
uint32_t lgq_calc(uint64_t x);
// lgq_calc, served from a table for x up to 65,536.
uint32_t lgq(uint64_t x);
}  // namespace tv
