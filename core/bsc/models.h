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
  uint32_t rate[1024];    // 65536 / (n + 1.5)
};
const Tables& ModelTables();

inline int Stretch(const Tables& t, int p16) { return t.stretch[p16 >> 4]; }
inline int Squash(const Tables& t, int d) {
  if (d > 2047) d = 2047;
  if (d < -2047) d = -2047;
  return t.squash[d + 2048];
}

// Carry-less binary arithmetic coder (32-bit range, bytes out most significant first).
class BitEncoder {
 public:
  static constexpr bool kEncoding = true;
  BitEncoder(uint8_t* out, uint8_t* end) : out_(out), begin_(out), end_(end) {}
  int Code(int bit, int p16) {
    const uint32_t mid = x1_ + static_cast<uint32_t>((uint64_t{x2_ - x1_} * static_cast<uint32_t>(p16)) >> 16);
    if (bit) x2_ = mid;
    else x1_ = mid + 1;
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
    if (bit) x2_ = mid;
    else x1_ = mid + 1;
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
    const int target = bit ? (1 << 22) - 1 : 0;
    const int np = p + static_cast<int>((int64_t{target - p} * t.rate[n]) >> 16);
    v = (static_cast<uint32_t>(np) << 10) | static_cast<uint32_t>(std::min(n + 1, limit));
  }
};

// Logistic mixing of four predictions in the stretch domain (within +-2047) with weight
// sets chosen by a small context. Weights are 16.16 fixed point kept within +-2, so the
// four products and their sum fit 32 bits.
class Mixer {
 public:
  explicit Mixer(int sets) : weights_(new __m128i[size_t(sets)]) {
    for (int i = 0; i < sets; ++i) weights_[i] = _mm_set1_epi32((1 << 16) / 4);
  }
  ~Mixer() { delete[] weights_; }
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Returns the mixed stretch value of inputs x under weight set `set`.
  int Mix(__m128i x, int set) {
    w_ = weights_ + set;
    x_ = x;
    __m128i s = _mm_mullo_epi32(_mm_loadu_si128(w_), x);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    const int d = _mm_cvtsi128_si32(s) >> 16;
    return d > 2047 ? 2047 : d < -2047 ? -2047 : d;
  }
  // p16 is the probability the mixed value gave.
  void Update(int bit, int p16, int shift) {
    // The error (within +-4096) sits in each lane's low half and the high half is zero, so
    // the 16-bit multiply-add gives input times error exactly.
    const __m128i err = _mm_set1_epi32((((bit << 16) - p16) >> 4) & 0xffff);
    __m128i w = _mm_add_epi32(_mm_loadu_si128(w_), _mm_srai_epi32(_mm_madd_epi16(x_, err), shift));
    w = _mm_min_epi32(_mm_max_epi32(w, _mm_set1_epi32(-(2 << 16))), _mm_set1_epi32(2 << 16));
    _mm_storeu_si128(w_, w);
  }

 private:
  __m128i* weights_;
  __m128i* w_ = nullptr;
  __m128i x_ = _mm_setzero_si128();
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

  int P(int d, int ctx) {
    const int s = (d < -2047 ? -2047 : d > 2047 ? 2047 : d) + 2048;
    const int lo = s >> 7, w = s & 127;
    const int base = ctx * 33 + lo;
    idx_ = base + (w >> 6);
    return (t_[base] * (128 - w) + t_[base + 1] * w) >> 7;
  }
  void Update(int bit, int shift) {
    const int g = (bit << 16) + (bit << shift) - bit - bit;
    t_[idx_] = static_cast<uint16_t>(t_[idx_] + ((g - t_[idx_]) >> shift));
  }

 private:
  uint16_t* t_;
  int idx_ = 0;
};

// Clamps a probability to what the coder accepts.
inline int ClampP(int p16) { return p16 < 32 ? 32 : p16 > 65504 ? 65504 : p16; }

}  // namespace vorn::bsc
