// The coder and filter-layer interfaces behind a block record.
#pragma once

#include <cstdint>

#include "cm/flow.h"

namespace qelcoder {

enum class ModelSet : uint8_t { bal = 14, max = 15, super = 16 };
enum class Content : uint8_t { text = 0, binary = 1 };

class Coder {
 public:
  virtual ~Coder() = default;
  // Reads the input to its end and writes the whole, ended coded stream.
  virtual void encode(qelflow::Input* in, qelflow::Output* out) = 0;
  // Reads the coded stream and writes exactly n decoded bytes.
  virtual void decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) = 0;
};

// A filter between the flow and a coder, used on one side only: the encoder
// reads through it, the decoder writes into it and calls finish at the end.
class Layer : public qelflow::Input, public qelflow::Output {
 public:
  virtual void finish() = 0;
};

}  // namespace qelcoder
