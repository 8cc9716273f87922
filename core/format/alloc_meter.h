// Counts the bytes held through operator new, so that a test can see the largest amount of
// memory a call took. Linked only into test programs: it replaces the global operator new.
#pragma once

#include <cstdint>

namespace vorn::testarchive {

// Starts a new measurement from the bytes held now.
void ResetAllocationPeak();
// The most bytes held at once since the reset, above what was held at the reset.
uint64_t AllocationPeak();

}  // namespace vorn::testarchive
