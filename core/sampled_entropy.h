// A quick look at how much a block may compress, for estimates that must cost next to nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Order-0 entropy in bits per byte (0 to 8) of up to 64 windows of 4 KiB spread evenly over
// the n bytes (all of them when they are fewer); 0 for no bytes.
double SampledEntropy(const uint8_t* data, size_t n);

}  // namespace vorn
