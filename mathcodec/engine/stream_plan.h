// The coding plan of one stream and the writer of its header in the header bits.
//   mode 0 empty, 1 constant, 2 symbols (rANS over the distinct values), 3 buckets (rANS over
//   81 zigzag buckets plus extra raw bits), 4 raw (base plus W bits a value), 5 reuse of a
//   remembered plan, 6 external, 7 none (always rejected).
#pragma once

#include <cstdint>
#include <type_traits>

#include "mathcodec/engine/bit_io.h"
#include "mathcodec/engine/value_dict.h"

namespace mc {

struct SPlan {
  int mode = 0;
  uint64_t count = 0;
  long long value = 0;
  int log = 12;
  int lo = 0;
  int hi = 0;
  mcvec<unsigned int> freqs;
  mcvec<unsigned int> starts;
  Dict dict;
  long long base = 0;
  long long top = 0;
  int index = -1;
  int ref_mode = 0;
  unsigned char same = 0;
};

}  // namespace mc

namespace tv {

// The Exp-Golomb order (0-12) that codes the alphabet's gaps in the fewest bits, ties to the
// smaller; 15 when the alphabet is consecutive. *bits receives the gaps' total length.
unsigned gap_order(const mcvec<long long>& alphabet, uint64_t* bits);

// Writes the header of a plan of mode 0 to 5 (W: the raw width of mode 4); no_table leaves the
// frequency table of modes 2 and 3 out.
template <class W>
void hp_plan(W& w, const SPlan& p, unsigned raw_width, bool no_table);

// Bits hp_plan writes, table included unless no_table.
uint64_t plan_header_bits(const SPlan& p, unsigned raw_width, bool no_table);

}  // namespace tv
