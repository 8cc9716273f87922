/*
 * Chooses the coding of every slot in the coded classes and writes it into the sandbox frame,
 * class by class in index order. Slots of kind 2 get a token mode. The others get a stage list,
 * either taken from a plan or searched. Each priced slot is then recorded: its residual and
 * flagged columns go into the decoder, and a mark says that later slots may use it as a context.
 * The decoder's parsed columns must be filled beforehand, because all pricing and searching starts
 * from them.
 */
#include "mathcodec/discover/pipeline_picking.h"

#include "mathcodec/plan/coding_order.h"
#include "mathcodec/plan/context_trials.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"
#include "mathcodec/plan/token_mode.h"

namespace m2::dtx {

namespace {

constexpr int kPasses = 6;
constexpr size_t kLinpredKeys = 6;

// Goes through uint32_t, so a negative index becomes a large 32-bit value instead of a
// sign-extended one: -1 gives 4294967295, which matches no real slot when compared.
size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

// A slot number is not a part number: slot_parts gives the part that holds slot s.
tv::Slot& slot_of(tv::Cls& cls, size_t s) { return cls.parts[at(cls.slot_parts[s])].slot; }

// The meaning of w1 to w4 depends on the kind. Here kinds 0 to 3 take class and slot, kind 5 only
// a class, and kind 7 a target class, a source class and its two slots.
tv::Key key(int kind, int w1, int w2 = 0, int w3 = 0, int w4 = 0) {
  tv::Key k;
  k.kind = kind;
  k.w1 = w1;
  k.w2 = w2;
  k.w3 = w3;
  k.w4 = w4;
  return k;
}

tv::TStage keyed_stage(int tag, const tv::Key& k) {
  tv::TStage st;
  st.tag = tag;
  st.keys.push_back(k);
  return st;
}

// Working state of one pick_pipelines call. It holds references to its arguments and to the
// sandbox's frame and decoder, so it must not outlive them.
struct Picker {
  TD& td;
  bool full;
  const PtrSlots& ptrs;
  const mcvec<ParKey>& pairs;
  tv::Frame& frame;
  tv::Decoder& dec;
  mcvec<mcvec<unsigned char>> coded;  // per class, per slot: recorded

  Picker(TD& t, bool f, const PtrSlots& p, const mcvec<ParKey>& k)
      : td(t), full(f), ptrs(p), pairs(k), frame(t.sand->frame), dec(t.sand->fwd.dec) {}

  const mcvec<long long>& parsed(size_t c, size_t s) { return dec.cols[c][s]; }

  // Prices the stages on the slot's column and leaves its residual and flagged column for keys.
  size_t record(size_t c, size_t s, const mcvec<tv::TStage>& stages) {
    // The price itself is ignored here; pipe_cost is called for the two columns it fills. Returns
    // the residual's length, which the caller uses to see whether anything is left to split by
    // context.
    mcvec<long long> residual, flagged;
    pipe_cost(*td.sand, stages, parsed(c, s), &residual, &flagged);
    // When the stages flag nothing, the parsed column stands in, so keys on this slot still find a
    // full column.
    dec.tapped[c][s] = flagged.empty() ? parsed(c, s) : std::move(flagged);
    dec.raw[c][s] = std::move(residual);
    // Keys cached before this point may rest on the columns just replaced.
    dec.key_cache.clear();
    coded[c][s] = 1;
    return dec.raw[c][s].size();
  }

  // Keys of the recorded slots of class c other than o, for a pipeline the plan made.
  mcvec<tv::Key> plan_context_keys(size_t c, size_t o) {
    // The order of the keys is fixed: first kind 1 for each recorded slot, then kinds 2 and 3 slot
    // by slot. With slots 0 and 2 recorded and o = 1 that gives 1/0, 1/2, 2/0, 3/0, 2/2, 3/2.
    // Recorded slots may have higher numbers than o, since a plan sets its own order.
    const int ci = static_cast<int>(c);
    mcvec<tv::Key> keys;
    const size_t n = coded[c].size();
    for (size_t j = 0; j < n; ++j)
      if (j != o && coded[c][j]) keys.push_back(key(1, ci, static_cast<int>(j)));
    for (size_t j = 0; j < n; ++j)
      if (j != o && coded[c][j]) {
        keys.push_back(key(2, ci, static_cast<int>(j)));
        keys.push_back(key(3, ci, static_cast<int>(j)));
      }
    // One key of kind 5 covers the class, however many entries of kind 0 it has.
    for (int32_t kind : frame.classes[c].lat_kind)
      if (kind == 0) {
        keys.push_back(key(5, ci));
        break;
      }
    return keys;
  }

  // The slots of class c that read o, directly or through other slots.
  std::set<int> dependants(size_t c, size_t o) {
    // Repeats until a pass adds nothing, because a reader can have a lower number than the slot it
    // reads. If 1 reads 2 and 2 reads 0, the first pass for o = 0 adds 2, the second adds 1 and
    // the third ends the loop.
    const tv::Cls& cls = frame.classes[c];
    std::set<int> d;
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t j = 0; j < cls.slot_parts.size(); ++j) {
        if (d.count(static_cast<int>(j))) continue;
        std::set<int> deps;
        slot_deps_of(cls, static_cast<int>(c), j, deps);
        bool reads = deps.count(static_cast<int>(o)) != 0;
        for (int m : d) reads = reads || deps.count(m);
        if (reads) {
          d.insert(static_cast<int>(j));
          grew = true;
        }
      }
    }
    return d;
  }

  // Stages keyed by the parsed columns of earlier slots of the same length and by the index-key
  // pairs that index this class.
  mcvec<tv::TStage> extra_stages(size_t c, size_t o, const std::set<int>& d) {
    mcvec<tv::TStage> extra;
    const size_t n = parsed(c, o).size();
    for (size_t u = 0; u <= c; ++u) {
      tv::Cls& cu = frame.classes[u];
      if (!cu.coded) continue;
      const size_t last = u == c ? o : cu.slot_parts.size();
      for (size_t j = 0; j < last; ++j) {
        // A slot that already reads o must not become a key of o, or the two would wait for each
        // other.
        if (u == c && d.count(static_cast<int>(j))) continue;
        if (slot_of(cu, j).kind == 2) continue;
        const mcvec<long long>& col = parsed(u, j);
        // The key is matched row by row, so the lengths must agree, and a column with one distinct
        // value cannot tell rows apart.
        if (col.empty() || col.size() != n || distinct_count(col) < 2) continue;
        extra.push_back(keyed_stage(4, key(0, static_cast<int>(u), static_cast<int>(j))));
      }
    }
    const int kind = slot_of(frame.classes[c], o).kind;
    for (const ParKey& p : pairs)
      if (at(p.target) == c && (kind == 0 || kind == 1))
        extra.push_back(keyed_stage(6, key(7, p.target, p.cls, p.slot_a, p.slot_b)));
    return extra;
  }

  // The starting stages are one tag 5 stage for each pointer entry on this slot. The full search
  // adds the keyed stages and the scaled-difference proposer, then tries a context split on the
  // result using recorded slots numbered below o.
  mcvec<tv::TStage> search(size_t c, size_t o, bool planned) {
    mcvec<tv::TStage> start;
    auto it = ptrs.find(static_cast<int>(c));
    if (it != ptrs.end())
      for (const PtrSlot& p : it->second)
        if (at(p.slot) == o) {
          tv::TStage st;
          st.tag = 5;
          start.push_back(st);
        }
    if (!full)
      return search_pipeline_x(*td.sand, parsed(c, o), start, {}, nullptr, kPasses).stages;
    // Only a plan can make a lower slot depend on a higher one; without it slots are done in
    // ascending order and the set stays empty.
    const std::set<int> d = planned ? dependants(c, o) : std::set<int>();
    const mcvec<tv::TStage> extra = extra_stages(c, o, d);
    mcvec<tv::Key> keys;
    for (const tv::TStage& st : extra)
      if (st.tag == 4) keys.push_back(st.keys[0]);
    const ExtraStages propose = linpred_extra(*td.sand, keys, parsed(c, o).size(), kLinpredKeys);
    mcvec<tv::TStage> stages = search_pipeline_x(*td.sand, parsed(c, o), start, extra, &propose, kPasses).stages;
    mcvec<tv::Key> ctx;
    for (size_t j = 0; j < o; ++j)
      if (coded[c][j]) ctx.push_back(key(1, static_cast<int>(c), static_cast<int>(j)));
    return try_ctx(*td.sand, stages, parsed(c, o), ctx);
  }

  // The plan's pipelines are installed before the order is requested, since the order is derived
  // from the frame that holds them. When no order exists, the class's old stages are already gone.
  bool pick_class(size_t c, const NumPlan* plan) {
    tv::Cls& cls = frame.classes[c];
    const size_t ns = cls.slot_parts.size();
    for (size_t s = 0; s < ns; ++s) slot_of(cls, s).stages.clear();
    mcvec<int> order;
    if (plan) {
      for (const auto& [s, pipe] : plan->pipes) slot_of(cls, at(s)).stages = pipe;
      if (!slot_order(frame, static_cast<int>(c), order)) return false;
    } else {
      for (size_t s = 0; s < ns; ++s) order.push_back(static_cast<int>(s));
    }
    for (int oi : order) {
      const size_t o = at(oi);
      tv::Slot& slot = slot_of(cls, o);
      if (slot.kind == 2) {
        slot.tok_mode = choose_token_mode(td.classes[c].toks[o], slot.align == 2 ? slot.width : 0);
        continue;
      }
      // An empty column drops even a planned pipeline and stays unmarked, so it is not offered as
      // a context.
      if (parsed(c, o).empty()) {
        slot.stages.clear();
        continue;
      }
      if (plan && plan->pipes.count(oi)) {
        // The context split can change the stages, so the slot is recorded a second time to keep
        // its columns in step with them.
        if (record(c, o, slot.stages) > 0 && full) {
          slot.stages = try_ctx(*td.sand, slot.stages, parsed(c, o), plan_context_keys(c, o));
          record(c, o, slot.stages);
        }
        continue;
      }
      slot.stages = search(c, o, plan != nullptr);
      record(c, o, slot.stages);
    }
    return true;
  }
};

}  // namespace

bool pick_pipelines(TD& td, bool full, const PtrSlots& ptrs, const mcvec<ParKey>& pairs, const NumPlans& plans) {
  Picker p(td, full, ptrs, pairs);
  tv::Frame& frame = p.frame;
  p.dec.key_cache.clear();
  const size_t nc = frame.classes.size();
  // Every class and slot gets an entry, coded or not, because record writes by index and does not
  // grow these tables.
  p.dec.raw.assign(nc, {});
  p.dec.tapped.assign(nc, {});
  p.coded.assign(nc, {});
  for (size_t c = 0; c < nc; ++c) {
    const size_t ns = frame.classes[c].slot_parts.size();
    p.dec.raw[c].assign(ns, {});
    p.dec.tapped[c].assign(ns, {});
    p.coded[c].assign(ns, 0);
  }
  for (size_t c = 0; c < nc; ++c) {
    if (!frame.classes[c].coded) continue;
    auto it = plans.find(static_cast<int>(c));
    if (!p.pick_class(c, it == plans.end() ? nullptr : &it->second)) return false;
  }
  return true;
}

}  // namespace m2::dtx
