// Markup re-lining: rewrites a text so that text discovery sees one line per record. Mode 0 joins
// the lines of every block of indented markup or JSON (an element or a bracket from its open line
// to its close line) by putting a substitute byte in place of their line feeds; mode 1 gives
// every bare carriage return a line feed and marks each original line feed with the substitute.
// The substitute never occurs in the input, so the inverse is exact: in mode 1 drop every line
// feed, then, in both modes, turn every substitute back into a line feed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// True when the text was re-lined: `out` holds the re-lined bytes, `substitute` the substitute
// byte (1 to 31) and `mode` 0 or 1. On false the three are left as they were. A pure function
// of the input; inputs below 4096 bytes are refused.
bool markup_transform(const uint8_t* data, size_t len, mcvec<unsigned char>& out, int& substitute, int& mode);

// The mode 0 attempt of markup_transform.
bool markup_join(const uint8_t* data, size_t len, mcvec<unsigned char>& out, int& substitute);

}  // namespace m2::dtx
