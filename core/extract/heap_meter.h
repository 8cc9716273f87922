// Watches every heap allocation (malloc and operator new alike, codec libraries included) so
// that a test can see the most memory one call held. It sees the heap only in builds with
// AddressSanitizer, through the sanitizer's allocation hooks; elsewhere it sees nothing.
#pragma once

#include <cstdint>

namespace vorn::testing {

// Whether this build watches the heap at all.
bool HeapMeterWorks();
// Starts a new measurement from the bytes held now.
void ResetHeapPeak();
// The most heap bytes held at once since the reset, above what was held at the reset.
uint64_t HeapPeak();

}  // namespace vorn::testing
