// The cheapest path of states through a lattice of rows, for the planners' per-row latent
// processes (a quantum level, a denominator): each row costs its state's emission and each
// change of state its transition.
#pragma once

#include <cstddef>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// The state sequence of least total cost. cost holds rows x states emissions (row-major),
// transition states x states costs (entry l x states + k: from l to k). Among equal sums the
// lower state wins, and a NaN sum never does. path receives one state per row; no rows and no
// states give an empty path, one of the two without the other and short matrices the range
// error.
void viterbi(const mcvec<double>& cost, size_t rows, size_t states, const mcvec<double>& transition,
             mcvec<int>& path);

}  // namespace m2::dtx
