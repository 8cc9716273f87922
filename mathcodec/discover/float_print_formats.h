// Float print formats: the print rule behind a decimal cell that some program wrote from a
// binary float (0.10000000149011612, 0.30000000000000004), and the float-print format of a
// column whose cells mostly carry such rules, with its estimated cost against the span format.
#pragma once

#include <cstdint>
#include <string_view>

#include "mathcodec/columns/format_infer.h"

namespace m2::dtx {

// The print rule of one cell. form: -1 none, 0 plain, 1 binary32 with `prec` significant digits,
// 2 binary32 through binary64, 3 binary64 `ulps` steps off a short decimal, 5 fixed decimals.
struct FPRep {
  int32_t form = -1;
  int32_t prec = 0;
  int32_t ulps = 0;
  int32_t dec = 0;          // decimals of the short decimal behind the cell
  uint32_t prec_mask = 0;   // form 1: bit k for every digit count k that prints the cell
};

// The rule with the fewest decimals that prints the text exactly; false when none does.
bool fp_rep(std::string_view text, FPRep& rep);

// A float-print format covering the sample (at least 32 cells), its estimated bits and those of
// the span format over the same cells; false when the sample is not mostly printed floats.
bool fprint_fmt(const Cells& sample, const tv::Fmt& span, tv::Fmt& fmt, double& cost,
                double& span_cost);

}  // namespace m2::dtx
