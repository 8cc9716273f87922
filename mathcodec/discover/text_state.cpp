/*
 * Builds the starting state of a search by scanning the lines and keying them for the chosen mode.
 */
#include "mathcodec/discover/text_state.h"

#include <string_view>

#include "mathcodec/discover/line_tokens.h"

namespace m2::dtx {

TD make_state(const uint8_t* text, uint64_t len, bool markup, uint64_t min_support) {
  TD td;
  // Only the pointer is stored, so the caller's text must outlive the state.
  td.text = text;
  td.text_len = len;
  td.lines = scan_lines(text, len);
  td.n_lines = td.lines.n;
  if (markup) {
    td.keys = markup_keys(td.lines);
  } else {
    mcvec<std::string_view> all;
    all.reserve(td.n_lines);
    for (uint64_t i = 0; i < td.n_lines; ++i) all.push_back(td.lines.line(i));
    td.delim = pick_delim(all, td.n_lines);
    td.keys = token_keys(td.lines, td.delim);
  }
  td.min_support = min_support;
  td.markup = markup;
  return td;
}

}  // namespace m2::dtx
