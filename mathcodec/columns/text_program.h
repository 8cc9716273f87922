// The text program of a text-like region: classes of lines built from literal parts and value
// slots, the skeleton shapes of the groups their lines form, the links that give run lengths,
// and the order in which the classes' columns are coded. A slot is a value format with its token
// coding choices and the stage lists of its columns.
#pragma once

#include <cstdint>
#include <string>

#include "mathcodec/columns/column_records.h"
#include "mathcodec/columns/value_format.h"

namespace tv {

struct Slot : Fmt {
  int32_t tok_mode = 0;  // kind 2: 0 bytes and lengths, 1 pool, 2 newline-ended, 3 dictionary
  mcvec<TStage> stages;  // the value column, or the token index column of mode 3
  int32_t tok_sep = 0;   // mode 3: byte that ends each dictionary token
  int32_t tok_ctx = 1;   // mode 3: number of token contexts, 1..257
  mcvec<int32_t> ctx_map;  // mode 3: 257 contexts (256: a token's first byte, b: the byte after b)
  int32_t tok_flags = 0;   // mode 3: bit 0, pad counts coded through stages2
  mcvec<TStage> stages2;   // the print-mode column, or the pad column of mode 3
};

// One run of a group shape: kind 1 a fixed count k, 2 the class's "runs" stream, else a link.
struct El {
  int32_t cls = 0;
  int32_t kind = 0;
  int64_t k = 0;
};

// The line count of a link-counted run of `cls`: slot `src_slot` of `src_cls` in the same group.
struct Link {
  int32_t cls = 0;
  int32_t src_cls = 0;
  int32_t src_slot = 0;
};

struct Quad {
  int32_t a = 0, b = 0, c = 0, d = 0;
};

// Parameters of a latent column; only decfloat latents (kind 2) use them.
struct LatPar {
  int32_t p0 = 0, p1 = 0, p2 = 0;
};

// A column of a class: a latent (is_slot 0) or a slot.
struct ColRef {
  int32_t is_slot = 0;
  int32_t index = 0;
};

struct Part {
  bool lit = true;
  std::string text;
  Slot slot;
};

struct Cls {
  bool coded = false;
  bool runs = false;
  int32_t ref = -1;
  mcvec<Part> parts;
  mcvec<int32_t> slot_parts;  // position in `parts` of each slot
  mcvec<int32_t> lat_kind;    // 0 int, 1 real, 2 decfloat
  mcvec<LatPar> lat_par;
  mcvec<ColRef> order;
  int32_t n_slots = 0;
  std::string name;  // "L" and the class index, or "misc"
};

struct Frame {
  uint64_t len = 0;
  int32_t delim = 0;  // delimiter byte + 1, 0 = none
  int32_t sep_class = -1;
  int32_t n_classes = 0;
  int32_t n_tmpl = 0;
  int32_t src_mode = 0;
  mcvec<Cls> classes;
  mcvec<mcvec<El>> shapes;
  mcvec<Link> links;
  mcvec<Quad> quads;
  mcvec<int32_t> order;
};

// Readers of the program body; each leaves the reader just past what it read.
Frame parse_body(Rd& rd, uint64_t len);
Slot rd_slot(Rd& rd);
void rd_stages(Rd& rd, mcvec<TStage>& list);
Key rd_key(Rd& rd);
// Reads one expression, operands first, and returns the index of its root.
int rd_expr(Rd& rd, mcvec<ExNode>& nodes);

// Expressions nest at most this deep.
constexpr int kMaxExprDepth = 64;

}  // namespace tv
