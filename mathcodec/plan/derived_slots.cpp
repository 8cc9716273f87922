/*
 * Looks for slots that can be predicted from another slot of the same class and replaces their
 * pipelines where that pays. The planner admits slots, screens arithmetic rules on a window of at
 * most 256 rows and weekday rules on all rows, scores the best few on the whole column and finally
 * compares costs in bits. Targets are handled one after another and share the map of accepted
 * rules: a slot already in it is no longer offered as an arithmetic source, so slots never derive
 * from each other in a circle.
 */
#include "mathcodec/plan/derived_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"

namespace m2::dtx {

namespace {

constexpr size_t kMinRows = 100;
constexpr size_t kMaxSlots = 25;
constexpr size_t kWindow = 256;
// Rows kept ahead of the window so that lagged reads have a source; it must not be smaller than
// the largest lag.
constexpr size_t kLagReach = 260;
constexpr size_t kDistinctRows = 4000;
constexpr size_t kMaxWeekdayValues = 12;
constexpr double kScreenNear = 0.9;
constexpr double kKeepNear = 0.97;
constexpr size_t kFullEvaluations = 8;
constexpr double kGain = 0.6;
constexpr int kPasses = 6;
// Below 2^63 (about 9.22e18), so a value that passes this limit converts to long long without
// overflow.
constexpr double kQuantLimit = 4e18;

size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

// A rule with its screening scores: the shares of rows predicted within tolerance and exactly. The
// node count only breaks ties.
struct Cand {
  double near = 0;
  double exact = 0;
  int nodes = 0;
  DChoice rule;
};

struct Score {
  double exact = 0;
  double near = 0;
};

// In units of the last decimal: with 2 decimals a miss of 0.01 is still near, with 3 decimals
// 0.003, with 5 decimals 0.00008.
long long tolerance(int d) { return d > 4 ? 8 : d >= 3 ? 3 : d >= 1 ? 1 : 0; }

// The power is built in 64-bit integers, which hold it up to d = 19.
double pow10d(int d) {
  uint64_t p = 1;
  for (int i = 0; i < d; ++i) p *= 10;
  return static_cast<double>(p);
}

// The prediction x rounded as the decoder rounds it to d decimals; false when it cannot be.
bool round_to(double x, int d, double scale, int rounding, long long& out) {
  if (!std::isfinite(x)) return false;
  const double y = d > 0 ? x * scale : x;
  if (!(std::fabs(y) < kQuantLimit)) return false;
  // The two modes differ only on ties: 2.5 becomes 2 under ties to even (the default rounding
  // mode) and 3 under half up.
  out = static_cast<long long>(rounding == 0 ? std::nearbyint(y) : std::floor(y + 0.5));
  return true;
}

struct Tally {
  size_t exact = 0, near = 0;
  void add(long long p, long long t, long long tol) {
    // The difference of two int64 values can need 65 bits, so it is taken in 128.
    const __int128 diff = static_cast<__int128>(p) - t;
    exact += diff == 0;
    near += diff >= -tol && diff <= tol;
  }
};

// The remainder lies in 0..6 for negative values too: -1 gives 6.
long long floor_mod7(long long v) {
  const long long r = v % 7;
  return r < 0 ? r + 7 : r;
}

size_t distinct_prefix(const mcvec<long long>& t) {
  std::set<long long> seen(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(std::min(t.size(), kDistinctRows)));
  return seen.size();
}

// Holds references into the sandbox, which must outlive it. admit comes first, then scale_sources,
// and lo, hi and from must be set before choose; lo..hi-1 is the screening window and from is the
// earliest row a lag may reach.
struct Planner {
  Sand& sand;
  int cls;
  const tv::Cls& c;
  const mcvec<mcvec<long long>>& cols;
  mcvec<int> kind, decimals;
  mcvec<int> values, dates;
  // Only the number slots have an entry; date slots are read from their raw columns.
  std::map<int, mcvec<double>> scaled;
  size_t n = 0, lo = 0, hi = 0, from = 0;
  std::map<int, DChoice> accepted;

  Planner(Sand& s, int k)
      : sand(s), cls(k), c(s.frame.classes[at(k)]), cols(s.fwd.dec.cols[at(k)]) {}

  // Admits the numeric and date slots; false when the class is not worth the search.
  bool admit() {
    const size_t ns = c.slot_parts.size();
    kind.assign(ns, -1);
    decimals.assign(ns, 0);
    size_t admitted = 0;
    for (size_t s = 0; s < ns; ++s) {
      const tv::Slot& f = c.parts[at(c.slot_parts[s])].slot;
      const bool number = f.kind == 0 || f.kind == 1 || f.kind == 5;
      if ((!number && f.kind != 6 && f.kind != 7) || f.exc) continue;
      ++admitted;
      kind[s] = f.kind;
      decimals[s] = f.kind == 1 || f.kind == 5 ? f.dec : 0;
      (number ? values : dates).push_back(static_cast<int>(s));
    }
    // The slot limit counts the dates as well, and is checked before columns of another length are
    // dropped.
    if (values.empty() || admitted >= kMaxSlots) return false;
    // The first number slot sets the row count that the other slots have to match.
    n = cols[at(values[0])].size();
    if (n < kMinRows) return false;
    // Columns of another length than the class's rows cannot be compared row by row.
    auto other_length = [this](int s) { return cols[at(s)].size() != n; };
    values.erase(std::remove_if(values.begin(), values.end(), other_length), values.end());
    dates.erase(std::remove_if(dates.begin(), dates.end(), other_length), dates.end());
    return true;
  }

  void scale_sources() {
    for (int s : values) {
      const double p = pow10d(decimals[at(s)]);
      mcvec<double>& x = scaled[s];
      x.resize(n);
      for (size_t i = 0; i < n; ++i) x[i] = static_cast<double>(cols[at(s)][i]) / p;
    }
  }

  // The slots with the largest mean step first.
  mcvec<int> target_order() const {
    mcvec<std::pair<double, int>> keyed;
    for (int s : values) {
      const mcvec<long long>& v = cols[at(s)];
      double S = 0;
      for (size_t i = 1; i < n; ++i) {
        const uint64_t a = static_cast<uint64_t>(v[i]), b = static_cast<uint64_t>(v[i - 1]);
        // Subtracting the smaller from the larger in unsigned arithmetic keeps the step right even
        // when the signed difference would overflow.
        S += static_cast<double>(v[i] >= v[i - 1] ? a - b : b - a);
      }
      // Negated so that an ascending sort puts the largest step first; the stable sort leaves ties
      // in slot order. The order matters because an accepted target is lost as an arithmetic
      // source to the slots after it.
      keyed.push_back({-dmath::log2(1 + S / static_cast<double>(n - 1)), s});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    mcvec<int> out;
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
  }

  void weekday_candidates(int T, mcvec<Cand>& out) const {
    const mcvec<long long>& t = cols[at(T)];
    // Only slots without decimals and with few distinct values are tried, since the test below
    // runs over all rows for each date slot and each offset.
    if (dates.empty() || decimals[at(T)] != 0 || distinct_prefix(t) > kMaxWeekdayValues) return;
    for (int D : dates) {
      if (kind[at(D)] != 6) continue;
      const mcvec<long long>& date = cols[at(D)];
      for (int o = 0; o < 7; ++o) {
        size_t hits = 0;
        for (size_t i = 0; i < n; ++i)
          hits += floor_mod7(static_cast<long long>(static_cast<uint64_t>(date[i]) + static_cast<uint64_t>(o))) == t[i];
        const double frac = static_cast<double>(hits) / static_cast<double>(n);
        // A weekday either matches or not, so one share serves as both scores. With offset 3, day
        // 10 predicts 13 mod 7 = 6.
        if (frac >= kScreenNear) out.push_back({frac, frac, 1, DChoice{T, D, 0, 0, 0, 1, o, 0, 0}});
      }
    }
  }

  // The source transformed by mode m over rows from..hi-1, indexed from `from`.
  mcvec<double> transformed(int S, int m) const {
    const mcvec<double>& x = scaled.at(S);
    mcvec<double> f(hi - from);
    for (size_t r = from; r < hi; ++r) {
      double v = x[r];
      // Changes need the row above, so the first row of the buffer has none. Mode 1 turns 100
      // followed by 110 into 0.1; a division by zero ends up as NaN and later counts as a miss.
      if (m != 0) v = r == from ? NAN : m == 1 ? x[r] / x[r - 1] - 1.0 : x[r] - x[r - 1];
      f[r - from] = std::isfinite(v) ? v : NAN;
    }
    return f;
  }

  void arithmetic_candidates(int T, mcvec<Cand>& out) const {
    const int d = decimals[at(T)];
    const long long tol = tolerance(d);
    const double scale = pow10d(d);
    const mcvec<long long>& t = cols[at(T)];
    const double W = static_cast<double>(hi - lo);
    for (int S : values) {
      if (S == T || accepted.count(S)) continue;
      for (int m = 0; m < 3; ++m) {
        const mcvec<double> f = transformed(S, m);
        for (int L : LAGS) {
          // A lag that would read before the buffer is skipped; when the window starts at row 0,
          // only lag 0 is tried.
          if (lo - from < static_cast<size_t>(L)) continue;
          Tally tally;
          for (size_t r = lo; r < hi; ++r) {
            long long p = 0;
            // A prediction that cannot be rounded adds nothing to the tally, but its row still
            // counts in W.
            if (round_to(f[r - static_cast<size_t>(L) - from], d, scale, 0, p)) tally.add(p, t[r], tol);
          }
          const double near = static_cast<double>(tally.near) / W;
          if (near < kScreenNear) continue;
          const DChoice rule{T, S, m, L, 0, 0, 0, 0, 0};
          out.push_back({near, static_cast<double>(tally.exact) / W, static_cast<int>(build_expr(rule).size()), rule});
        }
      }
    }
  }

  Score full_score(const mcvec<double>& P, int T, int rounding) const {
    const int d = decimals[at(T)];
    const double scale = pow10d(d);
    const mcvec<long long>& t = cols[at(T)];
    Tally tally;
    for (size_t i = 0; i < n && i < P.size(); ++i) {
      long long p = 0;
      if (round_to(P[i], d, scale, rounding, p)) tally.add(p, t[i], tolerance(d));
    }
    return {static_cast<double>(tally.exact) / static_cast<double>(n), static_cast<double>(tally.near) / static_cast<double>(n)};
  }

  // Ranks the screened rules by near hits, then evaluates at most eight of them on the whole
  // column under both roundings. The final choice puts exact hits first, then near hits, then the
  // shorter expression; on a full tie the earlier one stands, so ties to even is preferred over
  // half up.
  void choose(int T) {
    mcvec<Cand> cands;
    weekday_candidates(T, cands);
    arithmetic_candidates(T, cands);
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
      if (a.near != b.near) return a.near > b.near;
      if (a.exact != b.exact) return a.exact > b.exact;
      return a.nodes < b.nodes;
    });
    bool have = false;
    DChoice best;
    size_t best_nodes = 0;
    for (size_t k = 0; k < cands.size() && k < kFullEvaluations; ++k) {
      const DChoice& rule = cands[k].rule;
      const mcvec<tv::ExNode> expr = build_expr(rule);
      mcvec<mcvec<double>> in(1);
      if (rule.weekday) {
        // Weekday rules work on the raw day number, the others on the value with its decimals
        // applied.
        for (long long v : cols[at(rule.source)]) in[0].push_back(static_cast<double>(v));
      } else {
        in[0] = scaled.at(rule.source);
      }
      const mcvec<double> P = tv::ev(expr, static_cast<int>(expr.size()) - 1, in);
      for (int rounding = 0; rounding < 2; ++rounding) {
        const Score sc = full_score(P, T, rounding);
        const bool better = !have || sc.exact > best.exact || (sc.exact == best.exact && sc.near > best.near) ||
                            (sc.exact == best.exact && sc.near == best.near && expr.size() < best_nodes);
        if (!better) continue;
        have = true;
        best = rule;
        best.rounding = rounding;
        best.exact = sc.exact;
        best.near = sc.near;
        best_nodes = expr.size();
      }
    }
    // The bar over all rows is higher than the one in screening, so a rule that fits only the
    // window is dropped here.
    if (have && best.near >= kKeepNear) accepted[T] = best;
  }

  // Wraps the rule as a stage with one leaf, whose key names the source slot; the precision is the
  // source's and the decimals are the target's.
  tv::TStage stage_of(const DChoice& rule) const {
    tv::TStage st;
    st.tag = 17;
    st.nodes = build_expr(rule);
    tv::TLeaf leaf;
    leaf.kind = 0;
    leaf.key = 0;
    leaf.prec = rule.weekday ? 0 : decimals[at(rule.source)];
    st.leaves.push_back(leaf);
    st.keys.push_back(tv::Key{0, cls, rule.source, 0, 0});
    st.decimals = decimals[at(rule.target)];
    st.qmode = rule.rounding;
    return st;
  }

  // Prices each accepted rule against the slot's present pipeline, or against a fresh search when
  // it has none. The rule must cost less than 60 % of that: against 1000 bits, 590 is installed
  // and 610 is not.
  bool install(NumPlan& plan, bool trace) {
    bool any = false;
    for (const auto& [T, rule] : accepted) {
      const mcvec<long long>& column = cols[at(T)];
      const mcvec<tv::TStage> pipe = {stage_of(rule)};
      const double cost = pipe_cost(sand, pipe, column);
      double alternative = 0;
      auto it = plan.pipes.find(T);
      if (it != plan.pipes.end()) {
        alternative = pipe_cost(sand, it->second, column);
      } else {
        const ExtraStages propose = class_ctx_proposer(n);
        alternative = search_pipeline_x(sand, column, {}, {}, &propose, kPasses).cost;
      }
      if (trace)
        std::fprintf(stderr, "derived: class %d slot %d from slot %d (mode %d lag %d weekday %d) %.0f vs %.0f bits\n", cls, T,
                     rule.source, rule.mode, rule.lag, rule.weekday, cost, alternative);
      if (!(cost < kGain * alternative)) continue;
      plan.pipes[T] = pipe;
      any = true;
    }
    return any;
  }
};

// Keeps the latent proposals that a key of some pipeline of the plan still names.
void prune_latents(NumPlan& plan) {
  // A replaced pipeline may have held the last key that named a latent, so the names are gathered
  // again from the plan as it now stands.
  std::set<int> named;
  for (const auto& [s, pipe] : plan.pipes)
    for (const tv::TStage& st : pipe)
      for (const tv::Key& k : st.keys)
        if (k.kind == 4) named.insert(k.w2);
  mcvec<LatP> kept;
  for (LatP& lat : plan.lats)
    if (named.count(lat.id)) kept.push_back(std::move(lat));
  plan.lats = std::move(kept);
}

}  // namespace

bool plan_derived_lite(Sand& sand, int cls, NumPlan& plan, bool trace) {
  Planner p(sand, cls);
  if (!p.admit()) return false;
  p.scale_sources();
  // The window starts at the middle, or earlier if it would run past the end: 1000 rows give
  // 500..755 with from = 240, 300 rows give 44..299 with from = 0.
  p.lo = p.n < kWindow ? 0 : std::min(p.n / 2, p.n - kWindow);
  p.hi = std::min(p.lo + kWindow, p.n);
  p.from = p.lo < kLagReach ? 0 : p.lo - kLagReach;
  for (int T : p.target_order()) p.choose(T);
  if (!p.install(plan, trace)) return false;
  prune_latents(plan);
  return true;
}

}  // namespace m2::dtx
