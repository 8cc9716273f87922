// What one block decode may spend. Memory: the bytes the engine's vectors hold at once, which the
// vectors' allocator charges as they grow and refunds as they shrink, bounded by the memory the
// block declares. Work: the row operations of its streams, stages, keys and expressions, which the
// column code charges as it goes, bounded in proportion to the block's length; charging work also
// reads the cancel flag, so a long region stops soon after it is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "mathcodec/engine/engine_base.h"

namespace mc {

// The failure of a decode that reached its bounds or was cancelled: it concerns the whole block,
// so it passes the stream labels unchanged.
struct BoundsReached : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DecodeBounds {
 public:
  // In force on this thread until destroyed; a decode run inside another (the encoder's check)
  // has bounds of its own and restores the outer ones.
  DecodeBounds(uint64_t memory, uint64_t work, const std::atomic<bool>* cancel);
  ~DecodeBounds();
  DecodeBounds(const DecodeBounds&) = delete;
  DecodeBounds& operator=(const DecodeBounds&) = delete;

  // Fails "needs more memory than the block allows" when the bytes would pass the ceiling.
  void take_memory(uint64_t bytes);
  void give_memory(uint64_t bytes) noexcept;
  // Fails "needs more work than the block allows" past the bound, and "cancelled" once the
  // cancel flag is set.
  void take_work(uint64_t rows);

  // The most bytes held at once, and the row operations counted so far.
  uint64_t memory_peak() const { return peak_; }
  uint64_t work_done() const { return work_; }

 private:
  uint64_t memory_limit_;
  uint64_t work_limit_;
  const std::atomic<bool>* cancel_;
  // Vectors made before these bounds and freed under them are refunded too, so the count may
  // dip below zero.
  int64_t held_ = 0;
  uint64_t peak_ = 0;
  uint64_t work_ = 0;
  DecodeBounds* outer_;
};

// Row operations of the decode running on this thread; nothing outside a decode.
inline void charge_work(uint64_t rows) {
  if (DecodeBounds* b = g_decode_bounds) b->take_work(rows);
}

}  // namespace mc
