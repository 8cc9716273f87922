// Region kind 12, tables: lines of cells split by one delimiter byte, cells optionally quoted,
// LF or CR LF line ends, and lines that do not fit the table kept whole. Every cell becomes
// values of its column's class in a text program whose first three classes hold the table's
// own bookkeeping: class 0 the kind and layout flag of every row, class 1 the cell states of
// each row that changes them, class 2 the raw texts (whole raw lines and cells that do not
// parse), class 3 + j the cells of column j.
#pragma once

#include <cstdint>
#include <string>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/region.h"

namespace m2 {

// The table program. Version 1 carries it in the region's first stream, "prog"; version 0 in
// the region body.
struct TF : FP {
  int32_t version = 1;
  bool has_prog = false;
  mcvec<unsigned char> prog;  // version 1, encoder side: the written program
  uint32_t delim = ',';
  uint32_t quote = '"';  // 0: cells are never quoted
  uint32_t flags = 0;    // bit 0: CR LF line ends; bit 1: no line end after the last row
  uint64_t rows = 0;     // table rows and raw lines together
  uint64_t cols = 0;
  tv::Frame frame;  // cols + 3 classes
};

// A table region split into rows and cells, as the inverse rebuilds it.
struct TParsed {
  mcvec<long long> row_kinds;     // per row: 0 table row, 1 raw line
  mcvec<long long> layout_flags;  // per row: 1 when a table row's cell states change
  mcvec<mcvec<long long>> states;  // per column, per row with flag 1: 0 empty, 1 value, 2 quoted, 3 raw
  mcvec<tv::ParsedClass> classes;  // per class of the frame; the parser fills the column classes
  mcvec<std::string> raw;          // raw lines and raw cells in order
};

// Reads the program (delimiter, quote, flags, rows, columns, text program) and checks it; a
// region of `len` bytes holds at most len + 1 rows.
void read_table_prog(Rd& rd, TF& tf, uint64_t len);
// Appends the program bytes of the TF's layout followed by the text-program body.
void write_table_prog(mcvec<unsigned char>& out, const TF& tf, const mcvec<unsigned char>& body);

// Splits the region into rows and cells and parses the cells of the column classes. False when
// the final line feed does not match the flags or `expected_rows` (unless 0) is not the row count.
bool table_parse(const TF& tf, const unsigned char* data, uint64_t len, TParsed& out, uint64_t expected_rows);
// Whether the slots a general cell was parsed into (by tv::parse_row under the column's class)
// are kept as its values: no negative zero in a slot without negative-zero marks and every
// number within 2^56 of zero; any other cell is kept as a raw cell.
bool table_cell_kept(const tv::Cls& cls, const mcvec<tv::Cell>& cells);
// Appends the streams of a parsed region. While tv::g_fixup is set, `fitting` is tf's own frame,
// held by discovery, whose bits stages take the fields of the columns they code.
void table_emit(const TF& tf, TParsed& parsed, mcvec<mcvec<long long>>& streams, tv::Frame* fitting = nullptr);

// Sizes the decoder's tables for the frame and fills the row bookkeeping (`table_rows`).
void table_setup_rows(const TF& tf, const mcvec<long long>& kinds, const mcvec<long long>& flags,
                      const mcvec<mcvec<long long>>* states, tv::Decoder& dec, bool all);
// Every class's row count and the row lists of the classes keys read (all of them when `all`).
// Without states only class 0 is counted. Fails on bad row kinds and states, and when the table
// rows' delimiters alone are more than the region's `len` bytes.
void table_rows(const TF& tf, const mcvec<long long>& kinds, const mcvec<long long>& flags,
                const mcvec<mcvec<long long>>* states, tv::Decoder& dec, bool all, uint64_t len);

// The rows of class 1 (rows with layout flag 1) and, for every region row, how many of them
// come before it.
void table_flag_rows(const mcvec<long long>& flags, tv::Decoder& dec);

// Prints a number of a table cell under its format; the same bytes as tv::render_value, at most
// 64 of them.
uint8_t* table_render(const tv::Fmt& fmt, int64_t v, bool neg_zero, uint8_t* out);
// A fixed decimal with N places whose value times 10^N is `mag`.
template <int N>
uint8_t* fixed_digits(uint64_t mag, bool neg, bool plus, bool lead_zero, uint8_t* out);

// The streams discovery computed for the table region it has just chosen, taken by the next
// table forward on this thread (`g_table_streams_ready` says they are there).
mcvec<mcvec<long long>>& table_stream_cache();

struct KindTable : Kind {
  using Kind::Kind;
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  // Table bodies are written by discovery and kept with the region: fails.
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;
};

extern const KindTable K_TABLE;

}  // namespace m2
