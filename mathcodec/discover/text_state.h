// The state of one text discovery attempt in one mode (token view or markup view): the text, its
// lines and their keys, the delimiter, the minimum support of a template, and the work fields
// that the structure search fills: the trial sandbox with the frame being planned, the templates
// and classes with their rows, the records and their runs of classes, count pointers, recurring
// run lengths and record skeletons.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "mathcodec/discover/line_templates.h"
#include "mathcodec/discover/text_lines.h"
#include "mathcodec/engine/engine_base.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// A run of consecutive lines of one class within a record.
struct Run {
  int cls = 0;
  int64_t count = 0;
};

// The rows of one class and their parsed values, one list per slot: numeric slots fill `nums`,
// token slots `toks`, each leaving the other list of that slot empty.
struct ClsData {
  mcvec<uint32_t> rows;  // line numbers, ascending
  mcvec<mcvec<int64_t>> nums;
  mcvec<mcvec<std::string>> toks;
};

// One run of a record skeleton, as the frame stores it: `kind` 0 the run's length is the value
// its class's count pointer names, 1 the length is `k` (one of the class's recurring run
// lengths), 2 the length is coded explicitly with the data.
using Elem = tv::El;

struct TD {
  const uint8_t* text = nullptr;
  uint64_t text_len = 0;
  Lines lines;
  Keys keys;
  int delim = -1;  // the token view's field delimiter; always -1 in the markup view
  uint64_t n_lines = 0;
  uint64_t min_support = 0;  // the fewest lines a group needs to become a template
  bool markup = false;

  std::unique_ptr<Sand> sand;      // its frame becomes the text program
  mcvec<TplInfo> templates;        // one per template class
  mcvec<int> head_cls;             // per template class: the class of the heading it follows, or -1
  mcvec<int> line_cls;             // per line: its class
  mcvec<ClsData> classes;          // per class, the unmatched lines' class last
  mcvec<int> line_rec;             // per line: its record
  uint64_t n_records = 0;
  mcvec<mcvec<Run>> runs;          // per record: its line classes, equal neighbours merged
  mcvec<mcvec<uint64_t>> rec_base;  // per class and record (and one past the last): rows before it
  std::map<int, std::pair<int, int>> count_ptr;  // class x -> (class y, slot s) giving x's run length
  mcvec<std::set<int64_t>> run_lens;  // per class: the run lengths seen in more than one run
  mcvec<mcvec<Elem>> skeletons;    // those used by at least three records, most used first
  mcvec<uint8_t> explicit_count;   // per class: 1 when some run length is coded explicitly
  uint64_t misc_bytes = 0;         // the unmatched lines with their line feeds
};

// The state for the text in the given mode, its work fields empty. The token view's delimiter is
// chosen over all lines.
TD make_state(const uint8_t* text, uint64_t len, bool markup, uint64_t min_support);

}  // namespace m2::dtx
