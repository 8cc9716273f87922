// The second phase of the text structure search: the column classes of the text program, one
// per template and one per heading's follower block in the order of their first lines, named
// "L0", "L1", ... with the class of unmatched lines ("misc") last; the trial sandbox with the
// frame that holds them; and every line assigned to the first class that parses it, its values
// gathered per slot.
#pragma once

#include "mathcodec/discover/group_templates.h"

namespace m2::dtx {

// Fills templates, head_cls, sand (a new one, its frame holding the classes), line_cls and
// classes. Returns 2 when the templates were fitted on samples and a line of a group that is not
// an exact text fits no class (the fit must be repeated on whole groups), else 0.
int make_classes(TD& td, const GroupFit& fit);

}  // namespace m2::dtx
