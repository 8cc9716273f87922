/*
 * Decides whether a class qualifies for numeric planning and, if so, runs the phases one after
 * another over a single ClassPlanState. All the tests that refuse a class come before the first
 * write to the decoder, so a refusal leaves the decoder's columns as they were. The phases hand
 * results on through the state, which fixes their order: choose_pipelines, for one, walks the
 * chain_order that order_chains fills.
 */
#include "mathcodec/plan/class_plans.h"

#include <algorithm>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/stage_proposers.h"

namespace m2::dtx {

namespace {

constexpr size_t kMaxNumericSlots = 24;
constexpr size_t kMinRows = 256;

// Value format kinds.
constexpr int kToken = 2;
constexpr int kHex = 3;
constexpr int kFloat = 4;

size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

}  // namespace

bool plan_class(Sand& sand, int cls, NumPlan& plan, bool trace) {
  ClassPlanState st(sand, cls, plan, trace);
  if (st.klass.n_slots <= 0 || st.klass.slot_parts.empty()) return false;
  bool has_planned_kind = false;
  for (size_t s = 0; s < st.klass.slot_parts.size(); ++s) {
    const int kind = st.slot(static_cast<int>(s)).kind;
    if (kind == kToken || kind == kHex) continue;
    st.numeric.push_back(static_cast<int>(s));
    // Integer-like slots are collected too but do not qualify a class by themselves; at least one
    // slot of kind 4 or above is needed.
    has_planned_kind = has_planned_kind || kind >= kFloat;
  }
  if (!has_planned_kind || st.numeric.size() > kMaxNumericSlots) return false;
  st.n = st.column(st.numeric[0]).size();
  if (st.n < kMinRows) return false;

  tv::Decoder& dec = sand.fwd.dec;
  // side_column and latent_column index into these lists, so they get their sizes before any phase
  // runs; the three empty latents are ids 0 to 2.
  dec.tapped[at(cls)].assign(st.klass.slot_parts.size(), {});
  dec.lat_cols[at(cls)].assign(kFirstStepFactor, {});
  dec.lat_reals[at(cls)].assign(kFirstStepFactor, {});
  st.base = class_ctx_proposer(st.n);
  // Level 1 is the neutral ratio: a row divided by q times its level is then divided by q alone.
  st.level.assign(st.n, 1);

  plan_dates(st);
  find_window_quanta(st);
  find_decimal_floats(st);
  plan_quantum_levels(st);
  plan_float_denominators(st);
  plan_exact_ticks(st);
  register_level_residuals(st);
  scale_step_factors(st);
  order_chains(st);
  refine_era_grids(st);
  choose_pipelines(st);
  return true;
}

bool plan_derived_lite(Sand&, int, NumPlan&, bool) { return false; }

}  // namespace m2::dtx
