// Large buffers of the engine's vectors, kept per thread between uses. A block's columns are
// eight bytes per input byte and live for one phase; taking fresh pages from the kernel for
// every phase of every block (and clearing them there) costs more than coding them. A worker
// thread therefore keeps what its last blocks freed, up to a fixed amount, and hands it out
// again to vectors of about the same size.
#pragma once

#include <cstddef>

namespace mcmem {

// Buffers from this size on go through the store; smaller ones are plain allocations.
constexpr size_t kLargeBuffer = size_t{64} << 10;
// What one thread keeps at most.
constexpr size_t kKeptPerThread = size_t{64} << 20;

// A buffer of at least `bytes` (kLargeBuffer or more), aligned for any vector element.
void* take(size_t bytes);
// Returns a buffer from take, kept for reuse while the thread's store has room.
void give(void* p) noexcept;

}  // namespace mcmem
