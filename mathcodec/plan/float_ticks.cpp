/*
 * Converts the chainable float slots to integer tick columns and builds the stages that code them.
 * plan_exact_ticks multiplies the adopted factors into one multiplier per row, lets float_ticks
 * convert each slot, and passes the accepted columns to the era search, whose grid goes to
 * record_grid. The latent keys of the multipliers must be in place, and their count stored in
 * grid_keys_from, before record_grid runs, because it cuts the key lists back to that length.
 */
#include "mathcodec/plan/float_ticks.h"

#include <algorithm>
#include <cmath>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/float_decimals.h"
#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/tick_grids.h"

namespace m2::dtx {

namespace {

constexpr double kExactShare = 0.9;
// 2^63, the first double above the long long range.
constexpr double kTwo63 = 9223372036854775808.0;

long long wmul(long long a, long long b) { return static_cast<long long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

tv::Key latent_key(int cls, int id) { return tv::Key{4, cls, id, 0, 0}; }

// Rows whose nearest tick rint(x r) prints back under the rule.
size_t direct_hits(const mcvec<long long>& column, const mcvec<long long>& mult, int width, int digits, int half_even) {
  size_t hits = 0;
  for (size_t i = 0; i < column.size(); ++i) {
    const double m = std::nearbyint(float_at(column, i, width) * static_cast<double>(mult[i]));
    // Casting a NaN or an out-of-range double to long long is undefined, so such rows get
    // INT64_MIN as their tick.
    const long long t = std::isnan(m) || std::fabs(m) >= kTwo63 ? INT64_MIN : static_cast<long long>(m);
    long long bits = 0;
    hits += tick_bits(t, mult[i], width, digits, half_even, bits) && bits == column[i];
  }
  return hits;
}

}  // namespace

std::optional<mcvec<long long>> float_ticks(const mcvec<long long>& column, const mcvec<long long>& mult,
                                            int width, int digits, int& round) {
  // Both rules are compared on the nearest tick alone, and the full tick search then runs once,
  // for the winner. Equal counts keep 0.
  const int even = direct_hits(column, mult, width, digits, 0) < direct_hits(column, mult, width, digits, 1) ? 1 : 0;
  mcvec<long long> ticks;
  mcvec<char> exact;
  exact_ticks_v(column, mult, width, digits, even, ticks, exact);
  // The rule is written even when the column is then rejected.
  round = even;
  const auto hits = static_cast<double>(std::count(exact.begin(), exact.end(), 1));
  // The empty test comes first to avoid dividing by zero. With 10 rows, 9 exact ones pass and 8 do
  // not.
  if (column.empty() || hits / static_cast<double>(column.size()) < kExactShare) return std::nullopt;
  return ticks;
}

void record_grid(ClassPlanState& st, const mcvec<long long>& grid) {
  st.grid = grid;
  // Drops the key of an earlier grid, so repeated calls do not pile up grid keys.
  st.lat_keys.resize(st.grid_keys_from);
  st.lat_key_mults.resize(st.grid_keys_from);
  std::erase_if(st.plan.lats, [](const LatP& l) { return l.id == kLatGrid; });
  st.grid_adopted = std::any_of(grid.begin(), grid.end(), [](long long g) { return g > 1; });
  if (st.grid_adopted) {
    LatP lat;
    lat.id = kLatGrid;
    lat.values.assign(grid.begin(), grid.end());
    lat.name.push_back('g');
    st.plan.lats.push_back(std::move(lat));
    st.latent_column(kLatGrid) = grid;
    st.lat_keys.push_back(latent_key(st.cls, kLatGrid));
    st.lat_key_mults.push_back(-1);
  }
  for (int s : st.exact_chain) {
    const Fl& f = st.fl[s];
    tv::TStage tick;
    tick.tag = 8;
    tick.width = f.width;
    tick.digits = f.digits;
    tick.round = f.round;
    tick.a = st.base_mult;
    // Takes the denominator and level keys only; the grid key belongs to the dividing stage.
    tick.keys.assign(st.lat_keys.begin(), st.lat_keys.begin() + static_cast<std::ptrdiff_t>(st.grid_keys_from));
    // The tap is 1 on the last stage of the chain: here when the tick stage stands alone,
    // otherwise on the dividing stage.
    tick.tap = st.grid_adopted ? 0 : 1;
    mcvec<tv::TStage> stages{tick};
    const mcvec<long long>& t = st.ticks.at(s);
    if (st.grid_adopted) {
      tv::TStage div;
      div.tag = 10;
      div.tap = 1;
      div.keys.push_back(latent_key(st.cls, kLatGrid));
      stages.push_back(std::move(div));
      // The grid is constant within an era.
      mcvec<long long> q, part;
      const mcvec<size_t> eras = era_bounds(grid);
      for (size_t e = 0; e + 1 < eras.size(); ++e) {
        // One divisor serves the whole slice, and appending the slices in order keeps q aligned
        // with the rows. Under a grid of 6, ticks 12 and 18 become 2 and 3.
        divmod_slice(t, eras[e], eras[e + 1], grid[eras[e]], st.small_ticks.at(s), &part, nullptr);
        q.insert(q.end(), part.begin(), part.end());
      }
      st.record_side(s, q);
    } else {
      st.record_side(s, t);
    }
    st.prefix[s] = std::move(stages);
    st.rel_candidates[s] = -1;
  }
}

void plan_exact_ticks(ClassPlanState& st) {
  if (st.chainable.empty()) return;
  if (st.den_adopted) {
    st.lat_keys.push_back(latent_key(st.cls, kLatDenominator));
    st.lat_key_mults.push_back(1);
  }
  if (st.level_adopted) {
    st.lat_keys.push_back(latent_key(st.cls, kLatLevel));
    st.lat_key_mults.push_back(1);
  }
  st.grid_keys_from = st.lat_keys.size();
  // A base of 3 with a denominator of 4 and a level of 5 gives the row multiplier 60.
  st.row_mult.assign(st.n, st.base_mult);
  for (size_t i = 0; i < st.n; ++i) {
    if (st.den_adopted) st.row_mult[i] = wmul(st.row_mult[i], st.den[i]);
    if (st.level_adopted) st.row_mult[i] = wmul(st.row_mult[i], st.level[i]);
  }
  for (int s : st.chainable) {
    // A reference, because float_ticks stores the rounding rule in the slot and record_grid later
    // copies it into the tick stage.
    Fl& f = st.fl[s];
    std::optional<mcvec<long long>> t = float_ticks(st.column(s), st.row_mult, f.width, f.digits, f.round);
    if (!t) continue;
    st.exact_chain.push_back(s);
    // True when every tick lies in 0..2^32-1. It has to be computed before the ticks are moved out
    // on the next line.
    st.small_ticks[s] = std::all_of(t->begin(), t->end(), [](long long v) { return v >= 0 && v < (1ll << 32); });
    st.ticks[s] = std::move(*t);
  }
  if (st.exact_chain.empty()) return;
  mcvec<TickCol> cols;
  for (int s : st.exact_chain) cols.push_back({s, &st.ticks.at(s), st.small_ticks.at(s)});
  record_grid(st, *era_grids(cols, st.row_mult, nullptr));
}

}  // namespace m2::dtx
