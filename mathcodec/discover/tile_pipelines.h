// The stage lists of a tuple's binary tiles, planned once every segment is: an integer tile of
// 4 or 8 bytes that holds, as a float, a number printed in a string of the same record becomes
// a float tile predicted from that number; float tiles try that prediction, their bit patterns
// and a lattice as the first stage; every tile then takes the pipeline search's cheapest chain.
#pragma once

#include "mathcodec/discover/tuple_template.h"

namespace m2 {

// Fills the stage list of every tile of the binary segments (entry i of `segs` is entry i of the
// rows) from the sample, and turns integer tiles that repeat a text number into float tiles.
void plan_tile_stages(const mcvec<TRow>& sample, mcvec<DSeg>& segs, const TextSlots& slots);

}  // namespace m2
