// The memory budget shared by the phases of a compression.
#pragma once

#include <cstdint>

#include "core/model.h"

namespace vorn {

// The free memory the budget is derived from, in bytes; 0 when it is unknown.
uint64_t FreeMemoryForBudget();

// The caller's budget when set; otherwise 2 GiB when the free memory is unknown, else three
// quarters of it (the division first), but never less than 256 MiB.
uint64_t MemoryBudget(const Settings& settings);

}  // namespace vorn
