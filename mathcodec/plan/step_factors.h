// Step factors of float columns: a float slot that equals a partner slot times a factor that
// holds for runs of rows and changes in steps. The rows are cut where the log ratio jumps by more
// than the two columns' printing can explain, and every run gets the factor, with its low 20
// bits clear, that reproduces the stored bits best.
#pragma once

#include <cstdint>
#include <optional>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// The median of the values: the middle one of an odd count, the mean of the two middle ones of
// an even count, 0 for none; NaNs sort after every number.
double median_of(mcvec<double> values);

// A float slot's column with its print: width 32 or 64, decimal digits.
struct FloatCol {
  const mcvec<long long>* bits;
  int width;
  int digits;
};

struct StepPartner {
  size_t index = 0;        // among the candidates
  mcvec<double> log_ratio;  // ln(a / b) on rows where both are positive, else 0
  double median = 0;       // of the log ratio's absolute steps
};

// The candidate whose log ratio to `a` steps least (the first on ties), among those positive
// together with `a` on at least 95 % of the rows; the candidates are read at a's width.
std::optional<StepPartner> step_partner(const FloatCol& a, const mcvec<FloatCol>& candidates);

// The factor runs of `a` against its partner `b`: the first row of each run (from 0), and each
// run's factor.
struct StepRuns {
  mcvec<long long> starts;
  mcvec<double> factors;
};

// The runs, or none when the partner's log ratio steps by more than the width's tolerance.
std::optional<StepRuns> step_runs(const FloatCol& a, const FloatCol& b, const StepPartner& partner);

// The stored pattern of x at the width: binary64, or binary32 sign-extended.
long long float_pattern(double x, int width);

}  // namespace m2::dtx
