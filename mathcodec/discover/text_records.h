// Multi-line records of a text whose lines have classes: a closing class ends each record with
// its line, and each record is described by runs of equal line classes.
#pragma once

#include "mathcodec/discover/text_state.h"

namespace m2::dtx {

// Sets line_rec and n_records from line_cls: a line of closing_class is the last line of its
// record, and the lines after the last such line form one more record. A negative closing_class
// puts every line into record 0.
void make_records(TD& td, int closing_class);

// Rebuilds runs from line_rec, n_records and line_cls: per record, its line classes in order with
// consecutive equal classes merged. A run never crosses a record's end.
void make_runs(TD& td);

}  // namespace m2::dtx
