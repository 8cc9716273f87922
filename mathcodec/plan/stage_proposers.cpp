/*
 * Suggests transform stages for a column, mostly by comparing it with reference columns.
 * corr_candidate sums a reference once; at each proposal the target's sums are built in Column,
 * score ranks the references by absolute correlation, and add_scaled turns the ratio of the two
 * columns into a small fraction through cf_ratio. The proposer functions return closures that
 * append to the caller's stage list, so what they capture by reference must outlive them.
 */
#include "mathcodec/plan/stage_proposers.h"

#include <algorithm>
#include <cmath>

namespace m2::dtx {

namespace {

constexpr size_t kCorrStages = 6;

tv::TStage keyed(int32_t tag, const tv::Key& key) {
  tv::TStage s;
  s.tag = tag;
  s.keys.push_back(key);
  return s;
}

void add_class_ctx(size_t n, const mcvec<long long>& v, mcvec<tv::TStage>& out) {
  if (n == 0 || v.size() != n) return;
  tv::TStage s;
  s.tag = 16;
  tv::fit_bits(s, v);
  out.push_back(std::move(s));
}

// The sums of the column the candidates are scored against.
struct Column {
  const mcvec<long long>& v;
  double sum = 0, mean = 0, T = 0;
  bool negative = false;

  explicit Column(const mcvec<long long>& values) : v(values) {
    for (long long x : v) {
      sum = sum + static_cast<double>(x);
      negative = negative || x < 0;
    }
    mean = sum / static_cast<double>(v.size());
    for (long long x : v) {
      const double d = static_cast<double>(x) - mean;
      T = T + d * d;
    }
  }
  // Reads w at every index of v, so score first drops references whose row count differed, marked
  // by U = -1.
  double dot(const mcvec<long long>& w) const {
    double p = 0;
    for (size_t i = 0; i < v.size(); ++i) p = p + static_cast<double>(v[i]) * static_cast<double>(w[i]);
    return p;
  }
};

struct Scored {
  // The correlation is negated so that an ascending sort puts the strongest first; P keeps the raw
  // dot product for add_scaled.
  double F;
  size_t j;
  double P;
};

// Candidates by decreasing absolute correlation with the column, ties by index; `centre` gives
// c_j from the candidate and the column.
template <class Centre>
mcvec<Scored> score(const Column& c, const mcvec<CorrCandidate>& cands, Centre centre) {
  mcvec<Scored> out;
  if (!(c.T > 0)) return out;
  for (size_t j = 0; j < cands.size(); ++j) {
    const CorrCandidate& w = cands[j];
    if (!(w.U > 0)) continue;
    const double P = c.dot(w.w);
    // For the column 1, 2, 3 and the reference 2, 4, 6, P is 28, the centre 24, T 2 and U 8, so F
    // is -4 / sqrt(16) = -1.
    out.push_back({-std::fabs(P - centre(w)) / std::sqrt(c.T * w.U), j, P});
  }
  std::sort(out.begin(), out.end(), [](const Scored& a, const Scored& b) { return a.F < b.F || (a.F == b.F && a.j < b.j); });
  return out;
}

// The scaled-difference stage of the candidate's ratio to the column, when it is a fraction
// other than 0 and 1.
void add_scaled(const Column& c, const CorrCandidate& w, double P, mcvec<tv::TStage>& out) {
  double d = 0;
  // Non-negative columns use the ratio of their sums: 1, 2, 3 against 2, 4, 6 gives 6 / 12, which
  // becomes a = 1 and b = 2. Otherwise the ratio is the least-squares slope through the origin.
  if (!c.negative && !w.negative && w.S > 0)
    d = c.sum / w.S;
  else if (w.Q > 0)
    d = P / w.Q;
  const auto r = cf_ratio(d);
  if (!r || r->first == 0 || r->second == 0 || r->first == r->second) return;
  tv::TStage s = keyed(25, w.key);
  s.a = r->first;
  s.b = r->second;
  out.push_back(std::move(s));
}

}  // namespace

CorrCandidate corr_candidate(const tv::Key& key, const mcvec<long long>& w, size_t n) {
  CorrCandidate c;
  c.key = key;
  c.w = w;
  for (long long x : w) {
    c.S = c.S + static_cast<double>(x);
    c.Q = c.Q + static_cast<double>(x) * static_cast<double>(x);
    c.negative = c.negative || x < 0;
  }
  const double rows = static_cast<double>(n);
  c.mean = c.S / rows;
  c.U = w.size() == n ? c.Q - c.S * c.S / rows : -1;
  return c;
}

std::optional<std::pair<long long, long long>> cf_ratio(double d) {
  if (!std::isfinite(d) || std::fabs(d) > 1e9) return std::nullopt;
  // h and k run through the convergents: 2.5 gives 2/1, then x = 1 / 0.5 = 2 gives 5/2, and a zero
  // rest ends the loop.
  long long h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  std::optional<std::pair<long long, long long>> best;
  double x = d;
  for (int step = 0; step < 32; ++step) {
    const double a = std::floor(x);
    if (std::fabs(a) > 1e12) break;
    const long long ai = static_cast<long long>(a);
    // With k1 >= 1 a denominator within 64 bounds a, so the numerator cannot overflow.
    const long long k = ai * k1 + k2;
    // Leaving here keeps best at the previous convergent, the last one within the bound.
    if (k < 1 || k > 64) break;
    const long long h = ai * h1 + h2;
    best = std::make_pair(h, k);
    h2 = h1, h1 = h, k2 = k1, k1 = k;
    x = x - a;
    if (x < 1e-9) break;
    x = 1 / x;
  }
  return best;
}

ExtraStages class_ctx_proposer(size_t n) {
  return [n](const mcvec<long long>& v, mcvec<tv::TStage>& out) { add_class_ctx(n, v, out); };
}

ExtraStages corr_key_proposer(size_t n, const mcvec<CorrCandidate>& candidates) {
  return [n, &candidates](const mcvec<long long>& v, mcvec<tv::TStage>& out) {
    add_class_ctx(n, v, out);
    if (v.size() != n || candidates.empty() || v.empty()) return;
    const Column c(v);
    const mcvec<Scored> order = score(c, candidates, [&c](const CorrCandidate& w) { return c.sum * w.mean; });
    for (size_t r = 0; r < order.size() && r < kCorrStages; ++r) {
      const CorrCandidate& w = candidates[order[r].j];
      out.push_back(keyed(4, w.key));
      add_scaled(c, w, order[r].P, out);
    }
  };
}

ExtraStages linpred_extra(Sand& sand, const mcvec<tv::Key>& keys, size_t n, size_t k) {
  // The shared list lets copies of the proposer use one set of columns and keeps it alive until
  // the last copy is gone.
  auto kept = std::make_shared<mcvec<CorrCandidate>>();
  for (const tv::Key& key : keys) {
    const mcvec<long long>& w = sand.fwd.dec.rI(key);
    if (w.size() == n) kept->push_back(corr_candidate(key, w, n));
  }
  return [kept, n, k](const mcvec<long long>& v, mcvec<tv::TStage>& out) {
    if (v.size() != n || kept->empty()) return;
    const Column c(v);
    const double rows = static_cast<double>(n);
    // Mathematically the same centre as in corr_key_proposer, but rounded in another order, so
    // near ties may rank differently.
    const mcvec<Scored> order = score(c, *kept, [&c, rows](const CorrCandidate& w) { return (w.S * c.sum) / rows; });
    for (size_t r = 0; r < order.size() && r < k; ++r) add_scaled(c, (*kept)[order[r].j], order[r].P, out);
  };
}

ExtraStages table_key_proposer(size_t n, int& calls, const mcvec<tv::Key>& keys, ExtraStages linpred) {
  return [n, &calls, keys, linpred = std::move(linpred)](const mcvec<long long>& v, mcvec<tv::TStage>& out) {
    add_class_ctx(n, v, out);
    // The old count is compared, so counts 0 and 1 go on and later calls stop after the
    // class-context stage.
    if (calls++ > 1) return;
    for (const tv::Key& key : keys) out.push_back(keyed(4, key));
    if (linpred) linpred(v, out);
  };
}

}  // namespace m2::dtx
