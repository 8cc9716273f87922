/*
 * Finds residue splits and ratio relations among the numeric slots of a class and returns them as
 * ready stages. slot_relations first splits the slots that allow it, then find_ratios tests pairs
 * of operands against each target: a sample gives an estimate of the constant and confirms it, and
 * only then are all rows counted. The class's values must already be in dec.cols.
 * order_ratio_targets works on the result, placing targets behind their operands and dropping
 * relations that cannot be ordered.
 */
#include "mathcodec/discover/fields_relations.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace m2::dtx {

namespace {

using u64 = uint64_t;

constexpr size_t kSample = 64;       // rows a pair is first judged on
constexpr size_t kMinRatios = 16;    // sample ratios a pair needs
constexpr uint64_t kMinRows = 32;    // rows of a class the ratio search needs
constexpr double kRatioShare = 0.6;  // rows a ratio must predict exactly
constexpr size_t kOperands = 32;     // slots a target's operands are taken from
constexpr size_t kFullCounts = 64;   // pairs of a target counted on every row

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// Going through unsigned makes overflow wrap modulo 2^64 instead of being undefined; wabs thus
// leaves the most negative value negative, while magnitude gives 2^63 for it.
long long wadd(long long a, long long b) { return static_cast<long long>(static_cast<u64>(a) + static_cast<u64>(b)); }
long long wmul(long long a, long long b) { return static_cast<long long>(static_cast<u64>(a) * static_cast<u64>(b)); }
long long wneg(long long a) { return static_cast<long long>(0 - static_cast<u64>(a)); }
long long wabs(long long a) { return a < 0 ? wneg(a) : a; }
u64 magnitude(long long a) { return a < 0 ? 0 - static_cast<u64>(a) : static_cast<u64>(a); }

// Floor of p / q for an even, non-zero q (so never -1).
long long floor_div(long long p, long long q) {
  // Division truncates towards zero, so an inexact negative quotient is moved down by one: -7 / 2
  // gives -3, then -4.
  long long t = p / q;
  if (p % q != 0 && ((p < 0) != (q < 0))) --t;
  return t;
}

const tv::Slot& slot_of(const tv::Frame& f, size_t c, size_t s) {
  const tv::Cls& cls = f.classes[c];
  return cls.parts[idx(cls.slot_parts[s])].slot;
}

tv::Key operand_key(int32_t c, int s, bool split) {
  tv::Key k;
  k.kind = split ? 6 : 0;
  k.w1 = c;
  k.w2 = s;
  return k;
}

// The numeric slots the operands of the target at position p of `numeric` are taken from: the
// kOperands nearest to it with the target itself, in slot order.
std::pair<size_t, size_t> operand_window(size_t p, size_t m) {
  if (m <= kOperands + 1) return {0, m};
  const size_t half = kOperands / 2;
  // The window keeps its 33 slots at the edges too: of 100 slots, position 50 gives 34 to 66 and
  // position 95 gives 67 to 99.
  const size_t lo = p < half ? 0 : std::min(p - half, m - kOperands - 1);
  return {lo, lo + kOperands + 1};
}

// The best pair for target t, at position p of `numeric`, or none.
std::optional<std::pair<Ratio, uint64_t>> best_ratio(const mcvec<SlotColumns>& slots, const mcvec<int>& numeric,
                                                     const mcvec<mcvec<size_t>>& samples, size_t p, uint64_t n,
                                                     RatioWork& work) {
  const size_t t = idx(numeric[p]);
  const mcvec<long long>& vt = *slots[t].value;
  const auto [lo, hi] = operand_window(p, numeric.size());
  std::optional<std::pair<Ratio, uint64_t>> best;
  mcvec<double> ratios;
  size_t counted = 0;
  for (size_t i = lo; i < hi; ++i) {
    const int a = numeric[i];
    if (idx(a) == t) continue;
    const mcvec<long long>& wa = *slots[idx(a)].working;
    const mcvec<size_t>& sample = samples[idx(a)];
    for (size_t j = lo; j < hi; ++j) {
      const int b = numeric[j];
      if (b == a || idx(b) == t) continue;
      const mcvec<long long>& wb = *slots[idx(b)].working;
      const size_t rows = std::min({static_cast<size_t>(n), wa.size(), wb.size(), vt.size()});
      ++work.pairs;
      work.rows += sample.size();
      ratios.clear();
      for (size_t z : sample) {
        // Zeros say nothing about k, and a zero in wa would be a divisor. For v = 25, a = 50 and b
        // = 200 the estimate is 100.
        if (z >= rows || wa[z] == 0 || wb[z] == 0 || vt[z] == 0) continue;
        ratios.push_back(static_cast<double>(vt[z]) * static_cast<double>(wb[z]) / static_cast<double>(wa[z]));
      }
      if (ratios.size() < kMinRatios) continue;
      const auto mid = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
      std::nth_element(ratios.begin(), mid, ratios.end());
      // The median withstands a minority of rows that break the relation. From 0.5 up the rounded
      // k is not 0, and the negated form also turns away NaN.
      if (!(std::fabs(*mid) >= 0.5 && std::fabs(*mid) < 1e12)) continue;
      const long long k = std::llround(*mid);
      size_t hits = 0;
      for (size_t z : sample) hits += z < rows && ratio_predict(k, wa[z], wb[z]) == vt[z];
      if (2 * hits < sample.size()) continue;
      work.rows += rows;
      uint64_t count = 0;
      for (size_t z = 0; z < rows; ++z) count += ratio_predict(k, wa[z], wb[z]) == vt[z];
      // Strictly greater keeps the earlier pair on a tie; the 64th counted pair is still compared
      // before the search stops.
      if (!best || count > best->second) best = std::make_pair(Ratio{a, b, k}, count);
      if (++counted == kFullCounts) return best;
    }
  }
  return best;
}

}  // namespace

std::optional<tv::TStage> residue_split(const tv::Slot& slot, const mcvec<long long>& column) {
  if (slot.kind != 5 || slot.dec < 1 || slot.dec > 4) return std::nullopt;
  long long m = 1;
  for (int i = 0; i < slot.dec; ++i) m *= 10;
  mcvec<uint64_t> h(static_cast<size_t>(m), 0);
  for (long long x : column) {
    // The remainder keeps the sign of x: with m = 100, -25 gives -25 and becomes 75.
    long long r = x % m;
    if (r < 0) r += m;
    ++h[static_cast<size_t>(r)];
  }
  const double want = 0.99 * static_cast<double>(column.size());
  // Residues are taken from 0 up until they hold 99 % of the rows. Of 1000 values, 600 at residue
  // 0 and 395 at 1 give sums 600 and 995, so r = 2; whole numbers alone give r = 1 and an empty
  // column r = 0, both refused.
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

long long ratio_predict(long long k, long long a, long long b) {
  const long long p = wmul(k, a);
  const long long den = wmul(2, wabs(b));
  if (den == 0) return 0;
  // Adding |b| to 2|p| before dividing by 2|b| rounds halves up, and the sign comes back last: k =
  // 100, a = 1, b = 8 gives 208 / 16 = 13 for 12.5, and b = -8 gives -13.
  const long long q = floor_div(wadd(wmul(2, wabs(p)), wabs(b)), den);
  return (b >= 0 ? p : wneg(p)) < 0 ? wneg(q) : q;
}

mcvec<size_t> magnitude_sample(const mcvec<long long>& column) {
  mcvec<size_t> rows(column.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  // Rounding in the target shifts an estimate v·b/a by up to 0.5·|b/a|, so large a fix k best:
  // with b = 200 the shift is 2 at a = 50 but 0.02 at a = 5000. The row as tie-break makes the
  // sample repeatable.
  const auto before = [&](size_t x, size_t y) {
    const u64 mx = magnitude(column[x]), my = magnitude(column[y]);
    return mx != my ? mx > my : x < y;
  };
  const size_t keep = std::min(rows.size(), kSample);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(), before);
  rows.resize(keep);
  return rows;
}

std::map<int, Ratio> find_ratios(const mcvec<SlotColumns>& slots, uint64_t n, RatioWork* work) {
  RatioWork scratch;
  RatioWork& did = work ? *work : scratch;
  std::map<int, Ratio> found;
  if (n < kMinRows) return found;
  mcvec<int> numeric;
  mcvec<mcvec<size_t>> samples(slots.size());
  for (size_t s = 0; s < slots.size(); ++s)
    if (slots[s].value) {
      numeric.push_back(static_cast<int>(s));
      samples[s] = magnitude_sample(*slots[s].working);
    }
  for (size_t p = 0; p < numeric.size(); ++p) {
    const int t = numeric[p];
    const mcvec<long long>& vt = *slots[idx(t)].value;
    const uint64_t nonzero = static_cast<uint64_t>(std::count_if(vt.begin(), vt.end(), [](long long v) { return v != 0; }));
    if (nonzero < n / 4) continue;
    const auto best = best_ratio(slots, numeric, samples, p, n, did);
    if (best && static_cast<double>(best->second) >= kRatioShare * static_cast<double>(n)) found[t] = best->first;
  }
  return found;
}

void order_ratio_targets(mcvec<int>& order, std::map<int, std::pair<int, int>>& operands) {
  std::set<int> placed(order.begin(), order.end());
  // With 0 and 1 listed, target 2 (from 0 and 3) waits in the first pass while 3 (from 0 and 1) is
  // added; the second pass adds 2, and a pass that adds nothing ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [t, ab] : operands)
      if (!placed.count(t) && placed.count(ab.first) && placed.count(ab.second)) {
        order.push_back(t);
        placed.insert(t);
        grew = true;
      }
  }
  // placed is not updated here, so each target left over loses its relation, even if an operand of
  // it has just been listed.
  for (auto it = operands.begin(); it != operands.end();) {
    if (placed.count(it->first)) {
      ++it;
      continue;
    }
    order.push_back(it->first);
    it = operands.erase(it);
  }
}

SlotRelations slot_relations(Sand& sand, int32_t c, uint64_t n) {
  SlotRelations rel;
  const tv::Frame& frame = sand.frame;
  tv::Decoder& dec = sand.fwd.dec;
  const size_t k = frame.classes[idx(c)].slot_parts.size();
  mcvec<SlotColumns> slots(k);
  for (size_t s = 0; s < k; ++s) {
    if (slot_of(frame, idx(c), s).kind == 2) continue;
    const mcvec<long long>& column = dec.cols[idx(c)][s];
    if (const std::optional<tv::TStage> split = residue_split(slot_of(frame, idx(c), s), column)) {
      // A copy, because the stage changes the column and dec.cols must keep the original values.
      mcvec<long long> x = column;
      tv::Streams side;
      sand.fwd.forward(*split, x, x.size(), side);
      rel.split[static_cast<int>(s)] = *split;
      rel.split_col[static_cast<int>(s)] = std::move(x);
    }
  }
  for (size_t s = 0; s < k; ++s) {
    if (slot_of(frame, idx(c), s).kind == 2) continue;
    const auto split = rel.split_col.find(static_cast<int>(s));
    // A std::map does not move its nodes, so pointers into split_col hold while slots is in use.
    slots[s] = {&dec.cols[idx(c)][s], split != rel.split_col.end() ? &split->second : &dec.cols[idx(c)][s]};
  }
  for (const auto& [t, r] : find_ratios(slots, n)) {
    tv::TStage st;
    st.tag = 26;
    st.a = r.k;
    st.keys.push_back(operand_key(c, r.a, rel.split.count(r.a) != 0));
    st.keys.push_back(operand_key(c, r.b, rel.split.count(r.b) != 0));
    rel.ratio[t] = st;
    rel.operands[t] = {r.a, r.b};
  }
  return rel;
}

}  // namespace m2::dtx
