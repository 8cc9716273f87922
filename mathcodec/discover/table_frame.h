// The frame of a table region: the row, cell-state and raw classes the table kind requires,
// then one class per column from its template; and the repair of token separators that a
// column's own cells hold.
#pragma once

#include "mathcodec/regions/table.h"

namespace m2::dtx {

// Replaces the TF's frame by the table frame of its `cols` columns, class 3 + c the template
// of column c.
void table_frame(TF& tf, const mcvec<mcvec<tv::Part>>& templates);
// Gives every dictionary token slot of the raw and column classes whose separator occurs in
// its cells the smallest byte value none of them holds; fails when they hold every value.
void table_fix_terms(TF& tf, const TParsed& parsed);

}  // namespace m2::dtx
