#include "mathcodec/discover/fields_slots.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/plan/coding_order.h"
#include "mathcodec/plan/context_trials.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"
#include "mathcodec/plan/token_planner.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

constexpr int kBudget = 6;      // stages a slot's pipeline may add
constexpr int kCostBudget = 2;  // stages of the search that ranks the slots
constexpr int kTokenLevel = 2;  // token effort

tv::Key key(int32_t kind, int32_t a, int32_t b, int32_t c = 0) {
  tv::Key k;
  k.kind = kind;
  k.w1 = a;
  k.w2 = b;
  k.w3 = c;
  return k;
}

tv::Slot& slot_of(tv::Frame& f, size_t c, size_t s) {
  tv::Cls& cls = f.classes[c];
  return cls.parts[idx(cls.slot_parts[s])].slot;
}

// The format of a class's slot. A numeric format that leaves a few texts out (values beyond
// int64, a date of a day that does not exist) keeps them as exceptions: without, the trial
// parse would fail on them and the whole run of records be left to the other trials.
tv::Fmt slot_fmt(const mcvec<std::string_view>& texts) {
  tv::Fmt f = fields_fmt(texts);
  if (f.kind != 2 && !f.exc && misses(f, texts) > 0) f.exc = 1;
  return f;
}

tv::Frame fields_frame(const FieldsModel& model, bool gaps) {
  tv::Frame f;
  f.sep_class = -1;
  f.n_classes = static_cast<int32_t>(model.class_texts.size());
  f.n_tmpl = f.n_classes;
  for (size_t c = 0; c < model.class_texts.size(); ++c) {
    mcvec<tv::Part> parts;
    if (c == 0) {
      tv::Fmt ids;
      ids.lead0 = 1;
      tpl_slot(parts, ids);
      if (gaps) {
        tv::Fmt texts;
        texts.kind = 2;
        texts.align = 1;
        texts.lead0 = 1;
        tpl_slot(parts, texts);
      }
    } else {
      for (const mcvec<std::string_view>& texts : model.class_texts[c]) tpl_slot(parts, slot_fmt(texts));
    }
    tv::Cls cls = tpl_cls(parts);
    cls.coded = true;
    cls.name = "L" + std::to_string(c);
    f.classes.push_back(std::move(cls));
  }
  return f;
}

// Codes the slot through the stages and keeps its columns where later slots' keys read them.
void commit(Sand& sand, size_t c, size_t s, const mcvec<tv::TStage>& stages) {
  tv::Decoder& dec = sand.fwd.dec;
  mcvec<long long> residual, flagged;
  pipe_cost(sand, stages, dec.cols[c][s], &residual, &flagged);
  dec.raw[c][s] = std::move(residual);
  dec.tapped[c][s] = flagged.empty() ? dec.cols[c][s] : std::move(flagged);
  dec.key_cache.clear();
}

// Plans a token slot; a dictionary's ids are kept like a coded column, where later keys read them.
// True when the slot became a dictionary.
bool plan_token_slot(Sand& sand, size_t c, size_t s, const mcvec<std::string>& tokens, const mcvec<tv::Key>& keys) {
  tv::Decoder& dec = sand.fwd.dec;
  mcvec<long long> index, residual;
  tv::Slot& slot = slot_of(sand.frame, c, s);
  plan_token(sand, slot, tokens, keys, index, residual, nullptr, kTokenLevel);
  if (slot.tok_mode != 3) return false;
  dec.cols[c][s] = std::move(index);
  dec.raw[c][s] = std::move(residual);
  dec.tapped[c][s] = dec.cols[c][s];
  dec.key_cache.clear();
  return true;
}

}  // namespace

std::optional<tv::TStage> residue_split(const tv::Slot& slot, const mcvec<long long>& column) {
  if (slot.kind != 5 || slot.dec < 1 || slot.dec > 4) return std::nullopt;
  long long m = 1;
  for (int i = 0; i < slot.dec; ++i) m *= 10;
  mcvec<uint64_t> h(static_cast<size_t>(m), 0);
  for (long long x : column) {
    long long r = x % m;
    if (r < 0) r += m;
    ++h[static_cast<size_t>(r)];
  }
  const double want = 0.99 * static_cast<double>(column.size());
  long long r = 0;
  uint64_t sum = 0;
  while (r < m && want > static_cast<double>(sum)) sum += h[static_cast<size_t>(r++)];
  if (r < 2 || 2 * r > m) return std::nullopt;
  tv::TStage st;
  st.tag = 27;
  st.tap = 1;
  st.a = m;
  st.b = r;
  return st;
}

namespace {

mcvec<std::string> token_strings(const mcvec<std::string_view>& texts) {
  mcvec<std::string> out;
  for (std::string_view t : texts) out.emplace_back(t);
  return out;
}

void plan_class(Sand& sand, size_t c, const tv::ParsedClass& parsed, uint64_t rows) {
  tv::Frame& frame = sand.frame;
  tv::Decoder& dec = sand.fwd.dec;
  const size_t k = frame.classes[c].slot_parts.size();
  mcvec<int> numeric;
  mcvec<unsigned char> done(k, 0);
  for (size_t s = 0; s < k; ++s) {
    if (slot_of(frame, c, s).kind != 2) continue;
    mcvec<tv::Key> keys = {key(8, 0, 0, static_cast<int32_t>(c))};
    for (size_t q = 0; q < s; ++q)
      if (done[q]) keys.push_back(key(0, static_cast<int32_t>(c), static_cast<int32_t>(q)));
    done[s] = plan_token_slot(sand, c, s, parsed.tokens[s], keys);
  }
  for (size_t s = 0; s < k; ++s) {
    if (slot_of(frame, c, s).kind == 2) continue;
    dec.cols[c][s] = parsed.values[s];
    numeric.push_back(static_cast<int>(s));
  }
  const ExtraStages ctx = class_ctx_proposer(rows);
  std::map<int, double> costs;
  for (int s : numeric) costs[s] = search_pipeline_x(sand, dec.cols[c][idx(s)], {}, {}, &ctx, kCostBudget).cost;
  std::stable_sort(numeric.begin(), numeric.end(), slot_cost_order(costs));
  const int32_t cc = static_cast<int32_t>(c);
  for (int s : numeric) {
    const mcvec<long long>& column = dec.cols[c][idx(s)];
    // Columns the pipeline may predict from: this class's numeric slots coded so far and every
    // numeric slot of the classes planned before, read on the same record.
    mcvec<CorrCandidate> refs;
    for (size_t q = 0; q < k; ++q)
      if (done[q] && slot_of(frame, c, q).kind != 2) {
        const tv::Key rk = key(0, cc, static_cast<int32_t>(q));
        refs.push_back(corr_candidate(rk, dec.rI(rk), rows));
      }
    for (size_t e = 1; e < c; ++e)
      for (size_t q = 0; q < frame.classes[e].slot_parts.size(); ++q)
        if (slot_of(frame, e, q).kind != 2) {
          const tv::Key rk = key(8, static_cast<int32_t>(e), static_cast<int32_t>(q), cc);
          refs.push_back(corr_candidate(rk, dec.rI(rk), rows));
        }
    const ExtraStages propose = corr_key_proposer(rows, refs);
    Pipe best = search_pipeline_x(sand, column, {}, {}, &propose, kBudget);
    if (const std::optional<tv::TStage> split = residue_split(slot_of(frame, c, idx(s)), column)) {
      Pipe with = search_pipeline_x(sand, column, {*split}, {}, &propose, kBudget);
      if (with.cost < best.cost) best = std::move(with);
    }
    // Contexts: the slots of the class coded so far (residuals of numbers, dictionary ids of
    // tokens), the dictionaries of the classes planned before, and the record's template id.
    mcvec<tv::Key> keys;
    for (size_t q = 0; q < k; ++q)
      if (done[q]) keys.push_back(key(slot_of(frame, c, q).kind == 2 ? 0 : 1, cc, static_cast<int32_t>(q)));
    for (size_t e = 1; e < c; ++e)
      for (size_t q = 0; q < frame.classes[e].slot_parts.size(); ++q)
        if (slot_of(frame, e, q).kind == 2 && slot_of(frame, e, q).tok_mode == 3)
          keys.push_back(key(8, static_cast<int32_t>(e), static_cast<int32_t>(q), cc));
    keys.push_back(key(8, 0, 0, cc));
    tv::Slot& slot = slot_of(frame, c, idx(s));
    slot.stages = try_ctx_screened(sand, best.stages, column, keys);
    commit(sand, c, idx(s), slot.stages);
    done[idx(s)] = 1;
  }
}

}  // namespace

bool plan_fields_frame(FF& ff, const FieldsModel& model, const mcvec<std::string_view>* gaps, uint64_t len) {
  Sand sand;
  ctx_cache().clear();
  sand.frame = fields_frame(model, gaps != nullptr);
  tv::Frame& frame = sand.frame;
  ff.frame = frame;
  ff.derive();
  tv::Decoder& dec = sand.fwd.dec;
  dec.setup(frame);
  tv::Col ids(model.record_tpl.begin(), model.record_tpl.end());
  fields_setup_rows(ff, ids, dec, len);

  const uint64_t R = ids.size();
  dec.cols[0][0] = ids;
  const ExtraStages ctx = class_ctx_proposer(R);
  slot_of(frame, 0, 0).stages = search_pipeline_x(sand, ids, {}, {}, &ctx, kBudget).stages;
  commit(sand, 0, 0, slot_of(frame, 0, 0).stages);
  if (gaps) plan_token_slot(sand, 0, 1, token_strings(*gaps), {key(0, 0, 0)});
  for (size_t c = 1; c < frame.classes.size(); ++c) {
    const uint64_t rows = dec.row_line[c].size();
    tv::ParsedClass parsed;
    KindFields::fields_parse_class(frame.classes[c], model.class_texts[c], rows, parsed);
    plan_class(sand, c, parsed, rows);
  }

  mcvec<int> order;
  if (!topo_order(frame, order) || order.empty() || order[0] != 0) return false;
  frame.order.assign(order.begin(), order.end());
  for (size_t c = 0; c < frame.classes.size(); ++c) {
    mcvec<int> slots;
    if (!slot_order(frame, static_cast<int>(c), slots)) return false;
    tv::Cls& cls = frame.classes[c];
    cls.order.clear();
    for (size_t i = 0; i < cls.lat_kind.size(); ++i) cls.order.push_back({0, static_cast<int32_t>(i)});
    for (int s : slots) cls.order.push_back({1, s});
  }
  ff.frame = frame;
  ff.derive();
  return true;
}

}  // namespace m2::dtx
