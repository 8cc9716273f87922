// Region programs as the planner builds and prices them: the raw parameters, the streams of a
// whole program over its bytes, and the estimated bits of coding a program and its streams (its
// own bytes at 8 bits each plus each stream's estimate). Only estimates: callers that need exact
// sizes pack for real.
#pragma once

#include <cstdint>
#include <memory>

#include "mathcodec/engine/region.h"
#include "mathcodec/regions/region_kind0.h"

namespace m2 {

// The parameters of a raw region.
std::shared_ptr<F0> mk_raw();
// One raw region over `length` bytes.
Prog raw_prog(uint64_t length);

// The streams of every region of the program over data[0..length), in order; fails "program
// longer than the input" or "program does not cover the input".
mcvec<mcvec<long long>> forward_all(const Prog& prog, const unsigned char* data, uint64_t length);

// Estimated bits of the program and its streams over data[0..length).
double est_prog(const Prog& prog, const unsigned char* data, uint64_t length);

}  // namespace m2
