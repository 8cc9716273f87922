/*
 * Does binary64 arithmetic on bit patterns with integers alone and, on top of it, transforms a
 * column of 64-bit integers and restores it. stage_fwd rewrites the column in place and may append
 * a side column; stage_inv needs the same Stage and that side column to get the values back. Both
 * directions compute grid points with grid_bits, so its result must stay identical bit for bit.
 * Column differences and sums go through uint64_t, where they wrap modulo 2^64 and cancel exactly.
 */
#include "mathcodec/columns/record_stages.h"

#include <algorithm>
#include <bit>

#include "mathcodec/engine/soft_float.h"
#include "mathcodec/engine/value_dict.h"

namespace mcf {
namespace {

// Significand shifted so that its top bit is bit 52, with the exponent of its last bit.
Unpacked normalised(uint64_t a) {
  // The value must not be zero; mul and div return earlier for zeros. A subnormal with significand
  // 1 has 63 leading zeros and moves up by 52.
  Unpacked u = unpack64(a);
  const int shift = std::countl_zero(u.sig) - 11;
  u.sig <<= shift;
  u.exp -= shift;
  return u;
}

}  // namespace

uint64_t mul(uint64_t a, uint64_t b) {
  if (is_nan64(a)) return a | kQuiet64;
  if (is_nan64(b)) return b | kQuiet64;
  const uint64_t sign = (a ^ b) & kSign64;
  const bool a_zero = (a & ~kSign64) == 0, b_zero = (b & ~kSign64) == 0;
  // Infinity times zero gives the default NaN, so this test has to precede the plain zero case.
  if (is_inf64(a) || is_inf64(b)) return (a_zero || b_zero) ? kDefaultNaN : sign | kInf64;
  if (a_zero || b_zero) return sign;
  const Unpacked ua = normalised(a), ub = normalised(b);
  // Two 53-bit significands give at most 106 bits, so the product is exact and there is nothing to
  // report as sticky.
  return pack128(sign, ua.exp + ub.exp, static_cast<u128>(ua.sig) * ub.sig, false);
}

uint64_t div(uint64_t a, uint64_t b) {
  if (is_nan64(a)) return a | kQuiet64;
  if (is_nan64(b)) return b | kQuiet64;
  const uint64_t sign = (a ^ b) & kSign64;
  const bool a_zero = (a & ~kSign64) == 0, b_zero = (b & ~kSign64) == 0;
  if (is_inf64(a)) return is_inf64(b) ? kDefaultNaN : sign | kInf64;
  if (is_inf64(b)) return sign;
  if (b_zero) return a_zero ? kDefaultNaN : sign | kInf64;
  if (a_zero) return sign;
  const Unpacked ua = normalised(a), ub = normalised(b);
  // The shifted dividend has 127 bits and the quotient 74 or 75, more than the 53 that are kept; a
  // nonzero remainder survives as sticky. For 1 / 1 this is 2^126 / 2^52 = 2^74 with exponent -74.
  const u128 num = static_cast<u128>(ua.sig) << 74;
  const u128 q = num / ub.sig;
  const bool sticky = num % ub.sig != 0;
  return pack128(sign, ua.exp - ub.exp - 74, q, sticky);
}

uint64_t from_int(int64_t k) {
  if (k == 0) return 0;
  const uint64_t sign = k < 0 ? kSign64 : 0;
  // Negating as unsigned keeps k = -2^63 defined, with magnitude 2^63.
  const uint64_t mag = k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
  return pack64(sign, 0, mag, false);
}

int64_t to_int_even(uint64_t a) {
  constexpr int64_t kMin = static_cast<int64_t>(0x8000000000000000ull);
  if (is_nan64(a) || is_inf64(a)) return kMin;
  if ((a & ~kSign64) == 0) return 0;
  const Unpacked u = unpack64(a);
  uint64_t mag;
  if (u.exp >= 0) {
    if (u.exp > 10) return kMin;  // at least 2^63
    mag = u.sig << u.exp;
    if (mag >> 63) return kMin;
  } else {
    // A tie goes to the even neighbour: 2.5 has shift 51, whole 2 and rest equal to half, so it
    // stays 2, while 3.5 goes to 4. Shifts of 64 or more are undefined in C++ and are split off;
    // the value is then far below one half.
    const int shift = -u.exp;
    if (shift >= 64) {
      mag = 0;
    } else {
      const uint64_t whole = u.sig >> shift;
      const uint64_t rest = u.sig & ((1ull << shift) - 1);
      const uint64_t half = 1ull << (shift - 1);
      mag = whole + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
    }
  }
  return (a & kSign64) ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

}  // namespace mcf

namespace mc {

namespace {

using Col = mcvec<long long>;

// Pool indices by sorting, for columns with too many distinct values for the dictionary.
void pool_by_sorting(Col& col, Col& pool) {
  pool = col;
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  long long* x = col.data();
  // Each value is in the pool, so lower_bound finds it exactly: {30, 10, 30} has pool {10, 30} and
  // becomes {1, 0, 1}.
  for (size_t i = 0; i < col.size(); ++i)
    x[i] = std::lower_bound(pool.begin(), pool.end(), x[i]) - pool.begin();
}

void pool_fwd(Col& col, mcvec<mcvec<long long>>& streams) {
  (void)col[0];  // an empty column has no pool
  const auto [lo, hi] = std::minmax_element(col.begin(), col.end());
  Col pool;
  Dict dict;
  dict.limit = 65536;
  if (dict.build(col.data(), col.size(), *lo, *hi)) {
    pool = dict.values;
    long long* x = col.data();
    for (size_t i = 0; i < col.size(); ++i) x[i] = dict.index_of(x[i]);
  } else {
    pool_by_sorting(col, pool);
  }
  // The pool is sent as differences, the first one from 0, which stage_inv sums up again: {10, 30}
  // goes out as {10, 20}.
  Col side(pool.size());
  long long prev = 0;
  for (size_t i = 0; i < pool.size(); ++i) {
    side[i] = static_cast<long long>(static_cast<uint64_t>(pool[i]) - static_cast<uint64_t>(prev));
    prev = pool[i];
  }
  streams.push_back(std::move(side));
}

uint64_t as_double(const Stage& s, long long x) {
  if (s.float_size == 8) return static_cast<uint64_t>(x);
  uint64_t v = mcf::widen32(static_cast<uint32_t>(x));
  if (mcf::is_nan64(v)) v |= mcf::kQuiet64;
  return v;
}

long long sign_extend32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

// Dividing rounds once, where a step carries its own rounding error: with divisor 10, k = 3 gives
// the binary64 nearest to 0.3, while 3 times the nearest 0.1 gives 0.30000000000000004. A divisor
// or origin of either zero counts as absent.
uint64_t grid_bits(const Stage& s, long long k) {
  uint64_t b = mcf::from_int(k);
  b = (s.divisor & ~mcf::kSign64) != 0 ? mcf::div(b, s.divisor) : mcf::mul(b, s.step);
  if ((s.origin & ~mcf::kSign64) != 0) b = mcf::add(b, s.origin);
  if (s.float_size == 8) return b;
  return static_cast<uint64_t>(sign_extend32(mcf::narrow64(b)));
}

void stage_fwd(const Stage& s, Col& col, mcvec<mcvec<long long>>& streams) {
  long long* x = col.data();
  const size_t n = col.size();
  switch (s.kind) {
    case kStageBits:
      if (s.float_size == 4)
        for (size_t i = 0; i < n; ++i) x[i] = sign_extend32(static_cast<uint64_t>(x[i]));
      break;
    case kStageDelta:
      // Runs from the end so that x[i - 1] still holds its original value; {5, 8, 6} becomes {5,
      // 3, -2}.
      for (size_t i = n; i-- > 1;)
        x[i] = static_cast<long long>(static_cast<uint64_t>(x[i]) - static_cast<uint64_t>(x[i - 1]));
      break;
    case kStagePool:
      pool_fwd(col, streams);
      break;
    case kStageGrid: {
      Col ulp(n);
      const uint64_t neg_origin = s.origin ^ mcf::kSign64;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t v = as_double(s, x[i]);
        // The quotient may be inexact: whatever k comes out, ulp takes the difference of the two
        // bit patterns, so restoring stays exact. That also covers NaN, for which k is -2^63.
        const uint64_t q = mcf::div(mcf::add(v, neg_origin), s.step);
        const long long k = mcf::to_int_even(q);
        const uint64_t xs = s.float_size == 8 ? static_cast<uint64_t>(x[i]) : static_cast<uint64_t>(sign_extend32(x[i]));
        ulp[i] = static_cast<long long>(xs - grid_bits(s, k));
        x[i] = k;
      }
      streams.push_back(std::move(ulp));
      break;
    }
    case kStageIntgrid: {
      Col rem(n);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t d = static_cast<uint64_t>(x[i]) - static_cast<uint64_t>(s.offset);
        long long q;
        // Dividing -2^63 by -1 would overflow, so this scale negates as unsigned and leaves
        // remainder 0.
        if (s.scale == -1) {
          q = static_cast<long long>(0 - d);
        } else {
          const long long ds = static_cast<long long>(d);
          q = ds / s.scale;
          // C++ division truncates toward zero; this makes it a floor, so a nonzero remainder has
          // the sign of the scale. For d = -7 and scale 3, q goes from -2 to -3 and the remainder
          // is 2.
          if (ds % s.scale != 0 && ((ds < 0) != (s.scale < 0))) --q;
        }
        rem[i] = static_cast<long long>(d - static_cast<uint64_t>(s.scale) * static_cast<uint64_t>(q));
        x[i] = q;
      }
      streams.push_back(std::move(rem));
      break;
    }
    default:
      break;
  }
}

void stage_inv(const Stage& s, Col& col, const Col* side) {
  long long* x = col.data();
  const size_t n = col.size();
  switch (s.kind) {
    case kStageBits:
      // The 32-bit patterns come back zero-extended, undoing the sign extension made by stage_fwd.
      if (s.float_size == 4)
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<long long>(static_cast<uint32_t>(x[i]));
      break;
    case kStageDelta:
      for (size_t i = 1; i < n; ++i)
        x[i] = static_cast<long long>(static_cast<uint64_t>(x[i - 1]) + static_cast<uint64_t>(x[i]));
      break;
    case kStagePool: {
      Col pool(*side);
      for (size_t i = 1; i < pool.size(); ++i)
        pool[i] = static_cast<long long>(static_cast<uint64_t>(pool[i - 1]) + static_cast<uint64_t>(pool[i]));
      for (size_t i = 0; i < n; ++i) {
        // As unsigned, a negative index is huge and fails the same test.
        if (static_cast<uint64_t>(x[i]) >= pool.size()) fail("pool index out of range");
        x[i] = pool.data()[x[i]];
      }
      break;
    }
    case kStageGrid: {
      if (side->size() != n) fail("ulp stream length");
      const long long* u = side->data();
      for (size_t i = 0; i < n; ++i) {
        const uint64_t g = grid_bits(s, x[i]);
        if (s.float_size == 8)
          x[i] = static_cast<long long>(g + static_cast<uint64_t>(u[i]));
        else
          x[i] = static_cast<long long>(static_cast<uint32_t>(static_cast<uint32_t>(g) + static_cast<uint32_t>(u[i])));
      }
      break;
    }
    case kStageIntgrid: {
      if (side->size() != n) fail("rem stream length");
      const long long* r = side->data();
      for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<long long>(static_cast<uint64_t>(x[i]) * static_cast<uint64_t>(s.scale) +
                                      static_cast<uint64_t>(s.offset) + static_cast<uint64_t>(r[i]));
      break;
    }
    default:
      break;
  }
}

}  // namespace mc
