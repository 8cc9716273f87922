// Test helper: the planner's program for the same bytes, planned and written on several threads at
// once, each with fresh per-thread state. Programs must not depend on the thread or the timing.
#pragma once

#include <thread>
#include <vector>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/region.h"

namespace mctest {

inline std::vector<mc::mcvec<unsigned char>> programs_on_threads(const std::vector<unsigned char>& data,
                                                                 size_t count) {
  std::vector<mc::mcvec<unsigned char>> got(count);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      mc::ResetState();
      got[t] = m2::write_prog(m2::discover(data.data(), data.size()));
      mc::ResetState();
    });
  for (auto& t : threads) t.join();
  return got;
}

}  // namespace mctest
