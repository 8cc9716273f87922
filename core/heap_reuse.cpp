/*
 * Sets fixed glibc malloc thresholds, which also turns off their dynamic adjustment.
 */
#include "core/heap_reuse.h"

#include <malloc.h>

namespace vorn {

void KeepFreedHeapMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace vorn
