// Class emission, the encoder's side of a class of lines: its parsed rows turned into the
// streams of its columns, in the class's column order, while the stage context's decoder tables
// are filled column by column exactly as the decoder fills them, so that a key sees the same
// columns on both sides.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/text_program.h"

namespace tv {

// What discovery leaves for the column model of a text-like region.
struct Hints {
  Col line_class;       // per line: its class
  mcvec<Col> run_lens;  // per class: run lengths the skeleton stores by value
  // Per class, per latent: (run counts, run values).
  mcvec<mcvec<std::pair<Col, Col>>> latents;
};

// The parsed rows of one class; every per-slot list has one entry per slot.
struct ParsedClass {
  mcvec<uint64_t> rows;  // line index of each row
  mcvec<Col> values;     // token slots keep zeros
  mcvec<mcvec<unsigned char>> neg_zero;
  mcvec<mcvec<int32_t>> exc_rows;
  mcvec<mcvec<std::string>> exc_text;
  mcvec<mcvec<std::string>> tokens;
  // Float print slots only (filled by the table parser): per slot, the print mode of each row
  // and the fine parts of the rows whose mode has fine digits. Other parsers leave both lists
  // without entries, and such a slot then cannot be emitted.
  mcvec<Col> fp_modes;
  mcvec<Col> fp_fine;

  // Empty columns for `slots` slots of `rows` rows.
  ParsedClass(size_t slots = 0, size_t rows = 0)
      : values(slots, Col(rows)), neg_zero(slots, mcvec<unsigned char>(rows)), exc_rows(slots), exc_text(slots),
        tokens(slots) {}
};

// Appends the streams of class `c` (its `n` rows parsed into `parsed`) to `out` and fills the
// class's tables in `fwd`. A float print slot needs its print modes and fine parts in `parsed`.
// While tv::g_fixup is set, the bits stages take the fields of the columns they code, written into
// the frame `fwd.fitting` names.
void emit_class(const Frame& frame, const Hints& hints, int c, ParsedClass& parsed, uint64_t n, Fwd& fwd,
                Streams& out);
// Appends the streams of slot `t` of class `c` (`n` rows) and fills its tables in `fwd`. A
// numeric slot without parsed values codes the decoder table's column when it holds the n rows.
void emit_slot(const Cls& cls, int c, int t, ParsedClass& parsed, uint64_t n, Fwd& fwd, Streams& out);

}  // namespace tv
