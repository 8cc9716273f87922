// Rational steps in integer columns: a step p/q such that (almost) every value is round(k*p/q)
// for some integer k. The lattice detector gives the approximate step; small denominators are
// then searched for a numerator that passes an exact integer test on the distinct values.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// True when a step p/q was found (2 <= q <= 1024, p >= 1, gcd(p, q) = 1); p and q are written
// only then. Hands the first g_rat_cap values to the detector, with g_int_tolerant set for that
// call only.
bool rat_candidate(const mcvec<long long>& column, int64_t& p, int64_t& q);

}  // namespace m2
