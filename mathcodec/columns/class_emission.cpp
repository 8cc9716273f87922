#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/decfloat_latent.h"

#include <string>

#include "mathcodec/columns/token_columns.h"

namespace tv {

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

void push_bytes(Col& out, const std::string& s) {
  for (unsigned char b : s) out.push_back(b);
}

// The stage lists of a slot, and the same lists in the frame that takes fitted fields back
// (null when nothing is fitted).
struct SlotStages {
  const Slot& slot;
  Slot* fitted;
};

// While g_fixup is set a bits stage is coded with the fields of the column it meets, not those
// it was planned with on a sample; they go back into the stage of the frame discovery owns
// (Fwd::fitting), so that the program written after the emit describes the streams.
SlotStages slot_stages(const Cls& cls, size_t c, size_t t, Fwd& fwd) {
  const size_t part = idx(cls.slot_parts[t]);
  const Slot& slot = cls.parts[part].slot;
  if (!g_fixup) return {slot, nullptr};
  if (!fwd.fitting) fail("bits stages fitted without their frame");
  return {slot, &fwd.fitting->classes[c].parts[part].slot};
}

// Runs a stage list on the column; each stage's side streams are kept apart. The column after
// the last tapped stage goes to `tap` when it is given. `fitted`, when given, is the same list
// in the frame that takes the fields of its bits stages.
mcvec<Streams> run_stages(Fwd& fwd, const mcvec<TStage>& list, mcvec<TStage>* fitted, Col& x, Col* tap,
                          bool* tapped) {
  mcvec<Streams> side;
  for (size_t j = 0; j < list.size(); ++j) {
    if (fitted && (*fitted)[j].tag == 16) fit_bits((*fitted)[j], x);
    const TStage& st = list[j];
    Streams s;
    fwd.forward(st, x, x.size(), s);
    side.push_back(std::move(s));
    if (tap && st.tap) {
      *tap = x;
      *tapped = true;
    }
  }
  return side;
}

// Side streams go out from the last stage's to the first's.
void append_side(mcvec<Streams>& side, Streams& out) {
  for (size_t j = side.size(); j-- > 0;)
    for (auto& s : side[j]) out.push_back(std::move(s));
}

void emit_latent(const Cls& cls, const Hints& hints, size_t c, size_t t, uint64_t n, Fwd& fwd, Streams& out) {
  const int32_t kind = cls.lat_kind[t];
  if (kind == 2) {
    emit_decfloat_latent(cls, hints.latents[c][t], c, t, n, fwd, out);
    return;
  }
  const auto& [counts, values] = hints.latents[c][t];
  Col ints;
  mcvec<unsigned long long> reals;
  if (kind == 0)
    ints.assign(n, 0);
  else
    reals.assign(n, 0);
  uint64_t p = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (kind != 0 && i >= values.size()) mcvec<int>::out_of_range();
    if (counts[i] <= 0) continue;
    const uint64_t k = static_cast<uint64_t>(counts[i]);
    if (k > n - p) mcvec<int>::out_of_range();
    for (uint64_t r = p; r < p + k; ++r) {
      if (kind == 0)
        ints[r] = values[i];
      else
        reals[r] = static_cast<unsigned long long>(values[i]) << 20;
    }
    p += k;
  }
  out.push_back(counts);
  out.push_back(values);
  if (kind == 0)
    fwd.dec.lat_cols[c][t] = std::move(ints);
  else
    fwd.dec.lat_reals[c][t] = std::move(reals);
}

// The print modes of a float print slot through its second stage list, then the fine parts.
void emit_print_modes(const SlotStages& stages, size_t t, ParsedClass& pc, Fwd& fwd, Streams& out) {
  if (t >= pc.fp_modes.size() || t >= pc.fp_fine.size()) fail("float print columns");
  Col modes = pc.fp_modes[t];
  mcvec<Streams> side =
      run_stages(fwd, stages.slot.stages2, stages.fitted ? &stages.fitted->stages2 : nullptr, modes, nullptr, nullptr);
  out.push_back(std::move(modes));
  append_side(side, out);
  out.push_back(pc.fp_fine[t]);
}

void emit_numeric(const SlotStages& stages, size_t c, size_t t, ParsedClass& pc, uint64_t n, Fwd& fwd,
                  Streams& out) {
  const Slot& s = stages.slot;
  Decoder& dec = fwd.dec;
  if (!dec.need_ready) dec.init_need();
  // A class parsed without this slot's values codes the column the decoder table already holds.
  Col& held = dec.cols[c][t];
  const bool from_table = pc.values[t].empty() && n != 0 && held.size() == n;
  const Col& column = from_table ? held : pc.values[t];
  Col x = column;
  Col tap;
  bool has_tap = false;
  mcvec<Streams> side = run_stages(fwd, s.stages, stages.fitted ? &stages.fitted->stages : nullptr, x, &tap, &has_tap);
  if (dec.need_raw[c][t]) dec.raw[c][t] = x;
  if (has_tap)
    dec.tapped[c][t] = std::move(tap);
  else if (dec.need_tap[c][t])
    dec.tapped[c][t] = column;
  out.push_back(std::move(x));
  append_side(side, out);
  if (s.nz) {
    Col rows;
    for (size_t r = 0; r < pc.neg_zero[t].size(); ++r)
      if (pc.neg_zero[t][r]) rows.push_back(static_cast<long long>(r));
    out.push_back(std::move(rows));
  }
  if (s.exc) {
    Col gaps, lens, bytes;
    long long prev = 0;
    for (size_t e = 0; e < pc.exc_rows[t].size(); ++e) {
      gaps.push_back(pc.exc_rows[t][e] - prev);
      prev = pc.exc_rows[t][e];
      lens.push_back(static_cast<long long>(pc.exc_text[t][e].size()));
      push_bytes(bytes, pc.exc_text[t][e]);
    }
    out.push_back(std::move(gaps));
    out.push_back(std::move(lens));
    out.push_back(std::move(bytes));
  }
  if (s.ext == 1) emit_print_modes(stages, t, pc, fwd, out);
  if (!from_table) held = column;
}

void emit_dictionary(const SlotStages& stages, size_t c, size_t t, ParsedClass& pc, Fwd& fwd, Streams& out) {
  const Slot& s = stages.slot;
  Decoder& dec = fwd.dec;
  const bool padded = (s.tok_flags & 1) != 0;
  for (const std::string& tok : pc.tokens[t])
    if (tok.find(static_cast<char>(s.tok_sep)) != std::string::npos) fail("text: token holds its separator");
  mcvec<std::string> bare;
  Col pads;
  if (padded) split_pads(pc.tokens[t], bare, pads);
  Streams dict;
  Col entries;
  dict1_forward(s, padded ? bare : pc.tokens[t], dict, &entries);
  Col x = std::move(dict[0]);
  mcvec<Streams> side = run_stages(fwd, s.stages, stages.fitted ? &stages.fitted->stages : nullptr, x, nullptr, nullptr);
  dec.raw[c][t] = x;
  dec.tapped[c][t] = entries;
  dec.cols[c][t] = std::move(entries);
  out.push_back(std::move(x));
  append_side(side, out);
  if (padded) {
    mcvec<Streams> pad_side =
        run_stages(fwd, s.stages2, stages.fitted ? &stages.fitted->stages2 : nullptr, pads, nullptr, nullptr);
    out.push_back(std::move(pads));
    append_side(pad_side, out);
  }
  for (size_t k = 1; k < dict.size(); ++k) out.push_back(std::move(dict[k]));
}

}  // namespace

void emit_slot(const Cls& cls, int c, int t, ParsedClass& pc, uint64_t n, Fwd& fwd, Streams& out) {
  const SlotStages stages = slot_stages(cls, idx(c), idx(t), fwd);
  const Slot& s = stages.slot;
  if (s.kind != 2)
    emit_numeric(stages, idx(c), idx(t), pc, n, fwd, out);
  else if (s.tok_mode == 3)
    emit_dictionary(stages, idx(c), idx(t), pc, fwd, out);
  else
    emit_tokens(s, pc.tokens[idx(t)], out);
}

void emit_class(const Frame& frame, const Hints& hints, int c, ParsedClass& pc, uint64_t n, Fwd& fwd, Streams& out) {
  const Cls& cls = frame.classes[idx(c)];
  mcvec<unsigned char> coded(cls.slot_parts.size());
  for (const ColRef& ref : cls.order) {
    const size_t t = idx(ref.index);
    if (ref.is_slot) coded[t] = 1;
    if (!ref.is_slot) {
      emit_latent(cls, hints, idx(c), t, n, fwd, out);
      continue;
    }
    emit_slot(cls, c, ref.index, pc, n, fwd, out);
  }
  // The decoder prints every slot of a row from its column.
  for (unsigned char k : coded)
    if (!k && n > 0) fail("text: class " + std::to_string(c) + " leaves a slot uncoded");
}

}  // namespace tv
