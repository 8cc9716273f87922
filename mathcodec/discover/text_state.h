// The state of one text discovery attempt in one mode (token view or markup view): the text, its
// lines and their keys, the delimiter, the minimum support of a template, and the work fields
// that the structure search fills: line classes, records and their runs of classes. The search
// adds its own work fields here as it grows.
#pragma once

#include <cstdint>

#include "mathcodec/discover/line_templates.h"
#include "mathcodec/discover/text_lines.h"
#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// A run of consecutive lines of one class within a record.
struct Run {
  int cls = 0;
  int64_t count = 0;
};

struct TD {
  const uint8_t* text = nullptr;
  uint64_t text_len = 0;
  Lines lines;
  Keys keys;
  int delim = -1;  // the token view's field delimiter; always -1 in the markup view
  uint64_t n_lines = 0;
  uint64_t min_support = 0;  // the fewest lines a group needs to become a template
  bool markup = false;

  mcvec<TplInfo> templates;        // one per class
  mcvec<int> line_cls;             // per line: its class
  mcvec<int> line_rec;             // per line: its record
  uint64_t n_records = 0;
  mcvec<mcvec<Run>> runs;          // per record: its line classes, equal neighbours merged
};

// The state for the text in the given mode, its work fields empty. The token view's delimiter is
// chosen over all lines.
TD make_state(const uint8_t* text, uint64_t len, bool markup, uint64_t min_support);

}  // namespace m2::dtx
