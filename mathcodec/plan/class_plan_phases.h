// The phases of numeric class planning, in the order plan_class runs them; each reads what the
// earlier ones left in the working data and does nothing when its inputs are empty.
#pragma once

#include "mathcodec/plan/class_plan_state.h"

namespace m2::dtx {

// Every date slot gets the cheaper of its generic pipeline and one that starts with a weekday
// stage over the weekdays it uses.
void plan_dates(ClassPlanState& st);
// Sorts the numeric slots into integer-like and float slots and finds the quanta group.
void find_window_quanta(ClassPlanState& st);
// Decimal digits of the float slots, the chainable ones and their window multipliers.
void find_decimal_floats(ClassPlanState& st);
// The per-row quantum level "F" of the quanta group, adopted when it pays.
void plan_quantum_levels(ClassPlanState& st);
// The per-row denominator "den" of the chainable floats, or their constant base multiplier.
void plan_float_denominators(ClassPlanState& st);
// Exact ticks and rounding of the chainable floats, their per-era grid "g", and their
// registration with the tick and grid stages.
void plan_exact_ticks(ClassPlanState& st);
// Registers the group's level residuals and the fixed-decimal slots left.
void register_level_residuals(ClassPlanState& st);
// Finds float slots that follow an exact-chain slot times a stepwise factor.
void scale_step_factors(ClassPlanState& st);
// Orders the registered relation candidates by the cheapest sum of their relations.
void order_chains(ClassPlanState& st);
// Chooses every era's grid again against the relations of the chain order.
void refine_era_grids(ClassPlanState& st);
// Decides every planned slot's pipeline (chain, level or generic), adopts the step-factor offers
// that pay and orders the plan's latents.
void choose_pipelines(ClassPlanState& st);
// The final test of the step-factor offers: adopts those that pay for their latents.
void adopt_step_factors(ClassPlanState& st);

// The relation routines over the chain slots: the cheapest relation of chain_slots[position]
// given the slots at the positions set in `mask` (memoised for the call), and a proposer that
// offers the slot's relation stages to the slots in `others`, then what `next` proposes.
const RelBest& best_relation(ClassPlanState& st, size_t position, uint64_t mask);
ExtraStages relation_proposer(ClassPlanState& st, int slot, const mcvec<int>& others, ExtraStages next);

}  // namespace m2::dtx
