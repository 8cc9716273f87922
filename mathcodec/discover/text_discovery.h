// Text discovery: whether a segment is line-structured text and, when it is, the one text region
// that describes all of it. Indented markup and JSON are first re-lined so that each record is
// one line (the region is then a newline map over the re-lined copy). A sample of lines is judged
// in two views, markup keys and token shapes; each view that shows repeated lines gets a full
// structure search, markup first.
#pragma once

#include <cstdint>

#include "mathcodec/discover/text_state.h"
#include "mathcodec/engine/region.h"

namespace m2 {

// True when `prog` was replaced by one region of kind 8 (text) or 10 (nlmap) over all `length`
// bytes, its parameters read back from its body and the forward hints in place (g_hints), so
// that its forward transform can run at once. False, with `prog` untouched, for segments below
// 4096 bytes, of fewer than 64 lines, or without structure in either view. Failures of the
// search pass through.
bool discover_text(const uint8_t* data, uint64_t length, Prog& prog);

namespace dtx {

// The fewest lines a group needs to become a template in a text of `lines` lines: 2 in the
// markup view; in the token view 0.2 % of the lines, at least 2 and at most 16.
uint64_t min_support(uint64_t lines, bool markup);

// Whether the line sample's token shapes repeat: lines of at most 1500 bytes whose shape occurs
// at least twice hold at least half of the sample's bytes. False without a sample.
bool token_view(const uint8_t* text, uint64_t len);
// Whether the sample is markup: at least half of its bytes in lines the markup lexer reads, and
// at least half in lines whose markup key occurs twice. False without a sample.
bool markup_view(const uint8_t* text, uint64_t len);

}  // namespace dtx
}  // namespace m2
