// The process's heap keeps the memory it frees for the next allocations instead of giving it
// back to the kernel at once. A block's buffers and a probe's samples and trial outputs are a
// few MiB each, allocated and freed thousands of times a run: left to the defaults, each is a
// fresh mapping whose pages the kernel must find and clear again (the largest share of the
// system time of a run on already-compressed data, and more under a hypervisor that takes
// freed memory back).
#pragma once

namespace vorn {

// Called once at the start of a program, before its threads: allocations up to 32 MiB come
// from the heap, and the heap gives back free memory only past 256 MiB at its top.
void KeepFreedHeapMemory();

}  // namespace vorn
