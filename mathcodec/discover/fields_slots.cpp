#include "mathcodec/discover/fields_slots.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/fields_relations.h"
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

mcvec<std::string> token_strings(const mcvec<std::string_view>& texts) {
  mcvec<std::string> out;
  for (std::string_view t : texts) out.emplace_back(t);
  return out;
}

// The classes that share a record with a class (some template holds both). A slot of any other
// class reads as zeros on the class's rows, a column of no variance that the correlated-key
// proposer passes over, so it is never offered: records whose member names are their own make a
// class of a few rows per name, and offering each class every class before it would take time
// with the square of the records.
class RecordNeighbours {
 public:
  RecordNeighbours(const FF& ff, size_t classes) : ff_(ff), in_tpls_(classes), seen_(classes, 0) {
    for (size_t t = 0; t < ff.tpl_classes.size(); ++t)
      for (int32_t c : ff.tpl_classes[t]) in_tpls_[idx(c)].push_back(static_cast<int32_t>(t));
  }

  // Those numbered below c, in increasing order.
  mcvec<int32_t> before(size_t c) {
    mcvec<int32_t> out;
    for (int32_t t : in_tpls_[c])
      for (int32_t e : ff_.tpl_classes[idx(t)])
        if (idx(e) < c && seen_[idx(e)] != c) {
          seen_[idx(e)] = c;
          out.push_back(e);
        }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  const FF& ff_;
  mcvec<mcvec<int32_t>> in_tpls_;  // per class, the templates that hold it
  mcvec<size_t> seen_;             // per class, the last class it was listed for
};

// Columns a numeric slot's pipeline may predict from: this class's numeric slots coded so far
// and every numeric slot of the classes planned before that share a record with it (given in
// increasing order), read on the same record.
mcvec<CorrCandidate> references(Sand& sand, size_t c, const mcvec<unsigned char>& done, const mcvec<int32_t>& neighbours,
                                uint64_t rows) {
  tv::Frame& frame = sand.frame;
  tv::Decoder& dec = sand.fwd.dec;
  const int32_t cc = static_cast<int32_t>(c);
  mcvec<CorrCandidate> refs;
  for (size_t q = 0; q < done.size(); ++q)
    if (done[q] && slot_of(frame, c, q).kind != 2) {
      const tv::Key rk = key(0, cc, static_cast<int32_t>(q));
      refs.push_back(corr_candidate(rk, dec.rI(rk), rows));
    }
  for (int32_t e : neighbours)
    for (size_t q = 0; q < frame.classes[idx(e)].slot_parts.size(); ++q)
      if (slot_of(frame, idx(e), q).kind != 2) {
        const tv::Key rk = key(8, e, static_cast<int32_t>(q), cc);
        refs.push_back(corr_candidate(rk, dec.rI(rk), rows));
      }
  return refs;
}

// A token slot coded as a dictionary, (class, slot).
using Dictionary = std::pair<int32_t, int32_t>;

// Contexts of a numeric slot: the slots of the class coded so far (residuals of numbers,
// dictionary ids of tokens), the dictionaries of the classes planned before (in class and slot
// order), and the record's template id.
mcvec<tv::Key> context_keys(tv::Frame& frame, size_t c, const mcvec<unsigned char>& done,
                            const mcvec<Dictionary>& dictionaries) {
  const int32_t cc = static_cast<int32_t>(c);
  mcvec<tv::Key> keys;
  for (size_t q = 0; q < done.size(); ++q)
    if (done[q]) keys.push_back(key(slot_of(frame, c, q).kind == 2 ? 0 : 1, cc, static_cast<int32_t>(q)));
  for (const auto& [e, q] : dictionaries) keys.push_back(key(8, e, q, cc));
  keys.push_back(key(8, 0, 0, cc));
  return keys;
}

// The numeric slots in planning order: the slots that are no ratio target from the most
// expensive down, then every target once both its operands are planned; targets whose operands
// never are (operands of each other) lose their relation and come last.
mcvec<int> numeric_order(Sand& sand, size_t c, SlotRelations& rel, uint64_t rows) {
  tv::Decoder& dec = sand.fwd.dec;
  mcvec<int> order;
  for (size_t s = 0; s < dec.cols[c].size(); ++s)
    if (slot_of(sand.frame, c, s).kind != 2 && !rel.ratio.count(static_cast<int>(s)))
      order.push_back(static_cast<int>(s));
  const ExtraStages ctx = class_ctx_proposer(rows);
  std::map<int, double> costs;
  for (int s : order) costs[s] = search_pipeline_x(sand, dec.cols[c][idx(s)], {}, {}, &ctx, kCostBudget).cost;
  std::stable_sort(order.begin(), order.end(), slot_cost_order(costs));
  order_ratio_targets(order, rel.operands);
  for (auto it = rel.ratio.begin(); it != rel.ratio.end();)
    it = rel.operands.count(it->first) ? std::next(it) : rel.ratio.erase(it);
  return order;
}

// Plans class c after the classes before it, of which those that share a record with it and
// the dictionaries are listed; appends its own dictionaries.
void plan_class(Sand& sand, size_t c, const tv::ParsedClass& parsed, uint64_t rows, const mcvec<int32_t>& neighbours,
                mcvec<Dictionary>& dictionaries) {
  tv::Frame& frame = sand.frame;
  tv::Decoder& dec = sand.fwd.dec;
  const size_t k = frame.classes[c].slot_parts.size();
  mcvec<unsigned char> done(k, 0);
  for (size_t s = 0; s < k; ++s) {
    if (slot_of(frame, c, s).kind != 2) continue;
    mcvec<tv::Key> keys = {key(8, 0, 0, static_cast<int32_t>(c))};
    for (size_t q = 0; q < s; ++q)
      if (done[q]) keys.push_back(key(0, static_cast<int32_t>(c), static_cast<int32_t>(q)));
    done[s] = plan_token_slot(sand, c, s, parsed.tokens[s], keys);
  }
  for (size_t s = 0; s < k; ++s)
    if (slot_of(frame, c, s).kind != 2) dec.cols[c][s] = parsed.values[s];
  SlotRelations rel = slot_relations(sand, static_cast<int32_t>(c), rows);
  const mcvec<int> order = numeric_order(sand, c, rel, rows);
  // A split operand of a ratio keeps its split: the ratio reads its split column.
  std::set<int> keep_split;
  for (const auto& [t, ab] : rel.operands)
    for (int o : {ab.first, ab.second})
      if (rel.split.count(o)) keep_split.insert(o);
  for (int s : order) {
    const mcvec<long long>& column = dec.cols[c][idx(s)];
    const mcvec<CorrCandidate> refs = references(sand, c, done, neighbours, rows);
    const ExtraStages propose = corr_key_proposer(rows, refs);
    Pipe best;
    if (const auto ratio = rel.ratio.find(s); ratio != rel.ratio.end()) {
      best = search_pipeline_x(sand, column, {ratio->second}, {}, &propose, kBudget);
    } else if (const auto split = rel.split.find(s); split != rel.split.end()) {
      best = search_pipeline_x(sand, column, {split->second}, {}, &propose, kBudget);
      if (!keep_split.count(s)) {
        Pipe plain = search_pipeline_x(sand, column, {}, {}, &propose, kBudget);
        if (!(best.cost < plain.cost)) best = std::move(plain);
      }
    } else {
      best = search_pipeline_x(sand, column, {}, {}, &propose, kBudget);
    }
    tv::Slot& slot = slot_of(frame, c, idx(s));
    slot.stages = try_ctx_screened(sand, best.stages, column, context_keys(frame, c, done, dictionaries));
    commit(sand, c, idx(s), slot.stages);
    done[idx(s)] = 1;
  }
  for (size_t s = 0; s < k; ++s)
    if (slot_of(frame, c, s).kind == 2 && slot_of(frame, c, s).tok_mode == 3)
      dictionaries.push_back({static_cast<int32_t>(c), static_cast<int32_t>(s)});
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
  RecordNeighbours neighbours(ff, frame.classes.size());
  mcvec<Dictionary> dictionaries;
  for (size_t c = 1; c < frame.classes.size(); ++c) {
    const uint64_t rows = dec.row_line[c].size();
    tv::ParsedClass parsed;
    KindFields::fields_parse_class(frame.classes[c], model.class_texts[c], rows, parsed);
    plan_class(sand, c, parsed, rows, neighbours.before(c), dictionaries);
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
