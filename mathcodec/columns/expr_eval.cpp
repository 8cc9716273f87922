/*
 * Runs the expression evaluator and the rounding to decimals on binary64 bit patterns through the
 * software float. evb and roll_sum_b hand SoftArith to the shared templates, while quant1b scales
 * a value and turns it into an integer. No state is kept between calls.
 */
#include "mathcodec/columns/expr_eval.h"

#include "mathcodec/columns/expr_evaluator.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

using u64 = uint64_t;

constexpr u64 kHalf = 0x3fe0000000000000ull;
// The largest binary64 below 4e18.
constexpr u64 kQuantLimit = 0x43cbc16d674ec7ffull;

// floor of a finite value below 2^62 in magnitude.
long long floor_int(u64 a) {
  long long k = mcf::to_int_even(a);
  // Ties-to-even can land above the floor, so a result greater than a is stepped back: 2.7 gives
  // 3, then 2.
  if (order_key(mcf::from_int(k)) > order_key(a)) --k;
  return k;
}

// Binary64 on bit patterns through the software float.
struct SoftArith {
  using V = unsigned long long;
  static V nan() { return kExprNaN; }
  static V add(V a, V b) { return mcf::add(a, b); }
  static V sub(V a, V b) { return mcf::add(a, b ^ mcf::kSign64); }
  static V mul(V a, V b) { return mcf::mul(a, b); }
  static V div(V a, V b) { return mcf::div(a, b); }
  static V sqrt(V a) { return mcf::sqrt(a); }
  static V fmod(V a, V b) { return mcf::fmod(a, b); }
  static V from_int(int64_t k) { return mcf::from_int(k); }
  static bool is_nan(V a) { return mcf::is_nan64(a); }
  static bool is_finite(V a) { return (a & mcf::kInf64) != mcf::kInf64; }
  static bool is_zero(V a) { return (a & ~mcf::kSign64) == 0; }
  static bool sign_bit(V a) { return (a & mcf::kSign64) != 0; }
  static bool less(V a, V b) { return order_key(a) < order_key(b); }
};

}  // namespace

// Both zeros map to 0 and so compare equal; a negative value orders by its negated magnitude bits.
long long order_key(uint64_t a) {
  const long long mag = static_cast<long long>(a & ~mcf::kSign64);
  return (a & mcf::kSign64) ? -mag : mag;
}

uint64_t widen32_quiet(uint32_t b) {
  const u64 d = mcf::widen32(b);
  return mcf::is_nan64(d) ? d | mcf::kQuiet64 : d;
}

uint64_t pow10_bits(int32_t e) {
  u64 p = 1;
  // The cap at 64 loses nothing: 10^64 is a multiple of 2^64, so p is already 0 there.
  for (int32_t i = 0; i < e && i < 64; ++i) p *= 10;
  return p == 0 ? 0 : mcf::pack64(0, 0, p, false);
}

Bits roll_sum_b(const Bits& x, int64_t n) { return window_sums<SoftArith>(x, n); }

Bits evb(const mcvec<ExNode>& nodes, int root, const mcvec<Bits>& leaves) {
  return ExprEvaluator<SoftArith>(nodes, leaves).node(root, 0);
}

bool quant1b(uint64_t x, int decimals, int half_up, int64_t& out) {
  out = 0;
  if ((x & mcf::kInf64) == mcf::kInf64) return false;
  const u64 d = mcf::mul(x, decimals > 0 ? pow10_bits(decimals) : 0x3ff0000000000000ull);
  // Tested before the conversion so that the result fits int64; a product that overflowed to
  // infinity also lies above the limit. For x = 2.5 and no decimals, half_up gives 3 and ties to
  // even gives 2.
  if ((d & ~mcf::kSign64) > kQuantLimit) return false;
  out = half_up ? floor_int(mcf::add(d, kHalf)) : mcf::to_int_even(d);
  return true;
}

}  // namespace tv
