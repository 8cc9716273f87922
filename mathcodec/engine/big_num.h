// A fixed-capacity natural number on the stack for the slow paths of decimal conversion: long
// digit strings and decimal exponents beyond the reach of 128-bit arithmetic.
#pragma once

#include <cstdint>

namespace mcf {

struct Big {
  static constexpr int kLimbs = 192;
  uint32_t limb[kLimbs];  // least significant first; limbs at and above n are not read
  int32_t n = 0;          // limbs in use, 0 for zero

  void set(uint64_t v);
  // self = self x m + a. A carry past the last limb is dropped.
  void muladd32(uint32_t m, uint32_t a);
  // self = self x 5^k.
  void mul_pow5(int k);
  // Whether any of the n lowest bits is set.
  bool any_below(int64_t bits) const;
  void shl(int bits);
  void shr(int bits);
  // self = src x m.
  void mul64(const Big& src, uint64_t m);
  int bit_length() const;
  bool bit(int64_t i) const;
  // The low 64 bits.
  uint64_t low64() const;
  // The 64 bits from bit `from` upwards.
  uint64_t bits_at(int from) const;
  // self = self - o; requires self >= o.
  void sub(const Big& o);
  int compare(const Big& o) const;

 private:
  void trim();
};

// floor(N / D), leaving N mod D in N. The caller guarantees that the quotient is below 2^64.
uint64_t divmod_small(Big& N, const Big& D);

}  // namespace mcf
