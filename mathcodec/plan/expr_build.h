// The planner's side of expression stages: the rule a derived slot follows, the expression that
// codes it, and the evaluation of expressions on native doubles. Every operation is a single
// correctly rounded binary64 operation in a fixed order, so the values are bit for bit those the
// decoder computes on its software float.
#pragma once

#include <cstdint>

#include "mathcodec/columns/column_records.h"

namespace m2::dtx {

// A slot derived from another slot of its class.
struct DChoice {
  int target = 0;
  int source = 0;
  int mode = 0;      // 0 the source value, 1 its relative change from the row above, 2 its difference
  int lag = 0;       // the rule reads the source this many rows earlier
  int rounding = 0;  // 0 ties to even, 1 half up
  int weekday = 0;   // 1: (source + offset) mod 7, mode and lag ignored
  int offset = 0;    // 0..6
  double exact = 0;
  double near = 0;
};

// The rule's expression over one input column (column 0: the source), root last.
mcvec<tv::ExNode> build_expr(const DChoice& rule);

}  // namespace m2::dtx

namespace tv {

// The column of node `root` over the input columns, every infinity and NaN of a node's result
// made the one quiet NaN; the same results and failures as evb on the bit patterns.
mcvec<double> ev(const mcvec<ExNode>& nodes, int root, const mcvec<mcvec<double>>& cols);

// Sums of the windows of k values ending at each row, each summed afresh from its oldest value;
// NaN before the first full window and everywhere when k is 0 or beyond the column.
mcvec<double> roll_sum(const mcvec<double>& x, int64_t k);

}  // namespace tv
