// The writer of a block's payload: chooses the cheapest plan for every stream, writes headers,
// raw bits and the shared rANS section, and routes chosen streams into external blocks.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/ext_forms.h"

namespace tv {

// Builds the payload "MC2\0", covered length, program, the header bits, the rANS section and
// the raw bits. routes may be null or shorter than the stream list; ext (two blocks indexed by
// slot) is needed when a route names a slot. costs, when given, receives each stream's cost in
// 1/65536 bit (0 for external streams).
mcvec<unsigned char> pack_vec(const mcvec<unsigned char>& prog, const mcvec<mcvec<long long>>& streams,
                              uint64_t covered, const mcvec<ExtRoute>* routes, mcvec<unsigned char>* ext,
                              mcvec<unsigned long long>* costs);

}  // namespace tv
