// The tuple inverse: the record chain rebuilt from the region's streams. No more records are
// taken than the region has room for, and every byte a text, a token or a record adds is counted
// against the region's length as it is produced, so damaged streams cannot make it build more
// than the region holds.
#include <cstring>
#include <string>

#include "mathcodec/columns/slot_values.h"
#include "mathcodec/regions/tuple.h"

namespace m2 {

namespace {

using Col = mcvec<long long>;

// Bytes produced for the region so far, bounded by its length.
struct Budget {
  uint64_t used = 0;
  uint64_t limit;
  void take(uint64_t n) {
    // Since used does not exceed limit, the subtraction cannot wrap, whereas adding n first could.
    if (n > limit - used) fail("tuple region overrun");
    used += n;
  }
};

// Appends token r, padded with spaces to the slot's width unless align is 2 or the width is 0.
// Width 6 and a 4-byte token give two spaces, after the token for align 1 and before it for align
// 0. A longer token is not cut.
void append_token(const tv::Slot& s, const tv::TokCol& t, size_t r, std::string& text, Budget& budget) {
  const uint64_t start = t.start[r], len = t.len[r];
  if (start > t.bytes.size() || len > t.bytes.size() - start) fail("tuple: token past its dictionary");
  const uint64_t w = static_cast<uint64_t>(s.width);
  const uint64_t fill = s.width != 0 && s.align != 2 && len < w ? w - len : 0;
  // Charged before the text grows, so an excessive token fails without being built.
  budget.take(len + fill);
  if (fill && s.align != 1) text.append(fill, ' ');
  text.append(reinterpret_cast<const char*>(t.bytes.data() + start), len);
  if (fill && s.align == 1) text.append(fill, ' ');
}

// Returns one text per regular record. Slots are decoded first, then the texts kept whole are
// placed, and the remaining rows are printed part by part from the columns.
mcvec<std::string> text_segment(tv::Decoder& dec, const tv::Cls& cls, size_t ci, uint64_t R, tv::Src& src,
                                uint64_t len, Budget& budget) {
  const tv::Src::Name name(src, "seg", static_cast<long long>(ci));
  for (size_t k = 0; k < cls.slot_parts.size(); ++k) dec.decode_slot(static_cast<int>(ci), static_cast<int>(k), R);
  const Col gaps = src.get("exc.rows");
  const Col lens = src.get("exc.len");
  const Col bytes = src.get("exc.bytes");
  // Rows whose whole text is kept: their texts are taken as they are, not printed.
  mcvec<std::string> texts(R);
  mcvec<unsigned char> kept(R);
  long long row = 0;
  uint64_t at = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    // Added as unsigned numbers, where wrapping is defined, because a damaged distance could
    // overflow the signed sum. Distances 2, 3, 1 give rows 2, 5, 6.
    row = static_cast<long long>(static_cast<uint64_t>(row) + static_cast<uint64_t>(gaps[i]));
    const long long L = lens[i];
    if (L < 0 || static_cast<uint64_t>(L) > len) fail("tuple: bad exception length");
    // at moves forward just by lengths that passed this test, so it stays within bytes and the
    // difference cannot wrap.
    if (static_cast<uint64_t>(L) > bytes.size() - at) mcvec<int>::out_of_range();
    std::string& text = texts[static_cast<uint64_t>(row)];
    budget.take(static_cast<uint64_t>(L));
    text.assign(static_cast<size_t>(L), '\0');
    for (long long b = 0; b < L; ++b) text[static_cast<size_t>(b)] = static_cast<char>(bytes[at++]);
    // A separate mark is needed because a kept text may be empty and would otherwise look like a
    // row still to be printed.
    kept[static_cast<uint64_t>(row)] = 1;
  }
  // One cursor per slot into its exception rows. It moves forward as rows are printed, which
  // relies on those rows being in ascending order, as the forward writes them.
  mcvec<size_t> next_exc(cls.slot_parts.size());
  uint8_t buf[1024];
  for (uint64_t r = 0; r < R; ++r) {
    if (kept[r]) continue;
    std::string& text = texts[r];
    // k numbers the slots, not the parts: literals continue past the increment at the loop's end,
    // so k stays in step with the decoded columns.
    size_t k = 0;
    for (const tv::Part& p : cls.parts) {
      if (p.lit) {
        budget.take(p.text.size());
        text += p.text;
        continue;
      }
      const tv::Slot& s = p.slot;
      if (s.kind == 2) {
        append_token(s, dec.toks[ci][k], r, text, budget);
      } else {
        const tv::NZ& z = dec.nzs[ci][k];
        // The number column also has an entry for this row, but it is a filler value, so the
        // exception text must be tested for first.
        if (z.has_exc && next_exc[k] < z.exc_rows.size() && static_cast<uint64_t>(z.exc_rows[next_exc[k]]) == r) {
          const std::string& e = z.exc_text[next_exc[k]++];
          budget.take(e.size());
          text += e;
        } else {
          const bool neg_zero = z.has_neg_zero && s.kind != 3 && z.neg_zero[r] != 0;
          const uint8_t* end = tv::render_value(s, dec.cols[ci][k][r], neg_zero, buf);
          // The printed length is known after rendering, so the value goes into the local buffer
          // and is charged before it joins the text.
          budget.take(static_cast<uint64_t>(end - buf));
          text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
        }
      }
      ++k;
    }
  }
  return texts;
}

// Returns the rows end to end, seg_width bytes each, so row r begins at r * seg_width.
mcvec<unsigned char> fixed_segment(tv::Decoder& dec, const TSeg& seg, const tv::Cls& cls, size_t ci, uint64_t R,
                                   uint64_t len) {
  const tv::Src::Name name(*dec.src, "seg", static_cast<long long>(ci));
  for (size_t k = 0; k < cls.slot_parts.size(); ++k) dec.decode_slot(static_cast<int>(ci), static_cast<int>(k), R);
  // Written as a division so that R * seg_width cannot overflow before it is checked. For 100
  // bytes and width 8 the quotient is 12, so 13 rows fail.
  if (seg.seg_width != 0 && len / seg.seg_width < R) fail("tuple: fixed fields longer than the region");
  mcvec<unsigned char> buf(R * seg.seg_width);
  if (seg.seg_kind == 1) {
    for (size_t k = 0; k < seg.cfields.size() && R > 0; ++k) {
      const auto [off, flen] = seg.cfields[k];
      const tv::TokCol& t = dec.toks[ci][k];
      for (uint64_t r = 0; r < R; ++r) {
        const uint64_t start = t.start[r], tl = t.len[r];
        // The token must have exactly the field's length: a shorter one would leave bytes unset
        // and a longer one would run into the next field.
        if (tl != flen || start > t.bytes.size() || tl > t.bytes.size() - start) fail("character field width");
        if (tl) std::memcpy(buf.data() + r * seg.seg_width + off, t.bytes.data() + start, tl);
      }
    }
    return buf;
  }
  for (size_t k = 0; k < seg.fields.size(); ++k) {
    const Col& c = dec.cols[ci][k];
    if (c.size() < R) fail("tuple: field column too short");
    for (uint64_t r = 0; r < R; ++r) {
      // The value is cut into bytes from the lowest up, the reverse of how the forward assembled
      // it; bits above the field's size are dropped.
      const uint64_t v = static_cast<uint64_t>(c[r]);
      for (uint64_t b = 0; b < seg.fields[k].size; ++b)
        buf[r * seg.seg_width + seg.fields[k].off + b] = static_cast<unsigned char>(v >> (8 * b));
    }
  }
  return buf;
}

// A missing entry predicts 0, matching the zero entries of the forward's flat tables.
int32_t pred_of(const std::map<std::pair<int32_t, int32_t>, int32_t>& pred, uint64_t j, uint64_t phase) {
  auto it = pred.find({static_cast<int32_t>(j), static_cast<int32_t>(phase)});
  return it == pred.end() ? 0 : it->second;
}

// The fewest payload bytes of a regular record: the width of every fixed segment and the length
// byte of every text segment, at least one byte; `len` + 1 when they do not fit the region.
uint64_t min_payload(const FTu& tu, uint64_t len) {
  uint64_t n = 0;
  for (const TSeg& seg : tu.segs) {
    const uint64_t w = seg.seg_kind == 2 ? 1 : seg.seg_width;
    // n does not exceed len here, so the subtraction cannot wrap. Fixed widths 4 and 2 plus one
    // text give 7 in total.
    if (w > len - n) return len + 1;
    n += w;
  }
  return n > 0 ? n : 1;
}

}  // namespace

// Rebuilds the region in three stages: the record counts and raw positions, then the segments'
// contents for all regular records, then the records in order. The streams must be requested in
// the order the forward pushed them.
void KindTuple::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t len) const {
  const FTu& tu = static_cast<const FTu&>(params);
  tv::Decoder dec;
  dec.setup(tu.frame);
  dec.src = &src;
  dec.byte_limit = len;
  const Col nrec = src.get("nrec");
  const uint64_t N = static_cast<uint64_t>(nrec[0]);
  // Every record holds its header and a payload of at least one byte.
  const uint64_t tw = static_cast<uint64_t>(tu.tag_width);
  const uint64_t lw = static_cast<uint64_t>(tu.len_width);
  // A negative count becomes very large as an unsigned number and fails here too.
  if (N > len / (tw + lw + 1)) fail("tuple: more records than bytes");
  const Col xpos = src.get("xrec.pos");
  const Col xlen = src.get("xrec.len");
  const Col xbytes = src.get("xrec.bytes");
  mcvec<uint64_t> raw_at;
  uint64_t at = 0;
  for (size_t i = 0; i < xpos.size(); ++i) {
    // Distances after the first must be positive, so the raw record numbers rise strictly and the
    // main loop can match them with one cursor.
    if (xpos[i] < 0 || (i > 0 && xpos[i] == 0)) fail("tuple: bad raw record positions");
    at += static_cast<uint64_t>(xpos[i]);
    // Tested after every addition, so the sum cannot wrap on its way to the final check.
    if (at > N) fail("tuple: bad raw records");
    raw_at.push_back(at);
  }
  if (raw_at.size() > N || (!raw_at.empty() && raw_at.back() >= N)) fail("tuple: bad raw records");
  mcvec<Col> hdr;
  for (uint64_t j = 0; j < tw; ++j) hdr.push_back(src.get(("hdr" + std::to_string(j)).c_str()));
  const Col pad = src.get("pad");
  const Col ext = src.get("ext");
  const size_t nseg = tu.segs.size();
  const bool last_text = tu.segs[nseg - 1].seg_kind == 2;
  Col lenfix;
  if (last_text) lenfix = src.get("lenfix");
  // Not below zero, as there are at most N raw records. Columns, tag residuals and length
  // corrections have one entry per regular record.
  const uint64_t R = N - raw_at.size();
  // A second, tighter bound before any column is decoded. When the fixed widths exceed the region,
  // min_payload returns len + 1, the quotient is 0 and just R = 0 passes.
  if (R > len / (tw + lw + min_payload(tu, len))) fail("tuple: more records than bytes");

  // One budget serves all text segments, so their texts together cannot exceed the region.
  Budget budget{0, len};
  mcvec<mcvec<std::string>> texts(nseg);
  mcvec<mcvec<unsigned char>> fixed(nseg);
  for (size_t s = 0; s < nseg; ++s)
    if (tu.segs[s].seg_kind == 2) texts[s] = text_segment(dec, tu.frame.classes[s], s, R, src, len, budget);
  for (size_t s = 0; s < nseg; ++s)
    if (tu.segs[s].seg_kind != 2) fixed[s] = fixed_segment(dec, tu.segs[s], tu.frame.classes[s], s, R, len);

  // Each stream has its own cursor, as they advance at different rates: row by regular record,
  // raw_i by raw record, and xb, ext_i and pad_i by byte.
  uint64_t pos = 0, raw_i = 0, row = 0, xb = 0, ext_i = 0, pad_i = 0;
  mcvec<unsigned char> payload;
  for (uint64_t i = 0; i < N; ++i) {
    if (raw_i < raw_at.size() && raw_at[raw_i] == i) {
      const uint64_t L = static_cast<uint64_t>(xlen[raw_i++]);
      if (L > len - pos) fail("tuple region overrun");
      for (uint64_t b = 0; b < L; ++b) out[pos + b] = static_cast<unsigned char>(xbytes[xb++]);
      pos += L;
      continue;
    }
    const uint64_t r = row++;
    if (r >= R) fail("tuple: record count");
    payload.clear();
    for (size_t s = 0; s < nseg; ++s) {
      const TSeg& seg = tu.segs[s];
      if (seg.seg_kind == 2) {
        const std::string& t = texts[s][r];
        uint64_t prefix = t.size();
        // Restores a last length byte that disagreed with the text. The cast below keeps the low
        // byte: 300 characters and a correction of 0 write 44.
        if (s + 1 == nseg) prefix += static_cast<uint64_t>(lenfix[r]);
        if (t.size() + 1 > len) fail("tuple region overrun");
        payload.push_back(static_cast<unsigned char>(prefix));
        payload.insert(payload.end(), t.begin(), t.end());
      } else {
        const unsigned char* from = fixed[s].data() + r * seg.seg_width;
        payload.insert(payload.end(), from, from + seg.seg_width);
      }
      if (payload.size() > len) fail("tuple region overrun");
    }
    // The payload is complete before the header is touched, because its length gives the phase for
    // the predictions, the length field and the padding.
    const uint64_t P = payload.size();
    const uint64_t A = tu.rec_align;
    const uint64_t phase = A >= 2 ? P % A : 0;
    std::string tag(tw, '\0');
    for (uint64_t j = 0; j < tw; ++j)
      tag[j] = static_cast<char>(static_cast<uint64_t>(hdr[j][r]) + static_cast<uint64_t>(pred_of(tu.hdr_pred, j, phase)));
    // The tag has to be rebuilt first, since it decides how many extension bytes follow the
    // header.
    auto it = tu.tag_ext.find(tag);
    const uint64_t X = it == tu.tag_ext.end() ? 0 : static_cast<uint64_t>(it->second);
    const uint64_t body = tw + lw + X + P;
    // The record's end is rounded up as an offset in the region and then made relative again: pos
    // 12, body 9 and alignment 4 give 24 - 12 = 12, so three padding bytes.
    const uint64_t padded = A >= 2 ? (pos + body + A - 1) / A * A - pos : body;
    // Covers header, extension, payload and padding at once, before the first byte of the record
    // is written.
    if (padded > len - pos) fail("tuple region overrun");
    unsigned char* o = out + pos;
    std::memcpy(o, tag.data(), tw);
    // A length of 258 in two bytes is written 01 02 big-endian and 02 01 little-endian.
    for (uint64_t j = 0; j < lw; ++j)
      o[tw + j] = static_cast<unsigned char>(tu.big_endian ? P >> (8 * (lw - 1 - j)) : P >> (8 * j));
    for (uint64_t j = 0; j < X; ++j)
      o[tw + lw + j] = static_cast<unsigned char>(static_cast<uint64_t>(ext[ext_i++]) +
                                                  static_cast<uint64_t>(pred_of(tu.ext_pred, j, phase)));
    std::memcpy(o + tw + lw + X, payload.data(), P);
    for (uint64_t b = body; b < padded; ++b) o[b] = static_cast<unsigned char>(pad[pad_i++]);
    pos += padded;
  }
  // The checks above stop writing past the end; this one refuses records that fill less than the
  // region.
  if (pos != len) fail("tuple region length mismatch");
}

}  // namespace m2
