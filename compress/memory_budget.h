// The memory budget shared by the phases of a compression.
#pragma once

#include <cstdint>

#include "core/model.h"

namespace vorn {

// The caller's budget when set; otherwise the machine's default for the settings' threads.
uint64_t MemoryBudget(const Settings& settings);

}  // namespace vorn
