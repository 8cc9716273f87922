// Decimal-float latents: per row, the binary32 number whose rendering with d decimals gave the
// value of another slot of the class. Both sides list the few binary32 numbers around the
// row's estimate that render the same way; the stored streams only say which of them it is (a
// rank), plus the rows whose number is none of them.
#pragma once

#include <cstdint>

#include "mathcodec/columns/expr_eval.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/stream_source.h"

namespace tv {

// The candidates of each row: the binary32 patterns first[i] .. first[i] + count[i] - 1 in
// increasing order (count 0: none); `radius` is the number of binary32 steps searched on
// either side of a row's estimate.
struct DecFloatCands {
  mcvec<uint32_t> first;
  mcvec<uint32_t> count;
  int radius = 0;
};

// The candidates of the first `rows` values of the source column V (decimals p.p1, half-up
// p.p2); V shorter than `rows` fails "index out of range".
DecFloatCands decfloat_candidates(const Col& V, uint64_t rows, const LatPar& p);

// Bits a row's rank takes: 0 for fewer than two candidates, else ceil(log2 count) up to 8.
int decfloat_width(uint32_t count);

// The encoder's side: appends the rank streams, "exc.rows" and "exc.bits" of the latent whose
// true binary32 values (low 32 bits of `truth`, one per row of V) render as V, and gives in
// `reals` the column the decoder rebuilds from them.
void decfloat_forward(const Col& V, const LatPar& p, const Col& truth, Streams& out, Bits& reals);

// The decoder's side: the latent's column of `rows` rows from its streams in `src`.
Bits decfloat_decode(const Col& V, const LatPar& p, uint64_t rows, Src& src);

}  // namespace tv
