// The bitwise context-mixing model of the executables codec's "cm" back end. For every bit it
// mixes N context inputs (N = 1..8 kinds, each with its own table of 16-byte nibble slots of
// bit-history states), one input from the match model and a bias in a linear mixer whose weight
// row is chosen by the partial byte, the match state and a selector. Encoder and decoder build
// it from the same payload header and step it with the same bits; every step is integer
// arithmetic, so both see identical probabilities.
//
// Per byte: prepare, then eight times predict and update (the eighth update ends the byte), or
// end_byte alone for a byte the driver coded whole as the match model's predicted byte.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cm/pages.h"
#include "cm/recall.h"
#include "cm/trail.h"
#include "exe/cm_tables.h"
#include "exe/x86_tracker.h"

namespace qelbin {

// What the payload header tells a model, besides the buffer and the byte count.
struct ModelParams {
  int table_bits = 18;    // 10..24
  int learning_rate = 20; // 1..31
  const uint8_t* kinds = nullptr;
  // Per kind a table size in bits, 0 for the kind's default; null when none is given.
  const uint8_t* kind_bits = nullptr;
  bool x64 = true;
  int mixer_select = 1;   // 0, 1 or 2
  int hash_bits = 22;     // 10..26
  int flag_length = 48;   // 0..255; 0 arms the whole-byte decision only from length 81
  bool direct = true;
};

// Where a model's memory goes: one zero-filled block holding the weights, the slot tables and
// the match model. Its size is what the codec's memory figures are made of.
struct ModelLayout {
  int bits[8] = {};
  bool direct[8] = {};
  int log_size = 10;          // L: the smallest power of two (10..30) covering the block
  uint64_t window = 0;        // match window: a power of two above the block, at least 2^16
  qelrecall::Settings recall{};
  uint64_t weight_bytes = 0;
  uint64_t table_bytes[8] = {};
  uint64_t recall_bytes = 0;
  uint64_t total = 0;
};

ModelLayout model_layout(int n_kinds, uint64_t n, const ModelParams& p);

// Context value and hash of one kind for a byte at `pos` after `history`, with the tracker and
// the match state as they stand before that byte.
struct MatchContext {
  uint32_t expected;  // predicted byte + 1 while a match runs, else 0
  int32_t length;     // match length after the last finished byte
  uint8_t miss_history;
};
uint64_t context_value(int kind, uint64_t history, const X86Tracker& tracker, uint64_t pos, const uint8_t* buf,
                       const MatchContext& match);
inline uint64_t context_hash(int kind, uint64_t value) {
  return (uint64_t(uint8_t(kind)) * 0x100000001B3ull + value) * 0x9E3779B97F4A7C15ull + 0x22BFEB334B90D7AFull;
}

template <int N>
class Model {
 public:
  static_assert(N >= 1 && N <= 8);
  static constexpr int W = N <= 6 ? 8 : 16;  // lanes per weight row: contexts, match, bias, zeros

  Model(uint8_t* buf, bool write_back, uint64_t n, const ModelParams& p);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  void prepare();
  uint32_t predict();
  void update(int bit);
  void end_byte(uint32_t b);

  qelrecall::Recall& recall() { return recall_; }
  uint64_t position() const { return pos_; }

 private:
  uint8_t* slot_at(int k, uint32_t index) const { return table_[k] + (uint64_t(index) << 4); }
  // The check byte of a hashed kind's slot; `salt` tells the low-nibble slots apart.
  static uint8_t check_byte(uint64_t hash, uint32_t salt) {
    return uint8_t(((uint32_t(hash) >> 20) + salt) | 1);
  }
  // The first eight lanes: the contexts of kinds I... and, with `with_match`, the match input
  // in lane N (which must then lie below 8).
  template <size_t... I>
  __m128i lanes(__m128i v, std::index_sequence<I...>, int16_t match, bool with_match = true) const {
    ((v = _mm_insert_epi16(v, state_stretch_[slot_[I][node_]], int(I) & 7)), ...);
    if constexpr (N < 8) {
      if (with_match) v = _mm_insert_epi16(v, match, N & 7);
    }
    return v;
  }
  void prefetch_low_nibble() const;
  void prefetch_next_byte() const;
  static void claim(uint8_t* slot, uint8_t check) {
    if (slot[0] != check) {
      slot[0] = check;
      std::fill(slot + 1, slot + 16, uint8_t(0));
    }
  }

  uint8_t* buf_;
  bool write_back_;
  int learning_rate_;
  int mixer_select_;
  bool prepared_ = false;
  int weight_sets_;
  int selector_ = 0;
  uint64_t pos_ = 0;
  uint64_t history_ = 0;
  X86Tracker tracker_;
  uint32_t c0_ = 1;
  uint32_t node_ = 1;
  int bit_count_ = 0;
  int kind_[N];
  uint8_t* table_[N];
  uint8_t* slot_[N];
  uint32_t first_index_[N];
  uint32_t second_base_[N];
  uint32_t index_shift_[N];  // 64 - bits of a hashed kind
  bool is_direct_[N];
  uint64_t hash_[N];
  int16_t* weights_;
  int16_t* row_ = nullptr;
  alignas(32) int16_t inputs_[W] = {};
  const int16_t* state_stretch_;
  const uint8_t (*next_state_)[2];
  uint32_t p16_ = 32768;
  qelpages::Block memory_;
  qelrecall::Recall recall_;
  uint64_t window_mask_;
  bool match_active_ = false;
  int32_t match_length_ = 0;
  uint8_t miss_history_ = 0;
};

template <int N>
Model<N>::Model(uint8_t* buf, bool write_back, uint64_t n, const ModelParams& p)
    : buf_(buf),
      write_back_(write_back),
      learning_rate_(p.learning_rate),
      mixer_select_(p.mixer_select),
      weight_sets_(p.mixer_select != 0 ? 256 : 4),
      state_stretch_(qeltrail::table<qeltrail::Kind::model>::kTables.stretch),
      next_state_(qeltrail::table<qeltrail::Kind::model>::kTables.next) {
  tracker_.x64 = p.x64 ? 1 : 0;
  const ModelLayout layout = model_layout(N, n, p);
  memory_.obtain(layout.total);
  uint8_t* at = memory_.data();
  weights_ = reinterpret_cast<int16_t*>(at);
  at += layout.weight_bytes;
  for (int k = 0; k < N; ++k) {
    kind_[k] = p.kinds[k];
    is_direct_[k] = layout.direct[k];
    index_shift_[k] = uint32_t(64 - layout.bits[k]);
    table_[k] = at;
    at += layout.table_bytes[k];
  }
  recall_.init(layout.recall, at);
  recall_.confident_length = uint32_t(p.flag_length == 0 ? 81 : p.flag_length);
  recall_.confident_level = 65600;  // above every 16-bit confidence: only the length arms
  window_mask_ = layout.window - 1;
  const uint8_t zero = 0;
  recall_.begin_symbol(&zero, 0, 0, 0, 0);

  // Every row starts alike: the first is filled, then the filled part is copied onto the rest.
  const uint64_t lanes = uint64_t(weight_sets_) * 256 * W;
  for (int i = 0; i <= N; ++i) weights_[i] = 2457;
  for (uint64_t done = W; done < lanes; done *= 2)
    std::memcpy(weights_ + done, weights_, std::min(done, lanes - done) * sizeof(int16_t));
  prepare();
}

template <int N>
void Model<N>::prepare() {
  if (prepared_) return;
  const MatchContext match{match_length_ > 0 ? recall_.expected_symbol + 1 : 0, match_length_, miss_history_};
  for (int k = 0; k < N; ++k) {
    if (is_direct_[k]) {
      const uint32_t index = kind_[k] == 1 ? uint32_t(history_ & 0xFF)
                                           : 16 * match.expected + 4 * (uint32_t(std::min(match_length_, 15)) >> 2) +
                                                 (miss_history_ & 3u);
      first_index_[k] = index;
      second_base_[k] = index * 16 + (kind_[k] == 1 ? 256 : 4112);
    } else {
      hash_[k] = context_hash(kind_[k], context_value(kind_[k], history_, tracker_, pos_, buf_, match));
      first_index_[k] = uint32_t(hash_[k] >> index_shift_[k]);
      second_base_[k] = first_index_[k] ^ 0x10;
    }
    slot_[k] = slot_at(k, first_index_[k]);
    _mm_prefetch(reinterpret_cast<const char*>(slot_[k]), _MM_HINT_T0);
  }
  for (int k = 0; k < N; ++k)
    if (!is_direct_[k]) claim(slot_[k], check_byte(hash_[k], 0));
  if (mixer_select_ == 0) {
    selector_ = 0;
  } else if (mixer_select_ == 2) {
    selector_ = int(pos_ & 3);
  } else {
    const int v = tracker_.state < 5 ? tracker_.state : 4 | std::min<int>(tracker_.remaining, 3);
    selector_ = 4 * v;
  }
  prepared_ = true;
}

template <int N>
inline uint32_t Model<N>::predict() {
  int cls = 0;
  int16_t match = 0;
  match_active_ = recall_.length > 0;
  if (match_active_) {
    match = int16_t(recall_.match_input());
    cls = recall_.length < 8 ? 1 : recall_.length < 32 ? 2 : 3;
  }
  const int set = (mixer_select_ != 0 ? 4 * selector_ : 0) + cls;
  row_ = weights_ + (uint64_t(set) * 256 + c0_) * W;
  if (bit_count_ <= 6) {
    const int16_t* next = weights_ + (uint64_t(set) * 256 + 2 * c0_) * W;
    _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
  }
  // The input lanes are put together in a register: a vector load of lanes just stored one by
  // one would wait for the stores to retire.
  int32_t dot;
  if constexpr (W == 8) {
    const __m128i x = lanes(_mm_insert_epi16(_mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0), 256, N + 1),
                            std::make_index_sequence<N>{}, match);
    _mm_store_si128(reinterpret_cast<__m128i*>(inputs_), x);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_));
    __m128i s = _mm_madd_epi16(w, x);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    dot = _mm_cvtsi128_si32(s);
  } else {
    // N is 7 or 8: contexts in lanes 0..N-1, the match in lane N, the bias in lane N + 1.
    const __m128i low = lanes(_mm_setzero_si128(), std::make_index_sequence<N>{}, N == 7 ? match : int16_t(0), N == 7);
    const __m128i high = N == 7 ? _mm_setr_epi16(256, 0, 0, 0, 0, 0, 0, 0) : _mm_setr_epi16(match, 256, 0, 0, 0, 0, 0, 0);
    const __m256i x = _mm256_set_m128i(high, low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(inputs_), x);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row_));
    const __m256i s8 = _mm256_madd_epi16(w, x);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(s8), _mm256_extracti128_si256(s8, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    dot = _mm_cvtsi128_si32(s);
  }
  const int t = std::clamp(dot >> 13, -2047, 2047);
  p16_ = g_log.squash[t + 2048];
  const uint32_t p = p16_ >> 2;
  return p ? p : 1;
}

template <int N>
inline void Model<N>::update(int bit) {
  const int32_t err = bit * 65536 - int32_t(p16_);
  if (err < -256 || err > 256) {
    const int16_t d = int16_t(((err * learning_rate_) >> 6) & ~1);
    const __m128i one = _mm_set1_epi16(1);
    if constexpr (W == 8) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(inputs_));
      const __m128i step = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(_mm_set1_epi16(d), x), one), 1);
      __m128i* w = reinterpret_cast<__m128i*>(row_);
      _mm_storeu_si128(w, _mm_adds_epi16(_mm_loadu_si128(w), step));
    } else {
      const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(inputs_));
      const __m256i step =
          _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(_mm256_set1_epi16(d), x), _mm256_set1_epi16(1)), 1);
      __m256i* w = reinterpret_cast<__m256i*>(row_);
      _mm256_storeu_si256(w, _mm256_adds_epi16(_mm256_loadu_si256(w), step));
    }
    for (int k = 0; k < N; ++k) slot_[k][node_] = next_state_[slot_[k][node_]][bit];
  }
  if (match_active_) recall_.end_bit(unsigned(bit));
  c0_ = 2 * c0_ + uint32_t(bit);
  node_ = 2 * node_ + uint32_t(bit);
  ++bit_count_;
  if (bit_count_ == 1) {
    prefetch_low_nibble();
  } else if (bit_count_ == 7) {
    prefetch_next_byte();
  } else if (bit_count_ == 8) {
    end_byte(c0_ & 255);
  } else if (bit_count_ == 4) {
    node_ = 1;
    const uint32_t hi = c0_ & 15;
    for (int k = 0; k < N; ++k) {
      slot_[k] = slot_at(k, second_base_[k] ^ hi);
      if (!is_direct_[k]) claim(slot_[k], check_byte(hash_[k], 11 * (hi + 1)));
    }
  }
}

// After the first bit of the high nibble the low-nibble slot lies in one of eight slots: two
// lines of four.
template <int N>
void Model<N>::prefetch_low_nibble() const {
  const uint32_t known = (c0_ & 1) << 3;
  for (int k = 0; k < N; ++k) {
    const uint8_t* line = slot_at(k, (second_base_[k] ^ known) & ~7u);
    _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(line + 64), _MM_HINT_T0);
  }
}

// With one bit to go the next byte is one of two: the high-nibble slots it would use are
// fetched for both, except those of the match kinds, which wait for the match model's step.
template <int N>
void Model<N>::prefetch_next_byte() const {
  const MatchContext none{0, 0, 0};
  for (uint32_t last = 0; last < 2; ++last) {
    const uint32_t b = (c0_ << 1 | last) & 255;
    X86Tracker tracker = tracker_;
    tracker.update(uint8_t(b));
    const uint64_t history = history_ << 8 | b;
    for (int k = 0; k < N; ++k) {
      if (kind_[k] == 107 || kind_[k] == 108) continue;
      const uint8_t* slot = is_direct_[k] ? slot_at(k, b)
                                           : slot_at(k, uint32_t(context_hash(kind_[k], context_value(kind_[k], history, tracker, pos_ + 1, buf_, none)) >> index_shift_[k]));
      _mm_prefetch(reinterpret_cast<const char*>(slot), _MM_HINT_T0);
    }
  }
}

template <int N>
void Model<N>::end_byte(uint32_t b) {
  if (write_back_) buf_[pos_] = uint8_t(b);
  ++pos_;
  history_ = history_ << 8 | b;
  tracker_.update(uint8_t(b));
  if (match_length_ > 0) miss_history_ = uint8_t(miss_history_ << 1 | (b != recall_.expected_symbol ? 1 : 0));
  recall_.begin_symbol(buf_, pos_, window_mask_, b, 0);
  // The next step's candidate pair lies in the line its hash names; only the byte picks the entry.
  _mm_prefetch(reinterpret_cast<const char*>(recall_.buckets + 2 * (((recall_.hash >> recall_.bucket_shift) & ~uint64_t(7)) &
                                                                    recall_.bucket_mask)),
               _MM_HINT_T0);
  match_length_ = recall_.length;
  if (match_length_ == 0) miss_history_ = 0;
  c0_ = 1;
  node_ = 1;
  bit_count_ = 0;
  prepared_ = false;
}

}  // namespace qelbin
