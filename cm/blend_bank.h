// Two-layer mixing network of the supermax shapes. Two first-layer banks see
// the same inputs, one choosing its weight set by the class history, one by
// the last symbol; a final blend mixes their two outputs with a bias. Weight
// sets are 64-byte rows of 32 int16 lanes: the input weights, the bias weight
// (input 256), idle lanes, and the use count in lane 31.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "cm/pages.h"

namespace qelblend {

constexpr int kLanes = 32;
constexpr int kFinalLanes = 8;
constexpr int kBias = 256;

template <int N, int M>
struct BlendBank {
  static_assert(N >= 1 && N <= 30 && M == 1);
  static constexpr int kInputs = N;

  BlendBank() = default;
  BlendBank(const BlendBank&) = delete;
  BlendBank& operator=(const BlendBank&) = delete;
  ~BlendBank();

  // rows sets, each with N weights of scale × 512 / N and every other lane 0.
  // external: caller memory of rows × 64 bytes, 64-byte aligned; null to use
  // (and keep) the bank's own storage. Throws std::bad_alloc.
  void init(uint64_t rows, int scale, void* external);
  int16_t* set(uint64_t i) const { return sets + kLanes * i; }

  int16_t* sets = nullptr;
  void* storage = nullptr;  // the own rows (own.data()), null while the caller's are used
  uint64_t capacity = 0;
  uint64_t size = 0;
  uint32_t rates[256] = {};  // learning rate by use count; filled by the owner
  qelpages::Block own;       // model memory: huge pages, kept by the thread between blocks
};

// The second layer: 1024 sets of 8 lanes (class bank weight, symbol bank
// weight, bias weight, four idle lanes, use count).
struct FinalBlend {
  static constexpr uint64_t kSets = 1024;

  FinalBlend() = default;
  FinalBlend(const FinalBlend&) = delete;
  FinalBlend& operator=(const FinalBlend&) = delete;
  ~FinalBlend();

  // Every set {4096, 4096, 0, ...}. Throws std::bad_alloc.
  void init();
  int16_t* set(uint64_t i) const { return sets + kFinalLanes * i; }

  int16_t* sets = nullptr;
  void* storage = nullptr;
  uint64_t capacity = 0;
  uint64_t size = 0;
  uint32_t rates[256] = {};
};

// rates[c] = 2500 / (c + 3) + 31 for text, 3100 / (c + 3) + 60 for binary data.
void fill_rates(uint32_t* rates, bool text);

// A decision's 32 input lanes in two registers, lanes 0..15 and 16..31: put
// together from their halves in registers, they reach the product and the
// learning step without a store and a wider load that would wait for it.
struct Inputs {
  __m256i lo;
  __m256i hi;
};

// Σ over the 32 lanes of a × x and of b × x, in 32-bit arithmetic, in lanes
// 0 and 1 (and again in 2 and 3): the two sums are reduced together.
inline __m128i dot32_pair(const int16_t* a, const int16_t* b, const Inputs& x) {
  const __m256i* av = reinterpret_cast<const __m256i*>(a);
  const __m256i* bv = reinterpret_cast<const __m256i*>(b);
  const __m256i sa = _mm256_add_epi32(_mm256_madd_epi16(_mm256_load_si256(av), x.lo),
                                      _mm256_madd_epi16(_mm256_load_si256(av + 1), x.hi));
  const __m256i sb = _mm256_add_epi32(_mm256_madd_epi16(_mm256_load_si256(bv), x.lo),
                                      _mm256_madd_epi16(_mm256_load_si256(bv + 1), x.hi));
  // Pairs of a's and b's sums side by side in each half, then across the halves.
  const __m256i h = _mm256_hadd_epi32(sa, sb);
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  return _mm_hadd_epi32(t, t);
}

// Adds (x × e + 0x4000) >> 15 to each of the 32 lanes of w with saturation,
// e the low 16 bits of lane 0 of ev.
inline void step32(int16_t* w, const Inputs& x, __m128i ev) {
  const __m256i e = _mm256_broadcastw_epi16(ev);
  __m256i* wv = reinterpret_cast<__m256i*>(w);
  _mm256_store_si256(wv, _mm256_adds_epi16(_mm256_load_si256(wv), _mm256_mulhrs_epi16(x.lo, e)));
  _mm256_store_si256(wv + 1, _mm256_adds_epi16(_mm256_load_si256(wv + 1), _mm256_mulhrs_epi16(x.hi, e)));
}

// One decision through the network: both banks on the inputs, the final blend
// on their clamped outputs. Keeps what the update after the decision needs.
template <int N>
class Network {
 public:
  // Sizes the banks for a level, fills every set and the rate tables.
  void init(uint32_t level, bool text);

  // x: lanes 0..N−1 the inputs, lane N = 256, the rest 0. Returns the mix
  // clamped to −1920..1919.
  int predict(const Inputs& x, uint64_t class_row, uint64_t symbol_row, uint64_t final_row) {
    x_ = x;
    a_ = class_bank.set(class_row);
    b_ = symbol_bank.set(symbol_row);
    f_ = final_blend.set(final_row);
    const __m128i y = _mm_srai_epi32(dot32_pair(a_, b_, x), 13);
    // The final blend's inputs: both outputs clamped to ±2047, the bias, idle lanes.
    const __m128i c = _mm_min_epi32(_mm_max_epi32(y, _mm_set1_epi32(-2047)), _mm_set1_epi32(2047));
    in_ = _mm_blend_epi16(_mm_packs_epi32(c, c), _mm_setr_epi16(0, 0, kBias, 0, 0, 0, 0, 0), 0xFC);
    // Lane 0: the weighted outputs, lane 1: the weighted bias.
    const __m128i m = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(f_)), in_);
    ya_ = _mm_cvtsi128_si32(y);
    yb_ = _mm_extract_epi32(y, 1);
    yf_ = (_mm_cvtsi128_si32(m) + _mm_extract_epi32(m, 1)) >> 13;
    return yf_ < -1920 ? -1920 : yf_ > 1919 ? 1919 : yf_;
  }

  // After coding bit b; true when a first-layer set changed, so that the
  // decision's context states step. Each set learns from its own output:
  // err = ((b << 12) − squash[y]) × rate[count]; when |err| > 600 every lane
  // moves by (x × e + 0x4000) >> 15 with saturation (e = err >> 5 within
  // ±32767) and the count rises to at most 255. The lanes always take the
  // step, a zero one when |err| ≤ 600, so that no branch hangs on the error.
  bool update(unsigned b, const uint16_t* squash) {
    const uint16_t na = uint16_t(a_[kLanes - 1]), nb = uint16_t(b_[kLanes - 1]), nf = uint16_t(f_[kFinalLanes - 1]);
    // Lanes: class bank, symbol bank, final blend.
    const __m128i p = _mm_setr_epi32(squash[uint16_t(ya_)], squash[uint16_t(yb_)], squash[uint16_t(yf_)], 0);
    const __m128i r = _mm_setr_epi32(int32_t(class_bank.rates[na & 0xFF]), int32_t(symbol_bank.rates[nb & 0xFF]),
                                     int32_t(final_blend.rates[nf & 0xFF]), 0);
    const __m128i err = _mm_mullo_epi32(_mm_sub_epi32(_mm_set1_epi32(int32_t(b) << 12), p), r);
    const __m128i step = _mm_cmpgt_epi32(_mm_abs_epi32(err), _mm_set1_epi32(600));
    const __m128i e = _mm_and_si128(
        step, _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(err, 5), _mm_set1_epi32(-32767)), _mm_set1_epi32(32767)));
    step32(a_, x_, e);
    step32(b_, x_, _mm_srli_si128(e, 4));
    __m128i* fv = reinterpret_cast<__m128i*>(f_);
    _mm_store_si128(fv, _mm_adds_epi16(_mm_load_si128(fv),
                                       _mm_mulhrs_epi16(in_, _mm_broadcastw_epi16(_mm_srli_si128(e, 8)))));
    const unsigned moved = unsigned(_mm_movemask_ps(_mm_castsi128_ps(step)));
    a_[kLanes - 1] = int16_t(na + ((moved & 1) & ((na & 0xFF) != 255)));
    b_[kLanes - 1] = int16_t(nb + ((moved >> 1 & 1) & ((nb & 0xFF) != 255)));
    f_[kFinalLanes - 1] = int16_t(nf + ((moved >> 2 & 1) & ((nf & 0xFF) != 255)));
    return (moved & 3) != 0;
  }

  int32_t class_output() const { return ya_; }
  int32_t symbol_output() const { return yb_; }
  int32_t final_output() const { return yf_; }

  BlendBank<N, 1> class_bank;
  BlendBank<N, 1> symbol_bank;
  FinalBlend final_blend;

  static constexpr uint64_t kSymbolSets = 0x20000;
  static constexpr int kScale = 28;

 private:
  Inputs x_ = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  int16_t* a_ = nullptr;
  int16_t* b_ = nullptr;
  int16_t* f_ = nullptr;
  __m128i in_ = _mm_setzero_si128();  // the final blend's inputs
  int32_t ya_ = 0, yb_ = 0, yf_ = 0;
};

// Set rows of one decision. m: the byte has an expected symbol; node: the
// node's compact row; the guess decision uses node row 0 (node 1) and m = 1.
inline uint64_t class_row(uint64_t class_history, uint32_t level, bool text, unsigned m, unsigned node) {
  const uint64_t mask = (uint64_t(1) << (level + (text ? 3 : 2))) - 1;
  return ((class_history & mask) << 9) | (m << 8) | node;
}
inline uint64_t symbol_row(unsigned last_symbol, unsigned m, unsigned node) {
  return (uint64_t(last_symbol) << 9) | (m << 8) | node;
}
inline uint64_t final_row(unsigned m, unsigned node) { return (uint64_t(m) << 9) | node; }
inline uint64_t final_guess_row(unsigned node_one) { return 768 | node_one; }

extern template struct BlendBank<28, 1>;
extern template struct BlendBank<29, 1>;
extern template class Network<28>;
extern template class Network<29>;

}  // namespace qelblend
