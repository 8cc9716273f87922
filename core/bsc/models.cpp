/*
 * Computes, on the first call only, the shared tables that take the models between probabilities
 * and the logistic domain and pace their counters.
 */
#include "core/bsc/models.h"

#include <cmath>

namespace vorn::bsc {

namespace {

Tables MakeTables() {
  Tables t;
  for (int i = 0; i < 4096; ++i) {
    const double d = (i - 2048) / 256.0;
    int v = static_cast<int>(std::lround(65536.0 / (1.0 + std::exp(-d))));
    t.squash[i] = static_cast<uint16_t>(v < 1 ? 1 : v > 65535 ? 65535 : v);
    // For i = 0 squash holds 22, which ClampP raises to 32.
    t.squashCoded[i] = static_cast<uint16_t>(ClampP(t.squash[i]));
  }
  for (int i = 0; i < 4096; ++i) {
    const double p = (i + 0.5) / 4096.0;
    int v = static_cast<int>(std::lround(std::log(p / (1.0 - p)) * 256.0));
    // Only the end entries need the limit: i = 0 gives about -2307.
    t.stretch[i] = static_cast<int16_t>(v < -2047 ? -2047 : v > 2047 ? 2047 : v);
  }
  // A fresh counter (n = 0) gets 43690, moving two thirds of the way to its first bit.
  for (int n = 0; n < 1024; ++n) t.rate[n] = static_cast<uint32_t>(65536.0 / (n + 1.5));
  return t;
}

}  // namespace

const Tables& ModelTables() {
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace vorn::bsc
