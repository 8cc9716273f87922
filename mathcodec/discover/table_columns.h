// Column planning of the table trial: how every value slot of the table's frame is coded (its
// stages, context keys and, for tokens, its token mode), costed on the row sample in the trial's
// sandbox. Row-level slots first, then the raw rows, then the columns from the dearest to the
// cheapest, the cheap ones with less effort, leaning on columns already planned; last the coding
// order of classes and slots.
#pragma once

#include <string>

#include "mathcodec/plan/trial_sandbox.h"
#include "mathcodec/regions/table.h"

namespace m2::dtx {

// Plans the sandbox's frame, a table frame, on the second parse of the sample; `first_cells`
// holds per column the cells of the first parse, one string per cell. The sandbox's decoder must
// know the sample's rows (table_setup_rows with every class), and the table planning settings
// must be in force. False when the planned frame has no coding order that starts with the row
// classes 0 and 1.
bool plan_table_columns(Sand& sand, const TParsed& parsed, const mcvec<mcvec<std::string>>& first_cells);

}  // namespace m2::dtx
