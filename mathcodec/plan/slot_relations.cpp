#include "mathcodec/plan/slot_relations.h"

#include <algorithm>

#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {

namespace {

constexpr size_t kMaxOrdered = 7;
constexpr double kUncosted = 1e300;

tv::Key slot_key(int cls, int slot) { return tv::Key{6, cls, slot, 0, 0}; }

tv::TStage bound(int mode, const mcvec<tv::Key>& keys) {
  tv::TStage s;
  s.tag = 13;
  s.mode = mode;
  s.keys = keys;
  return s;
}

// Appends the class's latent keys and their ratios to a unit-aware stage.
void with_units(const RelCtx& ctx, tv::TStage& s) {
  for (const tv::Key& k : ctx.keys) s.keys.push_back(k);
  s.ratios.assign(ctx.key_ratios.begin(), ctx.key_ratios.end());
}

}  // namespace

void propose_relations(RelCtx& ctx, int s, const mcvec<int>& others, mcvec<tv::TStage>& out,
                       mcvec<RelDesc>* descs) {
  const int g = ctx.group[s];
  const bool units = g == -1 && !ctx.keys.empty();
  auto add = [&](tv::TStage st, RelDesc d) {
    out.push_back(std::move(st));
    if (descs) descs->push_back(d);
  };
  tv::TStage base;
  if (units) {
    base.tag = 11;
    with_units(ctx, base);
  }
  add(std::move(base), {});
  mcvec<int> related;
  for (int m : others) {
    if (ctx.group[m] != g) continue;
    related.push_back(m);
    tv::TStage prev;
    prev.tag = 12;
    prev.keys.push_back(slot_key(ctx.cls, m));
    if (units) with_units(ctx, prev);
    add(std::move(prev), {1, m, 0});
    add(bound(2, {slot_key(ctx.cls, m)}), {2, m, 0});
  }
  for (size_t i = 0; i < related.size(); ++i)
    for (size_t j = i + 1; j < related.size(); ++j)
      for (int mode = 0; mode < 2; ++mode)
        add(bound(mode, {slot_key(ctx.cls, related[i]), slot_key(ctx.cls, related[j])}),
            {mode + 3, related[i], related[j]});
}

const RelBest& best_relation(RelCtx& ctx, int p, uint32_t mask) {
  const auto id = std::make_pair(p, mask);
  if (auto it = ctx.memo.find(id); it != ctx.memo.end()) return it->second;
  mcvec<int> before;
  for (size_t j = 0; j < ctx.slots.size() && j < 32; ++j)
    if (mask >> j & 1u) before.push_back(ctx.slots[j]);
  std::sort(before.begin(), before.end());
  const int s = ctx.slots[static_cast<size_t>(p)];
  mcvec<tv::TStage> stages;
  mcvec<RelDesc> descs;
  propose_relations(ctx, s, before, stages, &descs);
  RelBest best{kUncosted, {}};
  for (size_t k = 0; k < stages.size(); ++k) {
    const RelDesc& d = descs[k];
    const std::array<int, 4> ck = {s, d.kind, d.a, d.b};
    auto hit = ctx.cost_cache.find(ck);
    if (hit == ctx.cost_cache.end()) {
      mcvec<long long> w = ctx.cols.at(s);
      const double side = apply_stage(ctx.sand, stages[k], w);
      hit = ctx.cost_cache.emplace(ck, scost(w.data(), w.size(), false) + side).first;
    }
    if (k == 0 || hit->second < best.cost) best = {hit->second, d};
  }
  return ctx.memo.emplace(id, best).first->second;
}

RelOrder order_relations(RelCtx& ctx, const mcvec<int>& slots) {
  RelOrder out;
  ctx.slots = slots;
  const size_t m = slots.size();
  if (m < 2 || m > kMaxOrdered) {
    out.order = slots;
    return out;
  }
  struct Entry {
    double cost = kUncosted;
    int last = -1;
  };
  const uint32_t full = (1u << m) - 1;
  mcvec<Entry> table(full + 1);
  table[0].cost = 0;
  mcvec<int> by_slot;
  for (size_t p = 0; p < m; ++p) by_slot.push_back(static_cast<int>(p));
  std::stable_sort(by_slot.begin(), by_slot.end(),
                   [&](int a, int b) { return slots[static_cast<size_t>(a)] < slots[static_cast<size_t>(b)]; });
  for (uint32_t mask = 1; mask <= full; ++mask) {
    Entry e;
    bool first = true;
    for (int p : by_slot) {
      if (!(mask >> p & 1u)) continue;
      const uint32_t rest = mask & ~(1u << p);
      const double c = table[rest].cost + best_relation(ctx, p, rest).cost;
      if (first || c < e.cost) e = {c, p};
      first = false;
    }
    table[mask] = e;
  }
  mcvec<int> positions;
  for (uint32_t mask = full; mask != 0;) {
    const int p = table[mask].last;
    positions.push_back(p);
    mask &= ~(1u << p);
  }
  std::reverse(positions.begin(), positions.end());
  uint32_t placed = 0;
  for (int p : positions) {
    const int s = slots[static_cast<size_t>(p)];
    out.order.push_back(s);
    out.relation[s] = best_relation(ctx, p, placed).best;
    placed |= 1u << p;
  }
  return out;
}

ExtraStages relation_proposer(RelCtx& ctx, int s, mcvec<int> placed, ExtraStages then) {
  return [&ctx, s, placed = std::move(placed), then = std::move(then)](const mcvec<long long>& column,
                                                                        mcvec<tv::TStage>& out) {
    propose_relations(ctx, s, placed, out, nullptr);
    then(column, out);
  };
}

}  // namespace m2::dtx
