#include "mathcodec/engine/bit_io.h"

namespace tv {

uint64_t hg_num(BR& r) {
  unsigned L = static_cast<unsigned>(r.read(6));
  if (L < 2) return L;
  return (1ull << (L - 1)) | r.read(L - 1);
}

uint64_t hg_eg(BR& r, unsigned k) {
  // Count the zero bits before the first one, up to 32 at a time. A load of 32 bits needs the
  // same readable bytes as a load of one, so this reads exactly as bit by bit would.
  unsigned z = 0;
  for (;;) {
    const uint64_t at = r.pos;
    const uint64_t w = r.read32(32);
    if (w) {
      const unsigned t = static_cast<unsigned>(std::countr_zero(w));
      z += t;
      r.pos = at + t + 1;
      break;
    }
    z += 32;
    if (z > 64) fail("bad Exp-Golomb code");
  }
  if (z > 64) fail("bad Exp-Golomb code");
  // A code of 64 or more value bits describes no 64-bit number.
  if (z + k >= 64) fail("bad Exp-Golomb code");
  const unsigned n = z + k;
  const uint64_t rest = n ? reverse_bits(r.read(n)) >> (64 - n) : 0;
  return (1ull << n) + rest - (1ull << k);
}

void hg_table(BR& r, uint64_t n, mcvec<unsigned int>& freqs, int log, unsigned add) {
  uint64_t R = hg_num(r);
  unsigned T = static_cast<unsigned>(r.read(4));
  unsigned m = static_cast<unsigned>(r.read(3));
  unsigned F = m == 4 ? static_cast<unsigned>(r.read(4)) : 0;
  freqs.assign(n, 0);
  unsigned* f = freqs.data();
  const uint64_t total = 1ull << log;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i == R) continue;
    uint64_t u = m < 4 ? hg_eg(r, m) : r.read(F);
    uint64_t e = u + add;
    uint64_t v;
    if (e <= 1) {
      v = e;
    } else {
      uint64_t b = e - 1;
      // Every stored frequency lies below the total; a larger exponent is damage (and would
      // make the shifts below undefined).
      if (b >= static_cast<uint64_t>(log)) fail("bad frequency table");
      if (b <= T) {
        v = (1ull << b) + r.read(static_cast<unsigned>(b));
      } else {
        v = (1ull << b) + (r.read(T) << (b - T));
      }
    }
    f[i] = static_cast<unsigned>(v);
    sum += v;
  }
  if (R >= n || sum >= total) fail("bad frequency table");
  f[R] = static_cast<unsigned>(total - sum);
}

namespace {
unsigned span(uint64_t f) {
  if (f < 2) return 0;
  return (63 - std::countl_zero(f)) - std::countr_zero(f);
}
}  // namespace

TableShape table_shape(const unsigned int* q, uint64_t n, unsigned add) {
  TableShape s;
  if (n == 0) return s;
  // R: the largest span, then the larger frequency, then the lowest index.
  uint64_t R = 0;
  unsigned best_span = span(q[0]);
  for (uint64_t i = 1; i < n; ++i) {
    unsigned sp = span(q[i]);
    if (sp > best_span || (sp == best_span && q[i] > q[R])) {
      best_span = sp;
      R = i;
    }
  }
  // One pass: the other indices' largest span, and a histogram of their exponent codes.
  uint64_t hist[66] = {};
  unsigned T = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i == R) continue;
    unsigned sp = span(q[i]);
    if (sp > T) T = sp;
    uint64_t u = static_cast<uint64_t>(bitlength(q[i])) - add;
    ++hist[u > 64 ? 65 : u];
  }
  uint64_t mant = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i == R || q[i] < 2) continue;
    unsigned b = 63 - std::countl_zero(static_cast<uint64_t>(q[i]));
    mant += b < T ? b : T;
  }
  // Exponent code costs from the histogram. (A code of all ones only arises from a zero in a
  // symbol table, which the callers never pass.)
  uint64_t eg[4] = {};
  unsigned Fw = 0;
  for (unsigned u = 0; u <= 65; ++u) {
    if (!hist[u]) continue;
    uint64_t uv = u == 65 ? ~0ull : u;
    for (unsigned k = 0; k < 4; ++k) eg[k] += hist[u] * (2ull * bitlength(uv + (1ull << k)) - 1 - k);
    if (bitlength(uv) > Fw) Fw = bitlength(uv);
  }
  unsigned m = 0;
  for (unsigned k = 1; k < 4; ++k)
    if (eg[k] < eg[m]) m = k;
  uint64_t fixed = static_cast<uint64_t>(Fw) * (n - 1);
  uint64_t codes = eg[m];
  unsigned F = 0;
  if (fixed < eg[m]) {
    m = 4;
    F = Fw;
    codes = fixed + 4;
  }
  s.R = R;
  s.T = T;
  s.m = m;
  s.F = F;
  s.bits = num_bits(R) + 4 + 3 + mant + codes;
  return s;
}

void hp_table(BW& w, const mcvec<unsigned int>& freqs, unsigned add) {
  const unsigned* q = freqs.data();
  uint64_t n = freqs.size();
  TableShape s = table_shape(q, n, add);
  hp_num(w, s.R);
  w.put64(s.T, 4);
  w.put64(s.m, 3);
  if (s.m == 4) w.put64(s.F, 4);
  for (uint64_t i = 0; i < n; ++i) {
    if (i == s.R) continue;
    uint64_t f = q[i];
    uint64_t u = bitlength(f) - add;
    if (s.m < 4) {
      hp_eg(w, u, s.m);
    } else {
      w.put64(u, s.F);
    }
    if (f > 1) {
      unsigned b = 63 - std::countl_zero(f);
      if (b > s.T) {
        w.put64((f >> (b - s.T)) & ((1ull << s.T) - 1), s.T);
      } else {
        w.put64(f & ((1ull << b) - 1), b);
      }
    }
  }
}

}  // namespace tv
