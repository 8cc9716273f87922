/*
 * Enforces the limits of the decode running on a thread. Each object links to the one it replaces
 * and restores it when destroyed, so nested objects must end in reverse order. A refused charge
 * throws before any count changes.
 */
#include "mathcodec/engine/decode_bounds.h"

namespace mc {

MC_TLS DecodeBounds* g_decode_bounds = nullptr;

DecodeBounds::DecodeBounds(uint64_t memory, uint64_t work, const std::atomic<bool>* cancel)
    : memory_limit_(memory), work_limit_(work), cancel_(cancel), outer_(g_decode_bounds) {
  g_decode_bounds = this;
}

DecodeBounds::~DecodeBounds() { g_decode_bounds = outer_; }

void DecodeBounds::take_memory(uint64_t bytes) {
  const int64_t room = static_cast<int64_t>(memory_limit_) - held_;
  if (room < 0 || bytes > static_cast<uint64_t>(room)) throw BoundsReached("needs more memory than the block allows");
  held_ += static_cast<int64_t>(bytes);
  // Compared as signed numbers, because a negative held_ would otherwise look like a huge peak.
  if (held_ > static_cast<int64_t>(peak_)) peak_ = static_cast<uint64_t>(held_);
}

void DecodeBounds::give_memory(uint64_t bytes) noexcept { held_ -= static_cast<int64_t>(bytes); }

void DecodeBounds::take_work(uint64_t rows) {
  if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw BoundsReached("cancelled");
  // work_ never passes the limit, so the subtraction cannot wrap, whereas adding rows first could.
  if (rows > work_limit_ - work_) throw BoundsReached("needs more work than the block allows");
  work_ += rows;
}

void charge_memory(DecodeBounds& b, uint64_t bytes) { b.take_memory(bytes); }
void refund_memory(DecodeBounds& b, uint64_t bytes) noexcept { b.give_memory(bytes); }

}  // namespace mc
