/*
 * Allocates the weight sets of the two-layer mixer and resets them to their starting weights and
 * learning rates. Network::init drives it all: every call rewrites the weights and use counts,
 * while memory already large enough is kept.
 */
#include "cm/blend_bank.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qelblend {
namespace {

// rows × lanes int16 in a block with 64 bytes of slack for the alignment.
int16_t* take_aligned(void** storage, uint64_t rows, int lanes) {
  void* p = std::malloc(rows * lanes * sizeof(int16_t) + 64);
  if (p == nullptr) throw std::bad_alloc();
  *storage = p;
  // Rounds up to a multiple of 64, at most 63 bytes on, within the slack; the unrounded pointer
  // stays in storage because free needs it.
  return reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

}  // namespace

template <int N, int M>
BlendBank<N, M>::~BlendBank() = default;

template <int N, int M>
void BlendBank<N, M>::init(uint64_t rows, int scale, void* external) {
  if (external != nullptr) {
    own.give_back();
    storage = nullptr;
    capacity = 0;
    sets = static_cast<int16_t*>(external);
  } else if (storage == nullptr || capacity < rows) {
    own.give_back();
    // Cleared before obtain, so that if it throws, the next init obtains again.
    storage = nullptr;
    capacity = 0;
    own.obtain(std::max<uint64_t>(rows, 1) * kLanes * sizeof(int16_t));
    storage = own.data();
    sets = reinterpret_cast<int16_t*>(own.data());
    capacity = rows;
  }
  size = rows;
  if (rows == 0) return;
  // With scale 28, 28 inputs start at 512 and 29 at 494.
  const int16_t w = int16_t(std::clamp(scale * 512 / N, -32768, 32767));
  alignas(64) int16_t start[kLanes] = {};
  std::fill(start, start + N, w);
  for (uint64_t i = 0; i < rows; ++i) std::copy(start, start + kLanes, set(i));
}

FinalBlend::~FinalBlend() { std::free(storage); }

void FinalBlend::init() {
  if (storage == nullptr) {
    sets = take_aligned(&storage, kSets, kFinalLanes);
    capacity = kSets;
  }
  size = kSets;
  // After the shift by 13 each 4096 counts one half: outputs 100 and 300 blend to 200.
  const int16_t start[kFinalLanes] = {4096, 4096, 0, 0, 0, 0, 0, 0};
  for (uint64_t i = 0; i < kSets; ++i) std::copy(start, start + kFinalLanes, set(i));
}

void fill_rates(uint32_t* rates, bool text) {
  // Text falls from 864 at count 0 to 40 at 255, binary from 1093 to 72.
  for (uint32_t c = 0; c < 256; ++c) rates[c] = text ? 2500 / (c + 3) + 31 : 3100 / (c + 3) + 60;
}

template <int N>
void Network<N>::init(uint32_t level, bool text) {
  // Matches class_row for text: level + 3 history bits above 9 bits of match flag and node.
  class_bank.init(uint64_t(256) << (level + 4), kScale, nullptr);
  symbol_bank.init(kSymbolSets, kScale, nullptr);
  final_blend.init();
  fill_rates(class_bank.rates, text);
  fill_rates(symbol_bank.rates, text);
  fill_rates(final_blend.rates, text);
}

template struct BlendBank<28, 1>;
template struct BlendBank<29, 1>;
template class Network<28>;
template class Network<29>;

}  // namespace qelblend
