// The encoder's steps of a dictionary-coded (mode 3) token column: stripping the space padding
// of each row into a pad code, and building the dictionary in order of first use with its
// entries coded byte by byte under context streams.
#pragma once

#include <string>

#include "mathcodec/columns/text_program.h"

namespace tv {

// Each row without up to 7 leading and 7 trailing spaces, and its pad code lead * 8 + trail.
void split_pads(const mcvec<std::string>& rows, mcvec<std::string>& stripped, Col& pads);
// Appends the index column (0 a new entry, e + 1 entry e) and the slot's context streams;
// `entries`, when given, receives the entry number of every row.
void dict1_forward(const Slot& s, const mcvec<std::string>& rows, Streams& out, Col* entries);

}  // namespace tv
