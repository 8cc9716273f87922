// The exact comparison of the table trial: the first rows of the sample coded for real as a
// table region and, through text discovery, as text; a table that costs more than 0.99 of the
// text is left to text discovery.
#pragma once

#include <cstdint>

#include "mathcodec/discover/table_layout.h"
#include "mathcodec/regions/table.h"

namespace m2::dtx {

// tv::g_fixup set for the emits of a table region discovery makes, cleared however they end.
struct FixupSwitch {
  FixupSwitch() { tv::g_fixup = true; }
  ~FixupSwitch() { tv::g_fixup = false; }
  FixupSwitch(const FixupSwitch&) = delete;
  FixupSwitch& operator=(const FixupSwitch&) = delete;
};

// The length of the first at most `rows` rows of the sample; a malformed row runs to its next
// '\n'.
uint64_t table_prefix(const unsigned char* sample, uint64_t n, const TableLayout& layout, uint64_t rows);
// Packed bytes of the rows as a table region of the TF's frame (its layout flags but CR LF
// cleared); 0 when they do not parse.
uint64_t table_prefix_cost(const TF& tf, const unsigned char* rows, uint64_t n);
// Packed bytes of the first line and the rows as the text program text discovery finds, less half
// the first line that the table cost does not carry; 0 when text discovery does not take them.
uint64_t text_prefix_cost(const unsigned char* first_line, uint64_t h, const unsigned char* rows, uint64_t n);
// Whether the table is kept: it costs at most 0.99 of the text, or one of the costs is missing.
bool table_beats_text(uint64_t table, uint64_t text);

}  // namespace m2::dtx
