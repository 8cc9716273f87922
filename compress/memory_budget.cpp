/*
 * Resolves the compression's memory budget, reading a configured zero as not set.
 */
#include "compress/memory_budget.h"

#include "core/fs/machine.h"

namespace vorn {

uint64_t MemoryBudget(const Settings& settings) {
  return settings.resources.memory != 0 ? settings.resources.memory : DefaultMemoryBudget(settings.resources.threads);
}

}  // namespace vorn
