// The tuple forward: the record chain split into raw records, header, padding and extension
// residuals, and one set of columns per payload segment, appended in the order the inverse
// takes them.
#include <algorithm>
#include <string_view>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/row_parse.h"
#include "mathcodec/regions/tuple.h"

namespace m2 {

namespace {

using Col = mcvec<long long>;
using Streams = mcvec<mcvec<long long>>;

// The loop variable is unsigned so that bytes from 0x80 up enter the stream as 128 to 255 and not
// as negative numbers.
void push_bytes(Col& out, std::string_view s) {
  for (unsigned char b : s) out.push_back(b);
}

// Codes every slot of class `cls` in slot order; each slot's tables are filled as it is coded,
// in the order the decoder fills them, so that keys see the same columns on both sides.
void emit_slots(tv::Fwd& fwd, const tv::Cls& cls, size_t ci, tv::ParsedClass& pc, uint64_t n, Streams& out) {
  for (size_t k = 0; k < cls.slot_parts.size(); ++k)
    tv::emit_slot(cls, static_cast<int>(ci), static_cast<int>(k), pc, n, fwd, out);
}

// A mode-2 token ends at a line feed, so none may hold one.
bool tokens_fit(const tv::Cls& cls, const mcvec<std::string>& toks) {
  for (size_t k = 0; k < cls.slot_parts.size(); ++k) {
    const tv::Slot& s = cls.parts[static_cast<size_t>(cls.slot_parts[k])].slot;
    if (s.kind == 2 && s.tok_mode == 2 && toks[k].find('\n') != std::string::npos) return false;
  }
  return true;
}

// Cells are the offset and length of each text. A text that parses fills one row of the class's
// columns; one that does not is kept whole in three exception streams, while its row still exists
// in the columns so that row numbers stay equal to cell numbers.
void text_segment(tv::Fwd& fwd, const tv::Cls& cls, size_t ci, const unsigned char* data,
                  const mcvec<std::pair<uint64_t, uint64_t>>& cells, Streams& out) {
  const size_t n = cells.size(), ns = cls.slot_parts.size();
  tv::ParsedClass sc(ns, n);
  mcvec<tv::Cell> cell(ns);
  mcvec<std::string> toks(ns), excs(ns);
  Col last(ns), gaps, lens, bytes;
  long long prev_fail = 0;
  for (size_t r = 0; r < n; ++r) {
    const unsigned char* p = data + cells[r].first;
    const uint64_t len = cells[r].second;
    if (tv::parse_row(cls, p, len, cell, toks, excs) && tokens_fit(cls, toks)) {
      for (size_t k = 0; k < ns; ++k) {
        const tv::Slot& s = cls.parts[static_cast<size_t>(cls.slot_parts[k])].slot;
        if (s.kind == 2) {
          sc.tokens[k].push_back(toks[k]);
        } else if (cell[k].state == 1) {
          sc.exc_rows[k].push_back(static_cast<int32_t>(r));
          sc.exc_text[k].push_back(excs[k]);
          // An exception repeats the value of the last row parsed as a number, which keeps the
          // column full length.
          sc.values[k][r] = last[k];
        } else {
          sc.values[k][r] = cell[k].value;
          sc.neg_zero[k][r] = cell[k].neg_zero;
          last[k] = cell[k].value;
        }
      }
      continue;
    }
    for (size_t k = 0; k < ns; ++k) {
      // A text kept whole resets the carried value: after 7 and then a kept text, a slot exception
      // in the next row stores 0, not 7.
      last[k] = 0;
      const tv::Slot& s = cls.parts[static_cast<size_t>(cls.slot_parts[k])].slot;
      // Token columns grow by pushing, so a kept row needs an empty placeholder or the tokens of
      // later rows would move up by one.
      if (s.kind == 2) sc.tokens[k].emplace_back();
    }
    // Positions are stored as distances, the first counted from row 0: kept rows 2, 5 and 6 give
    // 2, 3, 1.
    gaps.push_back(static_cast<long long>(r) - prev_fail);
    prev_fail = static_cast<long long>(r);
    lens.push_back(static_cast<long long>(len));
    push_bytes(bytes, std::string_view(reinterpret_cast<const char*>(p), len));
  }
  // The slot streams come before the three exception streams, as the inverse decodes the slots
  // first.
  emit_slots(fwd, cls, ci, sc, n, out);
  out.push_back(std::move(gaps));
  out.push_back(std::move(lens));
  out.push_back(std::move(bytes));
}

// No parsing and no exceptions here: the cell already has the segment's width, so each field sits
// at a known offset in it.
void fixed_segment(tv::Fwd& fwd, const TSeg& seg, const tv::Cls& cls, size_t ci, const unsigned char* data,
                   const mcvec<std::pair<uint64_t, uint64_t>>& cells, Streams& out) {
  const size_t n = cells.size(), ns = cls.slot_parts.size();
  tv::ParsedClass sc(ns, n);
  for (size_t k = 0; k < ns; ++k)
    for (size_t r = 0; r < n; ++r) {
      const uint64_t at = cells[r].first;
      if (seg.seg_kind == 0) {
        uint64_t v = 0;
        // Fields are little-endian whatever the big_endian flag says, which governs the record
        // length alone. The bytes 34 12 give 0x1234, that is 4660.
        for (uint64_t b = 0; b < seg.fields[k].size; ++b) v |= static_cast<uint64_t>(data[at + seg.fields[k].off + b]) << (8 * b);
        // An 8-byte field with its top bit set becomes negative here; the inverse converts it back
        // to unsigned and gets the same bits.
        sc.values[k][r] = static_cast<long long>(v);
      } else {
        const auto [off, len] = seg.cfields[k];
        sc.tokens[k].emplace_back(reinterpret_cast<const char*>(data + at + off), len);
      }
    }
  emit_slots(fwd, cls, ci, sc, n, out);
}

}  // namespace

void KindTuple::forward(const FP& params, const unsigned char* data, uint64_t len, Streams& streams) const {
  const FTu& tu = static_cast<const FTu&>(params);
  tv::Fwd fwd;
  fwd.dec.setup(tu.frame);
  mcvec<Rec> recs;
  uint64_t consumed = 0;
  records(tu, data, len, recs, consumed);
  // A region with bytes left after the last record has no stream to hold them, so it is refused.
  if (consumed != len) fail("tuple region must be exactly the record chain");

  const uint64_t A = tu.rec_align;
  // X becomes the number of extension positions the table must cover: the largest extension length
  // of a tag or the highest predicted index plus one, whichever is greater. Every j below a
  // record's ext_len therefore has a row.
  uint64_t X = 0;
  for (const auto& [tag, ext] : tu.tag_ext) X = std::max<uint64_t>(X, static_cast<uint64_t>(ext));
  for (const auto& [key, v] : tu.ext_pred) X = std::max<uint64_t>(X, static_cast<uint64_t>(key.first) + 1);
  const uint64_t tw = static_cast<uint64_t>(tu.tag_width);
  // Flat tables indexed by j * A + phase. Positions without a prediction stay 0, so their residual
  // is the byte itself.
  mcvec<int32_t> hdr_table(tw * A + 1), ext_table(X * A + 1);
  for (const auto& [key, v] : tu.hdr_pred)
    if (static_cast<uint64_t>(key.first) < tw && static_cast<uint32_t>(key.second) < A)
      hdr_table[static_cast<uint64_t>(key.first) * A + static_cast<uint32_t>(key.second)] = v;
  // Entries outside the table are passed over, and the unsigned cast of the phase rejects negative
  // ones with the same comparison.
  for (const auto& [key, v] : tu.ext_pred)
    if (static_cast<uint64_t>(key.first) < X && static_cast<uint32_t>(key.second) < A)
      ext_table[static_cast<uint64_t>(key.first) * A + static_cast<uint32_t>(key.second)] = v;

  const size_t nseg = tu.segs.size();
  const bool last_text = tu.segs[nseg - 1].seg_kind == 2;
  const uint64_t H = tw + static_cast<uint64_t>(tu.len_width);
  mcvec<mcvec<std::pair<uint64_t, uint64_t>>> cells(nseg);
  Col raw_pos, raw_len, raw_bytes, pad, ext, lenfix;
  Streams hdr(tw);
  long long prev_raw = 0;
  // Lays the segments over the payload from c to its end q. A record is regular when they fill it
  // exactly; any other goes out whole as raw bytes.
  for (size_t i = 0; i < recs.size(); ++i) {
    const Rec& rec = recs[i];
    uint64_t c = rec.start + H + rec.ext_len;
    const uint64_t q = c + rec.payload_len;
    // The cells are collected aside and added to the segments' lists after the record has proved
    // regular, so a record given up halfway leaves nothing behind.
    mcvec<std::pair<uint64_t, uint64_t>> mine;
    long long fix = 0;
    bool regular = true;
    for (size_t s = 0; s < nseg && regular; ++s) {
      const TSeg& seg = tu.segs[s];
      if (seg.seg_kind == 2) {
        if (c >= q) {
          regular = false;
          break;
        }
        const uint64_t b = data[c];
        if (s + 1 == nseg) {
          // The last text takes the rest of the payload whatever its length byte says, and fix
          // stores the difference modulo 256. With 300 bytes left and a length byte of 44, fix is
          // (44 - 300) & 0xFF = 0.
          mine.push_back({c + 1, q - c - 1});
          fix = static_cast<long long>((b - (q - c - 1)) & 0xFF);
          c = q;
        } else {
          mine.push_back({c + 1, b});
          c += b + 1;
          // An earlier text must trust its length byte, since that is what locates the next
          // segment; if it runs past the payload the record is raw.
          regular = c <= q;
        }
      } else {
        if (c + seg.seg_width > q) {
          regular = false;
          break;
        }
        mine.push_back({c, seg.seg_width});
        c += seg.seg_width;
      }
    }
    if (!regular || c != q) {
      // Record numbers are stored as distances like the kept rows of a text segment, and the raw
      // bytes include header and padding.
      raw_pos.push_back(static_cast<long long>(i) - prev_raw);
      prev_raw = static_cast<long long>(i);
      raw_len.push_back(static_cast<long long>(rec.end - rec.start));
      for (uint64_t b = rec.start; b < rec.end; ++b) raw_bytes.push_back(data[b]);
      continue;
    }
    for (size_t s = 0; s < nseg; ++s) cells[s].push_back(mine[s]);
    if (last_text) lenfix.push_back(fix);
    // The phase comes from the payload length because the inverse knows that length before it
    // rebuilds the header. Alignment 4 and a payload of 10 give phase 2.
    const uint64_t phase = A >= 2 ? rec.payload_len % A : 0;
    // The residual is taken modulo 256: byte 5 against prediction 250 gives 11, and 11 + 250 = 261
    // returns to 5. The length bytes get no stream, as the inverse computes them from the payload.
    for (uint64_t j = 0; j < tw; ++j) hdr[j].push_back((data[rec.start + j] - hdr_table[j * A + phase]) & 0xFF);
    for (uint64_t j = 0; j < rec.ext_len; ++j)
      ext.push_back((data[rec.start + H + j] - ext_table[j * A + phase]) & 0xFF);
    for (uint64_t b = q; b < rec.end; ++b) pad.push_back(data[b]);
  }
  streams.push_back(Col{static_cast<long long>(recs.size())});
  streams.push_back(std::move(raw_pos));
  streams.push_back(std::move(raw_len));
  streams.push_back(std::move(raw_bytes));
  for (auto& h : hdr) streams.push_back(std::move(h));
  streams.push_back(std::move(pad));
  streams.push_back(std::move(ext));
  if (last_text) streams.push_back(std::move(lenfix));

  Streams segs_out;
  // Text segments are emitted in a first pass and fixed ones in a second. The inverse decodes in
  // the same two passes, and a key can look just at columns already filled, so the passes must not
  // be merged on one side alone.
  for (size_t s = 0; s < nseg; ++s)
    if (tu.segs[s].seg_kind == 2) text_segment(fwd, tu.frame.classes[s], s, data, cells[s], segs_out);
  for (size_t s = 0; s < nseg; ++s)
    if (tu.segs[s].seg_kind != 2) fixed_segment(fwd, tu.segs[s], tu.frame.classes[s], s, data, cells[s], segs_out);
  for (auto& st : segs_out) streams.push_back(std::move(st));
}

}  // namespace m2
