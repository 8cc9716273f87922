/*
 * Prices a chain of stages by running it: the stages rewrite one working copy of the column in
 * turn, so the next stage codes what the last one left, while the bits of their parameters and
 * side streams add up. What remains after the last stage is priced by the same function and added.
 * To scale a sample's cost to the whole table, the chain runs again on the first half of the
 * column, and the growth between the two costs sets the exponent.
 */
#include "mathcodec/plan/trial_sandbox.h"

#include <algorithm>
#include <cmath>

#include "mathcodec/engine/value_dict.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"

namespace m2::dtx {

namespace {

constexpr uint64_t kDictLimit = 0x100000;
constexpr uint64_t kSignBit = 1ull << 63;

// Bits of a stage's parameters in a text program, before the 16 every stage pays.
double fixed_cost(const tv::TStage& s) {
  switch (s.tag) {
    case 2:
      return 64;
    case 3:
      return 128;
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 13:
    case 27:
      return 16;
    case 7:
      return 32.0 * static_cast<double>(s.vals.size());
    case 8:
    case 26:
      return 40;
    case 9:
    case 10:
    case 15:
    case 24:
    case 28:
      return 24;
    case 14:
      return 8;
    case 16:
    case 25:
      return 32;
    case 17:
      return 24 + 12.0 * static_cast<double>(s.nodes.size());
    case 23:
      // An origin with no bit set but the top one counts as zero here, so both signs of zero get
      // the lower price.
      return (s.rec.origin & ~kSignBit) == 0 ? 65 : 128;
    default:  // 0, 1, 18 to 22
      return 0;
  }
}

double residual_cost(const mcvec<long long>& w) { return scost(w.data(), w.size(), false); }

}  // namespace

double apply_stage(Sand& sand, const tv::TStage& stage, mcvec<long long>& column) {
  // minmax_element returns end iterators for an empty column, which must not be dereferenced, so
  // an empty column takes the general path below.
  if (stage.tag == 1 && !column.empty()) {
    const auto [lo, hi] = std::minmax_element(column.begin(), column.end());
    mc::Dict dict;
    dict.limit = kDictLimit;
    if (dict.build(column.data(), column.size(), *lo, *hi)) {
      const mcvec<long long>& v = dict.values;
      mcvec<long long> steps(v.size());
      steps[0] = v[0];
      // Sorted values 10, 12, 20 give the steps 10, 2, 8. The subtraction is unsigned because the
      // gap between two far apart signed values can overflow.
      for (size_t i = 1; i < v.size(); ++i)
        steps[i] = static_cast<long long>(static_cast<uint64_t>(v[i]) - static_cast<uint64_t>(v[i - 1]));
      const double price = residual_cost(steps);
      for (long long& x : column) x = dict.index_of(x);
      return price + 16;
    }
  }
  tv::Streams streams;
  if (stage.tag == 16 && !tv::g_fixup) {
    // A bits stage codes the contexts its column uses whatever its fields say; they were fitted
    // to the column it was planned on, and a shorter one (the first half pipe_cost_ext prices)
    // is priced under fields fitted to it, where the forward would refuse the stage.
    tv::TStage fitted = stage;
    // Fits a copy, so the stage the caller holds keeps its own fields.
    tv::fit_bits(fitted, column);
    sand.fwd.forward(fitted, column, column.size(), streams);
  } else {
    sand.fwd.forward(stage, column, column.size(), streams);
  }
  double cost = fixed_cost(stage) + 16;
  for (const mcvec<long long>& s : streams) cost = cost + residual_cost(s);
  return cost;
}

double pipe_cost(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                 mcvec<long long>* residual_out, mcvec<long long>* flagged_out) {
  mcvec<long long> w = column;
  // Cleared after the copy above, so flagged_out may even be the column itself.
  if (flagged_out) flagged_out->clear();
  double side = 0;
  for (const tv::TStage& s : stages) {
    side = side + apply_stage(sand, s, w);
    if (flagged_out && s.tap) *flagged_out = w;
  }
  const double cost = residual_cost(w) + side;
  if (residual_out) *residual_out = std::move(w);
  return cost;
}

double pipe_cost_ext(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column) {
  const double cost = pipe_cost(sand, stages, column);
  const double f = g_kr_scale;
  if (f <= 1.05 || column.size() < 128) return cost;
  if (std::any_of(stages.begin(), stages.end(), [](const tv::TStage& s) { return s.tag == 7; })) return cost * f;
  const mcvec<long long> first_half(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(column.size() / 2));
  const double half = pipe_cost(sand, stages, first_half);
  // With cost 3000, half 2000 and f = 4, g is log2(1.5), about 0.585, and the result is 3000 *
  // 2.25 = 6750. The floors of 1 keep the logarithm's argument positive.
  const double g = dmath::log2(std::max(1.0, cost) / std::max(1.0, half));
  const double e = std::isnan(g) ? 1.0 : std::max(std::min(g, 1.0), 0.25);
  return cost * dmath::pow(f, e);
}

}  // namespace m2::dtx
