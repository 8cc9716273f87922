/*
 * Estimates how well one column predicts another and turns the best findings into coding stages.
 * fd_search calls fd_est on candidate slots and stores the winners in the entries as indices into
 * the slot list, so dep_proposer must later be given that same list in the same order. fd_est
 * counts in two hash tables per thread and resets them at its start, so no count in them outlives
 * the next call.
 */
#include "mathcodec/discover/column_dependence.h"

#include <algorithm>
#include <utility>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"

namespace m2::dtx {

MC_TLS FDHash* g_fdk_p = nullptr;
MC_TLS FDHash* g_fdp_p = nullptr;

void FDHash::reset(uint64_t n) {
  // The capacity is a power of two of at least 4 * n, so 100 keys get 512 places. at() never grows
  // the table and its probing stops only at a free place, so callers must not add more distinct
  // keys than they announced.
  uint64_t cap = 64;
  while (cap < 4 * n) cap <<= 1;
  used.clear();
  if (keys.size() == cap) {
    mask = static_cast<int64_t>(cap - 1);
    // A new epoch makes the older stamps stale, which empties a table of unchanged capacity
    // without clearing keys or counts.
    if (++epoch == 0) {
      std::fill(stamps.begin(), stamps.end(), 0u);
      epoch = 1;
    }
    return;
  }
  keys.assign(cap, 0);
  counts.assign(cap, 0);
  stamps.assign(cap, 0);
  mask = static_cast<int64_t>(cap - 1);
  epoch = 1;
}

uint32_t& FDHash::at(uint64_t key) {
  const uint64_t m = static_cast<uint64_t>(mask);
  uint64_t i = ((key * 0x9E3779B97F4A7C15ull) >> 40) & m;
  const uint32_t e = static_cast<uint32_t>(epoch);
  while (stamps[i] == e) {
    if (keys[i] == key) return counts[i];
    i = (i + 1) & m;
  }
  stamps[i] = e;
  keys[i] = key;
  counts[i] = 0;
  used.push_back(static_cast<uint32_t>(i));
  return counts[i];
}

double fd_est(const FDSlot& y, const FDSlot* x1, const FDSlot* x2) {
  const size_t m = y.sampled.size();
  if (m == 0) return 0;
  FDHash& keyed = mc_tls_obj(g_fdk_p);
  FDHash& pairs = mc_tls_obj(g_fdp_p);
  keyed.reset(m);
  pairs.reset(m);
  for (size_t i = 0; i < m; ++i) {
    const uint32_t r = y.rows[i];
    uint64_t h = static_cast<uint64_t>(x1->id.at(r)) * 0x9E3779B97F4A7C15ull;
    if (x2) h += static_cast<uint64_t>(x2->id.at(r)) * 0xC2B2AE3D27D4EB4Full;
    ++keyed.at(h >> 20);
    // The upper 44 bits are the same key group as in keyed and the low 20 carry y's id, so each
    // pair group lies within one key group.
    ++pairs.at((h & ~0xFFFFFull) | (static_cast<uint64_t>(y.sampled[i]) & 0xFFFFFull));
  }
  uint64_t A = 0, B = 0;
  for (uint32_t i : keyed.used) A += nlogn_q(keyed.counts[i]);
  for (uint32_t i : pairs.used) B += nlogn_q(pairs.counts[i]);
  const uint64_t R = pairs.used.size();
  // A - B is the conditional entropy in units of 1/65536 bit. Each distinct pair also pays lg(K +
  // 1) + 1 bits, or a key that differs in each row would look free. Four rows under one key, with
  // ids split two and two, give 8 - 4 = 4 bits; with K = 3 the two pairs add 3 bits each, 10 in
  // all.
  const uint64_t q = (A - B) + R * (tv::lgq(static_cast<uint64_t>(y.K) + 1) + 65536ull);
  return static_cast<double>(q) * (1.0 / 65536.0);
}

void fd_search(const mcvec<FDSlot>& slots, const mcvec<int32_t>& class_rank,
               const mcvec<int32_t>& class_tier, FDEntries& entries) {
  mcvec<size_t> order(slots.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return slots[a].H > slots[b].H; });
  // Whether x is planned before y.
  auto before = [&](const FDSlot& x, const FDSlot& y) {
    const int32_t rx = class_rank.at(static_cast<size_t>(x.cls));
    const int32_t ry = class_rank.at(static_cast<size_t>(y.cls));
    if (x.cls != y.cls) return rx < ry;
    if (x.token != y.token) return x.token > y.token;
    return x.slot < y.slot;
  };
  for (size_t yi = 0; yi < slots.size(); ++yi) {
    const FDSlot& y = slots[yi];
    const double H = y.H;
    // Slots with little to save are skipped: 2048 sampled ids need at least 204.8 bits.
    if (H < 64 || H < 0.1 * static_cast<double>(y.sampled.size())) continue;
    mcvec<std::pair<double, size_t>> found;
    for (size_t xi : order) {
      if (found.size() >= 24) break;
      if (xi == yi || !before(slots[xi], y)) continue;
      found.push_back({fd_est(y, &slots[xi], nullptr), xi});
    }
    std::sort(found.begin(), found.end());
    if (found.size() > 3) found.resize(3);
    const int32_t tier = class_tier.at(static_cast<size_t>(y.cls));
    mcvec<int32_t>& out = entries.at(static_cast<size_t>(y.cls)).at(static_cast<size_t>(y.slot));
    const size_t L = std::min<size_t>(3, static_cast<size_t>(tier) + 1);
    size_t taken = 0;
    for (const auto& [e, xi] : found)
      if (e < 0.85 * H && taken < L) {
        out.push_back(static_cast<int32_t>(xi));
        ++taken;
      }
    if (tier == 2 && found.size() >= 2) {
      const double e1 = found[0].first;
      // A pair must beat the best single key by a fifth: with H = 1000 and e1 = 600 it has to come
      // in under 480.
      if (e1 < 0.85 * H && e1 > 0.05 * H) {
        const double e2 = fd_est(y, &slots[found[0].second], &slots[found[1].second]);
        if (e2 < 0.8 * e1) {
          out.push_back(-1);
          out.push_back(static_cast<int32_t>(found[0].second));
          out.push_back(static_cast<int32_t>(found[1].second));
        }
      }
    }
  }
}

mcvec<tv::TStage> dep_proposer(const FDEntries& entries, const mcvec<FDSlot>& slots,
                               const FDReady& ready, int b, int s, bool mode) {
  auto key = [&](int32_t xi, tv::Key& k) {
    const FDSlot& x = slots.at(static_cast<size_t>(xi));
    if (!ready(x)) return false;
    k = x.cls == b ? tv::Key{0, x.cls, x.slot, 0, 0} : tv::Key{8, x.cls, x.slot, b, 0};
    return true;
  };
  auto stage = [&](const mcvec<tv::Key>& keys) {
    tv::TStage t;
    t.tag = 28;
    t.mode = mode ? 1 : 0;
    t.n = 16;
    t.keys = keys;
    return t;
  };
  mcvec<tv::TStage> out;
  const mcvec<int32_t>& list = entries.at(static_cast<size_t>(b)).at(static_cast<size_t>(s));
  for (size_t i = 0; i < list.size(); ++i) {
    tv::Key k1, k2;
    if (list[i] != -1) {
      if (key(list[i], k1)) out.push_back(stage({k1}));
      continue;
    }
    if (i + 2 >= list.size()) break;
    if (key(list[i + 1], k1) && key(list[i + 2], k2)) out.push_back(stage({k1, k2}));
    // Steps over both indices even if a key was not ready, so that half a pair is never read as a
    // single key.
    i += 2;
  }
  return out;
}

}  // namespace m2::dtx
