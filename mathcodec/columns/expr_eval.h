// Expressions of other columns, evaluated on binary64 bit patterns with the engine's software
// float, so that the encoder and the decoder predict the same bits on every processor; and the
// rounding of a binary64 value to a number of decimals that the expression stage and the
// decimal-float latents share.
#pragma once

#include <cstdint>

#include "mathcodec/columns/column_records.h"

namespace tv {

using Bits = mcvec<unsigned long long>;

// The canonical NaN every infinity and NaN of a node's result becomes.
constexpr unsigned long long kExprNaN = 0x7ff8000000000000ull;

// The most additions the window statistics of one evaluation may cost (rows times window
// length, summed over the windows): a damaged expression fails instead of running for hours.
constexpr uint64_t kMaxWindowWork = 1ull << 26;

// The column of node `root` over the leaf columns. Out-of-range node, leaf or operand rows
// fail "index out of range"; nesting beyond kMaxExprDepth and window work beyond kMaxWindowWork
// fail too.
Bits evb(const mcvec<ExNode>& nodes, int root, const mcvec<Bits>& leaves);

// Sums of the windows of n values ending at each row, each window summed afresh from its
// oldest value; rows before the first full window, and every row when n is 0 or beyond the
// column, are NaN.
Bits roll_sum_b(const Bits& x, int64_t n);

// x times 10^decimals rounded to an integer (half_up: floor(d + 0.5); else ties to even);
// false, with out 0, for NaN, infinities and scaled magnitudes of 4e18 or more.
bool quant1b(uint64_t x, int decimals, int half_up, int64_t& out);

// 10^e in wrapping unsigned arithmetic as binary64 (0 from 64 on, where the power wraps to 0).
uint64_t pow10_bits(int32_t e);

}  // namespace tv
