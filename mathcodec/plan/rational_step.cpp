/*
 * Tests whether an integer column looks like rounded multiples of a fraction. rat_candidate first
 * rejects columns with few distinct values, takes a rough floating-point step from detect, then
 * tries fractions near that step, or near a simple part of it, with the integer test on_lattice.
 * Large values must be turned away before any on_lattice call, because its products rely on the
 * magnitude bound.
 */
#include "mathcodec/plan/rational_step.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mathcodec/plan/step_detect.h"

namespace m2 {

namespace {

constexpr uint64_t kMaxMagnitude = 1ull << 51;  // keeps every product of the test inside int64
constexpr int64_t kMaxDenominator = 1024;
constexpr size_t kListed = 512;

uint64_t magnitude(long long v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// x / d rounded to the nearest integer, halves away from zero, in unsigned arithmetic.
int64_t round_div(int64_t x, uint64_t d) {
  // The magnitude is rounded half up and the sign put back afterwards: x = -7, d = 2 gives 16 / 4
  // = 4, hence -4.
  const uint64_t q = (d + 2 * magnitude(x)) / (2 * d);
  return x < 0 ? static_cast<int64_t>(0 - q) : static_cast<int64_t>(q);
}

// Whether b is the rounded multiple of L/m nearest to b*m/L: b = round(round(b*m/L)*L/m).
bool on_lattice(int64_t b, int64_t L, int64_t m) {
  // For L = 7 and m = 2, b = 4 gives k = 1, c = 7 and 4 again, while b = 5 also gives k = 1 and
  // fails.
  const int64_t k = round_div(b * m, static_cast<uint64_t>(L));
  const int64_t c = static_cast<int64_t>(static_cast<uint64_t>(k) * static_cast<uint64_t>(L));
  return round_div(c, static_cast<uint64_t>(m)) == b;
}

// Sets g_int_tolerant for the lifetime of the guard.
struct TolerantScope {
  TolerantScope() { g_int_tolerant = true; }
  // The destructor clears the flag rather than restoring it, so scopes must not be nested.
  ~TolerantScope() { g_int_tolerant = false; }
  TolerantScope(const TolerantScope&) = delete;
  TolerantScope& operator=(const TolerantScope&) = delete;
};

}  // namespace

bool rat_candidate(const mcvec<long long>& column, int64_t& p, int64_t& q) {
  if (column.empty()) return false;
  {
    long long seen[8];
    size_t distinct = 0;
    for (size_t i = 0; i < column.size() && distinct < 8; ++i)
      if (std::find(seen, seen + distinct, column[i]) == seen + distinct) seen[distinct++] = column[i];
    if (distinct < 8) return false;
  }
  for (long long v : column)
    if (magnitude(v) > kMaxMagnitude) return false;

  const size_t take = static_cast<size_t>(std::min<uint64_t>(g_rat_cap, column.size()));
  mcvec<double> dv(take);
  for (size_t i = 0; i < take; ++i) dv[i] = static_cast<double>(column[i]);
  Detection r;
  {
    TolerantScope tolerant;
    r = detect(dv, true, false);
  }
  if (!r.found || r.step <= 1.5) return false;

  mcvec<long long> all(column.begin(), column.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  mcvec<long long> list;
  if (all.size() > kListed) {
    const size_t D = all.size();
    list.resize(kListed);
    for (size_t i = 0; i < kListed; ++i) list[i] = all[i * (D - 1) / (kListed - 1)];
  } else {
    list = std::move(all);
  }
  const size_t M = list.size();
  const double f = M < 201 ? 1.0 : 0.995;
  // Up to 200 distinct values must all pass; a full list of 512 may miss floor(2.56) = 2.
  const size_t allowed = static_cast<size_t>(std::floor((1.0 - f) * static_cast<double>(M) + 1e-9));
  mcvec<long long> quick;
  // quick is a subset of list, so more misses here than allowed already settles the full test.
  for (size_t i = 0, s = std::max<size_t>(1, M / 16); i < M; i += s) quick.push_back(list[i]);

  static constexpr int kDivisors[] = {1, 2, 3, 4, 6};
  static constexpr int kShifts[] = {-1, 0, 1, 2};
  for (int d : kDivisors) {
    const double R = r.step / d;
    // Divisors ascend, so every later R would be smaller still.
    if (R <= 1.5) return false;
    int64_t best_L = 0, best_m = 0;
    for (int U : kShifts) {
      for (int64_t m = 2; m <= kMaxDenominator; ++m) {
        const int64_t L = static_cast<int64_t>(std::floor(R * static_cast<double>(m))) + U;
        if (L <= 0) continue;
        size_t misses = 0;
        for (long long b : quick) misses += !on_lattice(b, L, m);
        if (misses > allowed) continue;
        size_t passes = 0;
        for (long long b : list) passes += on_lattice(b, L, m);
        if (static_cast<double>(passes) / static_cast<double>(M) < f) continue;
        // Each shift stops at its first passing denominator, even when that fraction is not
        // reduced and is dropped; the smallest reduced denominator across the shifts wins.
        if (std::gcd(L, m) == 1 && (best_m == 0 || m < best_m)) {
          best_L = L;
          best_m = m;
        }
        break;
      }
    }
    if (best_m != 0) {
      p = best_L;
      q = best_m;
      return true;
    }
  }
  return false;
}

}  // namespace m2
