// Columns and stages the planner tests build: ramps, seeded noise, a stage of one tag, a
// column's cost.
#pragma once

#include <cstdint>

#include "mathcodec/columns/text_program.h"
#include "mathcodec/plan/cost_model.h"

namespace plantest {

using Col = mc::mcvec<long long>;

inline Col ramp(size_t n, long long first, long long step) {
  Col c;
  for (size_t k = 0; k < n; ++k) c.push_back(first + step * static_cast<long long>(k));
  return c;
}

// n values below range from a linear congruential generator.
inline Col noise(size_t n, uint64_t seed, uint64_t range) {
  Col c;
  for (size_t k = 0; k < n; ++k) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c.push_back(static_cast<long long>((seed >> 33) % range));
  }
  return c;
}

inline tv::TStage stage(int32_t tag, int64_t a = 0, int64_t b = 0) {
  tv::TStage s;
  s.tag = tag;
  s.a = a;
  s.b = b;
  return s;
}

inline double cost_of(const Col& c) { return m2::scost(c.data(), c.size(), false); }

}  // namespace plantest
