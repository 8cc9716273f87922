/*
 * Looks for a step and offset such that a column's values lie near offset + k * step. detect works
 * on a sample of at most 384 values: gap tests reject unsuitable columns, gen_candidates turns
 * pairs of gaps into trial steps, and phase sums score them by how well the values line up on a
 * circle one step around. refine_prog sharpens the best few, and the largest step that fits about
 * as well as the best is kept. Array order matters, since refine_prog starts from the front, where
 * detect puts the values closest to the median.
 */
#include "mathcodec/plan/step_detect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "mathcodec/engine/dmath.h"

namespace m2 {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Fold of the first `limit` gaps by approximate common divisor.
double fold(const mcvec<double>& list, double tol, size_t limit) {
  double g = 0;
  const size_t n = std::min(list.size(), limit);
  // Zero marks the start, so an empty list folds to 0 and fails the callers' thresholds.
  for (size_t i = 0; i < n; ++i) g = g == 0 ? list[i] : approx_gcd(list[i], g, tol);
  return g;
}

double full_fold(const mcvec<double>& list, double tol) { return fold(list, tol, list.size()); }
double short_fold(const mcvec<double>& list, double tol) { return fold(list, tol, 12); }

// Whether two of the first eight gaps share a divisor well above the unit u, at one of three
// scales.
bool three_level(const mcvec<double>& list, double u) {
  const size_t n = std::min<size_t>(list.size(), 8);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 1; k < n; ++k) {
      const double lo = std::min(list[i], list[k]), hi = std::max(list[i], list[k]);
      // A result near the tolerance says little about a common divisor, so it counts only above
      // eight times the tolerance.
      if (lo > u && approx_gcd(hi, lo, u) > 8 * u) return true;
      if (lo > 64 * u && approx_gcd(hi, lo, 64 * u) > 512 * u) return true;
      if (lo > 4096 * u && approx_gcd(hi, lo, 4096 * u) > 32768 * u) return true;
    }
  return false;
}

// Sums of the cosines and sines of the phases of the values with period q.
std::pair<double, double> phase_sums(const double* values, size_t n, double q) {
  double c = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = values[i] / q;
    const double theta = (x - std::rint(x)) * kTwoPi;
    c += dmath::cos(theta);
    s += dmath::sin(theta);
  }
  return {c, s};
}

// Consecutive differences of sorted values that exceed tol, in order.
mcvec<double> gaps_above(const mcvec<double>& sorted, double tol) {
  mcvec<double> out;
  for (size_t i = 1; i < sorted.size(); ++i) {
    const double d = sorted[i] - sorted[i - 1];
    if (d > tol) out.push_back(d);
  }
  return out;
}

void add_pair_candidates(double a, double b, double tol, mcvec<double>& out) {
  const double lo = std::min(a, b), hi = std::max(a, b);
  for (double t : {tol, 64 * tol, 4096 * tol}) {
    if (lo <= t) continue;
    const double g = approx_gcd(hi, lo, t);
    if (g > t) out.push_back(g);
  }
  // The first convergent of lo/hi close enough to it names the steps lo/h and hi/k.
  const double rho = lo / hi;
  // For lo = 4 and hi = 6 the convergents 0/1, 1/1 and 2/3 appear; the last matches and yields 4 /
  // 2 and 6 / 3, both 2.
  double h2 = 0, h1 = 1, k2 = 1, k1 = 0, y = rho;
  for (int i = 0; i < 24; ++i) {
    const double a_n = std::floor(y);
    const double k = a_n * k1 + k2;
    if (!(k <= 512)) return;
    const double h = a_n * h1 + h2;
    if (h > 0 && std::fabs(rho - h / k) <= 1e-12 + 3 * tol / hi) {
      out.push_back(lo / h);
      out.push_back(hi / k);
      return;
    }
    y -= a_n;
    if (y < 1e-12) return;
    y = 1 / y;
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
  }
}

bool nan_last_less(double a, double b) {
  // Plain < is not a valid ordering for std::sort once a NaN is mixed in, so NaNs go after all
  // numbers, ordered by their bits.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? std::bit_cast<uint64_t>(a) < std::bit_cast<uint64_t>(b) : nb;
  return a < b;
}

}  // namespace

void sort_doubles(double* first, double* last) { std::sort(first, last, nan_last_less); }

double approx_gcd(double a, double b, double tol) {
  double hi = std::max(a, b), lo = std::min(a, b);
  if (lo <= tol) return hi;
  double r = lo;
  for (int i = 0; i < 79; ++i) {
    // Taking the nearest multiple leaves a remainder of at most half of lo, so the pair shrinks
    // fast: 9 and 6 leave |9 - 12| = 3, then 6 and 3 leave 0 and 3 is returned.
    r = std::fabs(hi - lo * std::floor(hi / lo + 0.5));
    if (r <= tol) return lo;
    hi = lo;
    lo = r;
  }
  return r;
}

double phase_c(const double* values, size_t n, double q) {
  const auto [c, s] = phase_sums(values, n, q);
  // The result runs from 0 for cancelling phases to 1 for equal ones: 0, 5, 10 give 1 with q = 5
  // but about 1/3 with q = 10. n must not be 0.
  return std::sqrt(s * s + c * c) / static_cast<double>(n);
}

void refine_prog(const double* values, size_t n, double& step, double& offset) {
  // An error in the step grows with the index k, so the fit starts on few values and widens as the
  // step improves. This works best when the caller orders the values by distance from zero.
  for (size_t window : {size_t{48}, size_t{128}, size_t{512}, size_t{2048}, n}) {
    offset = 0;
    const size_t m = std::min(n, window);
    for (int pass = 0; pass < 2 && (pass == 0 || step > 0); ++pass) {
      const double q = step;
      const auto [c, s] = phase_sums(values, m, q);
      const double phi = dmath::atan2(s, c) / kTwoPi;
      double sum_k = 0, sum_v = 0;
      size_t count = 0;
      for (size_t i = 0; i < m; ++i) {
        const double u = values[i] / q - phi, k = std::rint(u);
        // Values a tenth of a step or more off the lattice are left out. The second loop must
        // apply the same test, or the means would not belong to its sums.
        if (std::fabs(u - k) < 0.1) {
          sum_k += k;
          sum_v += values[i];
          ++count;
        }
      }
      // This leaves only the inner loop: the step stays as it was and the next wider window tries
      // again.
      if (count < 8) break;
      const double mean_k = sum_k / static_cast<double>(count), mean_v = sum_v / static_cast<double>(count);
      double skk = 0, skv = 0;
      for (size_t i = 0; i < m; ++i) {
        const double u = values[i] / q - phi, k = std::rint(u);
        if (std::fabs(u - k) < 0.1) {
          skk += (k - mean_k) * (k - mean_k);
          skv += (k - mean_k) * (values[i] - mean_v);
        }
      }
      if (skk == 0) break;
      // This is the least-squares line of value against index: indices 0, 1, 2 with values 1, 4, 7
      // give 6 / 2 = 3 and offset 4 - 1 * 3 = 1.
      step = skv / skk;
      offset = mean_v - mean_k * step;
    }
    if (window >= n) break;
  }
}

void gen_candidates(const mcvec<double>& gaps, double tol, size_t pairs, size_t random_pairs, mcvec<double>& out) {
  if (gaps.empty()) return;
  const size_t limit = std::min(pairs, gaps.size());
  for (size_t i = 0; i < limit; ++i)
    for (size_t j = i + 1; j < limit; ++j) add_pair_candidates(gaps[i], gaps[j], tol, out);
  if (gaps.size() >= 2) {
    // The fixed seed makes the drawn pairs the same on every run for the same gaps.
    uint64_t state = 88172645463325252ull;
    auto next = [&] {
      state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
      return static_cast<size_t>((state >> 33) % gaps.size());
    };
    for (size_t d = 0; d < random_pairs; ++d) {
      const size_t i1 = next(), i2 = next();
      if (i1 != i2) add_pair_candidates(gaps[i1], gaps[i2], tol, out);
    }
  }
  out.push_back(gaps[0]);
  out.push_back(gaps[0] * 0.5);
  out.push_back(gaps[0] / 3);
  out.push_back(gaps[0] * 0.25);
}

Detection detect(const mcvec<double>& values, bool integers, bool single) {
  const Detection none;
  mcvec<double> x;
  for (double v : values)
    if (integers || std::isfinite(v)) x.push_back(v);
  if (x.size() < 32) return none;

  const size_t N = std::min<size_t>(x.size(), 384);
  mcvec<double> S(N);
  for (size_t i = 0; i < N; ++i) S[i] = x[i * x.size() / N];
  const size_t M = std::min<size_t>(N, 64);
  mcvec<double> B(M);
  for (size_t j = 0; j < M; ++j) B[j] = S[j * N / M];
  sort_doubles(B.data(), B.data() + M);

  const double a = std::max(std::fabs(B[0]), std::fabs(B[M - 1]));
  if (!(a != 0) || std::isnan(a)) return none;
  const double eps = std::ldexp(1.0, single ? -23 : -52);
  const double h = 4 * eps * a;
  const double t = integers ? 0.5 : h;

  mcvec<double> V = gaps_above(B, t);
  if (V.size() < 4) return none;
  const bool tolerant = g_int_tolerant;
  if (integers) {
    // Integer gaps must share a divisor of 2 or more. Rounded multiples of a fraction can shift a
    // gap by up to one, which breaks an exact divisor, so tolerant mode also accepts a looser
    // fold, but only with a result above 12.
    if (!(full_fold(V, 0.5) >= 2 || (tolerant && full_fold(V, 1.5) > 12))) return none;
  } else {
    sort_doubles(V.data(), V.data() + V.size());
    if (!three_level(V, h)) return none;
  }

  mcvec<double> P(N);
  for (size_t i = 0; i < N; ++i) P[i] = std::fabs(S[i]);
  sort_doubles(P.data(), P.data() + N);
  // Taking the 99th percentile, position 379 of 384, keeps a few huge outliers from inflating the
  // tolerance.
  const double p99 = P[std::min(N - 1, static_cast<size_t>(static_cast<double>(N - 1) * 0.99 + 0.5))];
  if (!(p99 != 0) || std::isnan(p99)) return none;
  if (!integers && p99 < (single ? 1.97215234555904e-31 : 3.7330544740128755e-301)) return none;

  const double h2 = 4 * eps * p99;
  const double t2 = integers ? 1.5 : h2;
  mcvec<double> sorted = S;
  sort_doubles(sorted.data(), sorted.data() + N);
  const double median = sorted[N / 2];
  mcvec<double> C(N);
  // Centring makes the indices small, so an inexact step does less harm; the median is brought
  // back when the offset is computed.
  for (size_t i = 0; i < N; ++i) C[i] = S[i] - median;
  mcvec<double> Z = C;
  std::stable_sort(Z.begin(), Z.end(), [](double p, double q) { return nan_last_less(std::fabs(p), std::fabs(q)); });

  mcvec<double> head(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(M));
  sort_doubles(head.data(), head.data() + M);
  head.erase(std::unique(head.begin(), head.end()), head.end());
  const mcvec<double> D1 = gaps_above(head, t2);
  mcvec<double> all = C;
  sort_doubles(all.data(), all.data() + N);
  mcvec<double> D2 = gaps_above(all, t2);
  sort_doubles(D2.data(), D2.data() + D2.size());
  if (D2.size() > 24) D2.resize(24);
  if (D1.size() < 4 && D2.size() < 4) return none;

  if (integers) {
    const bool pass = short_fold(D2, 0.5) >= 2 || short_fold(D1, 0.5) >= 2 ||
                      (tolerant && (short_fold(D2, 1.5) > 12 || short_fold(D1, 1.5) > 12));
    if (!pass) return none;
  } else if (!three_level(D2, h2) && !three_level(D1, h2)) {
    return none;
  }

  mcvec<double> generated;
  if (D2.size() >= 2) gen_candidates(D2, t2, 10, 0, generated);
  if (D1.size() >= 4) gen_candidates(D1, t2, 8, 20, generated);
  mcvec<double> candidates;
  mcvec<long long> keys;
  for (double c : generated) {
    if (!std::isfinite(c) || !(c > t2)) continue;
    // Steps that agree to about one part in a million share a key, and only the first is kept.
    const long long key = std::llround(dmath::ln(c) * 1000000.0);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    candidates.push_back(c);
  }
  if (candidates.empty()) return none;

  const size_t L = std::min<size_t>(N, 24);
  mcvec<std::pair<double, size_t>> scored;
  for (size_t j = 0; j < candidates.size(); ++j) {
    const auto [c, s] = phase_sums(Z.data(), L, candidates[j]);
    scored.push_back({-std::sqrt(c * c + s * s) / static_cast<double>(L), j});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& p, const auto& q) { return p.first < q.first; });

  mcvec<std::pair<double, double>> accepted;  // (coherence, step)
  mcvec<double> ks(N);
  for (size_t i = 0; i < std::min<size_t>(3, scored.size()); ++i) {
    if (scored[i].first > -0.3) break;
    double step = candidates[scored[i].second], offset = 0;
    refine_prog(Z.data(), N, step, offset);
    if (!std::isfinite(step) || !(step > 0)) continue;
    const double coh = phase_c(Z.data(), N, step);
    const auto [c, s] = phase_sums(Z.data(), N, step);
    const double phi = dmath::atan2(s, c) / kTwoPi;
    size_t run = 0, longest = 0;
    for (size_t r = 0; r < N; ++r) {
      ks[r] = std::rint(Z[r] / step - phi);
      run = r > 0 && ks[r] == ks[r - 1] ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    mcvec<double> distinct = ks;
    sort_doubles(distinct.data(), distinct.data() + N);
    const size_t n_distinct = static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    // A step far larger than the spread puts nearly all values on one index and looks perfectly
    // coherent, so few distinct indices or one long run disqualify it.
    if (n_distinct < 8 || static_cast<double>(longest) > 0.6 * static_cast<double>(N)) continue;
    // Nearly any float fits a step close to its own precision, so the index range is limited to
    // fewer bits than the mantissa holds.
    const bool fine = integers ? step > 1.000001 : dmath::log2(p99 / step + 1) <= (single ? 20 : 45);
    if (fine) accepted.push_back({coh, step});
  }
  if (accepted.empty()) return none;
  double best = accepted[0].first;
  for (const auto& [coh, step] : accepted) best = std::max(best, coh);
  if (!(best >= 0.5)) return none;
  double step = 0, offset = 0;
  // If a step fits, its integer fractions fit as well, so among near-equal scores the largest step
  // is preferred.
  for (const auto& [coh, s] : accepted)
    if (coh >= 0.97 * best) step = std::max(step, s);
  refine_prog(Z.data(), N, step, offset);
  if (!std::isfinite(step) || !(step > 0)) return none;

  const auto [c, s] = phase_sums(Z.data(), N, step);
  const double phi = dmath::atan2(s, c) / kTwoPi;
  // The median's phase is added back and the sum reduced to [-0.5, 0.5): phase 0, step 5 and
  // median 12 give 2.4, f = 0.4 and offset 2.
  const double u = phi + median / step;
  double f = u - std::trunc(u);
  if (f < 0) f += 1;
  if (f >= 0.5) f -= 1;
  const double bound = integers ? 1e-9 : 16 * eps * p99 / step + 1e-9;
  Detection d;
  d.found = true;
  d.step = step;
  d.offset = std::fabs(f) < bound ? 0 : step * f;
  d.score = phase_c(Z.data(), N, step);
  return d;
}

}  // namespace m2
