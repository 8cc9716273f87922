// How a zlib-family encoder describes a dynamic block: Huffman code lengths from symbol counts
// (its heap-built tree, limited in depth by moving overflowing leaves), the run-length coding
// of those lengths and the code-length code. The engine predicts each part of a block's
// table header from these and records only the parts that differ.
#pragma once

#include <cstdint>

#include "filters/deflate/engine/deflate_blocks.h"

namespace vorn::remake {

// Code lengths for `elems` symbols with counts `freq`, at most `max_length` bits; returns the
// highest symbol that got a code (the builder gives at least two symbols a code).
int BuildLengths(const uint32_t* freq, int elems, int max_length, uint8_t* lengths);

// The symbol counts of a block's tokens (end of block counted once).
void CountSymbols(const Block& block, const uint8_t* content, uint32_t* lit_freq, uint32_t* dist_freq);

// Lengths and counts of the table from symbol counts.
void PredictLengths(const uint32_t* lit_freq, const uint32_t* dist_freq, TableHeader* t);
// The code-length symbols for `t`'s lengths and counts.
void PredictSequence(TableHeader* t);
// The code-length code and its count for `t`'s sequence.
void PredictClLengths(TableHeader* t);

}  // namespace vorn::remake
