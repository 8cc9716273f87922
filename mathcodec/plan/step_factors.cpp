/*
 * Looks for float columns that equal an exactly coded partner column times a factor that holds
 * over runs of rows. scale_step_factors picks the partner whose log ratio is steadiest, cuts the
 * rows where that ratio jumps, fits one factor per run, and stores the result in st.scaled and in
 * the decoder's latent tables. adopt_step_factors then prices each stored factor against a
 * pipeline without it and writes only the winners into the plan. It reads st.scaled_order and
 * st.scaled, so scaling has to run first.
 */
#include "mathcodec/plan/step_factors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/cost_model.h"

#include "mathcodec/engine/dmath.h"
#include "mathcodec/plan/float_decimals.h"

namespace m2::dtx {

namespace {

constexpr double kPositiveShare = 0.95;
constexpr int kSteps = 12;
constexpr uint64_t kLowBits = (1ull << 20) - 1;
// Long runs are sampled at about this many rows: 1000 rows give a stride of 6 and 167 rows read,
// while runs under 320 rows are read in full.
constexpr int64_t kSampledRuns = 160;

// A relative rounding error becomes an absolute shift in a log ratio, so four rounding units of
// the width serve directly as a bound on log differences.
double tolerance(int width) { return width == 32 ? 4 * 0x1p-24 : 4 * 0x1p-53; }

// Estimates the bits left over after predicting a from c * b: an exact match adds 0, and a pattern
// that is off by 3 adds log2(4) = 2.
double factor_cost(const FloatCol& a, const mcvec<double>& b, double c, size_t s, size_t e) {
  const size_t stride = std::max<size_t>(1, (e - s) / kSampledRuns);
  double cost = 0;
  for (size_t i = s; i < e; i += stride) {
    // The subtraction is unsigned because two distant patterns could overflow a signed difference.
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
  // A partner value of zero or less is replaced by 1, which avoids a division by zero; the median
  // keeps a few such odd ratios from moving the centre.
  for (size_t i = s; i < e; ++i) q.push_back(av[i] / (b[i] <= 0 ? 1 : b[i]));
  const double M = median_of(std::move(q));
  double best = 0, best_cost = 0;
  for (int k = -kSteps; k <= kSteps; ++k) {
    // Clearing 20 of the 52 mantissa bits leaves a relative resolution of about 2^-32, finer than
    // the 2^-26 spacing, so neighbouring candidates stay distinct.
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
    // A plain x < y is no strict weak ordering once NaNs occur, and std::sort requires one.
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
    // The n == 0 test comes first so that the share is never 0 / 0. With 300 rows, at least 285
    // must be positive in both columns.
    if (n == 0 || static_cast<double>(positive) / static_cast<double>(n) < kPositiveShare) continue;
    mcvec<double> steps;
    // Rows that are not positive in both columns hold 0 and so cause large steps around them;
    // taking the median keeps these few from deciding.
    for (size_t i = 1; i < n; ++i) steps.push_back(std::fabs(p.log_ratio[i] - p.log_ratio[i - 1]));
    p.median = median_of(std::move(steps));
    if (!best || p.median < best->median) best = std::move(p);
  }
  return best;
}

std::optional<StepRuns> step_runs(const FloatCol& a, const FloatCol& b, const StepPartner& partner) {
  const double thr = tolerance(a.width);
  // Written as a negated comparison so that a NaN median is rejected too.
  if (!(partner.median <= thr)) return std::nullopt;
  const mcvec<double> av = as_doubles(a, a.width), bv = as_doubles(b, a.width);
  const mcvec<double>& r = partner.log_ratio;
  const size_t n = av.size();
  double F = 1;
  for (int d = 0; d < b.digits; ++d) F *= 10;
  StepRuns out;
  out.starts.push_back(0);
  for (size_t i = 1; i < n; ++i) {
    // The floor avoids dividing by zero, and it makes the bound below enormous, so no run starts
    // at or just after a row whose partner value is not positive.
    const double b1 = std::max(1e-300, bv[i]), b0 = std::max(1e-300, bv[i - 1]);
    // Half a unit in b's last printed decimal shifts the log ratio by about 0.5 / F / b. For b
    // near 50 with two digits the bound is (0.02 + 0.02) * 0.005 * 8 = 0.0016, so a factor going
    // from 1 to 1.002 cuts and one going to 1.001 does not.
    if (std::fabs(r[i] - r[i - 1]) > ((1 / b1 + 1 / b0) * (0.5 / F) + thr) * 8) out.starts.push_back(static_cast<int64_t>(i));
  }
  for (size_t k = 0; k < out.starts.size(); ++k) {
    const size_t s = static_cast<size_t>(out.starts[k]);
    const size_t e = k + 1 < out.starts.size() ? static_cast<size_t>(out.starts[k + 1]) : n;
    out.factors.push_back(run_factor(a, av, bv, s, e));
  }
  return out;
}

void scale_step_factors(ClassPlanState& st) {
  if (st.exact_chain.empty()) return;
  mcvec<FloatCol> partners;
  for (int b : st.exact_chain) partners.push_back({&st.column(b), st.fl[b].width, st.fl[b].digits});
  tv::Decoder& dec = st.sand.fwd.dec;
  const size_t cls = static_cast<size_t>(st.cls);
  for (int a : st.decimal_floats) {
    if (std::find(st.exact_chain.begin(), st.exact_chain.end(), a) != st.exact_chain.end()) continue;
    const FloatCol fa{&st.column(a), st.fl[a].width, st.fl[a].digits};
    const std::optional<StepPartner> p = step_partner(fa, partners);
    if (!p) continue;
    const std::optional<StepRuns> runs = step_runs(fa, partners[p->index], *p);
    if (!runs) continue;
    // Ids follow the number of factors already stored, so this has to be read before the emplace
    // below.
    const int id = kFirstStepFactor + static_cast<int>(st.scaled.size());
    Scaled sc;
    sc.lat.id = id;
    sc.lat.kind = 1;
    char name[16];
    std::snprintf(name, sizeof name, "M%d", a);
    sc.lat.name = name;
    sc.lat.seg_starts.assign(runs->starts.begin(), runs->starts.end());
    for (size_t k = 0; k < runs->starts.size(); ++k) {
      const uint64_t bits = std::bit_cast<uint64_t>(runs->factors[k]);
      // The 20 bits dropped here are zero in each factor, so the shorter value still determines it
      // exactly.
      sc.lat.seg_values.push_back(static_cast<int64_t>(bits >> 20));
      const size_t end = k + 1 < runs->starts.size() ? static_cast<size_t>(runs->starts[k + 1]) : st.n;
      // resize fills only the rows it adds, so each run's bits land on its own rows: starts 0 and
      // 100 with n = 300 fill rows 0 to 99, then 100 to 299.
      sc.lat.reals.resize(end, bits);
    }
    sc.stage.tag = 15;
    sc.stage.width = fa.width;
    sc.stage.keys = {tv::Key{0, st.cls, st.exact_chain[p->index], 0, 0}, tv::Key{4, st.cls, id, 0, 0}};
    if (dec.lat_cols[cls].size() <= static_cast<size_t>(id)) dec.lat_cols[cls].resize(static_cast<size_t>(id) + 1);
    if (dec.lat_reals[cls].size() <= static_cast<size_t>(id)) dec.lat_reals[cls].resize(static_cast<size_t>(id) + 1);
    dec.lat_reals[cls][static_cast<size_t>(id)].assign(sc.lat.reals.begin(), sc.lat.reals.end());
    st.scaled.emplace(a, std::move(sc));
    st.scaled_order.push_back(a);
  }
}

void adopt_step_factors(ClassPlanState& st) {
  for (int a : st.scaled_order) {
    Scaled& sc = st.scaled.at(a);
    const Pipe factor = st.search(st.column(a), {sc.stage}, nullptr);
    const Pipe plain = st.search(st.column(a), {}, nullptr);
    mcvec<long long> lengths;
    const mcvec<int64_t>& starts = sc.lat.seg_starts;
    for (size_t k = 0; k < starts.size(); ++k)
      lengths.push_back((k + 1 < starts.size() ? starts[k + 1] : static_cast<int64_t>(st.n)) - starts[k]);
    const mcvec<long long> codes(sc.lat.seg_values.begin(), sc.lat.seg_values.end());
    // The latent has to pay for itself, so the costs of its run lengths and factor codes are
    // charged to the factor side; on a tie the plain pipeline stays.
    const double L = scost(lengths.data(), lengths.size(), false), R = scost(codes.data(), codes.size(), false);
    if (plain.cost > (R + L) + factor.cost) {
      st.plan.pipes[a] = factor.stages;
      st.plan.lats.push_back(sc.lat);
    }
  }
}

}  // namespace m2::dtx
