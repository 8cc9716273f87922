// The .NET filter (id 3) as the pipeline uses it: one whole file at a time, kept only when it
// decodes back to the file byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Filters one whole file in place. True when the buffer now holds the filtered file (an empty
// file counts as filtered); false when the filtered form does not decode back, in which case
// the buffer holds the file's own bytes again.
bool DotnetEncodeChecked(uint8_t* data, size_t length);

// Undoes the .NET filter in place on one whole file.
void DotnetDecode(uint8_t* data, size_t length);

}  // namespace vorn
