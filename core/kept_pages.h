// Large working memory on whole 2 MiB pages (match finders' tables, dictionaries, model tables),
// marked for transparent huge pages where the kernel grants them: such tables are read at
// random, and with small pages nearly every read also misses the TLB.
//
// A thread keeps the mappings it gives back and hands the smallest one that fits (n to 2n bytes)
// to its next request instead of asking the kernel for fresh pages, so the faults, the kernel's
// clearing and the huge-page assembly are paid once per thread, not once per block, and no unmap
// stalls the process's other threads between blocks. Every engine on these pages shares the one
// store per thread, known once to the block scheduler (core/thread_memory.h), which counts what a
// thread keeps and has it returned when the memory budget cannot hold it beside the next job; the
// rest is returned when the thread ends.
#pragma once

#include <cstdint>

namespace vorn {

struct Pages {
  uint8_t* data = nullptr;  // null when the kernel had none to give
  uint64_t span = 0;        // bytes mapped: what was asked for, rounded up to whole huge pages
  bool reused = false;      // kept by the thread: holds what its last user left, else zeros
};

// Pages of at least `bytes` (1 or more, below 2^63), starting on a 2 MiB boundary.
Pages TakePages(uint64_t bytes);

// Keeps `pages` for the calling thread's next TakePages; unmaps them at once when the thread is
// ending.
void KeepPages(const Pages& pages);

// What the calling thread keeps: the mappings and their bytes, and how many requests were served
// from them since the thread began.
struct KeptPages {
  uint64_t mappings = 0;
  uint64_t bytes = 0;
  uint64_t reused = 0;
};
KeptPages PagesKeptByThisThread();

// Returns the calling thread's kept mappings to the kernel at once.
void ReleaseKeptPages();

}  // namespace vorn
