// Column templates of table discovery: the parts (literals and value slots) that one column's
// cells are split by. A column becomes one number, a float-print slot, a shape of literals and
// numbers ('AB-0042/7'), a fixed-width code template or a plain token, whichever fits its cells.
#pragma once

#include <string>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/text_program.h"

namespace m2::dtx {

// The first candidate format under which at least the share thr of the cells print back
// exactly, else the token format.
tv::Fmt span_fmt(const Cells& cells, double thr);

// The template of a column from its cells in row order; never empty, every slot at most 64
// bytes wide.
mcvec<tv::Part> col_template(const mcvec<std::string>& cells);

}  // namespace m2::dtx
