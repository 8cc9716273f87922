/*
 * Cuts the classified lines into records and then sums up each record as runs; make_runs relies on
 * the record numbers and count that make_records sets.
 */
#include "mathcodec/discover/text_records.h"

namespace m2::dtx {

void make_records(TD& td, int closing_class) {
  td.line_rec.assign(td.n_lines, 0);
  td.n_records = td.n_lines > 0 ? 1 : 0;
  if (closing_class < 0 || td.n_lines == 0) return;
  int record = 0;
  for (uint64_t i = 0; i < td.n_lines; ++i) {
    td.line_rec[i] = record;
    if (td.line_cls[i] == closing_class) ++record;
  }
  // Taken from the last line, since a closing last line has already advanced the counter past the
  // final record.
  td.n_records = static_cast<uint64_t>(td.line_rec[td.n_lines - 1]) + 1;
}

void make_runs(TD& td) {
  td.runs.resize(td.n_records);
  for (mcvec<Run>& r : td.runs) r.clear();
  bool in_run = false;
  int prev_rec = -1;
  for (uint64_t i = 0; i < td.n_lines; ++i) {
    const int rec = td.line_rec[i];
    const int cls = td.line_cls[i];
    mcvec<Run>& record = td.runs[static_cast<size_t>(rec)];
    // A new record's list is still empty, so the flag must drop before back() is read.
    if (rec != prev_rec) in_run = false;
    if (in_run && cls == record.back().cls) {
      ++record.back().count;
    } else {
      record.push_back({cls, 1});
      in_run = true;
    }
    prev_rec = rec;
  }
}

}  // namespace m2::dtx
