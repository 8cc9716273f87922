// Stretch and squash tables of the executables codec's models, 16-bit squash
// output, built with exact integers.
#pragma once

#include <cstdint>

namespace qeltab {

struct Logistic {
  Logistic();

  // Indexed by a 12-bit probability; values -2047..2047.
  int16_t stretch[4096];
  // Indexed by stretch value + 2048; 16-bit probabilities 32..65504.
  uint16_t squash[4096];
};

}  // namespace qeltab
