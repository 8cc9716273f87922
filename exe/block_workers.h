// The driver's worker scheme: blocks handed out by one atomic counter to at most `threads`
// threads, the caller included. The first exception wins, stops further blocks from starting
// and is rethrown after every thread has stopped.
#pragma once

#include <cstddef>
#include <functional>

namespace qelbin {

// Runs body(i) for every i below `count`. When a thread cannot be started, the threads already
// running (at least the caller) take the remaining blocks.
void run_blocks(size_t count, int threads, const std::function<void(size_t)>& body);

}  // namespace qelbin
