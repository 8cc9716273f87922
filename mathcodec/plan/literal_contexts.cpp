/*
 * Estimates the cost of coding a token column as ids plus the spelled-out bytes of each new token.
 * One pass assigns ids and finds an unused byte as separator, then the new tokens' bytes are
 * counted by preceding byte. Without clustering the counts are pooled into one model; with it, the
 * pair of contexts whose merger saves the most bits is joined repeatedly until no merger helps.
 * The surviving clusters are numbered by size, which sets the price of the context map.
 */
#include "mathcodec/plan/literal_contexts.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {
namespace {

using Hist = mcvec<std::pair<int, uint32_t>>;  // (byte, count > 0), ascending bytes

// Bits of one cluster's byte model; `scratch` is reused for the counts.
double cluster_cost(const Hist& h, mcvec<uint32_t>& scratch) {
  uint64_t sum = 0;
  scratch.clear();
  for (const auto& [b, c] : h) {
    scratch.push_back(c);
    sum += c;
  }
  if (h.empty() || sum == 0) return 3.0;
  // The byte span is last minus first, which relies on the histogram being ascending.
  return bits_tail(scratch, static_cast<uint64_t>(h.back().first - h.front().first), true) +
         1 + 16;
}

// Merges two ascending histograms into one that is still ascending, adding the counts of shared
// bytes: (97,2),(99,1) with (97,3),(98,1) gives (97,5),(98,1),(99,1).
Hist merged(const Hist& a, const Hist& b) {
  Hist m;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
      m.push_back(a[i++]);
    } else if (i == a.size() || b[j].first < a[i].first) {
      m.push_back(b[j++]);
    } else {
      m.push_back({a[i].first, a[i].second + b[j].second});
      ++i;
      ++j;
    }
  }
  return m;
}

// A merged-away cluster is only marked dead, since erasing it would shift the indices used by the
// gain table.
struct Cluster {
  mcvec<int> members;
  Hist hist;
  double cost = 0;
  bool alive = true;
};

}  // namespace

Dict1Plan dict1_plan(const mcvec<std::string>& tokens, bool cluster) {
  Dict1Plan p;
  // The views point into the caller's strings, which stay unchanged during the call.
  std::unordered_map<std::string_view, long long> first;
  mcvec<std::string_view> fresh;
  bool used[256] = {};
  for (const std::string& t : tokens) {
    // The value offered is the next entry number; emplace keeps the old one for a repeated token.
    // Tokens a, b, a get ids 0, 0, 1.
    const auto [it, is_new] = first.emplace(t, static_cast<long long>(fresh.size()));
    if (!is_new) {
      p.ids.push_back(it->second + 1);
      continue;
    }
    p.ids.push_back(0);
    fresh.push_back(t);
    for (unsigned char b : t) used[b] = true;
  }
  p.sep = 0;
  while (p.sep < 256 && used[p.sep]) ++p.sep;
  if (p.sep == 256) {
    p.bits = 1e300;
    p.sep = 0;
    return p;
  }
  // One row of 256 counts per context. A token "ab" counts a under 256, b under a, and the
  // separator under b; an empty token counts just the separator under 256.
  mcvec<uint32_t> counts(257 * 256);
  for (std::string_view t : fresh) {
    size_t ctx = 256;
    for (unsigned char b : t) {
      ++counts[ctx * 256 + b];
      ctx = b;
    }
    ++counts[ctx * 256 + static_cast<size_t>(p.sep)];
  }
  p.ctx_map.assign(257, 0);
  const double ids_bits = scost(p.ids.data(), p.ids.size(), false) + 24;
  mcvec<uint32_t> scratch;
  if (!cluster) {
    uint64_t total = 0;
    int lo = -1, hi = -1;
    for (int b = 0; b < 256; ++b) {
      uint32_t c = 0;
      for (size_t ctx = 0; ctx < 257; ++ctx) c += counts[ctx * 256 + static_cast<size_t>(b)];
      if (c == 0) continue;
      scratch.push_back(c);
      total += c;
      if (lo < 0) lo = b;
      hi = b;
    }
    const double h =
        total == 0 ? 3.0 : bits_tail(scratch, static_cast<uint64_t>(hi - lo), true) + 1;
    p.bits = ids_bits + h + 8;
    p.n_ctx = 1;
    return p;
  }

  mcvec<Cluster> cl;
  for (int ctx = 0; ctx < 257; ++ctx) {
    Cluster c;
    for (int b = 0; b < 256; ++b)
      if (const uint32_t n = counts[static_cast<size_t>(ctx) * 256 + static_cast<size_t>(b)])
        c.hist.push_back({b, n});
    if (c.hist.empty()) continue;
    c.members.push_back(ctx);
    c.cost = cluster_cost(c.hist, scratch);
    cl.push_back(std::move(c));
  }
  const size_t k = cl.size();
  // Only cells with lo < hi are filled, so callers of set_gain must order the pair.
  mcvec<double> gain(k * k, -1e300);
  auto set_gain = [&](size_t lo, size_t hi) {
    gain[lo * k + hi] = (cl[lo].cost + cl[hi].cost) - cluster_cost(merged(cl[lo].hist, cl[hi].hist), scratch);
  };
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i + 1; j < k; ++j) set_gain(i, j);
  for (;;) {
    // Starting at 0 with a strict comparison admits only mergers that save bits. Each one removes
    // a live cluster, so the loop ends.
    double best = 0.0;
    size_t bi = k, bj = k;
    for (size_t i = 0; i + 1 < k; ++i) {
      if (!cl[i].alive) continue;
      for (size_t j = i + 1; j < k; ++j)
        if (cl[j].alive && gain[i * k + j] > best) {
          best = gain[i * k + j];
          bi = i;
          bj = j;
        }
    }
    if (bi == k) break;
    cl[bi].hist = merged(cl[bi].hist, cl[bj].hist);
    cl[bi].cost = cluster_cost(cl[bi].hist, scratch);
    cl[bi].members.insert(cl[bi].members.end(), cl[bj].members.begin(), cl[bj].members.end());
    cl[bj].alive = false;
    // Only pairs that involve the grown cluster have changed; those of the dead one are skipped by
    // its flag.
    for (size_t m = 0; m < k; ++m)
      if (m != bi && cl[m].alive) set_gain(std::min(m, bi), std::max(m, bi));
  }
  mcvec<size_t> order;
  for (size_t i = 0; i < k; ++i)
    if (cl[i].alive) order.push_back(i);
  // The largest cluster becomes number 0, whose members cost nothing in the map, while each other
  // context costs 16 bits. Clusters of 5, 2 and 1 members give 8 + 3 x 16 = 56 bits. Contexts that
  // never occur also keep 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return cl[a].members.size() > cl[b].members.size();
  });
  double d = ids_bits, map_bits = 8.0;
  for (size_t r = 0; r < order.size(); ++r) {
    d += cl[order[r]].cost;
    for (int ctx : cl[order[r]].members) {
      p.ctx_map[static_cast<size_t>(ctx)] = static_cast<int32_t>(r);
      if (r > 0) map_bits += 16.0;
    }
  }
  p.bits = d + map_bits;
  p.n_ctx = static_cast<int>(std::max<size_t>(order.size(), 1));
  return p;
}

}  // namespace m2::dtx
