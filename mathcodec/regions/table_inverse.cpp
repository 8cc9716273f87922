// The table inverse: the program (from the "prog" stream for version 1), class 0 with the row
// kinds and layout flags, class 1 with the cell states, the row bookkeeping, the other classes
// in the frame's class order, then the text rebuilt row by row. Every write is checked against
// the region's length before it is made.
#include <cstring>
#include <string>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

using Col = mcvec<long long>;

size_t idx(long long w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

void decode_class(tv::Decoder& dec, const tv::Cls& cls, int c, uint64_t n) {
  const tv::Src::Name name(*dec.src, "L", c);
  for (const tv::ColRef& ref : cls.order) {
    if (ref.is_slot)
      dec.decode_slot(c, ref.index, n);
    else
      dec.decode_latent(c, ref.index, n);
  }
}

struct Output {
  unsigned char* out;
  uint64_t pos = 0;
  uint64_t len;

  void room(uint64_t n) const {
    // pos never exceeds len, so the subtraction cannot wrap, while pos + n could for a huge n.
    // With len 10 and pos 8, n = 3 fails.
    if (n > len - pos) fail("table: output overrun");
  }
  void put(const unsigned char* p, uint64_t n) {
    room(n);
    if (n) std::memcpy(out + pos, p, n);
    pos += n;
  }
  void fill(unsigned char b, uint64_t n) {
    room(n);
    std::memset(out + pos, b, n);
    pos += n;
  }
  // The bytes between quotes, each quote byte doubled.
  void quoted(unsigned char q, const unsigned char* p, uint64_t n) {
    // Undoes the parser's cell_text: the 3 bytes a"b come out as the 6 bytes "a""b".
    fill(q, 1);
    for (uint64_t i = 0; i < n; ++i) {
      fill(p[i], 1);
      if (p[i] == q) fill(q, 1);
    }
    fill(q, 1);
  }
};

// The bytes of row r of a token column.
std::pair<const unsigned char*, uint64_t> token_at(const tv::TokCol& t, uint64_t r, const char* what) {
  if (r >= t.len.size() || r >= t.start.size()) fail(what);
  const uint64_t start = t.start[r], n = t.len[r];
  // The start is tested first so that the subtraction cannot wrap. The result points into the
  // dictionary and is not a copy.
  if (start > t.bytes.size() || n > t.bytes.size() - start) fail("table: token past its dictionary");
  return {t.bytes.data() + start, n};
}

// Each class has its own row cursor, which counts the cells printed from it and not the region's
// rows. Exceptions and fine parts are stored for some rows only, so each slot has separate cursors
// for them.
struct Renderer {
  const TF& tf;
  tv::Decoder& dec;
  Output& out;
  mcvec<uint64_t> row;             // per class: the next row to print
  mcvec<mcvec<uint64_t>> exc, fine;  // per class, per slot
  mcvec<unsigned char> scratch = mcvec<unsigned char>(4096);
  uint64_t used = 0;

  void reserve(uint64_t t) {
    if (t > out.len || used + t > out.len) fail("table: output overrun");
    // The 256 spare bytes let the number printers write straight into the buffer after reserve(0).
    // A resize may move the buffer, so pointers into it must be taken after this call.
    if (scratch.size() < used + t + 256) scratch.resize(2 * (used + t) + 512);
  }
  void add(const unsigned char* p, uint64_t n) {
    reserve(n);
    if (n) std::memcpy(scratch.data() + used, p, n);
    used += n;
  }

  // Prints the next row of class c into the scratch bytes; returns their count.
  uint64_t general(size_t c) {
    const tv::Cls& cls = tf.frame.classes[c];
    const uint64_t r = row[c]++;
    used = 0;
    size_t s = 0;
    for (const tv::Part& p : cls.parts) {
      if (p.lit) {
        add(reinterpret_cast<const unsigned char*>(p.text.data()), p.text.size());
        continue;
      }
      const tv::Slot& slot = p.slot;
      if (slot.kind == 2) {
        const auto [bytes, n] = token_at(dec.toks[c][s], r, "table: token row");
        const uint64_t w = static_cast<uint64_t>(slot.width);
        // Align 2 means no padding, 1 pads on the right and other values pad on the left. With
        // width 5, a 2-byte token gets 3 spaces.
        const uint64_t pad = slot.width > 0 && slot.align != 2 && n < w ? w - n : 0;
        reserve(n + pad);
        if (pad && slot.align != 1) std::memset(scratch.data() + used, ' ', pad), used += pad;
        add(bytes, n);
        if (pad && slot.align == 1) std::memset(scratch.data() + used, ' ', pad), used += pad;
        ++s;
        continue;
      }
      const Col& col = dec.cols[c][s];
      if (r >= col.size()) fail("table: column row");
      const tv::NZ& z = dec.nzs[c][s];
      reserve(0);
      uint8_t* at = scratch.data() + used;
      if (z.has_fp) {
        if (r >= z.fp_modes.size()) fail("table: float print row");
        const int m = static_cast<int>(z.fp_modes[r]);
        long long f = 0;
        // The mode is range-checked before it indexes fpm_fine. The parser stores a fine part only
        // for modes whose entry is nonzero, so the cursor must advance for those alone.
        if (m >= 0 && m < 64 && slot.fpm_fine[m] != 0) {
          uint64_t& k = fine[c][s];
          if (k >= z.fp_fine.size()) fail("table: float print fine");
          f = z.fp_fine[k++];
        }
        used += static_cast<uint64_t>(tv::fp_render(slot, col[r], m, f, at) - at);
      } else if (slot.kind != 3 && z.has_exc && exc[c][s] < z.exc_rows.size() &&
                 static_cast<uint64_t>(static_cast<uint32_t>(z.exc_rows[exc[c][s]])) == r) {
        // The stored text replaces the number. The parser also pushed a filler value for this row,
        // which keeps col and the row numbers aligned. With exc_rows 2 and 5, rows 0 and 1 print
        // as numbers, row 2 prints its text and the cursor then waits for row 5.
        const std::string& e = z.exc_text[exc[c][s]++];
        add(reinterpret_cast<const unsigned char*>(e.data()), e.size());
      } else {
        const bool neg = slot.kind != 3 && z.has_neg_zero && z.neg_zero[r] != 0;
        used += static_cast<uint64_t>(table_render(slot, col[r], neg, at) - at);
      }
      ++s;
    }
    return used;
  }
};

// Matches the parser's token path: such a cell is copied straight from the dictionary, without
// going through the scratch buffer.
bool token_column(const tv::Cls& c) {
  return c.parts.size() == 1 && !c.parts[0].lit && c.parts[0].slot.kind == 2 && c.parts[0].slot.width == 0;
}

}  // namespace

void KindTable::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t len) const {
  const TF* tf = &static_cast<const TF&>(params);
  TF fresh;
  // The parameters are const, so a version 1 program is parsed into a local TF that stays alive
  // for the rest of the call.
  if (tf->version == 1) {
    const Col prog = src.get("prog");
    mcvec<unsigned char> bytes(prog.size());
    for (size_t i = 0; i < prog.size(); ++i) bytes[i] = static_cast<unsigned char>(prog[i]);
    Rd rd{bytes.data(), bytes.data() + bytes.size()};
    read_table_prog(rd, fresh, len);
    fresh.version = 1;
    fresh.has_prog = true;
    tf = &fresh;
  } else if (!tf->has_prog) {
    fail("table: no program");
  }
  const tv::Frame& frame = tf->frame;
  const uint64_t rows = tf->rows;
  tv::Decoder dec;
  dec.src = &src;
  dec.byte_limit = len;
  {
    // Decoding class 0 needs a row count before its kinds and flags exist, so zero columns of the
    // right length stand in for them and no states are passed.
    const Col none(rows, 0);
    table_setup_rows(*tf, none, none, nullptr, dec, false);
  }
  decode_class(dec, frame.classes[0], 0, rows);
  const Col& kinds = dec.cols[0][0];
  const Col& flags = dec.cols[0][1];
  if (kinds.size() != rows || flags.size() != rows) fail("table: row kinds");
  // The cell states decide how many cells each column class holds, so they must be decoded before
  // those classes. check_frame only guarantees that class 0 comes first.
  if (frame.order.size() < 2 || frame.order[1] != 1) fail("table: class 1 must follow class 0");
  // These three steps depend on each other: the flags give class 1 its row count (flags 1, 0, 1
  // give 2 rows), and the decoded states then let table_rows check the bookkeeping and count the
  // remaining classes.
  table_flag_rows(flags, dec);
  decode_class(dec, frame.classes[1], 1, dec.row_line[1].size());
  table_rows(*tf, kinds, flags, &dec.cols[1], dec, false, len);
  for (size_t k = 2; k < frame.order.size(); ++k) {
    const size_t c = idx(frame.order[k]);
    decode_class(dec, frame.classes[c], static_cast<int>(c), dec.class_rows[c]);
  }

  const size_t nc = frame.classes.size();
  const uint64_t cols = tf->cols;
  const unsigned char D = static_cast<unsigned char>(tf->delim), Q = static_cast<unsigned char>(tf->quote);
  const bool crlf = (tf->flags & 1) != 0, nolf = (tf->flags & 2) != 0;
  Output o{out, 0, len};
  Renderer render{*tf, dec, o, mcvec<uint64_t>(nc), {}, {}};
  render.exc.resize(nc);
  render.fine.resize(nc);
  for (size_t c = 0; c < nc; ++c) {
    render.exc[c].assign(frame.classes[c].slot_parts.size(), 0);
    render.fine[c].assign(frame.classes[c].slot_parts.size(), 0);
  }
  mcvec<unsigned char> is_token(cols);
  for (size_t j = 0; j < cols; ++j) is_token[j] = token_column(frame.classes[3 + j]);
  const tv::TokCol& raw = dec.toks[2][0];
  // Raw lines and raw cells share this cursor, since the parser appended both to one list in
  // reading order.
  uint64_t raw_next = 0;
  auto raw_text = [&] {
    const auto [bytes, n] = token_at(raw, raw_next++, "table: raw row");
    o.put(bytes, n);
  };
  struct FOp {
    uint32_t column;
    uint8_t state;
  };
  // The non-empty cells of the current layout, kept from row to row until a flagged row replaces
  // them. It starts empty, as the parser's previous states start at 0, so an unflagged first row
  // is made of empty cells.
  mcvec<FOp> cells;
  const mcvec<Col>& states = dec.cols[1];
  uint64_t flagged = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const bool last = r + 1 == rows;
    if (kinds[r] == 1) {
      raw_text();
      // No carriage return is added even with CR LF line ends: the parser cuts a raw line at the
      // line feed, so a carriage return before it is already in the text.
      if (!(last && nolf)) o.fill('\n', 1);
      continue;
    }
    if (flags[r] == 1) {
      cells.clear();
      for (size_t j = 0; j < cols; ++j) {
        const uint8_t s = static_cast<uint8_t>(states[j][flagged]);
        if (s != 0) cells.push_back({static_cast<uint32_t>(j), s});
      }
      ++flagged;
    }
    // p is the column the output has reached. With 5 columns and cells in 0 and 3, the row gets 0
    // delimiters, a cell, 3 delimiters, a cell, then 5 - 1 - 3 = 1 more: a,,,b,
    uint64_t p = 0;
    for (const FOp& f : cells) {
      o.fill(D, f.column - p);
      p = f.column;
      const size_t c = 3 + f.column;
      if (f.state == 3) {
        // A raw cell was saved with its quotes and doubled quotes, so it is copied as it stands
        // and never quoted again.
        raw_text();
      } else if (is_token[f.column]) {
        // This path skips general(), so it has to advance the class's row cursor itself.
        const auto [bytes, n] = token_at(dec.toks[c][0], render.row[c]++, "table: token row");
        if (f.state == 1)
          o.put(bytes, n);
        else
          o.quoted(Q, bytes, n);
      } else {
        const uint64_t n = render.general(c);
        if (f.state == 1)
          o.put(render.scratch.data(), n);
        else
          o.quoted(Q, render.scratch.data(), n);
      }
    }
    // cols is at least 1 and p is a column below it, so this cannot wrap. A row of empty cells
    // gets cols - 1 delimiters.
    o.fill(D, cols - 1 - p);
    if (last && nolf) continue;
    if (crlf) o.fill('\r', 1);
    o.fill('\n', 1);
  }
  // Overruns have already failed in room(), so this catches output that ends short of the region.
  if (o.pos != len) fail("table: output length mismatch");
}

}  // namespace m2
