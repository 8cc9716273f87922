// The third phase of the text structure search: the record structure of a text whose lines have
// classes. A separator class (a template without slots whose lines are spread over the text) cuts
// the lines into records; within records, count pointers name the number in one line that gives
// how many lines of another class follow, recurring run lengths are kept per class, and the
// sequences of runs that describe many records become record skeletons. The phase ends with the
// coverage test: a text with too many bytes outside the classes is rejected.
#pragma once

#include "mathcodec/discover/text_state.h"

namespace m2::dtx {

// Run after make_classes. Sets misc_bytes, the frame's separator class, line_rec, n_records,
// runs, rec_base, count_ptr, run_lens, explicit_count and skeletons. Returns 1 when the
// unmatched lines and the bytes after the last line feed make up more than a tenth of the text,
// else 0.
int find_records(TD& td);

}  // namespace m2::dtx
