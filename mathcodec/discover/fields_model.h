// The fields program of a list of tagged records: the distinct record envelopes (wrappers), the
// distinct keys (fields, a key used twice in a record giving two), the distinct record shapes
// (templates), and for coding the value columns: fields that share a key share one slot group,
// a group whose values never change becomes constant, and groups present in exactly the same
// templates share a class (numbered from 1; class 0 holds the template ids). Every id is the
// count at first sight, so the model depends on the records alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "mathcodec/regions/fields.h"
#include "mathcodec/regions/fields_parse.h"

namespace m2::dtx {

struct FieldsModel {
  mcvec<int32_t> record_tpl;                          // per record: its template id
  mcvec<mcvec<mcvec<std::string_view>>> class_texts;  // per class, per slot: value texts in record order
};

// Fills the wrappers, fields and templates of `ff` (which must have none) and the value columns
// of `model`. False (a run of one shape, left to the other trials) when the records use fewer
// than two templates or one template holds at least 95 % of them.
bool build_fields_model(const mcvec<PRec>& recs, FF& ff, FieldsModel& model);

}  // namespace m2::dtx
