// The two views text and tuple discovery take of a line: tokens (numbers and dates,
// identifiers, space runs, single bytes, with empty values between delimiters) and markup keys
// (XML-like or JSON-like lines with every value replaced by a slot marker).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// One token: kind 1 number or date (also an empty delimited value), 2 identifier, 3 spaces,
// 4 any other single byte.
struct DTok {
  int kind = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

// The end of the number or date token starting at pos, or pos when none starts there.
uint64_t tok_num(const unsigned char* bytes, uint64_t pos, uint64_t end);

namespace dtx {

// A value's byte range in a markup line.
struct MSpan {
  uint32_t start = 0;
  uint32_t end = 0;
};

// The byte that stands for one value in a markup key.
constexpr char kSlotMarker = 3;

// ',', ';', TAB or '|' when at least 90 % of the lines hold it (the most common wins), else -1.
int pick_delim(const mcvec<std::string_view>& lines, uint64_t n);
// The tokens of one line; delim is -1 for none.
void tokens_x(const unsigned char* bytes, uint64_t len, int delim, mcvec<DTok>& out);
// The markup key of a line and, when asked, its value ranges; false when the line is not markup
// and the key is the line itself.
bool lex_line(const unsigned char* bytes, uint64_t len, std::string& key, mcvec<MSpan>* spans);

}  // namespace dtx
}  // namespace m2
