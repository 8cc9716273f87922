// Row parsing, the first step of coding a text-like region: one line matched against a coded
// class, each slot's text turned into a value, a token or a verbatim exception.
#pragma once

#include <cstdint>
#include <string>

#include "mathcodec/columns/text_program.h"

namespace tv {

// One slot's parse result; state -1 after a clean parse, 1 when the text is an exception.
struct Cell {
  int64_t value = 0;
  bool neg_zero = false;
  int32_t state = -1;
  int64_t aux = 0;
};

// Matches one line (without its line feed) against a coded class. The three lists have an entry
// per slot; entries of the slots matching reached are overwritten. Never throws on bad input.
// A negative zero is taken as a value only by a slot that carries negative-zero marks, and a
// hexadecimal slot never takes exceptions, since its rows always print from their values.
bool parse_row(const Cls& cls, const uint8_t* data, uint64_t len, mcvec<Cell>& cells,
               mcvec<std::string>& toks, mcvec<std::string>& excs);

}  // namespace tv
