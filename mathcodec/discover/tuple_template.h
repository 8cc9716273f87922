// The template of a tuple string segment: literal parts where every string of the dominant token
// shape agrees and value slots where they differ, and the registry of its numeric slots' values
// over the planning sample, which binary fields of the same records may be predicted from.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "mathcodec/discover/tuple_fields.h"

namespace m2 {

// The numeric slots of the planned string segments, keyed by (segment index, slot number): each
// slot's value column over the sample as the tuple coding sees it, and its value format.
struct TextSlots {
  std::map<std::pair<int32_t, int32_t>, mcvec<long long>> values;
  std::map<std::pair<int32_t, int32_t>, tv::Fmt> fmts;
};

// A string segment (entry `e` of the rows): a template of the dominant token shape when at least
// 95 % of the sampled strings have it and at least half of them parse by it, else one slot; its
// numeric slots enter `slots`.
DSeg plan_string_segment(const mcvec<TRow>& sample, size_t e, TextSlots& slots);

}  // namespace m2
