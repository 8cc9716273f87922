// Memory that an engine keeps on a thread between jobs, so that the thread's next job of the
// same shape reuses it instead of asking the kernel for fresh pages. The block scheduler counts
// it while the worker waits and has it given back when the next job would not fit beside it. A
// job whose estimate it would not fit runs beside it while the budget holds both; otherwise the
// worker gives it back first.
#pragma once

#include <cstdint>

namespace vorn {

struct ThreadMemoryKeeper {
  uint64_t (*kept)();  // bytes the calling thread keeps
  void (*release)();   // gives them back
};

// Registers an engine's keeper, once per engine (at most eight); safe while workers run.
bool AddThreadMemoryKeeper(ThreadMemoryKeeper keeper);

// What the calling thread keeps, over every engine.
uint64_t ThreadKeptMemory();

// Called on a worker before a job with the memory estimate `estimate`: what the thread keeps
// goes back unless it fits within the estimate (so the job may reuse it).
void FitThreadMemory(uint64_t estimate);

}  // namespace vorn
