// The data transforms behind FilterStream: 16-bit stereo audio, bitmaps, arrays of 32-bit
// values and UTF-16 text. Each works in place and returns the count of finished bytes, as
// FilterStream::Process does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_stream.h"

namespace vorn {

// wav and float: independent 4096-byte blocks; utf16: 65536-byte blocks and, in the final
// piece, a short block for the rest. `data` starts on a block boundary.
size_t WavBlocks(uint8_t* data, size_t length, bool forward, bool final);
size_t FloatBlocks(uint8_t* data, size_t length, bool forward, bool final);
size_t Utf16Blocks(uint8_t* data, size_t length, bool forward, bool final);

// bmp: a 54-byte header, then pixels whose green byte predicts the others; `state` carries the
// pixel size and the last green byte from piece to piece.
size_t BmpPixels(FilterStream& state, uint8_t* data, size_t length, bool final);

}  // namespace vorn
