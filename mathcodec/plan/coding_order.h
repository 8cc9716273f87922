// The coding order of a text program: classes in an order where every class comes after the
// classes its count pointers and stage keys read, and within a class the slots in an order
// where every slot comes after the slots of the class its keys read. Both orders are fixed by
// their tie-breaks, so that one frame always gives one program.
#pragma once

#include <set>

#include "mathcodec/columns/text_program.h"

namespace m2::dtx {

// The class order: passes over the classes in ascending number, each placing every class whose
// dependencies are placed (those placed earlier in the same pass included). False on a cycle,
// `order` then holding the classes placed.
bool topo_order(const tv::Frame& frame, mcvec<int>& order);

// The slot order of class c: each step places the lowest-numbered slot whose dependencies are
// placed. False on a cycle, `order` then holding the slots placed so far.
bool slot_order(const tv::Frame& frame, int c, mcvec<int>& order);

// Adds to `deps` the slots of class `cls` (number c) that slot s reads through a key of kind 0,
// 1, 2, 3 or 6 of class c in either of its stage lists; s itself included when a key names it.
void slot_deps_of(const tv::Cls& cls, int c, uint64_t s, std::set<int>& deps);

}  // namespace m2::dtx
