// The line table of a text under discovery and the keys that group its lines: in the token view
// a line's key string holds its token kinds at their columns and its shape string the kinds
// alone; in the markup view both are the markup lexer's key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// The lines of a text: each runs from its start up to its line feed (a carriage return before
// the line feed stays in the line). The bytes from `tail` on end in no line feed and are no line.
struct Lines {
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  mcvec<uint64_t> starts;
  mcvec<uint64_t> ends;  // the line feed of each line
  uint64_t tail = 0;     // just after the last line feed
  uint64_t n = 0;

  std::string_view line(uint64_t i) const {
    return {reinterpret_cast<const char*>(data + starts[i]), ends[i] - starts[i]};
  }
};

// Per line, the index of its key string and of its shape string; the strings in order of first
// appearance.
struct Keys {
  mcvec<int> key_id;
  mcvec<int> shape_id;
  mcvec<std::string> key_str;
  mcvec<std::string> shape_str;
};

Lines scan_lines(const uint8_t* data, uint64_t len);

// Every byte as itself, but digits as '0' and letters and '_' as 'a', with 'T' and 'Z' (the marks
// of ISO dates and times) kept: lines with equal images tokenise alike.
const std::array<uint8_t, 256>& shape_table();

// The token view's keys under the delimiter (-1 for none).
Keys token_keys(const Lines& lines, int delim);
// The markup view's keys: key and shape strings are the same list of lexer keys.
Keys markup_keys(const Lines& lines);

}  // namespace m2::dtx
