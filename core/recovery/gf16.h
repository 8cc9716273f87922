// Arithmetic in GF(2^16) for the recovery record's erasure code. Elements are written in a
// Cantor basis (b0 = 1, b(i)^2 + b(i) = b(i-1)), so that the elements below 2^j form the
// subspace the additive FFT splits on and adding two elements is an exclusive or.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::recovery::gf16 {

constexpr unsigned kBits = 16;
constexpr unsigned kOrder = 1u << kBits;
constexpr unsigned kModulus = kOrder - 1;  // the order of the multiplicative group
// A block of symbols is cut into runs of 64 bytes: 32 low bytes, then the 32 high bytes of the
// same 32 symbols. Block sizes are multiples of this.
constexpr size_t kRun = 64;

struct Tables {
  uint16_t log[kOrder];  // log[0] is unused (0)
  uint16_t exp[kOrder];  // exp[kModulus] = exp[0]
};
const Tables& Field();

inline uint16_t Mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = Field();
  unsigned s = static_cast<unsigned>(t.log[a]) + t.log[b];
  return t.exp[s >= kModulus ? s - kModulus : s];
}

// The symbol at `index` of a block in the run layout, and its writing.
inline uint16_t Symbol(const uint8_t* block, size_t index) {
  const uint8_t* run = block + (index / 32) * kRun;
  return static_cast<uint16_t>(run[index % 32] | run[32 + index % 32] << 8);
}
inline void SetSymbol(uint8_t* block, size_t index, uint16_t v) {
  uint8_t* run = block + (index / 32) * kRun;
  run[index % 32] = static_cast<uint8_t>(v);
  run[32 + index % 32] = static_cast<uint8_t>(v >> 8);
}

// c's products with every value of each nibble of a symbol, in low and high bytes: lo[q][v]
// and hi[q][v] for the value v << 4q.
struct Factor {
  explicit Factor(uint16_t c);
  uint16_t value;
  alignas(32) uint8_t lo[4][16];
  alignas(32) uint8_t hi[4][16];
};

// The butterflies of the additive FFT on two blocks of n bytes: forward a ^= f * b, b ^= a;
// inverse b ^= a, a ^= f * b.
void FftButterfly(uint8_t* a, uint8_t* b, const Factor& f, size_t n);
void IfftButterfly(uint8_t* a, uint8_t* b, const Factor& f, size_t n);

// x ^= y over n bytes.
void Xor(uint8_t* x, const uint8_t* y, size_t n);
// x ^= c * y over n bytes (n a multiple of kRun); nothing when c is 0.
void MulAdd(uint8_t* x, const uint8_t* y, uint16_t c, size_t n);
void MulAdd(uint8_t* x, const uint8_t* y, const Factor& f, size_t n);
// x = c * x.
void MulInPlace(uint8_t* x, uint16_t c, size_t n);
// The same without vector instructions, for checking the fast forms.
void MulAddPlain(uint8_t* x, const uint8_t* y, uint16_t c, size_t n);

}  // namespace vorn::recovery::gf16
