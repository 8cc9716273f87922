/*
 * Finds integer structure in columns of integers and of float bit patterns: common divisors,
 * dominant quotients, a shared denominator, per-row ticks and floored quotients. The functions
 * keep no state between calls, so they can be called in any order. Only the tick code is layered:
 * exact_ticks_v guesses a tick in floating point, and tick_bits then rebuilds the decimal in
 * 128-bit integers to decide whether that tick or a neighbour gives the same bits.
 */
#include "mathcodec/plan/quantum_ticks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace m2::dtx {

namespace {

using i128 = __int128;

double as_double(int64_t cell, int width) {
  if (width == 32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(cell)));
  return std::bit_cast<double>(cell);
}

// Floor division in 128 bits.
i128 floor_div(i128 x, i128 d) {
  i128 q = x / d;
  // Division truncates toward zero, so an inexact quotient of operands with opposite signs is one
  // too high: -7 / 2 gives -3 with remainder -1 and is lowered to -4.
  if (x % d != 0 && ((x < 0) != (d < 0))) --q;
  return q;
}

// 10^18 is the largest power of ten below 2^63, so pow10_int would overflow with one digit more.
constexpr int kMaxTickDigits = 18;

int64_t pow10_int(int digits) {
  int64_t p = 1;
  for (int i = 0; i < digits; ++i) p *= 10;
  return p;
}

}  // namespace

void window_gcds(const mcvec<long long>& column, size_t window, mcvec<long long>& out) {
  out.clear();
  if (window == 0) return;
  for (size_t start = 0; column.size() >= window && start <= column.size() - window; start += window) {
    uint64_t g = 0;
    for (size_t i = start; i < start + window; ++i) {
      const int64_t v = column[i];
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      g = std::gcd(g, mag);
    }
    out.push_back(static_cast<int64_t>(g));
  }
}

void maximal_under_divisibility(const mcvec<long long>& a, const mcvec<long long>& b, int64_t q,
                                const std::set<int64_t>& ratios, mcvec<long long>& out,
                                std::map<int64_t, uint64_t>& counts) {
  out.clear();
  counts.clear();
  if (q <= 0) return;
  const size_t rows = std::min(a.size(), b.size());
  for (size_t i = 0; i < rows; ++i) {
    if (a[i] <= 0 || b[i] <= 0 || b[i] % q != 0) continue;
    const int64_t g = b[i] / q;
    if (!ratios.count(g) || a[i] % g != 0) continue;
    ++counts[a[i] / g];
  }
  const double need = std::max(3.0, 0.02 * static_cast<double>(a.size()));
  // Walking from the largest key down means that a kept multiple of a key is already in out when
  // the key is tested: frequent keys 12, 6 and 5 leave 12 and 5.
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    if (static_cast<double>(it->second) < need) continue;
    const int64_t key = it->first;
    if (std::none_of(out.begin(), out.end(), [key](int64_t kept) { return kept % key == 0; })) out.push_back(key);
  }
}

int64_t min_quantum(const mcvec<double>& values, const mcvec<double>& ulps, int digits, int64_t cap,
                    double limit) {
  if (values.empty()) return 1;
  double P = 1;
  for (int i = 0; i < digits; ++i) P *= 10;
  mcvec<double> tol(values.size());
  double g = 0;
  bool finite = true;
  for (size_t j = 0; j < values.size(); ++j) {
    tol[j] = 0.5 / P + 0.5 * ulps[j];
    finite = finite && std::isfinite(values[j]) && std::isfinite(tol[j]);
    g = std::max(g, tol[j]);
  }
  if (!finite) return 0;
  const double quotient = std::floor(limit / g);
  const double top = std::min(std::max(quotient, 0.0), static_cast<double>(std::max<int64_t>(cap, 0)));
  // The extra candidate makes up for a quotient that rounding pushed just below a whole number;
  // the test l <= limit still applies to it. For values 0.25 and 0.5 with two digits and zero
  // ulps, 1 to 3 miss a whole number by 0.25 or more, and 4 is returned.
  const int64_t last = static_cast<int64_t>(top) + 1;
  for (int64_t m = 1; m <= last; ++m) {
    const double md = static_cast<double>(m);
    bool pass = true;
    for (size_t j = 0; j < values.size() && pass; ++j) {
      const double h = md * values[j];
      const double l = md * tol[j];
      pass = std::fabs(h - std::rint(h)) <= l + 1e-9 && l <= limit;
    }
    if (pass) return m;
  }
  return 0;
}

bool tick_bits(int64_t tick, int64_t r, int width, int digits, int half_even, long long& bits) {
  if (r < 1 || digits > kMaxTickDigits) return false;
  const int64_t S = pow10_int(std::max(digits, 0));
  const i128 num = 2 * static_cast<i128>(S) * tick + r;
  const i128 den = 2 * static_cast<i128>(r);
  // Adding r before flooring rounds S * tick / r to nearest with ties up: tick 1, r 3 and two
  // digits give floor(203 / 6) = 33, hence 0.33. The products stay below 2^127 since S is at most
  // 10^18.
  i128 k = floor_div(num, den);
  // A zero remainder means an exact tie: tick 1, r 8 and two digits give 208 / 16 = 13, which is
  // odd and drops to 12.
  if (half_even && num - k * den == 0 && (k & 1) != 0) k -= 1;
  const double v = static_cast<double>(k) / static_cast<double>(S);
  if (width == 32)
    bits = static_cast<int32_t>(std::bit_cast<uint32_t>(static_cast<float>(v)));
  else
    bits = std::bit_cast<int64_t>(v);
  return true;
}

void exact_ticks_v(const mcvec<long long>& column, const mcvec<long long>& multiplier, int width,
                   int digits, int half_even, mcvec<long long>& ticks, mcvec<char>& exact) {
  const size_t n = column.size();
  ticks.resize(n);
  exact.assign(n, 0);
  for (size_t row = 0; row < n; ++row) {
    const int64_t r = multiplier[row];
    const double x = as_double(column[row], width);
    const double p = std::rint(x * static_cast<double>(r));
    const bool fits = !std::isnan(p) && std::fabs(p) < 9223372036854775808.0;
    const int64_t m = fits ? static_cast<int64_t>(p) : INT64_MIN;
    ticks[row] = m;
    for (const i128 t : {static_cast<i128>(m), static_cast<i128>(m) - 1, static_cast<i128>(m) + 1}) {
      if (t < INT64_MIN || t > INT64_MAX) continue;
      long long bits = 0;
      if (tick_bits(static_cast<int64_t>(t), r, width, digits, half_even, bits) && bits == column[row]) {
        ticks[row] = static_cast<int64_t>(t);
        exact[row] = 1;
        break;
      }
    }
  }
}

mcvec<long long> divisors_of(int64_t v) {
  mcvec<long long> out;
  for (int64_t i = 1; i <= std::min<int64_t>(v, 4096); ++i)
    if (v % i == 0) out.push_back(i);
  return out;
}

void divmod_slice(const mcvec<long long>& values, size_t first, size_t last, int64_t d,
                  bool unsigned_flag, mcvec<long long>* quotients, mcvec<long long>* remainders) {
  if (last < first || last > values.size()) mcvec<long long>::out_of_range();
  if (d == 0) fail("divmod: divisor 0");
  const size_t count = last - first;
  if (quotients) quotients->resize(count);
  if (remainders) remainders->resize(count);
  // A divisor of 1 must take the slow path, as its magic number would wrap to 0.
  const bool fast = unsigned_flag && d >= 2;
  const uint64_t ud = static_cast<uint64_t>(d);
  const uint64_t magic = fast ? UINT64_MAX / ud + 1 : 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t x = values[first + i];
    int64_t q = 0, r = 0;
    if (fast) {
      const uint64_t ux = static_cast<uint64_t>(x);
      // The high word of the product is the quotient: for d = 10, x = 37 gives 3 and then
      // remainder 7.
      const uint64_t uq = static_cast<uint64_t>((static_cast<unsigned __int128>(ux) * magic) >> 64);
      q = static_cast<int64_t>(uq);
      r = static_cast<int64_t>(ux - ud * uq);
    } else {
      // 128 bits hold the quotient 2^63 of the most negative value by -1, which wraps only when
      // narrowed. For -7 by 3 the result is -3 with remainder 2.
      const i128 qq = floor_div(x, d);
      q = static_cast<int64_t>(static_cast<uint64_t>(qq));
      r = static_cast<int64_t>(static_cast<uint64_t>(static_cast<i128>(x) - qq * d));
    }
    if (quotients) (*quotients)[i] = q;
    if (remainders) (*remainders)[i] = r;
  }
}

}  // namespace m2::dtx
