// The stages a record slot's column passes through before it is coded: bits (a float's bit
// pattern as an integer), delta, pool (index among the distinct values), grid (nearest point of
// a float grid plus the distance in units of the last place) and intgrid (quotient and remainder
// on an integer grid). Every stage works in place; pool, grid and intgrid emit a side stream.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace mc {

struct Stage {
  int32_t kind = 0;        // 0 bits, 1 delta, 2 pool, 3 grid, 4 intgrid; others do nothing
  int32_t float_size = 0;  // bits and grid: the float's size in bytes
  uint64_t step = 0;       // grid: binary64 spacing
  uint64_t origin = 0;     // grid: binary64 point of k = 0
  uint64_t divisor = 0;    // grid: when nonzero, point k is k / divisor
  int64_t scale = 1;       // intgrid: spacing, never 0
  int64_t offset = 0;      // intgrid: origin
};

enum StageKind : int32_t { kStageBits = 0, kStageDelta = 1, kStagePool = 2, kStageGrid = 3, kStageIntgrid = 4 };

// Whether the stage emits a side stream.
inline bool stage_has_side(const Stage& s) {
  return s.kind == kStagePool || s.kind == kStageGrid || s.kind == kStageIntgrid;
}

// Applies the stage to the column; pool, grid and intgrid append their side stream to `streams`.
void stage_fwd(const Stage& s, mcvec<long long>& col, mcvec<mcvec<long long>>& streams);
// Undoes the stage; `side` is required for pool, grid and intgrid.
void stage_inv(const Stage& s, mcvec<long long>& col, const mcvec<long long>* side);
// The bit pattern of grid point k: binary64, or binary32 sign-extended when float_size is not 8.
uint64_t grid_bits(const Stage& s, long long k);

}  // namespace mc

namespace mcf {
// Correctly rounded binary64 product and quotient (nearest, ties to even).
uint64_t mul(uint64_t a, uint64_t b);
uint64_t div(uint64_t a, uint64_t b);
// A signed integer as binary64, rounded to nearest, ties to even.
uint64_t from_int(int64_t k);
// Rounded to an integral value, ties to even, as a signed integer; NaN, infinities and
// magnitudes of 2^63 or more give -2^63.
int64_t to_int_even(uint64_t a);
}  // namespace mcf
