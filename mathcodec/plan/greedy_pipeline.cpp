/*
 * Grows a chain of stages one at a time, keeping the working column equal to what the chain leaves
 * behind. Every candidate runs on a copy and is judged by the side costs so far, its own, and the
 * residual's cost. Three results are tracked: the growing chain, its last accepted state, and the
 * cheapest pipeline seen, which may end in a dictionary. The dictionary never joins the growing
 * chain here unless the caller offers it as a candidate.
 */
#include "mathcodec/plan/greedy_pipeline.h"

#include <numeric>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/rational_step.h"

namespace m2 {

namespace {

constexpr double kMargin = 0.5;  // bits a stage or an ending must save to be taken

tv::TStage stage_of(int32_t tag, int64_t a = 0, int64_t b = 0) {
  tv::TStage s;
  s.tag = tag;
  s.a = a;
  s.b = b;
  return s;
}

double residual_cost(const mcvec<long long>& w) { return scost(w.data(), w.size(), false); }

// The common step of the column's distances from its first value, 0 when they are all 0; the
// scan stops at the first step of 1.
uint64_t common_step(const mcvec<long long>& w) {
  const uint64_t first = static_cast<uint64_t>(w[0]);
  uint64_t g = 0;
  for (long long x : w) {
    if (x == w[0]) continue;
    const uint64_t d = static_cast<uint64_t>(x) - first;
    // The distance is reduced to its magnitude in unsigned arithmetic. For 10, 4, 22 the distances
    // 6 and 12 give step 6, and the residue of 10 is 4.
    g = std::gcd(g, static_cast<int64_t>(d) < 0 ? 0 - d : d);
    if (g == 1) break;
  }
  return g;
}

// v mod g in 0..g-1.
uint64_t residue(long long v, uint64_t g) {
  if (v >= 0) return static_cast<uint64_t>(v) % g;
  // Negating as unsigned also works for the smallest int64. For v = -7 and g = 5, r is 2 and the
  // result 3.
  const uint64_t r = (0 - static_cast<uint64_t>(v)) % g;
  return r == 0 ? 0 : g - r;
}

}  // namespace

Pipe greedy_pipeline(mcvec<long long> column, const mcvec<tv::TStage>& start, const SearchRules& rules) {
  mcvec<long long>& w = column;
  mcvec<tv::TStage> chain = start;
  double side = 0;
  // Pricing also transforms w, so the loop leaves the column as the start chain produces it.
  for (const tv::TStage& s : start) side = side + rules.price(s, w);
  double total = residual_cost(w) + side;

  Pipe best{chain, total};
  Pipe plain;
  bool accepted = false;
  if (rules.passes <= 0) return best;

  // A candidate's cost on the current column: its side cost, the chain's, and the residual's.
  auto try_stage = [&](const tv::TStage& s, mcvec<long long>& copy, double& stage_side) {
    copy = w;
    stage_side = rules.price(s, copy);
    return (stage_side + side) + residual_cost(copy);
  };

  mcvec<tv::TStage> candidates;
  mcvec<long long> copy, winner_column;
  for (int pass = 0; pass < rules.passes; ++pass) {
    candidates.clear();
    if (w.size() >= 2) candidates.push_back(stage_of(0));
    const size_t d = distinct_count(w);
    if (w.size() >= 8) {
      const uint64_t g = common_step(w);
      // A step of 0 (constant column) or 1 offers nothing to divide out.
      if (g >= 2)
        candidates.push_back(stage_of(2, static_cast<int64_t>(g), static_cast<int64_t>(residue(w[0], g))));
    }
    int64_t p = 0, q = 0;
    if (d >= 16 && rules.rational && rat_candidate(w, p, q)) candidates.push_back(stage_of(3, p, q));
    if (rules.propose) (*rules.propose)(w, candidates);
    if (rules.refs) candidates.insert(candidates.end(), rules.refs->begin(), rules.refs->end());

    if (d >= 2) {
      double unused;
      const tv::TStage dict = stage_of(1);
      const double t = try_stage(dict, copy, unused);
      // Only the best result takes the dictionary; chain and w stay as they are, so later passes
      // continue without it.
      if (t < best.cost - kMargin) {
        best.stages = chain;
        best.stages.push_back(dict);
        best.cost = t;
      }
    }

    size_t winner = candidates.size();
    double winner_cost = 0, winner_side = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      double stage_side;
      const double t = try_stage(candidates[i], copy, stage_side);
      // Equal costs keep the earlier candidate, so the order of the list matters. The swap saves
      // the winner's column, which spares a second run.
      if (winner == candidates.size() || t < winner_cost) {
        winner = i;
        winner_cost = t;
        winner_side = stage_side;
        std::swap(winner_column, copy);
      }
    }
    if (winner == candidates.size() || !(winner_cost < total - kMargin)) break;

    chain.push_back(candidates[winner]);
    std::swap(w, winner_column);
    side = side + winner_side;
    total = winner_cost;
    plain = Pipe{chain, total};
    accepted = true;
    if (total < best.cost - kMargin) best = plain;
  }

  // A dictionary ending must save more than 64 bits plus 0.2 % of its own cost. At 10000 bits, a
  // plain chain of up to 10084 is preferred.
  if (accepted && !best.stages.empty() && best.stages.back().tag == 1 && best.cost * 1.002 + 64 >= plain.cost)
    return plain;
  return best;
}

}  // namespace m2
