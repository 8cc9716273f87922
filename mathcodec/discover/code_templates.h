// Templates of fixed-width code columns (part numbers, hashes, identifiers): byte positions that
// hold one byte in nearly every code become literals, digit and hexadecimal runs zero-padded
// number slots, and the other runs text fields cut where a dictionary of each field is cheapest.
#pragma once

#include <cstdint>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/text_program.h"

namespace m2::dtx {

// The template of codes W, all of length L (at least 16 of them), checked against the whole
// sample A when it holds literals or number fields. On true parts (cleared first) holds it.
bool code_template(const Cells& W, const Cells& A, int L, mcvec<tv::Part>& parts);

// The least estimated bits of cutting the byte range [from, to) of the codes into fields; cuts
// receives the cut points relative to from (first 0, last to - from), whole the bits of the
// range as one field.
double split_dp(const Cells& W, int from, int to, mcvec<uint64_t>& cuts, double& whole);

}  // namespace m2::dtx
