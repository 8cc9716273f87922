/*
 * Prices a stream of int64 values in estimated bits without coding it. scost builds one histogram
 * of the values, through a direct table when their span is small and the hashed counter otherwise,
 * and a second one of magnitude buckets; bits_tail prices both and the cheaper total wins. The
 * histograms live in per-thread scratch reused from call to call. The dtx functions at the end
 * stand apart from this and sum in 64-bit fixed point.
 */
#include "mathcodec/plan/cost_model.h"

#include <bit>
#include <cmath>
#include <memory>

#include "mathcodec/engine/dmath.h"

namespace m2 {

MC_TLS Counter* g_ctr_p = nullptr;

namespace {

constexpr uint64_t kDense = 65536;  // spans below this count in a direct table

// log2 k for k = 0..4096 (lq[0] = 0): the frequency table's price of a quantised frequency.
const mcvec<double>& lq_table() {
  static const mcvec<double> table = [] {
    mcvec<double> t(4097);
    for (int k = 1; k <= 4096; ++k) t[static_cast<size_t>(k)] = dmath::log2(static_cast<double>(k));
    return t;
  }();
  return table;
}

// log2 c for counts c up to 65536.
const mcvec<double>& lgt_table() {
  static const mcvec<double> table = [] {
    mcvec<double> t(kDense + 1);
    for (uint64_t c = 1; c <= kDense; ++c) t[c] = dmath::log2(static_cast<double>(c));
    return t;
  }();
  return table;
}

// The per-thread lists of the value and bucket histograms, kept between calls; `dense` is
// all-zero between calls.
struct CostScratch {
  mcvec<uint32_t> dense;
  mcvec<uint32_t> order;
  mcvec<uint32_t> counts;
  mcvec<uint32_t> buckets;
};
MC_TLS CostScratch* g_cost_scratch_p = nullptr;

CostScratch& scratch() {
  CostScratch& s = mc_tls_obj(g_cost_scratch_p);
  // Zeroed in full only when the size is wrong; after that, whoever raises an entry has to set it
  // back to zero.
  if (s.dense.size() != kDense) s.dense.assign(kDense, 0);
  return s;
}

}  // namespace

double bits_tail(const mcvec<uint32_t>& counts, uint64_t span, bool bytes) {
  // Added as doubles, because a span of 2^64 - 1 would wrap to 0 in integers.
  double alphabet = static_cast<double>(span) + 1.0;
  if (bytes && 256.0 > alphabet) alphabet = 256.0;
  // The symbols counted: every count's share of them lies in (0, 1], so each quantised
  // frequency falls within the table.
  uint64_t n = 0, k = 0;
  for (uint32_t c : counts) {
    n += c;
    k += c != 0;
  }
  // Also keeps a total of 0 out of the divisions and logarithms below.
  if (k <= 1) return std::ceil(dmath::log2(alphabet + 1)) + 8;
  const double total = static_cast<double>(n);
  const double log_total = dmath::log2(total);
  const mcvec<double>& lgt = lgt_table();
  const mcvec<double>& lq = lq_table();
  double small[9];
  for (double& v : small) v = 1e300;
  double h = 0, s = 0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    double l;
    if (c <= 8) {
      if (small[c] == 1e300) small[c] = dmath::log2(static_cast<double>(c) / total);
      l = small[c];
    } else if (c > kDense) {
      l = dmath::log2(static_cast<double>(c) / total);
    } else {
      l = lgt[c] - log_total;
    }
    // Counts 3 and 1 give 3 * log2(4/3) + 1 * log2(4), about 3.25 bits.
    h = h - l * static_cast<double>(c);
    const double x = (4096.0 * static_cast<double>(c)) / total;
    // The addend is the largest double below one half, so the addition itself cannot carry an x
    // just under 0.5 up to 1. A count of 1 in 10000 gives x = 0.41 and q = 0, which is then raised
    // to 1.
    uint64_t q = static_cast<uint64_t>(x + 0.49999999999999994);
    if (q < 1) q = 1;
    s = s + (1 + lq[q]);
  }
  const double w = std::ceil(dmath::log2(alphabet + 1));
  double t = (w > 1 ? w : 1) * static_cast<double>(k);
  // The cheaper of w bits for each distinct symbol and one bit for each member of the alphabet.
  // With an alphabet of 256, w is 9: 10 symbols cost 90, while 40 would cost 360 and are capped at
  // 256.
  if (!(t < alphabet)) t = alphabet;
  return ((h + 16) + t) + s;
}

// The capacity is a power of two of at least 2n (256 for n = 100), so the mask serves as the
// modulus and at least half the slots stay free. When the arrays are already large enough, raising
// the epoch empties every slot without touching it.
void Counter::reset(size_t n) {
  uint64_t c = 16;
  while (c < 2 * static_cast<uint64_t>(n)) c *= 2;
  if (c > capacity) {
    capacity = c;
    mask = c - 1;
    keys.assign(c, 0);
    counts.assign(c, 0);
    stamps.assign(c, 0);
    epoch = 1;
  } else if (++epoch == 0) {
    // The epoch has wrapped, so stamps from long ago could match again; 0 stays reserved for slots
    // never claimed.
    stamps.assign(capacity, 0);
    epoch = 1;
  }
  used.clear();
}

// Hashes by multiplication and probes linearly, taking over the first slot with a stale stamp. The
// loop ends only because reset has left free slots, so reset must come first.
void Counter::add(long long key) {
  uint64_t i = ((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  long long* k = keys.data();
  uint32_t* c = counts.data();
  uint32_t* st = stamps.data();
  for (;;) {
    if (st[i] != epoch) {
      st[i] = epoch;
      k[i] = key;
      c[i] = 1;
      used.push_back(i);
      return;
    }
    if (k[i] == key) {
      ++c[i];
      return;
    }
    i = (i + 1) & mask;
  }
}

Counter& counter() { return mc_tls_obj(g_ctr_p); }

size_t distinct_count(const mcvec<long long>& column) {
  Counter& c = counter();
  c.reset(column.size());
  for (long long v : column) c.add(v);
  return c.used.size();
}

double scost(const long long* values, size_t n, bool bytes) {
  if (n == 0) return 1.0;
  long long lo = values[0], hi = values[0];
  for (size_t i = 1; i < n; ++i) {
    lo = values[i] < lo ? values[i] : lo;
    hi = values[i] > hi ? values[i] : hi;
  }
  // Unsigned subtraction gives the true distance even where hi - lo would overflow a signed value.
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  CostScratch& s = scratch();
  s.counts.clear();
  if (span < kDense) {
    uint32_t* dense = s.dense.data();
    s.order.clear();
    for (size_t i = 0; i < n; ++i) {
      const uint32_t at = static_cast<uint32_t>(static_cast<uint64_t>(values[i]) - static_cast<uint64_t>(lo));
      // Offsets are listed at first sight, so the counts come out in the same order as from the
      // hashed counter.
      if (dense[at]++ == 0) s.order.push_back(at);
    }
    for (uint32_t at : s.order) {
      s.counts.push_back(dense[at]);
      dense[at] = 0;
    }
  } else {
    Counter& c = counter();
    c.reset(n);
    for (size_t i = 0; i < n; ++i) c.add(values[i]);
    for (uint64_t slot : c.used) s.counts.push_back(c.counts.data()[slot]);
  }
  const double h = bits_tail(s.counts, span, bytes);

  uint32_t hist[81] = {};
  uint8_t first[81];
  int seen = 0;
  double extra = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = static_cast<uint64_t>(values[i]);
    // Zigzag folding puts small magnitudes of either sign low: -3 becomes 5 and 3 becomes 6.
    const uint64_t z = (v << 1) ^ static_cast<uint64_t>(values[i] >> 63);
    unsigned b;
    if (z <= 15) {
      b = static_cast<unsigned>(z);
    } else {
      // Larger values are bucketed by their top bit, and the bits below it are charged raw: 100
      // folds to 200, which falls in bucket 24 with 7 extra bits. The highest bucket is 80, hence
      // the 81 entries.
      b = 80u - static_cast<unsigned>(std::countl_zero(z));
      extra += static_cast<double>(63 - std::countl_zero(z));
    }
    if (hist[b]++ == 0) first[seen++] = static_cast<uint8_t>(b);
  }
  s.buckets.clear();
  unsigned blo = 80, bhi = 0;
  for (int i = 0; i < seen; ++i) {
    s.buckets.push_back(hist[first[i]]);
    blo = first[i] < blo ? first[i] : blo;
    bhi = first[i] > bhi ? first[i] : bhi;
  }
  const double g = bits_tail(s.buckets, bhi - blo, false);
  return (g + extra < h ? g + extra : h) + 1.0;
}

namespace dtx {

uint64_t nlogn_q(uint64_t n) { return n * tv::lgq(n); }

double h0_bits(const mcvec<long long>& column, size_t max_value) {
  if (column.empty()) return 0.0;
  mcvec<uint32_t> counts(max_value + 1);
  for (long long v : column) ++counts[static_cast<uint64_t>(v)];
  // n log n less the sum of c log c is the entropy times n: the column 0, 0, 1, 1 gives 8 - 2 - 2
  // = 4 bits, held as 4 * 65536 until the final scaling.
  uint64_t t = nlogn_q(column.size());
  for (uint32_t c : counts)
    if (c) t -= nlogn_q(c);
  return static_cast<double>(t) * (1.0 / 65536.0);
}

}  // namespace dtx

}  // namespace m2
