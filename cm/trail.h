// Bit-history states: per state the successor after a 0 and after a 1, the
// stretch value with which the state enters the mixer, and its group for the
// binary shapes' fast path. State 0 is a fresh context byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qeltrail {

struct Tables {
  uint8_t next[256][2];  // byte offset 2s + bit
  int16_t stretch[256];  // byte offset 512 + 2s
  uint8_t group[256];    // byte offset 1024 + s
};

static_assert(offsetof(Tables, stretch) == 512 && offsetof(Tables, group) == 1024);

enum class Kind : uint8_t { model };

template <Kind K>
struct table;

template <>
struct table<Kind::model> {
  static const Tables kTables;
};

}  // namespace qeltrail
