// How the region planner settles among its image and record candidates, each priced in estimated
// bits on the scale of the raw baseline R: record widths are tried only while no image costs
// below 0.8 R, and no further width once one costs below 0.85 R; the cheapest candidate below
// 0.995 R wins, the earlier one on a tie, and a record winner above 0.5 R must also beat raw on
// 12 of 16 slices coded for real, or it makes way for the next.
#pragma once

#include <cstdint>
#include <functional>

#include "mathcodec/discover/record_plan.h"
#include "mathcodec/engine/region.h"

namespace m2 {

struct Candidate {
  double cost = 1e300;
  Prog prog;
  uint64_t width = 0;  // records only
  RecPlan plan;
};

// A raw region over the plan's leading bytes, then its records over the rest of `length`.
Prog record_prog(const RecPlan& plan, uint64_t length);

// Whether the records beat raw on at least 12 of 16 slices spread over the segment, a slice
// winning when its packed records are below 0.98 of its packed raw bytes (always true when the
// segment holds too few records for 16 slices).
bool slices_win(const RecPlan& plan, const unsigned char* data, uint64_t length);

// The record candidate of one width, false when its plan fails.
using PriceWidth = std::function<bool(uint64_t width, Candidate& out)>;

// Appends the record candidates of the widths in order, stopping after the first below 0.85 R;
// none when a candidate already there (an image) costs below 0.8 R.
void add_record_candidates(mcvec<Candidate>& candidates, double baseline, const mcvec<unsigned long>& widths,
                           const PriceWidth& price);

// Whether a record candidate's records hold up on the whole segment (slices_win).
using SliceTest = std::function<bool(const Candidate&)>;

// The program of the chosen candidate, `raw` when none is left below 0.995 R.
Prog choose_candidate(mcvec<Candidate> candidates, double baseline, const Prog& raw, const SliceTest& slices);

}  // namespace m2
