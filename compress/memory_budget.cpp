#include "compress/memory_budget.h"

#include "core/fs/machine.h"

namespace vorn {

uint64_t MemoryBudget(const Settings& settings) {
  if (settings.memory != 0) return settings.memory;
  uint64_t free = AvailableMemory();
  if (free == 0) return 2ull << 30;
  uint64_t v = (free / 4) * 3;
  return v > (256ull << 20) ? v : (256ull << 20);
}

}  // namespace vorn
