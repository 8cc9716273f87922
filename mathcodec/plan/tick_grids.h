// Grids of tick columns: within each era (a stretch of rows with one tick multiplier), the
// divisor of the multiplier by which the tick columns of a class are best split into a coarse
// quotient and a remainder, priced by the quotients' residuals under the relation each column is
// coded with (its own previous row when it has none) plus the remainders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/plan/class_plan_state.h"

namespace m2::dtx {

// A slot's tick column; `small` when every tick is in [0, 2^32).
struct TickCol {
  int slot;
  const mcvec<long long>* ticks;
  bool small;
};

// The first row of every era (a stretch of equal values) of a per-row column, then its length.
mcvec<size_t> era_bounds(const mcvec<long long>& r);

// One grid per row: each era's best divisor of its multiplier (up to 4096, judged on its first
// 2048 rows), ties to the smaller; 1 for an era whose multiplier has no divisor. Without
// relations every column is priced by its own first differences. None when a relation names a
// slot that has no tick column.
std::optional<mcvec<long long>> era_grids(const mcvec<TickCol>& cols, const mcvec<long long>& r,
                                        const std::map<int, RelDesc>* relations);

}  // namespace m2::dtx
