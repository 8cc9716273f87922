// Lattices in numeric columns: a step q and an offset o such that most values lie close to
// o + k*q. Candidate steps come from approximate common divisors and continued fractions of the
// gaps between values, are scored by how tightly the values gather on each candidate lattice
// (their phase coherence), and the winner is refined by least squares. Every floating-point step
// uses dmath and a fixed order of evaluation, so the same column gives the same step everywhere.
#pragma once

#include <cstddef>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

struct Detection {
  bool found = false;
  double step = 0;    // q > 0
  double offset = 0;  // in [-q/2, q/2), or exactly 0 when negligible
  double score = 0;   // phase coherence of the values with q, 0 to 1
};

// The lattice of the values; `integers` when they are integers carried as doubles (looser gap
// tolerances, every value kept), `single` when they come from single-precision floats.
Detection detect(const mcvec<double>& values, bool integers, bool single);

// Phase coherence of n values with period q: the length of the mean unit vector of their phases.
double phase_c(const double* values, size_t n, double q);

// Least-squares refinement of a lattice step over growing windows of the values; `step` is read
// and updated, `offset` written.
void refine_prog(const double* values, size_t n, double& step, double& offset);

// Appends to `out` the candidate steps of a gap list: common divisors and continued-fraction
// ratios of the first `pairs` gaps pairwise and of `random_pairs` pairs drawn from a fixed-seed
// generator, then the first gap and its half, third and quarter.
void gen_candidates(const mcvec<double>& gaps, double tol, size_t pairs, size_t random_pairs, mcvec<double>& out);

// Approximate common divisor of a and b: Euclid's algorithm with remainders to the nearest
// multiple, ending at the first remainder within tol.
double approx_gcd(double a, double b, double tol);

// Sorts ascending with NaNs last (ordered by their bit patterns), so that a column holding NaNs
// sorts the same way everywhere.
void sort_doubles(double* first, double* last);

}  // namespace m2
