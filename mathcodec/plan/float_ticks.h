// Exact ticks of the chainable float slots: under the per-row multiplier (base, times "den" and
// "F" when adopted) every value is a whole number of ticks that prints back bit for bit with
// half-up or half-to-even decimal rounding. Slots exact on at least 90 % of the rows become
// tick columns, coded through a tick stage and, when the grids of their eras are not all 1,
// a grid stage over the grid latent "g".
#pragma once

#include <optional>

#include "mathcodec/plan/class_plan_state.h"

namespace m2::dtx {

// The tick column of a float column under the per-row multipliers, with the rounding rule that
// reproduces more rows (half-up on ties between the two); none when fewer than 90 % of the rows
// are exact. `round` receives the rule: 0 half-up, 1 half-to-even.
std::optional<mcvec<long long>> float_ticks(const mcvec<long long>& column, const mcvec<long long>& mult,
                                            int width, int digits, int& round);

// Puts the per-row grid in force: it replaces any earlier grid latent and grid key, adopts the
// grid when some row's grid exceeds 1, and gives every exact-chain slot its tick (and grid)
// stages, its side column (ticks, or their quotients by the grid) and its relation candidacy.
void record_grid(ClassPlanState& st, const mcvec<long long>& grid);

}  // namespace m2::dtx
