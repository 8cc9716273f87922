// The encoder's steps of token columns: the streams of the plain modes, and for a
// dictionary-coded (mode 3) column the stripping of each row's space padding into a pad code and
// the dictionary in order of first use, its entries coded byte by byte under context streams.
#pragma once

#include <string>

#include "mathcodec/columns/text_program.h"

namespace tv {

// The streams of a token column in mode 0 (bytes, lengths), 1 (sorted pool, lengths, positions)
// or 2 (line-feed-ended bytes); fixed-width tokens go without lengths.
void emit_tokens(const Slot& s, const mcvec<std::string>& toks, Streams& out);
// Each row without up to 7 leading and 7 trailing spaces, and its pad code lead * 8 + trail.
void split_pads(const mcvec<std::string>& rows, mcvec<std::string>& stripped, Col& pads);
// Appends the index column (0 a new entry, e + 1 entry e) and the slot's context streams;
// `entries`, when given, receives the entry number of every row.
void dict1_forward(const Slot& s, const mcvec<std::string>& rows, Streams& out, Col* entries);

}  // namespace tv
