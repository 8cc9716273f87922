// The text program of a fields region: the frame of the model's classes (class 0 the template
// ids, and in gaps mode the gap texts, as tokens; class c its slot groups, each under the value
// format its texts fit), every value parsed once under it in a trial sandbox, and the coding of
// every slot chosen there: token slots by the token planner (a plain mode or a dictionary whose
// ids may read the record's template id and the slots planned before them), numeric slots by the
// pipeline search with the class-context stage and differences against the best correlated
// numeric slots coded before them (of the class, or of earlier classes on the same record)
// offered (decimals that mostly keep to a few residues of their last places searched once more
// from a split of those residues, and a slot that is mostly a ratio of two others searched from
// that ratio alone), then a split by the context of the slots of the class coded before them,
// the dictionaries of earlier classes and the record's template id. Slots are planned from the
// most expensive down, so that the cheaper ones may read them, ratios after their operands; the
// coding order follows the keys.
#pragma once

#include <cstdint>
#include <string_view>

#include "mathcodec/discover/fields_model.h"

namespace m2::dtx {

// Sets ff.frame (and its derived literals) for the model's classes, planned and in coding order.
// `gaps`, in gaps mode, holds the text after every record. Fails "fields: a value does not parse"
// or "fields: a class has missing values" when a class's texts do not fit its frame; false when
// no coding order exists.
bool plan_fields_frame(FF& ff, const FieldsModel& model, const mcvec<std::string_view>* gaps, uint64_t len);

}  // namespace m2::dtx
