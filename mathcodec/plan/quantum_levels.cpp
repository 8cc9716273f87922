// The quanta group's per-row quantum level, latent "F": row by row, which step of the group's
// chain q R[0] > ... > q R[K-1] divides its values, moving only towards finer steps, chosen by
// the lattice search and kept when the group's pipelines under the level stage save more than
// the latent costs. Adopted, the group's level quotients go to the chains and the final choice,
// with the fixed-decimal slots that nothing else planned.
#include <set>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/viterbi.h"

namespace m2::dtx {

namespace {

constexpr double kMiss = 24;     // bits of a row whose value the level does not fit
constexpr double kStepUp = 16;   // bits of a move to a finer level
constexpr double kTieBreak = 1e-6;
constexpr double kRunsHeader = 32;
constexpr int kFixedDecimal = 5;

uint64_t magnitude(long long v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Bits of a per-row latent coded as runs of equal values.
double runs_cost(const mcvec<long long>& v) {
  mcvec<long long> lengths, values;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && v[i] == v[i - 1]) {
      ++lengths.back();
    } else {
      lengths.push_back(1);
      values.push_back(v[i]);
    }
  }
  return (scost(values.data(), values.size(), false) + scost(lengths.data(), lengths.size(), false)) + kRunsHeader;
}

// The float multipliers the levels are priced with: the recurring window multipliers of the
// chainable floats that fit the chain, or 1.
mcvec<long long> float_multipliers(ClassPlanState& st) {
  mcvec<long long> out;
  if (st.chain) {
    mcvec<long long> gcds;
    window_gcds(st.column(st.group[0]), kQuantumWindow, gcds);
    std::map<int64_t, uint64_t> counts;
    maximal_under_divisibility(st.window_mult, gcds, st.q, std::set<int64_t>(st.R.begin(), st.R.end()), out, counts);
  }
  if (out.empty()) out = {1};
  return out;
}

}  // namespace

void plan_quantum_levels(ClassPlanState& st) {
  if (!st.quanta_found || st.group.empty()) return;
  const size_t K = st.R.size(), n = st.n;
  st.level_mults = float_multipliers(st);
  mcvec<double> cost(n * K);
  for (size_t k = 0; k < K; ++k) {
    const double bonus = dmath::log2(static_cast<double>(st.R[k]));
    const uint64_t step = static_cast<uint64_t>(st.q) * static_cast<uint64_t>(st.R[k]);
    for (int g : st.group) {
      const mcvec<long long>& col = st.column(g);
      for (size_t i = 0; i < col.size(); ++i)
        cost[i * K + k] = ((magnitude(col[i]) % step != 0 ? kMiss : 0) - bonus) + cost[i * K + k];
    }
    for (int s : st.chainable) {
      const Fl& f = st.fl[s];
      const mcvec<long long>& col = st.column(s);
      mcvec<char> hit(col.size());
      for (long long c : st.level_mults) {
        long long m = 0;
        if (__builtin_mul_overflow(c, st.R[k], &m)) continue;
        mcvec<long long> ticks;
        mcvec<char> exact;
        exact_ticks_v(col, mcvec<long long>(col.size(), m), f.width, f.digits, 0, ticks, exact);
        for (size_t i = 0; i < col.size(); ++i) hit[i] = static_cast<char>(hit[i] | exact[i]);
      }
      for (size_t i = 0; i < col.size(); ++i) cost[i * K + k] = (hit[i] ? 0 : kMiss) + cost[i * K + k];
    }
  }
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < K; ++k) cost[i * K + k] = static_cast<double>(k) * kTieBreak + cost[i * K + k];
  mcvec<double> moves(K * K);
  for (size_t l = 0; l < K; ++l)
    for (size_t k = 0; k < K; ++k) moves[l * K + k] = k == l ? 0 : k > l ? kStepUp : 1e300;
  mcvec<int> path;
  viterbi(cost, n, K, moves, path);
  mcvec<long long> F(n);
  for (size_t i = 0; i < n; ++i) F[i] = st.R[static_cast<size_t>(path[i])];
  st.latent_column(kLatLevel) = F;

  const double latent_cost = runs_cost(F);
  double gain = 0;
  for (int g : st.group) {
    Pipe generic = st.search(st.column(g), {}, &st.base);
    Pipe level = st.search(st.column(g), {st.level_stage()}, &st.base);
    gain = gain + (generic.cost - level.cost);
    st.generic_pipes[g] = std::move(generic);
    st.level_pipes[g] = std::move(level);
  }
  if (gain > latent_cost) {
    st.plan.lats.push_back(row_latent(kLatLevel, F));
    st.level = std::move(F);
    st.level_adopted = true;
    return;
  }
  st.latent_column(kLatLevel).clear();
  st.level_mults.clear();
  st.group.clear();
  st.level_adopted = false;
}

void register_level_residuals(ClassPlanState& st) {
  if (st.level_adopted) {
    for (int g : st.group) {
      st.prefix[g] = {st.level_stage()};
      const mcvec<long long>& col = st.column(g);
      mcvec<long long> residual(col.size());
      for (size_t i = 0; i < col.size(); ++i) {
        const long long d = st.level[i] * st.q;  // a step of the chain: positive, in range
        residual[i] = col[i] / d - (col[i] % d < 0 ? 1 : 0);
      }
      st.record_side(g, residual);
    }
  }
  for (int s : st.numeric) {
    if (st.slot(s).kind != kFixedDecimal || st.prefix.count(s) || st.column(s).size() != st.n) continue;
    st.record_side(s, st.column(s));
    st.prefix[s] = {};
    st.rel_candidates[s] = st.slot(s).dec;
  }
}

}  // namespace m2::dtx
