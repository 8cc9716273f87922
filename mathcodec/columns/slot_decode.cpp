// The column decoder's slot columns: the coded column taken from its stream, its stages undone
// from the last to the first, and its side marks (negative zeros, exceptions, float print
// parts); token slots hand over to their token column.
#include "mathcodec/columns/column_decoder.h"

#include <optional>

#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/decode_bounds.h"

namespace tv {

namespace {

// Going through uint32_t turns a negative number into a large index, -1 into 4294967295, so ranges
// are checked by the callers where needed.
size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// Undoes a list from its last stage to its first; the column before the highest-numbered
// tapped stage is undone goes to `snap` when it is given. With `named`, the streams of stage j
// are labelled under "s" and j.
void undo(Decoder& d, const mcvec<TStage>& list, Col& x, uint64_t rows, Col* snap, bool& snapped, bool named) {
  for (size_t j = list.size(); j-- > 0;) {
    // The copy is taken before the inverse overwrites x, and snapped stops tapped stages of lower
    // number from replacing it.
    if (snap && list[j].tap && !snapped) {
      *snap = x;
      snapped = true;
    }
    std::optional<Src::Name> stage;
    if (named) stage.emplace(*d.src, "s", static_cast<long long>(j));
    d.inverse(list[j], x, rows);
  }
}

}  // namespace

// Finds out which slots are referred to by the stage keys of any slot, so that decode_slot copies
// only columns that are wanted. Key kinds 1, 2 and 3 ask for the column as it came from the
// stream, kind 6 for the tapped one. Both tables get their full size first, since a key may name a
// later class.
void Decoder::init_need() {
  need_ready = true;
  const size_t nc = frame->classes.size();
  need_raw.assign(nc, {});
  need_tap.assign(nc, {});
  for (size_t c = 0; c < nc; ++c) {
    need_raw[c].assign(idx(frame->classes[c].n_slots), 0);
    need_tap[c].assign(idx(frame->classes[c].n_slots), 0);
  }
  for (const Cls& c : frame->classes)
    for (const Part& p : c.parts) {
      if (p.lit) continue;
      for (const mcvec<TStage>* list : {&p.slot.stages, &p.slot.stages2})
        for (const TStage& st : *list)
          for (const Key& k : st.keys) {
            // A key naming a class or slot that does not exist leaves no mark; it would index
            // outside the tables.
            if (k.w1 < 0 || idx(k.w1) >= nc || k.w2 < 0 || k.w2 >= frame->classes[idx(k.w1)].n_slots) continue;
            if (k.kind == 1 || k.kind == 2 || k.kind == 3) need_raw[idx(k.w1)][idx(k.w2)] = 1;
            if (k.kind == 6) need_tap[idx(k.w1)][idx(k.w2)] = 1;
          }
    }
}

void Decoder::decode_slot(int cls, int slot_no, uint64_t n) {
  const Cls& c = frame->classes[idx(cls)];
  const Slot& s = c.parts[idx(c.slot_parts[idx(slot_no)])].slot;
  const Src::Name name(*src, "s", slot_no);
  if (!need_ready) init_need();
  charge_work(n);
  const bool want_raw = need_raw[idx(cls)][idx(slot_no)] != 0;
  const bool want_tap = need_tap[idx(cls)][idx(slot_no)] != 0;
  Col& col_out = cols[idx(cls)][idx(slot_no)];
  if (s.kind == 2 && s.tok_mode != 3) {
    decode_token(s, n, toks[idx(cls)][idx(slot_no)], nullptr, nullptr, nullptr);
    return;
  }
  if (s.kind == 2) {
    Col x = src->get("idx");
    // Copied here because undo works in place and the coded form is gone afterwards.
    if (want_raw) raw[idx(cls)][idx(slot_no)] = x;
    bool snapped = false;
    undo(*this, s.stages, x, n, nullptr, snapped, true);
    Col pad;
    const bool padded = (s.tok_flags & 1) != 0;
    if (padded) {
      const Src::Name pad_name(*src, "pad");
      pad = src->get("pad");
      undo(*this, s.stages2, pad, n, nullptr, snapped, false);
      if (pad.size() != n) fail("token pad count");
    }
    Col entries;
    entries.reserve(n);
    decode_token(s, n, toks[idx(cls)][idx(slot_no)], &x, &entries, padded ? &pad : nullptr);
    col_out = std::move(entries);
    if (want_tap) tapped[idx(cls)][idx(slot_no)] = col_out;
    return;
  }
  Col x = src->get("main");
  if (want_raw) raw[idx(cls)][idx(slot_no)] = x;
  Col snap;
  bool snapped = false;
  undo(*this, s.stages, x, n, &snap, snapped, true);
  NZ& marks = nzs[idx(cls)][idx(slot_no)];
  if (s.nz) {
    // These are absolute row numbers, unlike the exception rows below: {2} with n = 4 gives the
    // flags 0, 0, 1, 0.
    const Col rows = src->get("nz");
    marks.neg_zero.assign(n, 0);
    for (long long r : rows) marks.neg_zero[static_cast<uint64_t>(r)] = 1;
    marks.has_neg_zero = true;
  }
  if (s.exc) {
    // Three parallel streams: rows hold distances from the previous exception, and the texts lie
    // end to end in bytes. Rows {3, 4} with lengths {2, 1} mean row 3 with bytes 0 and 1, and row
    // 7 with byte 2.
    const Col rows = src->get("exc.rows");
    const Col lens = src->get("exc.len");
    const Col bytes = src->get("exc.bytes");
    long long row = 0;
    uint64_t at = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const uint64_t len = static_cast<uint64_t>(lens[i]);
      // at never exceeds bytes.size(), so the subtraction cannot wrap, and a negative length is
      // huge as unsigned and fails here too.
      if (len > bytes.size() - at) fail("text: bad exception length");
      row = static_cast<long long>(static_cast<uint64_t>(row) + static_cast<uint64_t>(rows[i]));
      std::string text(len, '\0');
      for (uint64_t k = 0; k < len; ++k) text[k] = static_cast<char>(bytes[at + k]);
      marks.exc_rows.push_back(static_cast<int32_t>(row));
      marks.exc_text.push_back(std::move(text));
      at += len;
    }
    marks.has_exc = true;
  }
  if (s.ext == 1) {
    const Src::Name fp(*src, "fp");
    Col modes = src->get("fpm");
    bool unused = false;
    undo(*this, s.stages2, modes, n, nullptr, unused, false);
    if (modes.size() != n) fail("float print modes");
    // Rows whose mode has a nonzero fpm_fine own one entry each in fpf. For modes {0, 2, 2} with
    // only mode 2 fine, exactly 2 entries are required.
    uint64_t fine = 0;
    for (long long v : modes) {
      if (v < 0 || v >= s.n_fpm) fail("bad float print mode");
      fine += s.fpm_fine[v] != 0;
    }
    Col parts = src->get("fpf");
    if (parts.size() != fine) fail("float print fine parts");
    marks.fp_modes = std::move(modes);
    marks.fp_fine = std::move(parts);
    marks.has_fp = true;
  }
  col_out = std::move(x);
  // A snapshot from a tapped stage wins; without one the finished column serves. It is copied from
  // col_out because x has been moved from.
  if (snapped)
    tapped[idx(cls)][idx(slot_no)] = std::move(snap);
  else if (want_tap)
    tapped[idx(cls)][idx(slot_no)] = col_out;
}

}  // namespace tv
