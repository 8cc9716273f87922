// Binary arithmetic coder and the adaptive models of the entropy stage.
//
// Probabilities are 16-bit (P(bit = 1) * 65536); the logistic domain ("stretch") runs
// from -2047 to 2047 in steps of 1/256.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorn::bsc {

struct Tables {
  int16_t stretch[4096];  // by probability >> 4
  uint16_t squash[4096];  // by stretch + 2048
  uint16_t squashCoded[4096];  // squash within what the coder accepts (ClampP)
  uint32_t rate[1024];    // 65536 / (n + 1.5)
};
const Tables& ModelTables();

inline int Stretch(const Tables& t, int p16) { return t.stretch[p16 >> 4]; }
inline int Squash(const Tables& t, int d) {
  if (d > 2047) d = 2047;
  if (d < -2047) d = -2047;
  return t.squash[d + 2048];
}

// The coder's interval after a bit: [x1, mid] for 1, [mid + 1, x2] for 0. Selected by
// mask rather than branched on: the bits of poorly compressible data are coin flips.
inline void Narrow(int bit, uint32_t mid, uint32_t* x1, uint32_t* x2) {
  const uint32_t one = 0u - static_cast<uint32_t>(bit);
  *x2 = (mid & one) | (*x2 & ~one);
  *x1 = (*x1 & one) | ((mid + 1) & ~one);
}

// Carry-less binary arithmetic coder (32-bit range, bytes out most significant first).
class BitEncoder {
 public:
  static constexpr bool kEncoding = true;
  BitEncoder(uint8_t* out, uint8_t* end) : out_(out), begin_(out), end_(end) {}
  int Code(int bit, int p16) {
    const uint32_t mid = x1_ + static_cast<uint32_t>((uint64_t{x2_ - x1_} * static_cast<uint32_t>(p16)) >> 16);
    Narrow(bit, mid, &x1_, &x2_);
    while (((x1_ ^ x2_) & 0xff000000u) == 0) {
      Put(static_cast<uint8_t>(x2_ >> 24));
      x1_ <<= 8;
      x2_ = (x2_ << 8) | 255;
    }
    return bit;
  }
  // Writes the final state; returns the coded size, or -1 when it did not fit.
  int64_t Finish() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(x1_ >> 24));
      x1_ <<= 8;
    }
    return overflow_ ? -1 : out_ - begin_;
  }
  bool Overflowed() const { return overflow_; }

 private:
  void Put(uint8_t b) {
    if (out_ < end_) *out_++ = b;
    else overflow_ = true;
  }
  uint32_t x1_ = 0, x2_ = 0xffffffffu;
  uint8_t* out_;
  uint8_t* begin_;
  uint8_t* end_;
  bool overflow_ = false;
};

class BitDecoder {
 public:
  static constexpr bool kEncoding = false;
  BitDecoder(const uint8_t* in, const uint8_t* end) : in_(in), end_(end) {
    for (int i = 0; i < 4; ++i) x_ = (x_ << 8) | Get();
  }
  int Code(int, int p16) {
    const uint32_t mid = x1_ + static_cast<uint32_t>((uint64_t{x2_ - x1_} * static_cast<uint32_t>(p16)) >> 16);
    const int bit = x_ <= mid;
    Narrow(bit, mid, &x1_, &x2_);
    while (((x1_ ^ x2_) & 0xff000000u) == 0) {
      x1_ <<= 8;
      x2_ = (x2_ << 8) | 255;
      x_ = (x_ << 8) | Get();
    }
    return bit;
  }
  // True when the decoder needed bytes beyond its input.
  bool Overran() const { return overrun_; }

 private:
  uint8_t Get() {
    if (in_ < end_) return *in_++;
    overrun_ = true;
    return 0;
  }
  uint32_t x1_ = 0, x2_ = 0xffffffffu, x_ = 0;
  const uint8_t* in_;
  const uint8_t* end_;
  bool overrun_ = false;
};

// Adaptive probability: 22-bit estimate and a 10-bit hit count that slows adaptation
// down to 1 / (limit + 1.5).
struct Counter {
  uint32_t v = 0x80000000u;
  int P() const { return static_cast<int>(v >> 16); }
  void Update(const Tables& t, int bit, int limit) {
    const int n = static_cast<int>(v & 1023);
    const int p = static_cast<int>(v >> 10);
    const int target = -bit & ((1 << 22) - 1);
    const int np = p + static_cast<int>((int64_t{target - p} * t.rate[n]) >> 16);
    v = (static_cast<uint32_t>(np) << 10) | static_cast<uint32_t>(std::min(n + 1, limit));
  }
};

// Counter::Update of three counters at once, with the hit limits 30, 60 and 255.
inline void UpdateThree(const Tables& t, Counter* a, Counter* b, Counter* c, int bit) {
  const __m128i v = _mm_setr_epi32(int(a->v), int(b->v), int(c->v), 0);
  const __m128i n = _mm_and_si128(v, _mm_set1_epi32(1023));
  const __m128i p = _mm_srli_epi32(v, 10);
  const __m128i rate = _mm_i32gather_epi32(reinterpret_cast<const int*>(t.rate), n, 4);
  const __m128i diff = _mm_sub_epi32(_mm_set1_epi32(-bit & ((1 << 22) - 1)), p);
  const __m256i product = _mm256_mul_epi32(_mm256_cvtepi32_epi64(diff), _mm256_cvtepi32_epi64(rate));
  // Bits 16..47 of each product: a logical shift leaves the same low half as an arithmetic one.
  const __m256i low = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(product, 16), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
  const __m128i np = _mm_add_epi32(p, _mm256_castsi256_si128(low));
  const __m128i hits = _mm_min_epi32(_mm_add_epi32(n, _mm_set1_epi32(1)), _mm_setr_epi32(30, 60, 255, 0));
  const __m128i nv = _mm_or_si128(_mm_slli_epi32(np, 10), hits);
  a->v = static_cast<uint32_t>(_mm_cvtsi128_si32(nv));
  b->v = static_cast<uint32_t>(_mm_extract_epi32(nv, 1));
  c->v = static_cast<uint32_t>(_mm_extract_epi32(nv, 2));
}

// Weights for logistic mixing of four predictions in the stretch domain (within +-2047),
// one set per small context. Weights are 16.16 fixed point kept within +-2, so the four
// products and their sum fit 32 bits. A set is a plain vector of int32 rather than an
// __m128i, whose stores may alias anything and would make the compiler reload every table
// pointer after each decision.
using WeightSet = int32_t __attribute__((vector_size(16)));

class MixerWeights {
 public:
  explicit MixerWeights(int sets) : weights_(new WeightSet[size_t(sets)]) {
    for (int i = 0; i < sets; ++i) weights_[i] = WeightSet{} + (1 << 16) / 4;
  }
  ~MixerWeights() { delete[] weights_; }
  MixerWeights(const MixerWeights&) = delete;
  MixerWeights& operator=(const MixerWeights&) = delete;

  WeightSet* Set(int set) { return weights_ + set; }

 private:
  WeightSet* weights_;
};

// Two weight sets mixing the same inputs side by side, one in each half of a 256-bit vector.
class MixerPair {
 public:
  MixerPair(WeightSet* a, WeightSet* b, __m128i x)
      : a_(a),
        b_(b),
        x_(_mm256_broadcastsi128_si256(x)),
        w_(_mm256_inserti128_si256(_mm256_castsi128_si256(__m128i(*a)), __m128i(*b), 1)) {
    __m256i s = _mm256_mullo_epi32(w_, x_);
    s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0x4e));
    s = _mm256_add_epi32(s, _mm256_shuffle_epi32(s, 0xb1));
    da_ = Clamp(_mm256_cvtsi256_si32(s) >> 16);
    db_ = Clamp(_mm256_extract_epi32(s, 4) >> 16);
  }
  // The mixed stretch values of the two sets.
  int A() const { return da_; }
  int B() const { return db_; }
  // pa and pb are the probabilities the mixed values gave.
  void Update(int bit, int pa, int pb, int shift) {
    // The error (within +-4096) sits in each lane's low half and the high half is zero, so
    // the 16-bit multiply-add gives input times error exactly.
    const int ea = (((bit << 16) - pa) >> 4) & 0xffff, eb = (((bit << 16) - pb) >> 4) & 0xffff;
    const __m256i err = _mm256_setr_epi32(ea, ea, ea, ea, eb, eb, eb, eb);
    __m256i w = _mm256_add_epi32(w_, _mm256_srai_epi32(_mm256_madd_epi16(x_, err), shift));
    w = _mm256_min_epi32(_mm256_max_epi32(w, _mm256_set1_epi32(-(2 << 16))), _mm256_set1_epi32(2 << 16));
    *a_ = WeightSet(_mm256_castsi256_si128(w));
    *b_ = WeightSet(_mm256_extracti128_si256(w, 1));
  }

 private:
  static int Clamp(int d) { return d > 2047 ? 2047 : d < -2047 ? -2047 : d; }
  WeightSet* a_;
  WeightSet* b_;
  __m256i x_, w_;
  int da_, db_;
};

// Secondary estimation: maps a probability through a per-context curve of 33 points.
class Apm {
 public:
  Apm(const Tables& t, int contexts) : t_(new uint16_t[size_t(contexts) * 33]) {
    for (int j = 0; j < 33; ++j) t_[j] = static_cast<uint16_t>(Squash(t, j * 128 - 2048));
    for (int c = 1; c < contexts; ++c) std::memcpy(t_ + c * 33, t_, 33 * sizeof(uint16_t));
  }
  ~Apm() { delete[] t_; }
  Apm(const Apm&) = delete;
  Apm& operator=(const Apm&) = delete;

  // The refined probability of stretch value d under ctx; *slot is what Update needs.
  int P(int d, int ctx, int* slot) const {
    const int s = (d < -2047 ? -2047 : d > 2047 ? 2047 : d) + 2048;
    const int lo = s >> 7, w = s & 127;
    const int base = ctx * 33 + lo;
    *slot = base + (w >> 6);
    return (t_[base] * (128 - w) + t_[base + 1] * w) >> 7;
  }
  void Update(int slot, int bit, int shift) {
    const int g = -bit & ((1 << 16) + (1 << shift) - 2);
    t_[slot] = static_cast<uint16_t>(t_[slot] + ((g - t_[slot]) >> shift));
  }

 private:
  uint16_t* t_;
};

// Clamps a probability to what the coder accepts.
inline int ClampP(int p16) { return p16 < 32 ? 32 : p16 > 65504 ? 65504 : p16; }

}  // namespace vorn::bsc
