// The arithmetic the numeric class planner rests on: window gcds of integer columns and the
// maximal frequent quotients among them, the smallest denominator that makes a sample of floats
// whole, the exact integer ticks of a float column under a per-row multiplier, the divisors of a
// grid and floored division of a stretch of a column. All are pure functions of their arguments
// (apart from their outputs); an index outside a vector throws the checked vector's range error.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// Rows per window of the quanta searches.
constexpr size_t kQuantumWindow = 64;

// One gcd of the magnitudes per full window of `window` rows (rows 0, window, ...; a trailing
// partial window is ignored), with gcd(0, x) = x: 0 for an all-zero window. The magnitude of
// the most negative value is 2^63, which wraps to that value in `out`.
void window_gcds(const mcvec<long long>& column, size_t window, mcvec<long long>& out);

// For every row i below min(|a|, |b|) with a[i] > 0, b[i] > 0, b[i] a multiple of q, g = b[i] / q
// in `ratios` and a[i] a multiple of g: counts[a[i] / g] + 1. The keys counted at least
// max(3, 0.02 |a|) times, descending, go to `out` unless they divide a key already there.
void maximal_under_divisibility(const mcvec<long long>& a, const mcvec<long long>& b, int64_t q,
                                const std::set<int64_t>& ratios, mcvec<long long>& out,
                                std::map<int64_t, uint64_t>& counts);

// The smallest m in [1, min(floor(limit / max tol), cap) + 1] with |m v - rint(m v)| <= m tol + 1e-9
// and m tol <= limit for every value, tol_j = 0.5 10^-digits + 0.5 ulps[j]; 0 when none, 1 for
// no values. A value that is not finite never passes.
int64_t min_quantum(const mcvec<double>& values, const mcvec<double>& ulps, int digits,
                    int64_t cap = 65535, double limit = 0.15);

// Ticks of a column of float bit patterns (binary32 sign-extended when width is 32) under the
// per-row multipliers: the first of m = rint(x r), m - 1, m + 1 whose decimal reconstruction
// k = floor((2 S t + r) / (2 r)), S = 10^digits (ties to even k under half_even), printed as
// k / S at the column's width, gives the row's bit pattern back; exact[row] = 1 then. Otherwise
// the tick is m (the most negative value when x r is not finite or beyond 2^63) and exact stays 0.
// Exact integer arithmetic throughout; digits above 18 reproduce nothing.
void exact_ticks_v(const mcvec<long long>& column, const mcvec<long long>& multiplier, int width,
                   int digits, int half_even, mcvec<long long>& ticks, mcvec<char>& exact);

// The value a tick prints under multiplier r: the bit pattern at `width` of k / 10^digits as
// exact_ticks_v reconstructs it; none (false) when r < 1 or digits is outside 0..18.
bool tick_bits(int64_t tick, int64_t r, int width, int digits, int half_even, long long& bits);

// The divisors of v from 1 to min(v, 4096), ascending; empty when v <= 0.
mcvec<long long> divisors_of(int64_t v);

// Quotients and remainders of values[first .. last) by d: floored division (remainder with the
// sign of d), or, with unsigned_flag and d >= 2, by multiplication with floor((2^64 - 1) / d) + 1
// on the value as unsigned (the same for values in [0, 2^32)). Either output may be null. A
// range beyond the column or a divisor of 0 throws the range error.
void divmod_slice(const mcvec<long long>& values, size_t first, size_t last, int64_t d,
                  bool unsigned_flag, mcvec<long long>* quotients, mcvec<long long>* remainders);

}  // namespace m2::dtx
