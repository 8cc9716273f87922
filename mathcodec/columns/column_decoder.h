// The column decoder: the columns of a region's classes as they are decoded (or, inside the
// encoder's stage context, as they are emitted), the resolution of context keys to columns, and
// the undoing of coding stages with their side streams taken from the block's stream source.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "mathcodec/columns/column_records.h"
#include "mathcodec/engine/stream_source.h"

namespace tv {

struct Frame;
struct Slot;

struct Decoder {
  const Frame* frame = nullptr;
  Src* src = nullptr;
  mcvec<mcvec<Col>> cols;    // per class, per slot: final values
  mcvec<mcvec<Col>> raw;     // per class, per slot: the coded column as read
  mcvec<mcvec<Col>> tapped;  // per class, per slot: the column at its tap point
  mcvec<mcvec<TokCol>> toks;
  mcvec<mcvec<NZ>> nzs;
  mcvec<mcvec<Col>> lat_cols;
  mcvec<mcvec<mcvec<unsigned long long>>> lat_reals;
  mcvec<Col> row_line;  // per class: record of each row
  mcvec<Col> line_row;  // per class: first row of each record
  std::map<std::array<int32_t, 5>, Col> key_cache;
  long long lines = 0;
  mcvec<uint64_t> class_rows;
  mcvec<unsigned char> dense;
  Col ident;
  mcvec<mcvec<unsigned char>> need_raw;
  mcvec<mcvec<unsigned char>> need_tap;
  bool need_ready = false;
  // Bytes the token columns may hold together once padded: the caller sets the region length.
  uint64_t byte_limit = ~0ull;

  // The integer column a key names; the reference lives as long as the decoder.
  const Col& rI(const Key& k);
  // The binary64 patterns of a latent (key kind 4 only).
  const mcvec<unsigned long long>& rD(const Key& k);
  // Row-to-record map of a class: `ident` when dense, else its `row_line`.
  const Col& rows_of(int32_t cls);

  // Decodes slot `slot` of class `cls` with `rows` rows: its coded column and stages, its side
  // marks, or its token column. When several stages of a list are tapped, the one with the
  // highest number defines the key view, as on the encoder's side. Its streams are labelled
  // under "s" and the slot number.
  void decode_slot(int cls, int slot, uint64_t rows);
  // Decodes latent `lat` of class `cls` for `rows` rows into `lat_cols` (int) or `lat_reals`;
  // its streams are labelled under "lat." and the latent number.
  void decode_latent(int cls, int lat, uint64_t rows);
  // Sizes the per-class tables for the frame: one entry per slot and per latent of each class.
  void setup(const Frame& f);
  // Marks the columns that keys read through their raw or tapped views.
  void init_need();
  // The token column of a slot; mode 3 gives the index column and, when padded, the pad column,
  // and receives the entry number of every row in `out`.
  void decode_token(const Slot& s, uint64_t rows, TokCol& t, const Col* idx, Col* out, const Col* pad);

  // Undoes a stage on the column, taking its side streams from `src`.
  void inverse(const TStage& s, Col& x, uint64_t rows);

  // The per-row quantum of tags 8 and 9: `init` times every key column.
  void prodQ(const TStage& s, size_t n, Col& out, long long init);
  // Units of tags 11 and 12 from the keys from `start` on: U[i] / S[i] is row i's unit.
  void unit_ratio(const TStage& s, size_t start, size_t n, Col& U, Col& S);
  // Tag 15's prediction of each of n rows: the product of key 0's float and key 1's binary64
  // column as the column's bit pattern (binary32 sign-extended when the width is 32).
  void fprod_pred(const TStage& s, size_t n, Col& out);
  // Tag 17's prediction: the stage's expression over its leaf columns, rounded to its decimals
  // (0 where the rounding fails), one value per row of the expression's result.
  void expr_pred(const TStage& s, Col& out);

 private:
  void apply_inverse(const TStage& s, Col& x);
  const Col& cached(const Key& k);
  Col pairs(const Key& k);
  Col join(const Key& k);
  Col runs(const Key& k);
  uint64_t token_bytes = 0;  // padded token bytes produced so far
};

// The encoder's stage context: keys resolve through its decoder to the columns emitted so far.
struct Fwd {
  Decoder dec;
  // While tv::g_fixup is set: the frame being emitted, as its owner (discovery) holds it, into
  // whose bits stages the fields of the columns they code are written back.
  Frame* fitting = nullptr;

  // Applies a stage to the column and appends its side streams.
  void forward(const TStage& s, Col& x, uint64_t rows, Streams& out);
};

// The binary64 (or binary32, sign-extended, when width is 32) pattern that k steps of 1/q stand
// for, rounded to `digits` decimals; P is 10^digits and Pd its binary64 pattern.
long long gen_bits_b(long long k, long long q, int32_t width, int32_t round, long long P, uint64_t Pd);
// Tag 16's fields for coding the column: its length, whether a value is negative, and the set of
// contexts its rows use. The forward fits them itself while g_fixup is set; a stage emitted then
// must hold the same fields.
void fit_bits(TStage& s, const Col& x);
// Tag 24's predictions: each key value scaled by 10^-pow10 as a float of the stage's width.
void conveq_pred(const TStage& s, const Col& K, Col& out);

}  // namespace tv
