#include "compress/memory_budget.h"

#include "core/fs/machine.h"

namespace vorn {

uint64_t MemoryBudget(const Settings& settings) {
  return settings.memory != 0 ? settings.memory : DefaultMemoryBudget(settings.threads);
}

}  // namespace vorn
