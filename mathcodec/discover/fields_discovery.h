// The fields trial of the region planner: a segment that is mostly a run of tagged records (XML
// elements, JSON objects) becomes one fields region, with raw regions for the bytes before the
// first record and after the last. The records either follow each other with one separator of
// up to 8 blanks, line ends or commas between them (and maybe after the last), or, when such a
// chain covers too little, stand with arbitrary gaps that are coded with the records. At least
// 64 records covering 90 % of the segment are needed, in at least two shapes, none holding 95 %
// of them (a run of one shape is a table or text for the later trials).
#pragma once

#include <cstdint>

#include "mathcodec/engine/region.h"

namespace m2::dtx {

// The first record of a chain: the first '{' or '<' within the first 64 KiB at which a record
// parses and is followed, after at most 8 separator bytes, by another. Failed attempts may
// examine at most 8 bytes per byte of the segment (plus 64 KiB) together; past that, or without
// such a start, none.
struct ChainStart {
  uint64_t pos = 0;
  uint64_t sep_end = 0;  // the separator is the bytes from the first record's end to here
  uint64_t first_end = 0;
};
bool find_chain_start(const unsigned char* data, uint64_t len, ChainStart& start);

// True with `prog` the region list (raw, fields, raw) covering the segment and the thread's
// fields hints reset; false with `prog` untouched. Throws where a value does not fit its format.
bool discover_fields_impl(const unsigned char* data, uint64_t len, Prog& prog);

}  // namespace m2::dtx
