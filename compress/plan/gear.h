// The gear rolling hash of the groups and reuse phases: a = 2a + gear[byte], and a sample
// wherever a < 2^56 (about one position in 256, chosen by content alone).
#pragma once

#include <array>
#include <cstdint>

namespace vorn {

// gear[i] is output i + 1 of splitmix64 started from seed 0; built once.
const std::array<uint64_t, 256>& GearTable();

constexpr uint64_t kGearSampleBelow = 1ull << 56;

}  // namespace vorn
