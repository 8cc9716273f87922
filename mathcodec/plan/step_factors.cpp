#include "mathcodec/plan/step_factors.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "mathcodec/plan/dmath.h"
#include "mathcodec/plan/float_decimals.h"

namespace m2::dtx {

namespace {

constexpr double kPositiveShare = 0.95;
constexpr int kSteps = 12;
constexpr uint64_t kLowBits = (1ull << 20) - 1;
constexpr int64_t kSampledRuns = 160;

double tolerance(int width) { return width == 32 ? 4 * 0x1p-24 : 4 * 0x1p-53; }

double factor_cost(const FloatCol& a, const mcvec<double>& b, double c, size_t s, size_t e) {
  const size_t stride = std::max<size_t>(1, (e - s) / kSampledRuns);
  double cost = 0;
  for (size_t i = s; i < e; i += stride) {
    const uint64_t d = static_cast<uint64_t>((*a.bits)[i]) - static_cast<uint64_t>(float_pattern(c * b[i], a.width));
    const uint64_t mag = static_cast<int64_t>(d) < 0 ? 0 - d : d;
    cost = cost + dmath::log2(static_cast<double>(mag) + 1);
  }
  return cost;
}

// The factor of rows [s, e): around the median ratio, in steps of 2^-26, with the low 20 bits
// clear; the lowest step among equal costs.
double run_factor(const FloatCol& a, const mcvec<double>& av, const mcvec<double>& b, size_t s, size_t e) {
  mcvec<double> q;
  for (size_t i = s; i < e; ++i) q.push_back(av[i] / (b[i] <= 0 ? 1 : b[i]));
  const double M = median_of(std::move(q));
  double best = 0, best_cost = 0;
  for (int k = -kSteps; k <= kSteps; ++k) {
    const double c = std::bit_cast<double>(std::bit_cast<uint64_t>(M * (1 + k * 0x1p-26)) & ~kLowBits);
    const double cost = factor_cost(a, b, c, s, e);
    if (k == -kSteps || cost < best_cost) {
      best = c;
      best_cost = cost;
    }
  }
  return best;
}

mcvec<double> as_doubles(const FloatCol& c, int width) {
  mcvec<double> out(c.bits->size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = float_at(*c.bits, i, width);
  return out;
}

}  // namespace

double median_of(mcvec<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end(), [](double x, double y) {
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) return !nx && ny;
    return x < y;
  });
  const size_t h = values.size() / 2;
  return values.size() % 2 ? values[h] : (values[h - 1] + values[h]) / 2;
}

long long float_pattern(double x, int width) {
  if (width == 32) return std::bit_cast<int32_t>(static_cast<float>(x));
  return std::bit_cast<long long>(x);
}

std::optional<StepPartner> step_partner(const FloatCol& a, const mcvec<FloatCol>& candidates) {
  const mcvec<double> av = as_doubles(a, a.width);
  const size_t n = av.size();
  std::optional<StepPartner> best;
  for (size_t j = 0; j < candidates.size(); ++j) {
    const mcvec<double> bv = as_doubles(candidates[j], a.width);
    StepPartner p{j, mcvec<double>(n), 0};
    size_t positive = 0;
    for (size_t i = 0; i < n; ++i)
      if (av[i] > 0 && bv[i] > 0) {
        ++positive;
        p.log_ratio[i] = dmath::ln(av[i] / bv[i]);
      }
    if (n == 0 || static_cast<double>(positive) / static_cast<double>(n) < kPositiveShare) continue;
    mcvec<double> steps;
    for (size_t i = 1; i < n; ++i) steps.push_back(std::fabs(p.log_ratio[i] - p.log_ratio[i - 1]));
    p.median = median_of(std::move(steps));
    if (!best || p.median < best->median) best = std::move(p);
  }
  return best;
}

std::optional<StepRuns> step_runs(const FloatCol& a, const FloatCol& b, const StepPartner& partner) {
  const double thr = tolerance(a.width);
  if (!(partner.median <= thr)) return std::nullopt;
  const mcvec<double> av = as_doubles(a, a.width), bv = as_doubles(b, a.width);
  const mcvec<double>& r = partner.log_ratio;
  const size_t n = av.size();
  double F = 1;
  for (int d = 0; d < b.digits; ++d) F *= 10;
  StepRuns out;
  out.starts.push_back(0);
  for (size_t i = 1; i < n; ++i) {
    const double b1 = std::max(1e-300, bv[i]), b0 = std::max(1e-300, bv[i - 1]);
    if (std::fabs(r[i] - r[i - 1]) > ((1 / b1 + 1 / b0) * (0.5 / F) + thr) * 8) out.starts.push_back(static_cast<int64_t>(i));
  }
  for (size_t k = 0; k < out.starts.size(); ++k) {
    const size_t s = static_cast<size_t>(out.starts[k]);
    const size_t e = k + 1 < out.starts.size() ? static_cast<size_t>(out.starts[k + 1]) : n;
    out.factors.push_back(run_factor(a, av, bv, s, e));
  }
  return out;
}

}  // namespace m2::dtx
