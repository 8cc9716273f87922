#include "compress/memory_budget.h"

namespace vorn {

// No memory probe is linked into this build yet, so the free memory reads as unknown.
uint64_t FreeMemoryForBudget() { return 0; }

uint64_t MemoryBudget(const Settings& settings) {
  if (settings.memory != 0) return settings.memory;
  uint64_t free = FreeMemoryForBudget();
  if (free == 0) return 2ull << 30;
  uint64_t v = (free / 4) * 3;
  return v > (256ull << 20) ? v : (256ull << 20);
}

}  // namespace vorn
