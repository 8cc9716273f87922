// Content filters: the streaming filters (ids 1, 2 and 4 to 11, core/codec.h) that rewrite a
// stream in place, piece by piece, so that it codes better; the same object with `forward` 0
// gives the bytes back exactly. Their names and forms are in the filter table (filters/register.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec.h"

namespace vorn {

// The state of one filter over one stream in one direction. Pieces are offered in stream order;
// each piece begins with the bytes the previous call held back. Any way of cutting the stream
// into pieces gives the bytes of one final call over the whole stream.
struct FilterStream {
  uint8_t id = kFilterNone;
  uint8_t forward = 1;         // 1 filters, 0 undoes
  uint64_t position = 0;       // stream position of data[0] in the next call
  uint8_t pixelBytes = 3;      // bmp: bytes per pixel, fixed at position 0
  uint8_t previousGreen = 0;   // bmp: green byte of the last pixel handled

  // Filters `length` bytes in place and returns how many leading bytes are finished; `position`
  // grows by that count. When `final` is false the rest (possibly all of it) is left untouched
  // and must be offered again in front of the next piece; when `final` is true the piece ends
  // the stream and all of it is finished. Ids that are not streaming filters leave the bytes
  // alone and finish them all. Never fails.
  size_t Process(uint8_t* data, size_t length, bool final);
};

// One streaming filter: its id, its name and the step FilterStream::Process takes for it.
struct StreamingFilter {
  uint8_t id;
  const char* name;
  size_t (*step)(FilterStream& state, uint8_t* data, size_t length, bool final);
};

// The streaming filters, ordered by id.
extern const StreamingFilter kStreamingFilters[10];

// One final pass over a whole buffer from stream position 0, forward or inverse; return `length`.
size_t FilterEncode(uint8_t id, uint8_t* data, size_t length);
size_t FilterDecode(uint8_t id, uint8_t* data, size_t length);

// The x86 filter (id 1) over a whole buffer.
void X86Encode(uint8_t* data, size_t length);
void X86Decode(uint8_t* data, size_t length);

}  // namespace vorn
