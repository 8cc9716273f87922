// Squash and stretch tables of the model drivers, built with exact integers.
// Stretch values are log-odds in units of 1/256, probabilities 12-bit.
#pragma once

#include <cstdint>

namespace qelcurve {

struct Curve {
  // Indexed by a stretch value as a 16-bit two's-complement number.
  uint16_t squash[65536];
  // Indexed by a 12-bit probability; values -2047..2047.
  int16_t stretch[4096];

  void build();
};

}  // namespace qelcurve
