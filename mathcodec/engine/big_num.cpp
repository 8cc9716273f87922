/*
 * Does natural-number arithmetic on a fixed array of 192 32-bit limbs, least significant first.
 * Every routine that changes the value leaves no zero limb at the top, and compare, bit_length and
 * divmod_small rely on this, since the limb count alone can then order two numbers. Growth stops
 * at the capacity and higher bits are lost without a signal, so callers must keep values below
 * 2^6144. divmod_small combines the parts: it estimates a quotient from the top bits, multiplies
 * back with mul64, subtracts and corrects.
 */
#include "mathcodec/engine/big_num.h"

#include <algorithm>
#include <bit>

#include "mathcodec/engine/soft_float.h"

namespace mcf {

void Big::trim() {
  while (n > 0 && limb[n - 1] == 0) --n;
}

void Big::set(uint64_t v) {
  limb[0] = static_cast<uint32_t>(v);
  limb[1] = static_cast<uint32_t>(v >> 32);
  n = 2;
  trim();
}

void Big::muladd32(uint32_t m, uint32_t a) {
  uint64_t carry = a;
  for (int i = 0; i < n; ++i) {
    // Cannot overflow: (2^32 - 1)^2 plus a 32-bit carry stays below 2^64.
    const uint64_t t = static_cast<uint64_t>(limb[i]) * m + carry;
    limb[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0 && n < kLimbs) limb[n++] = static_cast<uint32_t>(carry);
  trim();
}

void Big::mul_pow5(int k) {
  static constexpr uint32_t kP5Small[14] = {1,        5,        25,        125,       625,
                                            3125,     15625,    78125,     390625,    1953125,
                                            9765625,  48828125, 244140625, 1220703125};
  // 5^13 is the largest power of five that fits a limb. For k = 30, two such steps leave 4, and
  // the table supplies 625.
  while (k > 12) {
    muladd32(1220703125u, 0);
    k -= 13;
  }
  if (k > 0) muladd32(kP5Small[k], 0);
}

bool Big::any_below(int64_t bits) const {
  if (bits <= 0) return false;
  const int64_t whole = std::min<int64_t>(bits / 32, n);
  for (int64_t i = 0; i < whole; ++i)
    if (limb[i] != 0) return true;
  // Every limb in use has been tested, and limb[n] must not be read.
  if (whole == n) return false;
  const int rest = static_cast<int>(bits % 32);
  return rest != 0 && (limb[whole] & ((1u << rest) - 1)) != 0;
}

void Big::shl(int bits) {
  if (n == 0 || bits <= 0) return;
  const int w = bits / 32, s = bits % 32;
  int top = std::min(n + w + 1, static_cast<int>(kLimbs));
  // Works from the top down because the shift is in place: each source limb lies at or below its
  // target and is read before it is overwritten.
  for (int i = top - 1; i >= 0; --i) {
    const int src = i - w;
    uint32_t v = 0;
    if (src >= 0 && src < n) v = limb[src] << s;
    // The test of s avoids a shift by 32, which is undefined.
    if (s != 0 && src - 1 >= 0 && src - 1 < n) v |= limb[src - 1] >> (32 - s);
    limb[i] = v;
  }
  n = top;
  trim();
}

void Big::shr(int bits) {
  if (n == 0 || bits <= 0) return;
  const int w = bits / 32, s = bits % 32;
  if (w >= n) {
    n = 0;
    return;
  }
  for (int i = 0; i < n - w; ++i) {
    uint32_t v = limb[i + w] >> s;
    if (s != 0 && i + w + 1 < n) v |= limb[i + w + 1] << (32 - s);
    limb[i] = v;
  }
  n -= w;
  trim();
}

void Big::mul64(const Big& src, uint64_t m) {
  const uint32_t ml = static_cast<uint32_t>(m), mh = static_cast<uint32_t>(m >> 32);
  // A separate buffer lets src be this same object.
  uint32_t out[kLimbs] = {};
  const int top = std::min(src.n + 2, static_cast<int>(kLimbs));
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t f = pass == 0 ? ml : mh;
    if (f == 0) continue;
    uint64_t carry = 0;
    for (int i = 0; i < src.n && i + pass < top; ++i) {
      // The largest possible sum is exactly 2^64 - 1, so both addends fit.
      const uint64_t t = static_cast<uint64_t>(src.limb[i]) * f + out[i + pass] + carry;
      out[i + pass] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    for (int i = src.n + pass; carry != 0 && i < top; ++i) {
      const uint64_t t = static_cast<uint64_t>(out[i]) + carry;
      out[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
  }
  std::copy(out, out + top, limb);
  n = top;
  trim();
}

int Big::bit_length() const { return n == 0 ? 0 : 32 * n - std::countl_zero(limb[n - 1]); }

bool Big::bit(int64_t i) const {
  if (i < 0 || i / 32 >= n) return false;
  return (limb[i / 32] >> (i % 32)) & 1;
}

uint64_t Big::low64() const {
  uint64_t v = n > 0 ? limb[0] : 0;
  if (n > 1) v |= static_cast<uint64_t>(limb[1]) << 32;
  return v;
}

uint64_t Big::bits_at(int from) const {
  uint64_t v = 0;
  for (int k = 0; k < 3; ++k) {
    const int idx = from / 32 + k;
    if (idx >= n) break;
    // Three limbs are needed when `from` is unaligned: from = 40 places limbs 1, 2 and 3 at -8, 24
    // and 56.
    const int pos = k * 32 - from % 32;
    const uint64_t l = limb[idx];
    if (pos < 0)
      v |= l >> -pos;
    else if (pos < 64)
      v |= l << pos;
  }
  return v;
}

void Big::sub(const Big& o) {
  int64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    int64_t t = static_cast<int64_t>(limb[i]) - (i < o.n ? o.limb[i] : 0) - borrow;
    borrow = t < 0;
    // A negative difference gets 2^32 added back and passes a borrow of 1 upwards.
    limb[i] = static_cast<uint32_t>(t + (borrow << 32));
  }
  trim();
}

int Big::compare(const Big& o) const {
  if (n != o.n) return n < o.n ? -1 : 1;
  for (int i = n - 1; i >= 0; --i)
    if (limb[i] != o.limb[i]) return limb[i] < o.limb[i] ? -1 : 1;
  return 0;
}

// D must not be zero.
uint64_t divmod_small(Big& N, const Big& D) {
  if (N.compare(D) < 0) return 0;
  const int bd = D.bit_length();
  uint64_t q;
  if (bd <= 64) {
    // With D below 2^64 and the quotient below 2^64, N fits in 128 bits and this division is
    // exact.
    const u128 num = (static_cast<u128>(N.bits_at(64)) << 64) | N.low64();
    q = static_cast<uint64_t>(num / D.low64());
  } else {
    // An estimate from the top bits that never exceeds the quotient, then exact corrections.
    const int s = bd - 64;
    const u128 nt = (static_cast<u128>(N.bits_at(s + 64)) << 64) | N.bits_at(s);
    // Rounding the divisor up keeps the estimate from exceeding the quotient, so N.sub(p) cannot
    // go negative.
    const u128 dt = static_cast<u128>(D.bits_at(s)) + 1;
    q = static_cast<uint64_t>(nt / dt);
  }
  if (q != 0) {
    Big p;
    p.mul64(D, q);
    N.sub(p);
  }
  while (N.compare(D) >= 0) {
    N.sub(D);
    ++q;
  }
  return q;
}

}  // namespace mcf
