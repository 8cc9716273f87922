// The model drivers: the coders behind a block record. A shape names the
// driver's content kind, tier, wide flag and its context ids in lane order;
// each shape's driver codes a block byte by byte with its own models.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cm/coder.h"

namespace qeldrive {

template <bool Text, int Tier, bool Wide, int... Ids>
struct Shape {};

using BalTextShape = Shape<true, 1, false, 1, 2, 3, 5, 20, 45>;
using BalBinaryShape = Shape<false, 1, false, 1, 6, 9, 2, 3, 4, 31, 35>;

template <class S>
class Driver final : public qelcoder::Coder {
 public:
  explicit Driver(uint32_t level) : level_(level) {}
  void encode(qelflow::Input* in, qelflow::Output* out) override;
  void decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) override;

 private:
  uint32_t level_;
};

// The coder of a model set and content kind at a level; null for a model set
// whose models are not part of this build.
std::unique_ptr<qelcoder::Coder> new_driver(qelcoder::ModelSet set, qelcoder::Content content, uint32_t level);
bool model_set_available(qelcoder::ModelSet set);

// One coded decision, for tests that follow a driver step by step.
struct Decision {
  enum Kind : uint8_t { bit, guess, fast };
  uint16_t p16;
  uint8_t value;
  Kind kind;
};

// When set on a thread (null to stop), the drivers that thread runs append
// every decision to the vector.
void trace_decisions(std::vector<Decision>* trace);

}  // namespace qeldrive
