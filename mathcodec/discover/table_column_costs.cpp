/*
 * Measures what coding a column would cost and ranks columns by it. Values are turned into dense
 * ids in first-seen order, and a token column is priced from its ids and the bytes of its distinct
 * cells. column_order then derives planning order and effort tiers from the baselines.
 */
#include "mathcodec/discover/table_column_costs.h"

#include <algorithm>
#include <unordered_map>

#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {

MC_TLS IdMap* g_idm_p = nullptr;

namespace {

constexpr double kTier0 = 0.02;
constexpr double kTier1 = 0.1;

}  // namespace

uint64_t value_hash(const mcvec<long long>& values) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (long long v : values) h = (h ^ static_cast<uint64_t>(v)) * 0x100000001B3ull;
  return h;
}

int64_t IdMap::number(const mcvec<long long>& values, mcvec<long long>& out) {
  // A power of two for the mask, and at least twice the number of values plus 2, so a free entry
  // remains and probing ends: 100 values need 202, hence 256.
  size_t size = 64;
  while (size < 2 * values.size() + 2) size *= 2;
  if (keys.size() < size) {
    keys.assign(size, 0);
    ids.assign(size, 0);
    stamps.assign(size, 0);
    epoch = 0;
  }
  // A new epoch empties the table without clearing it. When the counter wraps to 0, old stamps
  // could match again, so they are cleared.
  if (++epoch == 0) {
    std::fill(stamps.begin(), stamps.end(), 0u);
    epoch = 1;
  }
  const uint64_t mask = size - 1;
  out.resize(values.size());
  uint32_t next = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const long long v = values[i];
    uint64_t j = ((static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (stamps[j] == epoch && keys[j] != v) j = (j + 1) & mask;
    if (stamps[j] != epoch) {
      stamps[j] = epoch;
      keys[j] = v;
      ids[j] = next++;
    }
    out[i] = ids[j];
  }
  return next;
}

int64_t value_ids(const mcvec<long long>& values, mcvec<long long>& out) { return mc_tls_obj(g_idm_p).number(values, out); }

int64_t token_ids(const mcvec<std::string>& tokens, mcvec<long long>& out) {
  std::unordered_map<std::string, long long> seen;
  out.resize(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i)
    out[i] = seen.emplace(tokens[i], static_cast<long long>(seen.size())).first->second;
  return static_cast<int64_t>(seen.size());
}

double token_baseline(const mcvec<std::string>& tokens) {
  if (tokens.empty()) return 0;
  mcvec<long long> ids;
  const int64_t K = token_ids(tokens, ids);
  double bytes = 0;
  long long next = 0;
  // Ids are dense and first-seen, so ids[i] == next marks a value's first cell: for a, bb, a the
  // first two count, giving 2 + 3 = 5 bytes.
  for (size_t i = 0; i < tokens.size(); ++i)
    if (ids[i] == next) {
      bytes += static_cast<double>(tokens[i].size() + 1);
      ++next;
    }
  return h0_bits(ids, static_cast<size_t>(K - 1)) + 5 * bytes;
}

double number_baseline(const mcvec<long long>& values) { return scost(values.data(), values.size(), false); }

ColumnOrder column_order(const std::map<int32_t, double>& baselines) {
  ColumnOrder out;
  double total = 0;
  for (const auto& [c, cost] : baselines) {
    out.order.push_back(c);
    out.tier[c] = 2;
    total += cost;
  }
  std::stable_sort(out.order.begin(), out.order.end(),
                   [&](int32_t a, int32_t b) { return baselines.at(a) > baselines.at(b); });
  for (size_t i = 0; i < out.order.size(); ++i) out.rank[out.order[i]] = static_cast<int32_t>(i);
  double running = 0;
  // With baselines 80, 12, 7 and 1 the sums run 1, 8, 20 of 100: tier 0, tier 1, then the break
  // leaves 12 and 80 at tier 2.
  for (size_t i = out.order.size(); i-- > 0;) {
    const int32_t c = out.order[i];
    running += baselines.at(c);
    if (running <= kTier0 * total) {
      out.tier[c] = 0;
    } else if (running <= kTier1 * total) {
      out.tier[c] = 1;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace m2::dtx
