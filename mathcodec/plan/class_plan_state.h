// The working data of one numeric class planning call, shared by its phases in the order they
// run: the class and its numeric slots, the window quanta of the integer slots, the decimal and
// chainable float slots, the per-row latent processes (quantum level, denominator, grid), the
// exact tick columns, the columns registered for the relation chains and the final choice, and
// the step-factor offers. It lives for one call; only the plan and the class's latent, companion
// and side columns in the sandbox outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "mathcodec/plan/class_plans.h"
#include "mathcodec/plan/greedy_pipeline.h"

namespace m2::dtx {

// Latent ids of the per-row processes; step-factor latents take ids from kFirstStepFactor on.
constexpr int kLatLevel = 0;       // "F"
constexpr int kLatDenominator = 1;  // "den"
constexpr int kLatGrid = 2;         // "g"
constexpr int kFirstStepFactor = 3;

// Stage budget of every pipeline search of the planner.
constexpr int kPlanBudget = 6;

// A float slot's print: its width (32 binary32, anything else binary64), its decimal digits
// and its decimal rounding (0 half-up, 1 half-to-even). Made with zeros on first access.
struct Fl {
  int width = 0;
  int digits = 0;
  int round = 0;
};

// The relation of a slot x to earlier slots: kind 0 x's own previous row, 1 the previous row of
// a, 2 the same row of a, 3 the larger of a and b on the same row (residual x minus it), any
// other the smaller of a and b (residual it minus x).
struct RelDesc {
  int kind = 0;
  int a = 0;
  int b = 0;
};

// The cheapest relation of a slot given a set of earlier slots and its cost in bits; 1e300
// when none applies.
struct RelBest {
  double cost = 1e300;
  RelDesc rel;
};

// A float slot predicted as a partner slot times a factor that changes in steps: the factor's
// latent and the stage that applies it.
struct Scaled {
  LatP lat;
  tv::TStage stage;
};

// A per-row latent of the plan: id 0 "F", 1 "den" or 2 "g" with one value per row.
LatP row_latent(int id, const mcvec<long long>& values);

struct ClassPlanState {
  ClassPlanState(Sand& sand, int cls, NumPlan& plan, bool trace);

  Sand& sand;
  const int cls;
  NumPlan& plan;
  const bool trace;
  const tv::Cls& klass;
  mcvec<int> numeric;  // slots of kinds other than token and hexadecimal, in slot order
  size_t n = 0;        // rows: the length of the first numeric slot's column
  ExtraStages base;    // the class-context stage for columns of n values

  // Window quanta: integer-like slots (kinds 0, 1, 5 with a non-zero value), float slots (kind
  // 4), and the quanta group whose windows follow the chain q R[0] > ... > q R[K-1] = q.
  mcvec<int> ints, floats;
  bool quanta_found = false;
  int64_t q = 1;
  mcvec<long long> R;
  mcvec<int> group;

  // Decimal floats: the print of every decimal float slot, those slots (FC), the chainable ones
  // (CH), their common digits and the multiplier of every 64-row window.
  std::map<int, Fl> fl;
  mcvec<int> decimal_floats, chainable;
  bool chain = false;
  bool no_decimal_floats = false;
  int common_digits = 99;
  mcvec<long long> window_mult;

  // Quantum level "F": one ratio of R per row (all 1 unless adopted), the candidate float
  // multipliers, and every group slot's generic and level pipelines.
  mcvec<long long> level;
  bool level_adopted = false;
  mcvec<long long> level_mults;
  std::map<int, Pipe> generic_pipes, level_pipes;

  // Denominator "den": one per row when adopted, else the constant one as base multiplier.
  mcvec<long long> den;
  bool den_adopted = false;
  int64_t base_mult = 1;

  // Exact ticks and grids: the latent keys of the tick stage and their multipliers (those before
  // `grid_keys_from` are "den" and "F"), the per-row multiplier, the exact-chain slots with their
  // tick columns and small-ticks flags (every tick in [0, 2^32)), and the per-row grid.
  mcvec<tv::Key> lat_keys;
  mcvec<long long> lat_key_mults;
  size_t grid_keys_from = 0;
  mcvec<long long> row_mult;
  mcvec<int> exact_chain;
  std::map<int, mcvec<long long>> ticks;
  std::map<int, bool> small_ticks;
  mcvec<long long> grid;
  bool grid_adopted = false;

  // Registered for the chains and the final choice: the stages a slot's pipeline search starts
  // from, its side column (and the slots in order of first registration), and its relation
  // candidacy (decimals of a fixed-decimal slot, -1 for an exact-chain slot).
  std::map<int, mcvec<tv::TStage>> prefix;
  std::map<int, mcvec<long long>> side;
  mcvec<int> side_order;
  std::map<int, int> rel_candidates;

  // Chains: the candidate slots K (registration order), their generic pipelines, the relation
  // of each given the slots coded before it, the coding order and the slots already decided.
  mcvec<int> chain_slots;
  std::map<int, Pipe> chain_generic;
  std::map<int, RelDesc> relations;
  mcvec<int> chain_order;
  mcvec<int> placed;

  // The relation routines' memory: slot groups, candidate costs by {slot, kind, a, b} and the
  // best relation by {position in chain_slots, mask of earlier positions}.
  std::map<int, int> rel_group;
  std::map<std::array<int, 4>, double> rel_cost_cache;
  std::map<std::pair<size_t, uint64_t>, RelBest> rel_memo;

  // Step factors: the offer of every scaled slot and the slots in the order scaled.
  std::map<int, Scaled> scaled;
  mcvec<int> scaled_order;

  // The slot's value format and its value column in the sandbox's decoder.
  const tv::Slot& slot(int s) const;
  const mcvec<long long>& column(int s) const;
  // The class's latent column `id` and side column of slot s in the decoder.
  mcvec<long long>& latent_column(int id);
  mcvec<long long>& side_column(int s);

  // Samples rows start, start + 5, ..., start + 60 of slot s: every value that is not zero
  // (NaN and infinities included; binary32 widened) goes to `values` and the gap to the next
  // representable magnitude at the slot's width to `ulps`. A row beyond the column throws.
  void sample_window(int s, size_t start, mcvec<double>& values, mcvec<double>& ulps);
  // Registers a side column for slot s; a slot registered again keeps its place.
  void record_side(int s, const mcvec<long long>& column);
  // The key {4, class, id} that names the class's latent `id`.
  tv::Key latent_key(int id) const;
  // The level stage: the column divided by q times the row's level "F" (tag 9, flagged).
  tv::TStage level_stage() const;
  // The pipeline search of the planner: the column from `start` with the full budget, no
  // reference stages, and `propose` (null for none; &base for the class-context stage).
  Pipe search(const mcvec<long long>& column, const mcvec<tv::TStage>& start, const ExtraStages* propose);
};

}  // namespace m2::dtx
