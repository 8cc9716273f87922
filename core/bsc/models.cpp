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
  }
  for (int i = 0; i < 4096; ++i) {
    const double p = (i + 0.5) / 4096.0;
    int v = static_cast<int>(std::lround(std::log(p / (1.0 - p)) * 256.0));
    t.stretch[i] = static_cast<int16_t>(v < -2047 ? -2047 : v > 2047 ? 2047 : v);
  }
  for (int n = 0; n < 1024; ++n) t.rate[n] = static_cast<uint32_t>(65536.0 / (n + 1.5));
  return t;
}

}  // namespace

const HistoryStates& HistoryTable() {
  static const HistoryStates states = [] {
    HistoryStates h{};
    for (int s = 0; s < 128; ++s) {
      const int n0 = s & 7, n1 = (s >> 3) & 7;
      for (int bit = 0; bit < 2; ++bit) {
        int z = n0, o = n1;
        if (bit) {
          o = o < 7 ? o + 1 : 7;
          if (z > 2) z = z / 2 + 1;
        } else {
          z = z < 7 ? z + 1 : 7;
          if (o > 2) o = o / 2 + 1;
        }
        h.next[s][bit] = static_cast<uint8_t>(z | o << 3 | bit << 6);
      }
      const uint32_t p22 = static_cast<uint32_t>(((2 * n1 + 1) << 22) / (2 * (n0 + n1) + 2));
      h.first[s] = p22 << 10;
    }
    return h;
  }();
  return states;
}

const Tables& ModelTables() {
  static const Tables tables = MakeTables();
  return tables;
}

}  // namespace vorn::bsc
