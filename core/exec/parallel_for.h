// A plain parallel loop: a few threads take item indexes from a shared counter.
#pragma once

#include <cstddef>
#include <functional>

namespace vorn {

// Calls `body` for every index below n on at most `threads` threads, the caller included.
// A body that returns false stops every thread from taking further items; the result is false
// then. An exception from a body stops the loop as well and is rethrown on the calling thread
// once every thread has ended. Threads that cannot be started leave their share to the others.
bool ParallelFor(size_t n, int threads, const std::function<bool(size_t)>& body);

}  // namespace vorn
