// The record planner: how one fixed-width record is cut into fields (1, 2, 4 or 8 bytes, integer
// or float, either byte order), which stages each field's column passes through (delta, pool,
// intgrid, bits, grid), and how many leading bytes of the segment precede the first record. All
// costs are estimates on a sample of whole records; the same sample always gives the same plan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathcodec/regions/region_kind0.h"

namespace m2 {

struct RecPlan {
  double cost = 1e300;  // estimated bits of the chosen cut on the sample rows
  uint64_t width = 0;
  uint64_t lead = 0;    // bytes before the first record, 0 to width - 1
  mcvec<Slot> slots;    // by increasing offset, relative to the record start
};

// Plans records of `width` bytes on the sample (whole records cut at multiples of the width from
// the segment start); the segment itself serves only to refit float grids on more rows. False,
// with the plan untouched, when the sample holds fewer than 65 records.
bool record_plan(const uint8_t* segment, size_t segment_len, const uint8_t* sample, size_t sample_len,
                 size_t width, RecPlan& plan);

// Estimated bits of coding a column through a stage chain: the final column, every side stream,
// and a fixed charge per stage (144 bits for a grid, 80 for an intgrid, 16 for the others).
double chain_cost(const mcvec<Stage>& stages, const mcvec<long long>& column);

}  // namespace m2
