/*
 * Turns a stream's coding plan into header bits. One template serves both a bit writer and a bit
 * counter, so the prices used in the plan search follow the same fields as the header written
 * later. Alphabets are stored as their first value and the gaps after it, in the gap code order
 * with the shortest total.
 */
#include "mathcodec/engine/stream_plan.h"

namespace tv {

// Returns the cheapest order from 0 to 12, the lower on a tie, or 15 when the values are
// consecutive and no gaps need storing; a single value also gives 15. Values must ascend strictly,
// since one is taken off each gap: 3, 10, 12 leaves 6 and 1.
unsigned gap_order(const mcvec<long long>& alphabet, uint64_t* bits) {
  const long long* a = alphabet.data();
  const size_t n = alphabet.size();
  bool consecutive = true;
  for (size_t i = 1; i < n; ++i) {
    // Unsigned subtraction wraps where the signed one could overflow.
    if (static_cast<uint64_t>(a[i]) - static_cast<uint64_t>(a[i - 1]) != 1) {
      consecutive = false;
      break;
    }
  }
  *bits = 0;
  if (consecutive) return 15;
  uint64_t cost[13] = {};
  for (size_t i = 1; i < n; ++i) {
    uint64_t gap = static_cast<uint64_t>(a[i]) - static_cast<uint64_t>(a[i - 1]) - 1;
    for (unsigned k = 0; k <= 12; ++k) cost[k] += eg_bits(gap, k);
  }
  unsigned best = 0;
  for (unsigned k = 1; k <= 12; ++k)
    if (cost[k] < cost[best]) best = k;
  *bits = cost[best];
  return best;
}

template <class W>
void hp_plan(W& w, const SPlan& p, unsigned raw_width, bool no_table) {
  w.put64(static_cast<uint64_t>(p.mode), 3);
  switch (p.mode) {
    case 0:
      return;
    case 5:
      w.put64(p.same, 1);
      if (!p.same) hp_num(w, p.count);
      hp_eg(w, static_cast<uint64_t>(p.index), 0);
      return;
    default:
      break;
  }
  hp_num(w, p.count);
  switch (p.mode) {
    case 1:
      hp_snum(w, p.value);
      break;
    case 2: {
      const mcvec<long long>& alpha = p.dict.values;
      // Three bits hold logs from 10 to 17.
      w.put64(static_cast<uint64_t>(p.log - 10), 3);
      hp_num(w, alpha.size());
      hp_snum(w, alpha[0]);
      uint64_t gap_bits;
      unsigned k = gap_order(alpha, &gap_bits);
      w.put64(k, 4);
      if (k != 15) {
        const long long* a = alpha.data();
        for (size_t i = 1; i < alpha.size(); ++i)
          hp_eg(w, static_cast<uint64_t>(a[i]) - static_cast<uint64_t>(a[i - 1]) - 1, k);
      }
      if (!no_table) {
        if constexpr (std::is_same_v<W, BW>) {
          hp_table(w, p.freqs, 1);
        } else {
          // The counter needs just the table's length, so a zero of that many bits is counted in
          // its place.
          w.put64(0, static_cast<unsigned>(table_shape(p.freqs.data(), p.freqs.size(), 1).bits));
        }
      }
      break;
    }
    case 3:
      w.put64(static_cast<uint64_t>(p.lo), 7);
      w.put64(static_cast<uint64_t>(p.hi), 7);
      if (!no_table) {
        if constexpr (std::is_same_v<W, BW>) {
          hp_table(w, p.freqs, 0);
        } else {
          w.put64(0, static_cast<unsigned>(table_shape(p.freqs.data(), p.freqs.size(), 0).bits));
        }
      }
      break;
    case 4:
      hp_snum(w, p.base);
      w.put64(raw_width, 6);
      break;
    default:
      break;
  }
}

// The template body is visible only in this unit, so callers elsewhere link against this
// instantiation.
template void hp_plan<BW>(BW&, const SPlan&, unsigned, bool);

uint64_t plan_header_bits(const SPlan& p, unsigned raw_width, bool no_table) {
  BitCount c;
  hp_plan(c, p, raw_width, no_table);
  return c.n;
}

}  // namespace tv
