/*
 * Finds the float slots whose values are short decimals and, among them, those whose values share
 * a quantum in enough windows. find_decimal_floats takes each slot's digits from fit_decimals,
 * then tests the slots with chainable, which reads those digits and so has to come second. The
 * chainable slots are finally sampled together, one result being stored for each whole window.
 */
#include "mathcodec/plan/float_decimals.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/quantum_ticks.h"

namespace m2::dtx {

namespace {

constexpr size_t kSample = 400;
constexpr int kMaxDigits = 12;
constexpr double kShare = 0.97;
constexpr size_t kChainStride = 256;
constexpr double kChainShare = 0.6;

// Whether rint(x s) / s gives x back at the width.
bool exact_at(double x, double s, int width) {
  const double back = std::nearbyint(x * s) / s;
  // At width 32 the quotient is narrowed before comparing: 0.1f widens to 0.100000001..., while
  // the way back gives the double 0.1, and the two agree only as floats.
  if (width == 32) return std::bit_cast<uint32_t>(static_cast<float>(back)) == std::bit_cast<uint32_t>(static_cast<float>(x));
  return std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(x);
}

// Whether the slot's values are multiples of a small fraction in at least 60 % of the windows
// at rows 0, 256, 512, ...
bool chainable(ClassPlanState& st, int s) {
  double windows = 0, hits = 0;
  for (size_t start = 0; start + kQuantumWindow <= st.n; start += kChainStride) {
    windows = windows + 1;
    mcvec<double> values, ulps;
    st.sample_window(s, start, values, ulps);
    // An empty window counts as tested but not as a hit.
    if (!values.empty() && min_quantum(values, ulps, st.fl[s].digits) > 0) hits = hits + 1;
  }
  return windows > 0 && hits >= kChainShare * windows;
}

}  // namespace

void find_decimal_floats(ClassPlanState& st) {
  for (int s : st.floats) {
    const int width = st.slot(s).bits == 32 ? 32 : 64;
    if (const std::optional<int> d = fit_decimals(st.column(s), width)) {
      st.fl[s] = Fl{width, *d, 0};
      st.decimal_floats.push_back(s);
    }
  }
  if (st.decimal_floats.empty()) {
    st.no_decimal_floats = true;
    return;
  }
  if (st.n < kQuantumWindow) return;
  for (int s : st.decimal_floats)
    if (chainable(st, s)) st.chainable.push_back(s);
  if (st.chainable.empty()) return;
  st.chain = true;
  // The slots are measured on one scale, that of the slot with the fewest digits.
  for (int s : st.chainable) st.common_digits = std::min(st.common_digits, st.fl[s].digits);
  // These windows do not overlap, and rows left over at the end get no entry.
  for (size_t start = 0; start + kQuantumWindow <= st.n; start += kQuantumWindow) {
    mcvec<double> values, ulps;
    for (int s : st.chainable) st.sample_window(s, start, values, ulps);
    st.window_mult.push_back(values.empty() ? 0 : min_quantum(values, ulps, st.common_digits));
  }
}

double float_at(const mcvec<long long>& column, size_t i, int width) {
  const long long v = column[i];
  if (width == 32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v)));
  return std::bit_cast<double>(v);
}

std::optional<int> fit_decimals(const mcvec<long long>& column, int width) {
  struct Mag {
    double m;
    size_t row;
  };
  mcvec<Mag> pairs;
  for (size_t i = 0; i < column.size(); ++i) {
    const double x = float_at(column, i, width);
    // Zeros fit any number of digits and would only dilute the test; NaN passes this check and is
    // kept.
    if (x != 0) pairs.push_back({std::fabs(x), i});
  }
  if (pairs.empty()) return std::nullopt;
  // NaN magnitudes last, so that the order is a strict weak one.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Mag& a, const Mag& b) {
    const bool na = std::isnan(a.m), nb = std::isnan(b.m);
    if (na || nb) return !na && nb;
    return a.m < b.m;
  });
  // The sample is the smallest nonzero magnitudes, up to 400 of them.
  const size_t m = std::min(pairs.size(), kSample);
  int64_t p = 1;
  for (int d = 0; d <= kMaxDigits; ++d, p *= 10) {
    const double s = static_cast<double>(p);
    size_t count = 0;
    for (size_t k = 0; k < m; ++k) count += exact_at(float_at(column, pairs[k].row, width), s, width);
    // The fewest digits that suffice win, and 388 of 400 are enough. For 1.25, one digit gives
    // back 1.2 and fails; two digits give 125 / 100 and hold.
    if (static_cast<double>(count) / static_cast<double>(m) >= kShare) return d;
  }
  return std::nullopt;
}

}  // namespace m2::dtx
