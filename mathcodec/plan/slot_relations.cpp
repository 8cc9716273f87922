/*
 * Lists the ways one slot can be predicted from slots coded before it and picks the cheapest.
 * propose_relations builds the candidate stages and, in step with them, their descriptors;
 * best_relation runs each stage on the slot's side column in the sandbox and keeps the lowest
 * cost, while relation_proposer feeds the same stages to a pipeline search. Groups, stage costs
 * and finished choices are kept in the ClassPlanState, so repeated queries reuse them.
 */
#include "mathcodec/plan/slot_relations.h"

#include <algorithm>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {

namespace {

tv::Key slot_key(int cls, int slot) { return tv::Key{6, cls, slot, 0, 0}; }

tv::TStage bound(int mode, const mcvec<tv::Key>& keys) {
  tv::TStage s;
  s.tag = 13;
  s.mode = mode;
  s.keys = keys;
  return s;
}

// Appends the class's latent keys and their unit ratios to a unit-aware stage.
void with_units(const ClassPlanState& st, tv::TStage& s) {
  // Units follow whatever keys the stage already has, so the slot key of a tag 12 stage stays
  // first.
  for (const tv::Key& k : st.lat_keys) s.keys.push_back(k);
  s.ratios.assign(st.lat_key_mults.begin(), st.lat_key_mults.end());
}

}  // namespace

int relation_group(ClassPlanState& st, int s) {
  auto it = st.rel_group.find(s);
  if (it == st.rel_group.end()) {
    auto c = st.rel_candidates.find(s);
    it = st.rel_group.emplace(s, c == st.rel_candidates.end() ? 0 : c->second).first;
  }
  return it->second;
}

void propose_relations(ClassPlanState& st, int s, const mcvec<int>& others, mcvec<tv::TStage>& out,
                       mcvec<RelDesc>* descs) {
  const int g = relation_group(st, s);
  const bool units = g == -1 && !st.lat_keys.empty();
  auto add = [&](tv::TStage stage, RelDesc d) {
    out.push_back(std::move(stage));
    if (descs) descs->push_back(d);
  };
  tv::TStage base;
  if (units) {
    base.tag = 11;
    with_units(st, base);
  }
  add(std::move(base), {});
  mcvec<int> related;
  for (int m : others) {
    if (relation_group(st, m) != g) continue;
    related.push_back(m);
    tv::TStage prev;
    prev.tag = 12;
    prev.keys.push_back(slot_key(st.cls, m));
    if (units) with_units(st, prev);
    add(std::move(prev), {1, m, 0});
    add(bound(2, {slot_key(st.cls, m)}), {2, m, 0});
  }
  // Three related slots give 1 + 3 * 2 + 3 * 2 = 13 stages in all; the pair kinds are 3 for mode 0
  // and 4 for mode 1.
  for (size_t i = 0; i < related.size(); ++i)
    for (size_t j = i + 1; j < related.size(); ++j)
      for (int mode = 0; mode < 2; ++mode)
        add(bound(mode, {slot_key(st.cls, related[i]), slot_key(st.cls, related[j])}),
            {mode + 3, related[i], related[j]});
}

const RelBest& best_relation(ClassPlanState& st, size_t position, uint64_t mask) {
  const auto id = std::make_pair(position, mask);
  if (auto it = st.rel_memo.find(id); it != st.rel_memo.end()) return it->second;
  mcvec<int> before;
  for (size_t j = 0; j < st.chain_slots.size() && j < 64; ++j)
    if (mask >> j & 1u) before.push_back(st.chain_slots[j]);
  // Sorting gives a pair the same descriptor whatever the chain order, so both orders share one
  // cost entry.
  std::sort(before.begin(), before.end());
  const int s = st.chain_slots[position];
  mcvec<tv::TStage> stages;
  mcvec<RelDesc> descs;
  propose_relations(st, s, before, stages, &descs);
  RelBest best;
  for (size_t k = 0; k < stages.size(); ++k) {
    const RelDesc& d = descs[k];
    // The key leaves out the mask, so a cost is reused for other sets of earlier slots; it holds
    // only while the side columns stay as they are.
    const std::array<int, 4> key = {s, d.kind, d.a, d.b};
    auto hit = st.rel_cost_cache.find(key);
    if (hit == st.rel_cost_cache.end()) {
      // A stage's side cost in the sandbox carries the 16 bits every stage pays: the same for
      // every candidate, so it changes no choice.
      mcvec<long long> w = st.side.at(s);
      const double side = apply_stage(st.sand, stages[k], w);
      hit = st.rel_cost_cache.emplace(key, scost(w.data(), w.size(), false) + side).first;
    }
    // The strict comparison keeps the earlier stage on a tie, starting with the slot alone.
    if (k == 0 || hit->second < best.cost) best = {hit->second, d};
  }
  return st.rel_memo.emplace(id, best).first->second;
}

ExtraStages relation_proposer(ClassPlanState& st, int slot, const mcvec<int>& others, ExtraStages next) {
  // st is held by reference and must outlive the proposer; others is copied.
  return [&st, slot, others, next = std::move(next)](const mcvec<long long>& column, mcvec<tv::TStage>& out) {
    propose_relations(st, slot, others, out, nullptr);
    next(column, out);
  };
}

}  // namespace m2::dtx
