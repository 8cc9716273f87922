// The first step of fitting line templates: the lines of a text gathered into groups that can
// share one template (lines of one shape, refined by exact text where few distinct texts occur
// and by column layout where the text is space-aligned), the template record with its parse
// scratch, and the column cut of space-aligned lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/discover/text_lines.h"

namespace m2 {
namespace dtx {

// One group of lines. Kinds: 'x' byte-equal lines (key 0, `text` their text); 'm' markup lines
// of one lexer key; 'c' space-aligned lines of one key string (key the key id); 'd' lines of one
// shape (key the shape id), delimited or too varied for the finer groupings.
struct Grp {
  uint64_t first = 0;
  char kind = 'd';
  int key = 0;
  std::string text;
  mcvec<uint32_t> lines;  // ascending
};

// The groups of the lines not excluded by a non-zero byte of `mask` (optional, one per line),
// replacing `groups`, ordered by their first line. The groups are disjoint; a group has at least
// min_support lines.
void form(const Lines& lines, const Keys& keys, int delim, uint64_t min_support, const mcvec<uint8_t>* mask,
          mcvec<Grp>& groups, bool markup);

// Appends the groups of line_list (ascending line indices): one 'x' group per text seen at least
// min_support times when the list holds at most six distinct texts, else one group of `kind` and
// `key` holding the whole list.
void split_exact(const Lines& lines, char kind, int key, const mcvec<uint32_t>& line_list, uint64_t min_support,
                 mcvec<Grp>& groups);

// One line template: its parts, their class, and the scratch that tv::parse_row fills when a
// line is parsed against the class (one entry per slot plus one).
struct TplInfo {
  mcvec<tv::Part> parts;
  tv::Cls cls;
  mcvec<tv::Cell> cells;
  mcvec<std::string> row_strs;
  mcvec<std::string> row_strs2;

  void set(const mcvec<tv::Part>& template_parts);
};

// The bytes [a, b) of each of the first n rows, fewer at the end of a shorter row; a row shorter
// than a fails.
mcvec<std::string_view> cut_column(const mcvec<std::string_view>& rows, uint64_t n, uint64_t a, uint64_t b);

}  // namespace dtx
}  // namespace m2
