// The tagged record parser of the fields kind: one strict, flat grammar shared by fields
// discovery and the fields forward, so that both see the same records. Two forms:
//   <name><a>text</a><b>text</b></name>   (children that hold text only)
//   <name a="v" b="w"/>                   (attributes)
//   {"a": 1, "b": "x"}                    (members with scalar values)
// Nothing nests: an element inside a child, or an array or object as a value, fails the parse.
// The parser is a loop over the record's bytes, never a recursion, and a failed attempt stops at
// the first byte the grammar refuses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// One parsed record; every text is a view into the input. The concatenation of `open`, the
// items (opening text, value, closing text, with `sep` between two items) and `close` is
// exactly the record's bytes.
struct PRec {
  std::string_view open;
  std::string_view close;
  std::string_view sep;  // objects of two or more members: the text between two members
  mcvec<std::array<std::string_view, 3>> items;
};

// Parses the record that starts exactly at `pos`. On success fills `rec` and moves `pos` past
// the record; on failure leaves `pos` as it was. `reach`, when given, receives the position
// where the parse stopped (the end of the record on success): the bytes from `pos` up to it are
// the ones the attempt examined.
bool parse_rec(const unsigned char* data, uint64_t len, uint64_t& pos, PRec& rec, uint64_t* reach = nullptr);

// Cuts the whole range into records and the gap texts after them: a record at position 0, then
// each time the first '{' or '<' at which a record parses. Gap k follows record k; the last gap
// runs to the end (gaps may be empty). With `min_share` above 0, a range whose records after the
// first cover less than that share of the bytes up to the current record's end, once it lies past
// 256 KiB, is refused. Failed attempts may examine at most 8 bytes per byte of the range (plus
// 64 KiB) together, so a crafted range cannot make the search quadratic: past that it is refused.
bool parse_region_gaps(const unsigned char* data, uint64_t len, mcvec<PRec>& recs, mcvec<std::string_view>& gaps,
                       double min_share);

}  // namespace m2
