#include "mathcodec/plan/float_decimals.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace m2::dtx {

namespace {

constexpr size_t kSample = 400;
constexpr int kMaxDigits = 12;
constexpr double kShare = 0.97;

// Whether rint(x s) / s gives x back at the width.
bool exact_at(double x, double s, int width) {
  const double back = std::nearbyint(x * s) / s;
  if (width == 32) return std::bit_cast<uint32_t>(static_cast<float>(back)) == std::bit_cast<uint32_t>(static_cast<float>(x));
  return std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(x);
}

}  // namespace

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
    if (x != 0) pairs.push_back({std::fabs(x), i});
  }
  if (pairs.empty()) return std::nullopt;
  // NaN magnitudes last, so that the order is a strict weak one.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Mag& a, const Mag& b) {
    const bool na = std::isnan(a.m), nb = std::isnan(b.m);
    if (na || nb) return !na && nb;
    return a.m < b.m;
  });
  const size_t m = std::min(pairs.size(), kSample);
  int64_t p = 1;
  for (int d = 0; d <= kMaxDigits; ++d, p *= 10) {
    const double s = static_cast<double>(p);
    size_t count = 0;
    for (size_t k = 0; k < m; ++k) count += exact_at(float_at(column, pairs[k].row, width), s, width);
    if (static_cast<double>(count) / static_cast<double>(m) >= kShare) return d;
  }
  return std::nullopt;
}

}  // namespace m2::dtx
