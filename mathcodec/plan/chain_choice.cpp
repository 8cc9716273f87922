// The relation chains of the registered slots and the final choice of every planned slot's
// pipeline. The chain candidates (fixed-decimal and exact-chain float slots) are ordered so that
// the summed cost of each one's cheapest relation to the slots before it is least; then each
// keeps the pipeline built on its relations when it is cheaper than its generic one (an
// exact-chain slot keeps it all the same) and is otherwise left unplanned, the quanta group
// keeps its level pipeline when that is cheaper, and the step-factor offers are judged.
#include <algorithm>

#include "mathcodec/plan/class_plan_phases.h"

namespace m2::dtx {

namespace {

constexpr size_t kMaxOrdered = 7;

}  // namespace

void order_chains(ClassPlanState& st) {
  for (int s : st.side_order)
    if (st.rel_candidates.count(s)) st.chain_slots.push_back(s);
  const mcvec<int>& K = st.chain_slots;
  for (int c : K) st.side_column(c) = st.side.at(c);
  for (int c : K) st.chain_generic[c] = st.search(st.column(c), {}, &st.base);
  st.chain_order = K;
  if (K.size() < 2 || K.size() > kMaxOrdered) return;

  // Positions by ascending slot number: the order in which a subset's last slot is tried.
  mcvec<size_t> by_slot(K.size());
  for (size_t p = 0; p < K.size(); ++p) by_slot[p] = p;
  std::sort(by_slot.begin(), by_slot.end(), [&K](size_t a, size_t b) { return K[a] < K[b]; });
  struct Best {
    double cost = 1e300;
    size_t last = 0;
  };
  const uint64_t full = (uint64_t{1} << K.size()) - 1;
  mcvec<Best> best(full + 1);
  best[0].cost = 0;
  for (uint64_t mask = 1; mask <= full; ++mask) {
    bool first = true;
    for (size_t p : by_slot) {
      const uint64_t bit = uint64_t{1} << p;
      if (!(mask & bit)) continue;
      const double cost = best[mask & ~bit].cost + best_relation(st, p, mask & ~bit).cost;
      if (first || cost < best[mask].cost) {
        best[mask] = {cost, p};
        first = false;
      }
    }
  }
  mcvec<size_t> positions;
  for (uint64_t mask = full; mask != 0; mask &= ~(uint64_t{1} << best[mask].last)) positions.push_back(best[mask].last);
  std::reverse(positions.begin(), positions.end());
  st.chain_order.clear();
  uint64_t before = 0;
  for (size_t p : positions) {
    st.chain_order.push_back(K[p]);
    st.relations[K[p]] = best_relation(st, p, before).rel;
    before |= uint64_t{1} << p;
  }
}

void choose_pipelines(ClassPlanState& st) {
  for (int c : st.chain_order) {
    const auto pre = st.prefix.find(c);
    const mcvec<tv::TStage> start = pre == st.prefix.end() ? mcvec<tv::TStage>() : pre->second;
    const ExtraStages propose = relation_proposer(st, c, st.placed, st.base);
    Pipe chain = st.search(st.column(c), start, &propose);
    const auto gen = st.chain_generic.find(c);
    const bool exact_chain = std::find(st.exact_chain.begin(), st.exact_chain.end(), c) != st.exact_chain.end();
    // A slot whose generic pipeline is as cheap is left to the pipeline picker, whose search
    // offers more than the class-context stage.
    if (gen == st.chain_generic.end() || gen->second.cost > chain.cost || exact_chain)
      st.plan.pipes[c] = std::move(chain.stages);
    else
      st.plan.pipes.erase(c);
    st.placed.push_back(c);
  }
  if (st.level_adopted) {
    for (int g : st.group) {
      auto lv = st.level_pipes.find(g);
      const Pipe level = lv != st.level_pipes.end() ? lv->second : st.search(st.column(g), st.prefix[g], &st.base);
      auto gen = st.generic_pipes.find(g);
      const double generic = gen != st.generic_pipes.end() ? gen->second.cost : st.search(st.column(g), {}, &st.base).cost;
      if (generic > level.cost) st.plan.pipes[g] = level.stages;
    }
  }
  adopt_step_factors(st);
  std::sort(st.plan.lats.begin(), st.plan.lats.end(), [](const LatP& a, const LatP& b) { return a.id < b.id; });
}

}  // namespace m2::dtx
