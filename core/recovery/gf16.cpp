/*
 * Arithmetic on 16-bit field elements held in Cantor coordinates, for single symbols and for whole
 * blocks. Build makes the log and exp tables once, going through the polynomial form. Block
 * products split each symbol into four nibbles and look up their partial products in a Factor, 32
 * symbols at a time. The vector loops read each run as 32 low bytes followed by the 32 matching
 * high bytes, so block lengths must be whole runs.
 */
#include "core/recovery/gf16.h"

#include <immintrin.h>

#include <cstring>
#include <memory>

namespace vorn::recovery::gf16 {
namespace {

// x^16 + x^5 + x^3 + x^2 + 1, a primitive polynomial.
constexpr unsigned kPolynomial = 0x1002D;

// Shift-and-add product in polynomial form, reduced as soon as bit 16 appears, so a stays within
// 16 bits. For example, 0x8000 times 2 shifts to 0x10000 and reduces to 0x2D.
unsigned MulPoly(unsigned a, unsigned b) {
  unsigned r = 0;
  while (b) {
    if (b & 1) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & kOrder) a ^= kPolynomial;
  }
  return r;
}

std::unique_ptr<Tables> Build() {
  auto t = std::make_unique<Tables>();
  // The Cantor basis in the polynomial representation: each element solves x^2 + x = previous.
  unsigned basis[kBits];
  basis[0] = 1;
  for (unsigned i = 1; i < kBits; ++i) {
    basis[i] = 0;
    // Solutions come in pairs x and x ^ 1, and the search takes the smaller. The choice fixes the
    // coordinates of the elements, so another one would change the stored recovery blocks.
    for (unsigned x = 2; x < kOrder; ++x)
      if ((MulPoly(x, x) ^ x) == basis[i - 1]) {
        basis[i] = x;
        break;
      }
  }
  // poly[c]: the polynomial form of the element with Cantor coordinates c.
  std::unique_ptr<uint16_t[]> poly(new uint16_t[kOrder]);
  poly[0] = 0;
  // Each pass doubles the filled part of the table by adding one basis element: poly[5] is poly[1]
  // ^ basis[2], that is basis[0] ^ basis[2].
  for (unsigned i = 0; i < kBits; ++i)
    for (unsigned j = 0; j < (1u << i); ++j) poly[j + (1u << i)] = static_cast<uint16_t>(poly[j] ^ basis[i]);
  // Powers of the generator x in polynomial form, then both tables in Cantor coordinates.
  std::unique_ptr<uint16_t[]> log_poly(new uint16_t[kOrder]);
  unsigned state = 1;
  for (unsigned e = 0; e < kModulus; ++e) {
    log_poly[state] = static_cast<uint16_t>(e);
    state = MulPoly(state, 2);
  }
  // Zero has no logarithm; its entry equals that of 1, so the table alone cannot tell them apart.
  t->log[0] = 0;
  for (unsigned c = 1; c < kOrder; ++c) {
    t->log[c] = log_poly[poly[c]];
    t->exp[t->log[c]] = static_cast<uint16_t>(c);
  }
  // Lets an exponent of exactly kModulus be read without reducing it to 0 first.
  t->exp[kModulus] = t->exp[0];
  return t;
}

// The byte shuffle looks up within each 128-bit lane, so both lanes need a copy of the 16 entries.
// The load requires t to be 16-byte aligned.
__m256i Table(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The product of a factor with the 32 symbols whose low bytes are l and high bytes h.
struct Multiplier {
  __m256i lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3, mask;
  explicit Multiplier(const Factor& f)
      : lo0(Table(f.lo[0])), lo1(Table(f.lo[1])), lo2(Table(f.lo[2])), lo3(Table(f.lo[3])),
        hi0(Table(f.hi[0])), hi1(Table(f.hi[1])), hi2(Table(f.hi[2])), hi3(Table(f.hi[3])),
        mask(_mm256_set1_epi8(0x0F)) {}
  // Multiplication distributes over exclusive or, so the product is the sum of four nibble
  // products: symbol 0x1234 takes entries 4, 3, 2 and 1 of tables 0 to 3. The 64-bit shifts drag
  // in bits of neighbouring bytes, which the mask removes.
  void operator()(__m256i l, __m256i h, __m256i* pl, __m256i* ph) const {
    __m256i n0 = _mm256_and_si256(l, mask), n1 = _mm256_and_si256(_mm256_srli_epi64(l, 4), mask);
    __m256i n2 = _mm256_and_si256(h, mask), n3 = _mm256_and_si256(_mm256_srli_epi64(h, 4), mask);
    *pl = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(lo0, n0), _mm256_shuffle_epi8(lo1, n1)),
                           _mm256_xor_si256(_mm256_shuffle_epi8(lo2, n2), _mm256_shuffle_epi8(lo3, n3)));
    *ph = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(hi0, n0), _mm256_shuffle_epi8(hi1, n1)),
                           _mm256_xor_si256(_mm256_shuffle_epi8(hi2, n2), _mm256_shuffle_epi8(hi3, n3)));
  }
};

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Adds the product to x, or overwrites x when kAdd is false. Each run is loaded before it is
// stored, so x and y may be the same block.
template <bool kAdd>
void MulRuns(uint8_t* x, const uint8_t* y, const Factor& f, size_t n) {
  Multiplier mul(f);
  for (size_t i = 0; i < n; i += kRun) {
    __m256i pl, ph;
    mul(Load(y + i), Load(y + i + 32), &pl, &ph);
    if (kAdd) {
      pl = _mm256_xor_si256(pl, Load(x + i));
      ph = _mm256_xor_si256(ph, Load(x + i + 32));
    }
    Store(x + i, pl);
    Store(x + i + 32, ph);
  }
}

}  // namespace

// Costs 64 scalar products, so loops over many blocks should build one Factor and share it.
Factor::Factor(uint16_t c) : value(c) {
  for (int q = 0; q < 4; ++q)
    for (int v = 0; v < 16; ++v) {
      uint16_t p = Mul(static_cast<uint16_t>(v << (4 * q)), c);
      lo[q][v] = static_cast<uint8_t>(p);
      hi[q][v] = static_cast<uint8_t>(p >> 8);
    }
}

// Computes a += f * b, then b += the new a. With f zero, a does not change and only the second
// step remains.
void FftButterfly(uint8_t* a, uint8_t* b, const Factor& f, size_t n) {
  if (f.value == 0) return Xor(b, a, n);
  Multiplier mul(f);
  for (size_t i = 0; i < n; i += kRun) {
    __m256i bl = Load(b + i), bh = Load(b + i + 32), pl, ph;
    mul(bl, bh, &pl, &ph);
    __m256i al = _mm256_xor_si256(Load(a + i), pl), ah = _mm256_xor_si256(Load(a + i + 32), ph);
    Store(a + i, al);
    Store(a + i + 32, ah);
    Store(b + i, _mm256_xor_si256(bl, al));
    Store(b + i + 32, _mm256_xor_si256(bh, ah));
  }
}

// Undoes FftButterfly by taking its steps in reverse: b += a first, then a += f * the restored b.
void IfftButterfly(uint8_t* a, uint8_t* b, const Factor& f, size_t n) {
  if (f.value == 0) return Xor(b, a, n);
  Multiplier mul(f);
  for (size_t i = 0; i < n; i += kRun) {
    __m256i al = Load(a + i), ah = Load(a + i + 32);
    __m256i bl = _mm256_xor_si256(Load(b + i), al), bh = _mm256_xor_si256(Load(b + i + 32), ah), pl, ph;
    Store(b + i, bl);
    Store(b + i + 32, bh);
    mul(bl, bh, &pl, &ph);
    Store(a + i, _mm256_xor_si256(al, pl));
    Store(a + i + 32, _mm256_xor_si256(ah, ph));
  }
}

// Built on the first call; the language makes that initialisation safe between threads.
const Tables& Field() {
  static const std::unique_ptr<Tables> tables = Build();
  return *tables;
}

void Xor(uint8_t* x, const uint8_t* y, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i* p = reinterpret_cast<__m256i*>(x + i);
    _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i))));
  }
  // Finishes a tail shorter than 32 bytes, so unlike the products this takes any length.
  for (; i < n; ++i) x[i] ^= y[i];
}

void MulAdd(uint8_t* x, const uint8_t* y, uint16_t c, size_t n) {
  // Factors 0 and 1 need no product, which also saves building the Factor's tables.
  if (c == 0) return;
  if (c == 1) return Xor(x, y, n);
  MulRuns<true>(x, y, Factor(c), n);
}

void MulAdd(uint8_t* x, const uint8_t* y, const Factor& f, size_t n) {
  if (f.value == 0) return;
  if (f.value == 1) return Xor(x, y, n);
  MulRuns<true>(x, y, f, n);
}

void MulInPlace(uint8_t* x, uint16_t c, size_t n) {
  if (c == 1) return;
  if (c == 0) {
    memset(x, 0, n);
    return;
  }
  MulRuns<false>(x, x, Factor(c), n);
}

// Symbol-by-symbol form that the tests hold the vector kernels against; n counts bytes, two to a
// symbol.
void MulAddPlain(uint8_t* x, const uint8_t* y, uint16_t c, size_t n) {
  for (size_t i = 0; i < n / 2; ++i) SetSymbol(x, i, static_cast<uint16_t>(Symbol(x, i) ^ Mul(Symbol(y, i), c)));
}

}  // namespace vorn::recovery::gf16
