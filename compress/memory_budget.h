// The memory budget shared by the phases of a compression.
#pragma once

#include <cstdint>

#include "core/model.h"

namespace vorn {

// The caller's budget when set; otherwise, from the machine's free memory: 2 GiB when that is
// unknown, else three quarters of it (the division first), but never less than 256 MiB.
uint64_t MemoryBudget(const Settings& settings);

}  // namespace vorn
