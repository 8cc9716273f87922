// The fields inverse: the program (from the streams in version 1), class 0's template ids, the
// rows they give the other classes, those classes' columns, and the records rendered one after
// another straight into the region's bytes. Every piece is checked against the bytes left before
// it is written, so damaged streams never produce more than the region holds.
#include <cstring>

#include "mathcodec/columns/slot_values.h"
#include "mathcodec/regions/fields.h"

namespace m2 {

namespace {

// Widening through uint32_t keeps a negative id from sign-extending: -1 becomes 4294967295.
size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// Keeps the low eight bits of each value, so 300 becomes 44 and -1 becomes 255.
mcvec<unsigned char> low_bytes(const mcvec<long long>& values) {
  mcvec<unsigned char> out;
  out.reserve(values.size());
  for (long long v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

// Follows the frame's own order, in which slots and latents may alternate; it need not be index
// order.
void decode_class(tv::Decoder& dec, int32_t c, uint64_t rows) {
  const tv::Src::Name name(*dec.src, "L", c);
  for (const tv::ColRef& step : dec.frame->classes[idx(c)].order) {
    if (step.is_slot)
      dec.decode_slot(c, step.index, rows);
    else
      dec.decode_latent(c, step.index, rows);
  }
}

// The region's bytes as they are produced.
struct Output {
  unsigned char* out;
  uint64_t len;
  uint64_t at = 0;
  void put(const void* p, uint64_t n) {
    // `at` never exceeds `len`, so the subtraction cannot wrap, whereas at + n could for a huge n.
    if (n > len - at) fail("fields: output overrun");
    // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(out + at, p, n);
    at += n;
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
};

void put_token(const tv::TokCol& t, uint64_t row, const char* what, Output& o) {
  if (row >= t.len.size() || row >= t.start.size()) fail(what);
  const uint64_t start = t.start[row], n = t.len[row];
  // `start` is tested first so that the subtraction cannot wrap. In a 10-byte column, a token at 8
  // of length 3 fails because only 2 bytes remain.
  if (start > t.bytes.size() || n > t.bytes.size() - start) fail("fields: token past its column");
  o.put(t.bytes.data() + start, n);
}

}  // namespace

void KindFields::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t len) const {
  const FF* ff = &static_cast<const FF&>(params);
  // Declared outside the branch because `ff` may point to it until the end of the method.
  FF streamed;
  if (ff->version == 1) {
    const mcvec<unsigned char> b = low_bytes(src.get("prog.b"));
    const mcvec<unsigned char> s = low_bytes(src.get("prog.s"));
    // The readers hold raw pointers into `b` and `s`, so both vectors must live until the program
    // is read.
    Rd rb{b.data(), b.data() + b.size()}, rs{s.data(), s.data() + s.size()};
    R2 r{&rb, &rs};
    read_fields_prog(r, streamed, len);
    streamed.version = 1;
    streamed.has_prog = true;
    ff = &streamed;
  }
  if (!ff->has_prog) fail("fields: no program");
  const tv::Frame& frame = ff->frame;
  const uint64_t R = ff->records;
  tv::Decoder dec;
  dec.setup(frame);
  dec.src = &src;
  dec.byte_limit = len;
  // The template ids are column 0 of class 0, and the row counts of the other classes depend on
  // them.
  if (frame.order.empty() || frame.order[0] != 0) fail("fields: class 0 must be decoded first");
  if (R > 0 && ff->tpls.empty()) fail("fields: bad template id");
  fields_record_rows(dec, R);
  decode_class(dec, 0, R);
  const tv::Col ids = dec.cols[0][0];
  if (ids.size() != R) fail("fields: template ids");
  fields_setup_rows(*ff, ids, dec, len);
  // Starts at 1 because class 0 is already decoded. Each row count is read from `row_line`, so
  // this loop has to come after fields_setup_rows.
  for (size_t k = 1; k < frame.order.size(); ++k) {
    const int32_t c = frame.order[k];
    decode_class(dec, c, dec.row_line[idx(c)].size());
  }

  const size_t C = frame.classes.size();
  // `row[c]` is the row of class c that the current record reads; `next_exc[c][s]` is the first
  // exception of that slot not yet used.
  mcvec<uint64_t> row(C);
  mcvec<mcvec<size_t>> next_exc(C);
  for (size_t c = 0; c < C; ++c) next_exc[c].resize(frame.classes[c].slot_parts.size());
  const bool gaps = (ff->flags & kFieldsGaps) != 0;
  const bool sep_after_last = (ff->flags & kFieldsSepAfterLast) != 0;
  Output o{out, len};
  uint8_t buf[128];
  for (uint64_t r = 0; r < R; ++r) {
    const size_t t = static_cast<size_t>(ids[r]);
    const FTpl& tpl = ff->tpls[t];
    o.put(ff->wrap_open[idx(tpl.wrap)]);
    for (size_t k = 0; k < tpl.fields.size(); ++k) {
      if (k > 0) o.put(tpl.sep);
      const size_t f = idx(tpl.fields[k]);
      const FFld& fld = ff->fields[f];
      o.put(ff->field_open[f]);
      if (fld.is_const) {
        o.put(fld.value);
      } else {
        const size_t c = idx(fld.cls), s = idx(fld.slot);
        const tv::Cls& cls = frame.classes[c];
        // `s` numbers the class's slots and indexes the decoded columns directly, while slot_parts
        // turns it into a position in `parts`.
        const tv::Slot& slot = cls.parts[idx(cls.slot_parts[s])].slot;
        const uint64_t at = row[c];
        if (slot.kind == 2) {
          put_token(dec.toks[c][s], at, "fields: token row", o);
        } else {
          const tv::Col& col = dec.cols[c][s];
          if (at >= col.size()) fail("fields: column row");
          const tv::NZ& z = dec.nzs[c][s];
          size_t& e = next_exc[c][s];
          // The cursor moves only on a match, so it relies on ascending exception rows. With rows
          // 2 and 5, row 2 takes the first text, rows 3 and 4 are rendered from the column, and
          // row 5 takes the second.
          if (z.has_exc && e < z.exc_rows.size() && static_cast<uint64_t>(z.exc_rows[e]) == at) {
            o.put(z.exc_text[e++]);
          } else {
            const bool neg_zero = z.has_neg_zero && z.neg_zero[at] != 0;
            const uint8_t* end = tv::render_value(slot, col[at], neg_zero, buf);
            o.put(buf, static_cast<uint64_t>(end - buf));
          }
        }
      }
      o.put(ff->field_close[f]);
    }
    o.put(ff->wrap_close[idx(tpl.wrap)]);
    // Rows advance only after the whole record, so all its fields of one class read the same row.
    // If only template 0 lists class 1, ids 0, 1, 0 read rows 0 and 1 of that class.
    for (int32_t c : ff->tpl_classes[t]) ++row[idx(c)];
    // A gap text follows every record, the last included. Without gaps, three records get two
    // separators, or three with the flag set.
    if (gaps)
      put_token(dec.toks[0][1], r, "fields: gap row", o);
    else if (r + 1 < R || sep_after_last)
      o.put(ff->sep);
  }
  // Output::put stops an overrun; this catches records that end short of the region.
  if (o.at != len) fail("fields: output length mismatch");
}

}  // namespace m2
