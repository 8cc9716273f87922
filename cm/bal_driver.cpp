// The balanced drivers, text and binary. Per byte: the match model's symbol
// step, the context slots, an optional guess decision (the symbol is the
// expected one), then eight bit decisions. Each decision mixes one input per
// context (and the match input) with a weight set chosen by the byte-class
// history and the node, refines the mix through an interpolating row and codes
// the bit at 16-bit precision.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>

#include "cm/arith.h"
#include "cm/byte_contexts.h"
#include "cm/byte_tables.h"
#include "cm/curve.h"
#include "cm/driver_common.h"
#include "cm/driver.h"
#include "cm/pages.h"
#include "cm/recall.h"
#include "cm/refine.h"
#include "cm/shelf.h"
#include "cm/trail.h"

namespace qeldrive {
namespace {

constexpr uint32_t kK = 0x2f0b4c87;

thread_local std::vector<Decision>* decision_trace = nullptr;

inline uint32_t hash_step(uint32_t g, uint32_t s) {
  g = (g + s) * kK + kK;
  return g ^ (g >> 15);
}

inline uint32_t hash_start(uint32_t s, uint32_t seed) {
  uint32_t g = s * kK + seed;
  return g ^ (g >> 15);
}

inline uint32_t hash64(uint64_t x, uint64_t c) { return uint32_t((x * kGolden + c) >> 32); }

// A node's state after a decision, at 4 state + 2 bit + trained: a decision
// too sure to train on leaves the state as it is.
struct Moves {
  uint8_t to[256 * 4];
};

const Moves kMoves = [] {
  Moves m{};
  for (int s = 0; s < 256; ++s)
    for (int bit = 0; bit < 2; ++bit) {
      m.to[4 * s + 2 * bit] = uint8_t(s);
      m.to[4 * s + 2 * bit + 1] = trail.next[s][bit];
    }
  return m;
}();

template <bool Text>
struct Layout;

// Lanes 0..5 contexts, 6 bias, 7 the use count.
template <>
struct Layout<true> {
  static constexpr int kContexts = 6;
  static constexpr int kLanes = 8;
  static constexpr int kBias = 6;
  static constexpr int kMatch = 0;  // the match input takes the order-1 lane
  static constexpr int16_t kStartWeight = 2389;
  static constexpr int kStartWeights = 6;
  static constexpr uint32_t kRateNumerator = 2500, kRateAdd = 31;
  static constexpr int kClassBits = 3;    // class history bits gained per byte
  static constexpr int kClassWindow = 3;  // class history bits kept beyond the level
  static constexpr size_t kBatch = 1;     // bytes the encoder finds the slots of in one go
};

// Lanes 0..7 contexts, 8 the match input, 9 bias, 10..14 unused, 15 the use count.
template <>
struct Layout<false> {
  static constexpr int kContexts = 8;
  static constexpr int kLanes = 16;
  static constexpr int kBias = 9;
  static constexpr int kMatch = 8;
  static constexpr int16_t kStartWeight = 1592;
  static constexpr int kStartWeights = 9;
  static constexpr uint32_t kRateNumerator = 3100, kRateAdd = 60;
  static constexpr int kClassBits = 4;
  static constexpr int kClassWindow = 2;  // only the lower half of the weight sets is used
  static constexpr size_t kBatch = 16;
};

template <bool Text>
struct Parts : CoreModels<Text> {
  using L = Layout<Text>;
  using CoreModels<Text>::level;

  explicit Parts(uint32_t lv) : CoreModels<Text>(lv) {
    if constexpr (Text) contexts.words_on = 1;
    const uint64_t sets = uint64_t(256) << (level + 4);
    weight_block.obtain(sets * L::kLanes * sizeof(int16_t));
    weights = reinterpret_cast<int16_t*>(weight_block.data());
    int16_t start[L::kLanes] = {};
    for (int i = 0; i < L::kStartWeights; ++i) start[i] = L::kStartWeight;
    for (uint64_t s = 0; s < sets; ++s) std::memcpy(weights + s * L::kLanes, start, sizeof(start));
    for (uint32_t c = 0; c < 256; ++c) rates[c] = L::kRateNumerator / (c + 3) + L::kRateAdd;
  }

  // The text contexts' byte state. The binary contexts hash only the last
  // bytes, which are the symbols, and the count of bytes coded.
  std::conditional_t<Text, QelContexts, std::monostate> contexts;
  qelpages::Block weight_block;
  int16_t* weights;
  uint32_t rates[256];
};

// The inputs as one vector, built in registers (a vector load of values just
// stored one by one would wait for the stores).
template <int Lanes>
inline auto inputs(const int16_t* x) {
  if constexpr (Lanes == 8) {
    return _mm_setr_epi16(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
  } else {
    return _mm256_setr_epi16(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9], x[10], x[11], x[12],
                             x[13], x[14], x[15]);
  }
}

inline int32_t dot(__m128i w, __m128i x) {
  __m128i m = _mm_madd_epi16(w, x);
  m = _mm_add_epi32(m, _mm_shuffle_epi32(m, 0x4e));
  m = _mm_add_epi32(m, _mm_shuffle_epi32(m, 0xb1));
  return _mm_cvtsi128_si32(m);
}

inline int32_t dot(__m256i w, __m256i x) {
  __m256i m = _mm256_madd_epi16(w, x);
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
  return _mm_cvtsi128_si32(h);
}

template <int Lanes>
inline auto load_set(const int16_t* w) {
  if constexpr (Lanes == 8) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
  } else {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
  }
}

inline uint16_t use_count(__m128i w) { return uint16_t(_mm_extract_epi16(w, 7)); }
inline uint16_t use_count(__m256i w) { return uint16_t(_mm256_extract_epi16(w, 15)); }

// Stores the set wv at w with w_i += (e16 x_i + 16384) >> 15 with saturation
// for every lane and `add` added to the use count, whose input lane is 0. One
// store of the whole set: the next decision of a failed guess reads the same
// set, and a load of one vector from two stores waits for them to reach the cache.
inline void train(int16_t* w, __m128i wv, __m128i x, int32_t e16, uint16_t add) {
  const __m128i d = _mm_insert_epi16(_mm_mulhrs_epi16(x, _mm_set1_epi16(int16_t(e16))), add, 7);
  _mm_store_si128(reinterpret_cast<__m128i*>(w), _mm_adds_epi16(wv, d));
}

inline void train(int16_t* w, __m256i wv, __m256i x, int32_t e16, uint16_t add) {
  const __m256i d = _mm256_insert_epi16(_mm256_mulhrs_epi16(x, _mm256_set1_epi16(int16_t(e16))), add, 15);
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), _mm256_adds_epi16(wv, d));
}

// Traced runs hand every decision to the trace; untraced runs have no call in
// a byte's decisions, around which the registers' values would be stored and
// loaded again.
template <bool Text, class Side, bool Traced>
class Run {
  using L = Layout<Text>;
  // The encoder knows every byte before coding it: it steps the byte contexts
  // and finds the slots of the bytes ahead, a batch of them at a time, before
  // their cells are read. The decoder, when the match model expects a symbol,
  // finds and fetches at the byte's start the next byte's slots as they
  // follow from that symbol and keeps them when it comes true (most do);
  // otherwise it finds them at the byte's end.
  static constexpr bool kAhead = std::is_same_v<Side, EncodeSide>;

  // What a byte's decisions read and write besides the models' memory, copied
  // into locals where the cell stores cannot reach them (a byte store may
  // alias any member, which would force a reload per cell): the byte's slots,
  // the refine group of the last decision and the trace.
  struct Locals {
    uint8_t* mem;
    uint64_t at[L::kContexts];
    uint32_t d;
    std::vector<Decision>* trace;
  };

 public:
  Run(Parts<Text>& parts, Side& side) : p_(parts), side_(side), trace_(Traced ? decision_trace : nullptr) {
    ch_mask_ = (uint64_t(1) << (p_.level + L::kClassWindow)) - 1;
    next_slots(sh_, 0, -1, slot_);
  }

  // Codes one byte; `byte` is used by the encoder only. Returns the byte.
  uint8_t code_byte(uint8_t byte) {
    typename Side::Coder coder = side_.coder;
    Side::begin_byte(coder);
    const uint32_t sym = code_symbol(byte, coder);
    side_.coder = coder;
    return finish_byte(sym);
  }

  // Encoder: codes bytes[0], with the `count` - 1 bytes after it that are at hand.
  void encode_byte(const uint8_t* bytes, size_t count) {
    bytes_ = bytes;
    count_ = count;
    code_byte(bytes[0]);
  }

 private:
  using Coder = typename Side::Coder;

  // When the slots that the encoder found ahead run out, it finds those of the
  // next batch of bytes and asks for their lines (and the match model's
  // candidate lines) together: binary data, whose contexts all hash the bytes
  // alone, has the misses of many bytes overlap and waits for them once.
  void look_ahead() {
    if (ready_ > 0) return;
    const uint8_t* const bytes = bytes_;
    const size_t k = L::kBatch == 1 ? 1 : std::min(count_, L::kBatch);
    uint64_t sh = sh_;
    for (size_t j = 0; j < k; ++j) {
      sh = (sh << 8) | p_.rank[bytes[j]];
      // The line of candidates that the lookup two symbols after this one reads.
      _mm_prefetch(reinterpret_cast<const char*>(p_.recall.bucket_line(p_.recall.hash_of(sh))), _MM_HINT_T0);
      history_part(sh, n_ + 1 + j, ahead_[j]);
    }
    for (size_t j = 0; j < k; ++j) byte_part(bytes[j], ahead_[j]);
    ready_ = k;
    next_ = 0;
  }

  // The symbol of one byte, coded with the byte's copy of the coder.
  uint32_t code_symbol(uint8_t byte, Coder& coder) {
    const uint32_t sym_in = p_.rank[byte];
    qelrecall::Recall& r = p_.recall;
    const uint64_t n = n_;
    r.begin_symbol(p_.history, n, p_.mask, p_.history[(n - 1) & p_.mask], last_class_);
    // A lookup reads one line of candidates chosen by the hash of the symbols
    // before the last. The decoder fetches the next symbol's line; the encoder,
    // which knows the symbols ahead, the lines of those after with their slots.
    if constexpr (kAhead) {
      look_ahead();
    } else {
      _mm_prefetch(reinterpret_cast<const char*>(r.bucket_line(r.hash)), _MM_HINT_T0);
    }
    const int32_t length = r.length;
    const bool flag = length > 0;
    if (!kAhead && flag) guess(r.expected_symbol);

    if constexpr (!Text) {
      if (flag) {
        streak_ = 0;
      } else if (++streak_ >= kFastStreak) {
        return fast_symbol<Text, Side>(p_, sh_, coder, sym_in, trace_);
      }
    }

    int16_t* const wbase = p_.weights + ((((ch_ & ch_mask_) << 9) | (uint64_t(flag) << 8)) * L::kLanes);
    prefetch_nibble_sets(wbase, L::kLanes);
    // The encoder knows the second nibble's sets too.
    if constexpr (kAhead) prefetch_nibble_sets(wbase + p_.shelf.node_row[16 | (sym_in >> 4)] * L::kLanes, L::kLanes);
    const uint32_t bucket = length <= 0 ? 0 : length < 8 ? 1 : length < 16 ? 3 : length < 32 ? 5 : 7;
    Locals lc;
    lc.mem = p_.shelf.memory;
    std::memcpy(lc.at, slot_, sizeof(lc.at));
    lc.d = d_;
    lc.trace = trace_;

    if (flag && r.confident) {
      const uint32_t e = r.expected_symbol;
      const unsigned bit =
          decide(coder, lc, wbase, p_.guess_refine + std::min(length, qelrecall::Recall::kMaxLength),
                 p_.shelf.guess_offset[e], true, int16_t(r.confidence_input()), sym_in == e, Decision::guess);
      if (bit) {
        d_ = lc.d;
        return e;
      }
      r.bit_pair = r.miss_pairs;
      r.pair_step = 2;
    }

    // The decoder's bit is a branch, so the processor starts on the predicted
    // child's cells before the bit is known. Forecasting both children ahead
    // and selecting one by the bit (or the likelier one, or only their inputs)
    // gave the decoder more work than the waits it saved; even a decoder told
    // every bit in advance is faster by a few percent only.
    qelrecall::MatchBits m = r.bits();
    uint32_t f = 1;
    for (int k = 0; k < 8; ++k) {
      const uint32_t off = p_.shelf.nibble_offset[f];
      const uint32_t row = p_.shelf.node_row[f];
      int16_t* const w = wbase + row * L::kLanes;
      const unsigned bit_in = (sym_in >> (7 - k)) & 1;
      // One decision for bits with and without a match, the differences
      // selected: apart, each would read the cells before its branch and keep
      // their inputs in memory across it.
      const bool matching = m.length > 0;
      const int16_t match = matching ? int16_t(m.input()) : 0;
      const uint32_t group = matching ? (bucket + m.expected_bit()) * 4 + lc.d : lc.d;
      const unsigned bit = decide(coder, lc, w, p_.bit_refine + (group * 256 + row), off, Text && matching, match,
                                  bit_in, Decision::bit);
      if (matching) m.end_bit(bit);
      f = 2 * f + bit;
      if (!kAhead && k == 3) prefetch_nibble_sets(wbase + p_.shelf.node_row[f] * L::kLanes, L::kLanes);
    }
    r.keep(m);
    d_ = lc.d;
    return f - 256;
  }

  uint8_t finish_byte(uint32_t sym) {
    p_.history[n_ & p_.mask] = uint8_t(sym);
    ++n_;
    const uint8_t byte = p_.order[sym];
    sh_ = (sh_ << 8) | sym;
    if constexpr (kAhead) {
      std::memcpy(slot_, ahead_[next_++], sizeof(slot_));
      --ready_;
    } else if (guessed_ == int(sym)) {
      if constexpr (Text) p_.contexts.Update(byte);
      std::memcpy(slot_, ahead_[0], sizeof(slot_));
    } else {
      next_slots(sh_, n_, byte, slot_);
    }
    if constexpr (!kAhead) guessed_ = -1;
    last_class_ = p_.classes[byte];
    ch_ = (ch_ << L::kClassBits) | last_class_;
    return byte;
  }

  // One mixed decision with weight set w and refine row rr over the cells at
  // `off` in every slot and the match-model input `match` (lane kMatch). With
  // skip0 the first context takes no part: its lane carries the match input
  // when that shares it, else 0, and its cell is left as it is. The update is
  // done without branches, since whether the error is large enough to train is
  // not predictable.
  [[gnu::always_inline]] unsigned decide(Coder& coder, Locals& lc, int16_t* w, qelrefine::Row* rr, uint32_t off,
                                         bool skip0, int16_t match, unsigned bit_in, Decision::Kind kind) {
    // Every state is read once, before any is written: two slots may share a
    // cell, and then the later context's update of the old state is the one
    // that stays.
    uint8_t states[L::kContexts];
#pragma GCC unroll 16
    for (int i = 0; i < L::kContexts; ++i) states[i] = lc.mem[lc.at[i] ^ off];
    int16_t x[L::kLanes] = {};
#pragma GCC unroll 16
    for (int i = 0; i < L::kContexts; ++i) x[i] = trail.stretch[states[i]];
    if (skip0) x[0] = L::kMatch == 0 ? match : 0;
    if constexpr (L::kMatch != 0) x[L::kMatch] = match;
    x[L::kBias] = 256;
    const auto xv = inputs<L::kLanes>(x);
    const auto wv = load_set<L::kLanes>(w);
    const int32_t mix = dot(wv, xv) >> 13;
    const int32_t c = qelrefine::clamp_mix(mix);
    const uint32_t p16 = qelrefine::probability(*rr, c);
    const unsigned bit = Side::code(coder, bit_in, p16);
    if (Traced) lc.trace->push_back(Decision{uint16_t(p16), uint8_t(bit), kind});

    const int32_t p12 = p_.curve.squash[uint16_t(mix)];
    const uint16_t count = use_count(wv);
    const int32_t err = ((int32_t(bit) << 12) - p12) * int32_t(p_.rates[count & 255]);
    // All ones when the error is large enough to train on, else 0.
    const int32_t step = -int32_t(err < -600 || err > 600);
    train(w, wv, xv, std::clamp(err >> 5, -32767, 32767) & step, uint16_t(step & ((count & 255) != 255)));
    const uint32_t move = 2 * bit + uint32_t(step & 1);
#pragma GCC unroll 16
    for (int i = 0; i < L::kContexts; ++i)
      lc.mem[lc.at[i] ^ off] = i == 0 && skip0 ? states[0] : kMoves.to[4 * states[i] + move];
    qelrefine::update(rr, c, bit);
    lc.d = ((p16 ^ (bit ? 0xffffffffu : 0u)) >> 14) & 3;
    return bit;
  }

  // The contexts that hash nothing but the last symbols (and, in binary data,
  // the byte count): orders 1, 2, 3 and 6 of text, all of binary data.
  static constexpr int kHistoryContexts = Text ? 4 : 8;

  // Their slots for the symbol history sh (newest symbol lowest), `count`
  // bytes into the block.
  void history_slots(uint64_t sh, uint64_t count, uint64_t* slot) const {
    const uint32_t s1 = uint32_t(sh & 255), s2 = uint32_t((sh >> 8) & 255), s3 = uint32_t((sh >> 16) & 255);
    const qelshelf::Shelf& sv = p_.shelf;
    const uint64_t hs = sv.hashed_size;
    auto hashed = [hs](uint32_t h) { return (uint64_t(h) * hs) >> 32; };
    uint32_t g = hash_start(s1, 0x874aaa33);
    g = hash_step(g, s2);
    const uint32_t h3 = hash_step(g, s3);
    if constexpr (Text) {
      g = hash_step(h3, uint32_t((sh >> 24) & 255));
      g = hash_step(g, uint32_t((sh >> 32) & 255));
      const uint32_t h6 = hash_step(g, uint32_t((sh >> 40) & 255));
      slot[0] = sv.order1 + s1 * 512;
      slot[1] = sv.order2 + (s2 * 256 + s1) * 512;
      slot[2] = hashed(h3);
      slot[3] = hashed(h6);
    } else {
      const uint32_t h4 = hash_step(h3, uint32_t((sh >> 24) & 255));
      const uint32_t sparse = hash_step(hash_start(s2, 0xb2a022fe), s3);
      slot[0] = sv.order1 + s1 * 512;
      slot[1] = sv.region3 + s2 * 512;
      slot[2] = hashed(sparse);
      slot[3] = sv.order2 + (s2 * 256 + s1) * 512;
      slot[4] = hashed(h3);
      slot[5] = hashed(h4);
      slot[6] = hashed(hash64(sh & 0xffff, 0xe11838922cf34393));
      slot[7] = hashed(hash64(((count & 3) << 8) | (sh & 255), 0xcc97379cc7653bc7));
    }
  }

  // The first nibble's nodes share a line; the second nibble's lie in four
  // more. In text the symbols below 128 (the ASCII bytes) are nearly all,
  // and their second nibbles lie in the first two of those lines.
  // Fewer lines cost more, oddly: the encoder, which knows each byte, fetching
  // only the two or three lines per slot that the byte's decisions read coded
  // binary data at half the speed; asked for with the intent to write, the
  // same lines came out level with these (within the machine's noise), as did
  // the prefetchw or prefetcht1 forms of these fetches in the encoder. In the
  // decoder prefetchw on these lines was slower, and fetching only the lines
  // of the symbol that the match expects after the guessed one was slower
  // for text and level for binary data.
  void fetch_slots(const uint64_t* slot, int count) const {
    constexpr int kLines = Text ? 3 : 5;
    for (int i = 0; i < count; ++i)
#pragma GCC unroll 5
      for (int line = 0; line < kLines; ++line)
        _mm_prefetch(reinterpret_cast<const char*>(p_.shelf.memory + (slot[i] ^ (64 * line))), _MM_HINT_T0);
  }

  // The slots of the byte after the symbols in sh (the newest in its low byte),
  // `count` bytes into the block, once the byte contexts have taken `byte`
  // (none when -1); their lines are fetched. The history contexts' lines are
  // asked for first: the byte contexts' step need not wait for them.
  void next_slots(uint64_t sh, uint64_t count, int byte, uint64_t* slot) {
    history_part(sh, count, slot);
    byte_part(byte, slot);
  }

  // The history contexts' share of next_slots.
  void history_part(uint64_t sh, uint64_t count, uint64_t* slot) const {
    history_slots(sh, count, slot);
    fetch_slots(slot, kHistoryContexts);
  }

  // The byte contexts' share, in text: they take `byte` and give their slots.
  void byte_part(int byte, uint64_t* slot) {
    if constexpr (Text) {
      if (byte >= 0) p_.contexts.Update(uint8_t(byte));
      const QelContexts& cx = p_.contexts;
      byte_context_slots(cx.word, cx.runs, uint8_t(cx.recent), cx.depth > 0 ? cx.brackets[cx.depth - 1] : 0, slot);
      fetch_slots(slot + kHistoryContexts, L::kContexts - kHistoryContexts);
    }
  }

  // The slots of the text contexts that hash the byte contexts' state: the
  // word hash (word stems are off, so it stands for the word alone), and the
  // runs with the last byte and the innermost open bracket (0 for none).
  void byte_context_slots(uint64_t word, uint64_t runs, uint8_t last, uint8_t bracket, uint64_t* slot) const {
    const uint64_t hs = p_.shelf.hashed_size;
    auto hashed = [hs](uint32_t h) { return (uint64_t(h) * hs) >> 32; };
    slot[4] = hashed(hash64(word, 0x997afb350439d904));
    slot[5] = hashed(hash64(runs * kGolden + last + uint64_t(bracket) * 256, 0x9954b53749822849));
  }

  // The decoder's trial of the expected symbol e: the next byte's slots as
  // they follow from it, found and fetched into ahead_[0]. The byte contexts
  // give theirs from what they would make of e without taking it.
  void guess(uint32_t e) {
    uint64_t* const slot = ahead_[0];
    history_part((sh_ << 8) | e, n_ + 1, slot);
    if constexpr (Text) {
      const QelContexts& cx = p_.contexts;
      const uint8_t b = p_.order[e];
      byte_context_slots(cx.word_after(b), cx.runs_after(b), b, cx.bracket_after(b), slot);
      fetch_slots(slot + kHistoryContexts, L::kContexts - kHistoryContexts);
    }
    guessed_ = int(e);
  }

  Parts<Text>& p_;
  Side& side_;
  std::vector<Decision>* trace_;
  uint64_t slot_[L::kContexts];
  // The encoder's slots of the bytes after this one, or the decoder's guess
  // at the next byte's.
  uint64_t ahead_[L::kBatch][L::kContexts];
  size_t ready_ = 0;                          // how many of them are left, from next_ on
  size_t next_ = 0;
  int guessed_ = -1;
  const uint8_t* bytes_ = nullptr;  // the encoder's byte and those after it at hand
  size_t count_ = 0;
  uint64_t n_ = 0;
  uint64_t ch_ = 0;
  uint64_t ch_mask_;
  uint64_t sh_ = 0;
  uint64_t streak_ = 0;
  uint32_t d_ = 0;
  uint32_t last_class_ = 0;
};

template <bool Text, bool Traced>
void encode_run(uint32_t level, qelflow::Input* in, qelflow::Output* out) {
  auto parts = std::make_unique<Parts<Text>>(level);
  EncodeSide side(out);
  Run<Text, EncodeSide, Traced> run(*parts, side);
  // Each byte is coded with a batch of the bytes after it at hand, as far as
  // the input goes.
  each_byte_ahead<Layout<Text>::kBatch>(in, [&](const uint8_t* p, size_t n) { run.encode_byte(p, n); });
  side.coder.end_stream();
}

template <bool Text, bool Traced>
void decode_run(uint32_t level, qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  auto parts = std::make_unique<Parts<Text>>(level);
  ReservedDecodeSide side(in);
  Run<Text, ReservedDecodeSide, Traced> run(*parts, side);
  qelflow::ByteWriter<4096> writer(out);
  for (uint64_t i = 0; i < n; ++i) writer.put(run.code_byte(0));
  writer.flush();
}

template <bool Text>
void encode_block(uint32_t level, qelflow::Input* in, qelflow::Output* out) {
  if (decision_trace) {
    encode_run<Text, true>(level, in, out);
  } else {
    encode_run<Text, false>(level, in, out);
  }
}

template <bool Text>
void decode_block(uint32_t level, qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  if (decision_trace) {
    decode_run<Text, true>(level, in, out, n);
  } else {
    decode_run<Text, false>(level, in, out, n);
  }
}

}  // namespace

void trace_decisions(std::vector<Decision>* trace) { decision_trace = trace; }

template <>
void Driver<BalTextShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<true>(level_, in, out);
}

template <>
void Driver<BalTextShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<true>(level_, in, out, n);
}

template <>
void Driver<BalBinaryShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<false>(level_, in, out);
}

template <>
void Driver<BalBinaryShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<false>(level_, in, out, n);
}

}  // namespace qeldrive
