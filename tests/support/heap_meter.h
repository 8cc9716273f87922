// Watches the heap so that a test can see the most memory one call held. In builds with
// AddressSanitizer it sees every allocation (malloc and operator new alike, codec libraries
// included) through the sanitizer's allocation hooks; elsewhere only operator new, which it
// replaces in every program that uses the meter.
#pragma once

#include <cstdint>

namespace vorn::testing {

// Whether this build watches the whole heap, malloc included.
bool HeapMeterWorks();
// Starts a new measurement from the bytes held now.
void ResetHeapPeak();
// The most heap bytes held at once since the reset, above what was held at the reset.
uint64_t HeapPeak();

}  // namespace vorn::testing
