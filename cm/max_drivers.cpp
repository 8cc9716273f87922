// Per byte, as in the balanced drivers: the match model's symbol step, the
// context slots, an optional guess decision, then eight bit decisions. The
// max shapes mix their inputs with one 16-lane weight set per decision; the
// supermax shapes run the blend network over 28 or 29 inputs and keep the
// running streams from which their sixteen wide contexts are hashed.
#include "cm/max_drivers.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "cm/arith.h"
#include "cm/blend_bank.h"
#include "cm/byte_contexts.h"
#include "cm/byte_tables.h"
#include "cm/curve.h"
#include "cm/driver_common.h"
#include "cm/pages.h"
#include "cm/recall.h"
#include "cm/refine.h"
#include "cm/shelf.h"
#include "cm/streams.h"
#include "cm/trail.h"
#include "cm/wide_hashes.h"

namespace qeldrive {
namespace {

// Lanes of a decision's inputs. Text: lane 0 is order 1, or the match input
// on match bits and the confidence input on the guess. Binary: the match or
// confidence input has a lane of its own behind the contexts.
template <bool Text, bool Wide>
struct Layout {
  static constexpr int kContexts = Wide ? (Text ? 29 : 27) : (Text ? 12 : 11);
  static constexpr int kMatch = Text ? 0 : kContexts;
  static constexpr int kBias = Text ? kContexts : kContexts + 1;
  static constexpr int kLanes = Wide ? qelblend::kLanes : 16;
  static constexpr int16_t kStartWeight = 1194;  // max shapes: twelve weighted lanes
  static constexpr int kClassBits = Text ? 3 : 4;
  static constexpr int kClassWindow = Text ? 3 : 2;
};

struct NoNetwork {};

template <bool Text, bool Wide>
struct Parts : CoreModels<Text> {
  using L = Layout<Text, Wide>;
  using CoreModels<Text>::level;
  using Net = std::conditional_t<Wide, qelblend::Network<L::kBias>, NoNetwork>;
  using Streams = std::conditional_t<Wide, qelstreams::Streams<Text>, NoNetwork>;

  explicit Parts(uint32_t lv) : CoreModels<Text>(lv) {
    contexts.words_on = Text ? 1 : 0;
    contexts.stems_on = Text ? 1 : 0;
    if (Text) contexts.ring.assign(QelContexts::kRingBytes, 0);
    if constexpr (Wide) {
      net.init(level, Text);
      streams.Reset();
    } else {
      const uint64_t sets = uint64_t(256) << (level + 4);
      weight_block.obtain(sets * L::kLanes * sizeof(int16_t));
      weights = reinterpret_cast<int16_t*>(weight_block.data());
      int16_t start[L::kLanes] = {};
      for (int i = 0; i < 12; ++i) start[i] = L::kStartWeight;
      for (uint64_t s = 0; s < sets; ++s) std::memcpy(weights + s * L::kLanes, start, sizeof(start));
      qelblend::fill_rates(rates, Text);
    }
  }

  QelContexts contexts;
  Net net;
  Streams streams;
  qelpages::Block weight_block;
  int16_t* weights = nullptr;
  uint32_t rates[256] = {};
};

inline int32_t dot16(const int16_t* w, __m256i x) {
  __m256i m = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(w)), x);
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
  return _mm_cvtsi128_si32(h);
}

// next[state][bit] for a step that leaves every state as it is.
constexpr struct Same {
  uint8_t at[512];
  constexpr Same() : at() {
    for (int i = 0; i < 512; ++i) at[i] = uint8_t(i / 2);
  }
} kSameTable;
inline constexpr const uint8_t* kSame = kSameTable.at;

// w_i += (e16 x_i + 16384) >> 15 with saturation, for the 16 lanes.
inline void train16(int16_t* w, __m256i x, int32_t e16) {
  __m256i* p = reinterpret_cast<__m256i*>(w);
  __m256i d = _mm256_mulhrs_epi16(x, _mm256_set1_epi16(int16_t(e16)));
  _mm256_store_si256(p, _mm256_adds_epi16(_mm256_load_si256(p), d));
}

template <bool Text, bool Wide, class Side>
class Run {
  using L = Layout<Text, Wide>;
  // The slots padded to whole vectors of four.
  static constexpr int kPadded = (L::kContexts + 3) & ~3;
  // The encoder knows every byte before coding it: it steps the byte
  // contexts and finds the next byte's slots at the start of a byte, a whole
  // byte before they are read. The decoder finds them at the end.
  static constexpr bool kAhead = std::is_same_v<Side, EncodeSide>;
  // The max shapes' decoder, when the match model expects a symbol, lets the
  // byte contexts take the expected byte at the byte's start and finds and
  // fetches the next byte's slots from them, as the encoder does; most
  // expected symbols come true, and otherwise it goes back.
  static constexpr bool kGuess = !kAhead && !Wide;

 public:
  // The max shapes' encoder finds the slots of this many bytes ahead at once
  // and asks for their lines together, so that their misses overlap.
  static constexpr size_t kBatch = kAhead && !Wide ? 16 : 1;

 private:

 public:
  Run(Parts<Text, Wide>& parts, Side& side) : p_(parts), side_(side) {
    ch_mask_ = (uint64_t(1) << (p_.level + L::kClassWindow)) - 1;
    find_slots(sh_, slot_);
    fetch_slots(slot_);
  }

  // Encoder: codes bytes[0], with the `count` - 1 bytes after it that are at hand.
  void encode_byte(const uint8_t* bytes, size_t count) {
    bytes_ = bytes;
    count_ = count;
    code_byte(bytes[0], count > 1 ? bytes[1] : -1);
  }

  // Codes one byte; `byte` is used by the encoder only, and so is `next`,
  // the byte after it (-1 for none). Returns the byte.
  uint8_t code_byte(uint8_t byte, int next) {
    typename Side::Coder coder = side_.coder;
    const uint32_t sym = code_symbol(byte, next, coder);
    side_.coder = coder;
    return finish_byte(sym);
  }

 private:
  using Coder = typename Side::Coder;

  // The symbol of one byte, coded with the byte's copy of the coder.
  uint32_t code_symbol(uint8_t byte, int next, Coder& coder) {
    const uint32_t sym_in = p_.rank[byte];
    qelrecall::Recall& r = p_.recall;
    const uint64_t n = n_;
    r.begin_symbol(p_.history, n, p_.mask, p_.history[(n - 1) & p_.mask], last_class_);
    // For the next byte: the line of match candidates its lookup reads (the
    // hash is known now) and, as most expected symbols come true, its history
    // contexts for the expected one. Fetched once this byte's first lines
    // are on their way, in the middle of the byte.
    const char* const candidates =
        reinterpret_cast<const char*>(r.buckets + 2 * ((r.hash >> r.bucket_shift) & ~uint64_t(7) & r.bucket_mask));
    const int32_t length = r.length;
    const bool flag = length > 0;
    auto prefetch_ahead = [&] {
      _mm_prefetch(candidates, _MM_HINT_T0);
      if (!kAhead && !kGuess && flag) prefetch_after(r.expected_symbol);
    };
    if constexpr (kGuess) {
      if (flag) guess(r.expected_symbol);
    }
    // A byte that the guess decision is likely to settle ends too soon for
    // those fetches: they go out at its start.
    const bool early = flag && r.confident;
    if (early) prefetch_ahead();

    if constexpr (!Text) {
      if (flag) {
        streak_ = 0;
      } else if (++streak_ >= kFastStreak) {
        _mm_prefetch(candidates, _MM_HINT_T0);
        if constexpr (kAhead) look_ahead(byte, sym_in, next);
        return fast_symbol<Text, Side>(p_, sh_, coder, sym_in, nullptr);
      }
    }
    if constexpr (Wide) {
      p_.streams.match_byte = flag ? r.expected_symbol : 256;
      p_.streams.match_state = !flag ? 0 : length < 16 ? 1 : length < 32 ? 2 : 3;
      find_wide<true>(slot_, p_.streams.match_byte, p_.streams.match_state,
                      std::make_integer_sequence<int, qelstreams::kWideContexts>());
      fetch_match_slots(slot_);
      if constexpr (kAhead) {
        const uint32_t lo = p_.shelf.nibble_offset[16 | (sym_in >> 4)];
        prefetch_second_nibble<true>(slot_, lo, lo + 14);
      }
    }
    if constexpr (kAhead) look_ahead(byte, sym_in, next);

    const uint64_t base_row = ((ch_ & ch_mask_) << 9) | (uint64_t(flag) << 8);
    [[maybe_unused]] const uint64_t symbol_base = (sh_ & 255) << 9 | (uint64_t(flag) << 8);
    const uint32_t bucket = length <= 0 ? 0 : length < 8 ? 1 : length < 16 ? 3 : length < 32 ? 5 : 7;
    // The encoder fetches the weight sets of the byte's path; the max shapes'
    // decoder those of the first nibble's nodes now, of the second's after it.
    if constexpr (kAhead) prefetch_path_sets(sym_in, base_row, symbol_base);
    if constexpr (!kAhead) prefetch_weights(base_row, 0);
    // The max shapes' decoder, expecting a symbol that the guess decision
    // does not settle, fetches its second-nibble lines and its path's weight
    // sets now too, as the encoder does for its byte. The fetches after two
    // and four bits are left to the bytes whose match has ended by then.
    [[maybe_unused]] bool on_path = false;
    if constexpr (kGuess) {
      if (flag && !r.confident) {
        const uint32_t e = r.expected_symbol;
        const uint32_t lo = p_.shelf.nibble_offset[16 | (e >> 4)];
        prefetch_second_nibble(slot_, lo, lo + 14);
        prefetch_path_sets(e, base_row, symbol_base);
        on_path = true;
      }
    }
    uint8_t* const mem = p_.shelf.memory;

    if (flag && r.confident) {
      const uint32_t e = r.expected_symbol;
      const int16_t confidence = int16_t(r.confidence_input());
      const auto x = read_cells(p_.shelf.guess_offset[e], &spare_, false, Text ? confidence : 0, confidence);
      const uint64_t final_row = qelblend::final_guess_row(p_.shelf.node_row[1]);
      const unsigned bit = decide(coder, x, base_row, symbol_base, final_row,
                                  p_.guess_refine + std::min(length, qelrecall::Recall::kMaxLength), sym_in == e);
      if (bit) return e;
      r.bit_pair = r.miss_pairs;
      r.pair_step = 2;
    }

    [[maybe_unused]] const int16_t* class_sets = nullptr;
    [[maybe_unused]] const int16_t* symbol_sets = nullptr;
    if constexpr (!kAhead && Wide) {
      class_sets = p_.net.class_bank.set(base_row);
      symbol_sets = p_.net.symbol_bank.set(symbol_base);
    }
    uint32_t f = 1;
    for (int k = 0; k < 8; ++k) {
      const uint32_t off = p_.shelf.nibble_offset[f];
      const uint32_t row = p_.shelf.node_row[f];
      const bool matching = r.length > 0;
      // The supermax decoder fetches the bank rows of both nodes that may
      // follow, a decision before one of them is read.
      if constexpr (!kAhead && Wide) {
        if (k < 7) prefetch_child_sets(class_sets, symbol_sets, f);
      }
      // The text shapes neither read nor step the order-1 cell on match bits.
      const int16_t match = matching ? int16_t(r.match_input()) : 0;
      const auto x = Text ? read_cells(off, matching ? &spare_ : mem + (slot_[0] ^ off), !matching, match, 0)
                             : read_cells(off, mem + (slot_[0] ^ off), true, 0, match);
      const uint32_t group = matching ? (bucket + r.expected_bit()) * 4 + d_ : d_;
      const unsigned bit = decide(coder, x, base_row | row, symbol_base | row, qelblend::final_row(flag, row),
                                  p_.bit_refine + (group * 256 + row), (sym_in >> (7 - k)) & 1);
      f = 2 * f + bit;
      if (matching) r.end_bit(bit);
      if constexpr (!kAhead) {
        // After two bits the second nibbles of the four high nibbles still
        // possible lie in 60 bytes of a slot, no more lines than one of them.
        if (k == 1) {
          on_path = on_path && r.length > 0;
          const uint32_t lo = p_.shelf.nibble_offset[16 | ((f - 4) << 2)];
          if (!on_path) prefetch_second_nibble(slot_, lo, lo + 59);
        }
        if (k == 3 && !(on_path && r.length > 0)) {
          // A match that ended in the third or fourth bit: the lines of the
          // second nibble known now.
          if (on_path) prefetch_second_nibble(slot_, p_.shelf.nibble_offset[f], p_.shelf.nibble_offset[f] + 14);
          prefetch_weights(base_row, p_.shelf.node_row[f]);
        }
      }
      if (k == 3 && !early) prefetch_ahead();
      if constexpr (!kAhead) {
        // With no match to go by, the history contexts' first lines of the
        // two bytes still possible after seven bits.
        if (k == 6 && r.length <= 0) {
          prefetch_after(2 * f - 256);
          prefetch_after(2 * f - 255);
        }
      }
    }
    return f - 256;
  }

  uint8_t finish_byte(uint32_t sym) {
    p_.history[n_ & p_.mask] = uint8_t(sym);
    ++n_;
    const uint8_t byte = p_.order[sym];
    sh_ = (sh_ << 8) | sym;
    if constexpr (kBatch > 1) {
      std::memcpy(slot_, batch_[next_++], sizeof(slot_));
      --ready_;
    } else if (kAhead || (kGuess && guessed_ == int(sym))) {
      std::memcpy(slot_, ahead_, sizeof(slot_));
    } else {
      if (kGuess && guessed_ >= 0) static_cast<QelByteState&>(p_.contexts) = before_;
      p_.contexts.Update(byte);
      if constexpr (Wide) p_.streams.Update(byte);
      find_slots(sh_, slot_);
      fetch_slots(slot_);
      if constexpr (Wide) fetch_wide_guess(sym);
    }
    if constexpr (kGuess) guessed_ = -1;
    last_class_ = p_.classes[byte];
    ch_ = (ch_ << L::kClassBits) | last_class_;
    // The decoder's rows of the next byte's first node, with a match and without.
    if constexpr (!kAhead && Wide) {
      prefetch_first_sets(ch_, sym, 0);
      prefetch_first_sets(ch_, sym, 1);
    }
    return byte;
  }

  // The decoder's trial of the expected symbol e, kept in ahead_ and
  // guessed_, the byte contexts' state before it in before_.
  void guess(uint32_t e) {
    before_ = p_.contexts;
    p_.contexts.Update(p_.order[e]);
    find_slots((sh_ << 8) | e, ahead_);
    fetch_slots(ahead_);
    guessed_ = int(e);
  }

  // The end-of-byte steps of the byte contexts and the next byte's slots,
  // taken by the encoder before the byte is coded. As it knows the next
  // byte, `next` (-1 for none), it fetches that byte's second-nibble lines
  // too, a byte before they are read.
  void look_ahead(uint8_t byte, uint32_t sym, int next) {
    if constexpr (kBatch > 1) {
      look_ahead_batch();
      return;
    }
    p_.contexts.Update(byte);
    if constexpr (Wide) p_.streams.Update(byte);
    find_slots((sh_ << 8) | sym, ahead_);
    fetch_slots(ahead_);
    if (next >= 0) {
      const uint32_t lo = p_.shelf.nibble_offset[16 | (p_.rank[next] >> 4)];
      prefetch_second_nibble<false>(ahead_, lo, lo + 14);
    }
    if constexpr (Wide) {
      fetch_wide_guess(sym);
      // The bank rows of the next byte's first node, a byte before they are
      // read; its match goes on when this byte is the expected symbol.
      const qelrecall::Recall& r = p_.recall;
      prefetch_first_sets((ch_ << L::kClassBits) | p_.classes[byte], sym, r.length > 0 && sym == r.expected_symbol);
    }
  }

  // When the slots found ahead run out, the encoder steps the byte contexts
  // through the next kBatch bytes at hand, finds the slots of the byte after
  // each and fetches their lines, with the match model's lines of candidates
  // that their lookups read. Nothing else reads the byte contexts, so that
  // they may run ahead of the byte under way.
  void look_ahead_batch() {
    if (ready_ > 0) return;
    const size_t k = std::min(count_, kBatch);
    uint64_t sh = sh_;
    for (size_t j = 0; j < k; ++j) {
      const uint8_t b = bytes_[j];
      sh = (sh << 8) | p_.rank[b];
      _mm_prefetch(reinterpret_cast<const char*>(p_.recall.bucket_line(p_.recall.hash_of(sh))), _MM_HINT_T0);
      p_.contexts.Update(b);
      find_slots(sh, batch_[j]);
      fetch_slots(batch_[j]);
      if (j + 1 < count_) {
        const uint32_t lo = p_.shelf.nibble_offset[16 | (p_.rank[bytes_[j + 1]] >> 4)];
        prefetch_second_nibble<false>(batch_[j], lo, lo + 14);
      }
    }
    ready_ = k;
    next_ = 0;
  }

  // The cells of one decision at offset off of every slot, cell0 standing in
  // for the first context's, and the states read from them. The inputs are
  // put together in registers and returned in them, which the decision uses
  // as they are: a load of two 16-byte stores as one vector waits for the
  // stores to reach the cache. Lane 0 is the first cell's input when own0,
  // else in0; the binary shapes' match lane is in_match.
  [[gnu::optimize("no-store-merging")]] auto read_cells(uint32_t off, uint8_t* cell0, bool own0, int16_t in0,
                                                            int16_t in_match) {
    const __m256i o = _mm256_set1_epi64x(off);
    const __m256i m = _mm256_set1_epi64x(int64_t(reinterpret_cast<uintptr_t>(p_.shelf.memory)));
    for (int i = 0; i < kPadded; i += 4) {
      const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot_ + i));
      _mm256_store_si256(reinterpret_cast<__m256i*>(cell_ + i), _mm256_add_epi64(m, _mm256_xor_si256(s, o)));
    }
    cell_[0] = cell0;
    state_[0] = *cell0;
    const int16_t first = own0 ? trail.stretch[state_[0]] : in0;
    const __m256i lo = sixteen<0>(first, in_match);
    if constexpr (Wide) {
      return qelblend::Inputs{lo, sixteen<16>(first, in_match)};
    } else {
      return lo;
    }
  }

  // Input lanes J..J+15.
  template <int J>
  [[gnu::always_inline]] __m256i sixteen(int16_t first, int16_t in_match) {
    const __m128i lo = lanes<J>(first, in_match, std::make_integer_sequence<int, 8>());
    return _mm256_set_m128i(lanes<J + 8>(first, in_match, std::make_integer_sequence<int, 8>()), lo);
  }

  // Input lanes J..J+7, reading the states of the cells behind them.
  template <int J, int... K>
  [[gnu::always_inline]] __m128i lanes(int16_t first, int16_t in_match, std::integer_sequence<int, K...>) {
    __m128i v = _mm_setzero_si128();
    ((v = lane<J + K, K>(v, first, in_match)), ...);
    return v;
  }

  template <int J, int K>
  [[gnu::always_inline]] __m128i lane(__m128i v, int16_t first, int16_t in_match) {
    if constexpr (J == 0) {
      return _mm_insert_epi16(v, first, K);
    } else if constexpr (J < L::kContexts) {
      const uint8_t s = *cell_[J];
      state_[J] = s;
      return _mm_insert_epi16(v, trail.stretch[s], K);
    } else if constexpr (J == L::kMatch) {
      return _mm_insert_epi16(v, in_match, K);
    } else if constexpr (J == L::kBias) {
      return _mm_insert_epi16(v, qelblend::kBias, K);
    } else {
      return v;
    }
  }

  // One mixed decision over the cells read for it: class_row picks the max
  // shapes' weight set, or with the other rows the blend network's three
  // sets; rr is the refine row. The weights' learning steps run
  // unconditionally, a zero step when the error is small; the states step
  // only when a weight set moved (about half the decisions of text).
  [[gnu::always_inline]] unsigned decide(Coder& coder, auto x, uint64_t class_row,
                                         [[maybe_unused]] uint64_t symbol_row, [[maybe_unused]] uint64_t final_row,
                                         qelrefine::Row* rr, unsigned bit_in) {
    int32_t c;
    [[maybe_unused]] int32_t mix = 0;
    [[maybe_unused]] int16_t* w = nullptr;
    if constexpr (Wide) {
      c = p_.net.predict(x, class_row, symbol_row, final_row);
    } else {
      w = p_.weights + class_row * L::kLanes;
      mix = dot16(w, x) >> 13;
      c = qelrefine::clamp_mix(mix);
    }
    const uint32_t p16 = qelrefine::probability(*rr, c);
    const unsigned bit = Side::code(coder, bit_in, p16);

    bool step;
    if constexpr (Wide) {
      step = p_.net.update(bit, p_.curve.squash);
    } else {
      const int32_t p12 = p_.curve.squash[uint16_t(mix)];
      uint16_t& count = reinterpret_cast<uint16_t&>(w[L::kLanes - 1]);
      const int32_t err = ((int32_t(bit) << 12) - p12) * int32_t(p_.rates[count & 255]);
      step = uint32_t(err + 600) > 1200u;
      train16(w, x, std::clamp(err >> 5, -32767, 32767) & -int32_t(step));
      count = uint16_t(count + (step & ((count & 255) != 255)));
    }
    // The supermax shapes' long decisions skip the writes when no set moved;
    // the max shapes' short ones lose more to a mispredicted branch than the
    // stores cost, and write the states back through a table that keeps them.
    if constexpr (Wide) {
      if (step) write_states(&trail.next[0][bit]);
    } else {
      const uintptr_t keep = reinterpret_cast<uintptr_t>(kSame);
      const uintptr_t move = reinterpret_cast<uintptr_t>(&trail.next[0][bit]);
      write_states(reinterpret_cast<const uint8_t*>(keep ^ ((keep ^ move) & -uintptr_t(step))));
    }
    qelrefine::update(rr, c, bit);
    d_ = ((p16 ^ (bit ? 0xffffffffu : 0u)) >> 14) & 3;
    return bit;
  }

  // Each cell read for the decision takes its state's successor in `next`,
  // next[2 × state].
  [[gnu::always_inline]] void write_states(const uint8_t* next) {
#pragma GCC unroll 32
    for (int i = 0; i < L::kContexts; ++i) *cell_[i] = next[size_t(state_[i]) * 2];
  }

  // The contexts that hash nothing but the last symbols: lanes 0..4 of the
  // text shapes (orders 1, 2, 3, 4 and 6), lanes 0..8 of the binary ones.
  static constexpr int kHistoryContexts = Text ? 5 : 9;

  // Their slots for the symbol history sh (newest symbol lowest).
  void history_slots(uint64_t sh, uint64_t* slot) const {
    auto sym = [sh](int k) { return uint32_t((sh >> (8 * (k - 1))) & 255); };
    const uint32_t s1 = sym(1), s2 = sym(2), s3 = sym(3), s4 = sym(4);
    const qelshelf::Shelf& sv = p_.shelf;
    const uint64_t hs = sv.hashed_size;
    auto hashed = [hs](uint32_t h) { return (uint64_t(h) * hs) >> 32; };
    uint32_t g = uint32_t(s1 * 0x2f0b4c87u + 0x874aaa33u);
    g ^= g >> 15;
    const uint32_t h3 = order_step(order_step(g, s2), s3);
    const uint32_t h4 = order_step(h3, s4);
    if constexpr (Text) {
      slot[0] = sv.order1 + s1 * 512;
      slot[1] = sv.order2 + (s2 * 256 + s1) * 512;
      slot[2] = hashed(h3);
      slot[3] = hashed(h4);
      slot[4] = hashed(order_step(order_step(h4, sym(5)), sym(6)));
    } else {
      slot[0] = sv.order1 + s1 * 512;
      slot[1] = sv.region3 + s2 * 512;
      slot[2] = sv.region4 + s3 * 512;
      slot[3] = sv.region5 + s4 * 512;
      slot[4] = hashed(sparse_pair(s2, s3, 0xb2a022fe));
      slot[5] = hashed(sparse_pair34(s3, s4));
      slot[6] = sv.order2 + (s2 * 256 + s1) * 512;
      slot[7] = hashed(h3);
      slot[8] = hashed(h4);
    }
  }

  // The first lines for the byte after an expected one of the history
  // contexts and, in the max binary shape, of its two byte contexts, which
  // follow from the byte contexts' state before this byte and the byte.
  void prefetch_after(uint32_t expected) const {
    constexpr int kKnown = Text || Wide ? kHistoryContexts : L::kContexts;
    uint64_t slot[kKnown];
    history_slots((sh_ << 8) | expected, slot);
    if constexpr (kKnown > kHistoryContexts) {
      const QelByteState& cx = kGuess && guessed_ >= 0 ? before_ : p_.contexts;
      const uint8_t b = p_.order[expected];
      binary_byte_slots(cx.count + 1, b, cx.byte_kinds_after(b), slot);
    }
    for (int k = 0; k < kKnown; ++k)
      _mm_prefetch(reinterpret_cast<const char*>(p_.shelf.memory + slot[k]), _MM_HINT_T0);
  }

  // The slots of the byte after the symbol history sh for the byte contexts
  // and streams as they stand, but those of the wide contexts that hash the
  // match model's expectation, which waits for the byte's start.
  void find_slots(uint64_t sh, uint64_t* slot) {
    history_slots(sh, slot);
    const qelshelf::Shelf& sv = p_.shelf;
    const uint64_t hs = sv.hashed_size;
    auto hashed = [hs](uint32_t h) { return (uint64_t(h) * hs) >> 32; };
    const QelContexts& cx = p_.contexts;
    int i = kHistoryContexts;
    if constexpr (Text) {
      const uint64_t wx = cx.word != 0 ? cx.word : cx.after_word == 1 ? cx.last_word * 0x2545f4914f6cdd1dull : 0;
      const uint64_t bx =
          cx.runs * kGolden + (cx.recent & 255) + (cx.depth > 0 ? uint64_t(cx.brackets[cx.depth - 1]) * 256 : 0);
      slot[i++] = hashed(mix_hash(wx, 0x997afb350439d904));
      slot[i++] = hashed(mix_hash(bx, 0x9954b53749822849));
      slot[i++] = hashed(kinds_a_hash(cx));
      slot[i++] = hashed(kinds_b_hash(cx));
      slot[i++] = hashed(word_pair_hash(cx));
      slot[i++] = hashed(column_hash(cx));
      slot[i++] = hashed(line_start_hash(cx));
      if constexpr (Wide) slot[i++] = hashed(bracket_byte_hash(cx));
    } else {
      binary_byte_slots(cx.count, cx.recent & 255, cx.byte_kinds, slot);
      i += 2;
    }
    if constexpr (Wide) find_wide<false>(slot, 0, 0, std::make_integer_sequence<int, qelstreams::kWideContexts>());
  }

  // The slots of the binary shapes' byte contexts, behind the history
  // contexts': they hash the byte count, the last byte and the kinds of the
  // last eight bytes.
  void binary_byte_slots(uint32_t count, uint32_t last, uint64_t kinds, uint64_t* slot) const {
    const uint64_t hs = p_.shelf.hashed_size;
    auto hashed = [hs](uint32_t h) { return (uint64_t(h) * hs) >> 32; };
    slot[kHistoryContexts] = hashed(mix_hash(((count & 3) << 8) | last, 0xcc97379cc7653bc7));
    slot[kHistoryContexts + 1] = hashed(byte_kinds_hash(kinds));
  }

  // Whether context i is a wide one that hashes the match model's expectation.
  static constexpr bool uses_match(int i) {
    constexpr int first = L::kContexts - qelstreams::kWideContexts;
    constexpr const qelstreams::WideContext* wide = Text ? qelstreams::kTextWide : qelstreams::kBinaryWide;
    if constexpr (Wide) return i >= first && qelstreams::uses_match(wide[i - first]);
    return false;
  }

  // The first lines of the slots that find_slots gives (Match false) or of
  // the others, fetched one after another once all are known: a fetch that
  // has to walk the page tables holds up the instructions behind it, so
  // fetches spread among the hashing would each wait in turn.
  template <bool Match = false>
  void fetch_slots(const uint64_t* slot) const {
#pragma GCC unroll 32
    for (int i = 0; i < L::kContexts; ++i)
      if (uses_match(i) == Match) _mm_prefetch(reinterpret_cast<const char*>(p_.shelf.memory + slot[i]), _MM_HINT_T0);
  }
  void fetch_match_slots(const uint64_t* slot) const { fetch_slots<true>(slot); }

  // A guess at the next byte's match, taken with the next byte's other
  // slots: the current one goes on when this byte, sym, is its expected
  // symbol, expecting the symbol after it at one more length; otherwise none.
  // The wide contexts that hash the match are fetched for it, as they are
  // known only at the next byte's start. (The decoder guesses at the end of
  // the byte, when a failed match has already ended.)
  void fetch_wide_guess(uint32_t sym) {
    const qelrecall::Recall& r = p_.recall;
    uint64_t match_byte = 256, match_state = 0;
    if (r.length > 0 && sym == r.expected_symbol) {
      const int32_t length = std::min(r.length + 1, qelrecall::Recall::kMaxLength);
      match_byte = p_.history[(r.source + 1) & p_.mask];
      match_state = length < 16 ? 1 : length < 32 ? 2 : 3;
    }
    uint64_t slot[kPadded];
    find_wide<true>(slot, match_byte, match_state, std::make_integer_sequence<int, qelstreams::kWideContexts>());
    fetch_match_slots(slot);
  }

  // The slots of the wide contexts that hash the match model's expectation
  // (Match) or of the others, which are known as soon as the byte before is.
  // The contexts are compile-time constants, so each hash reads only its own
  // stream values, and they are hashed four at a time. The others keep the
  // values that the match-dependent ones hash besides the expectation.
  template <bool Match, int... K>
  void find_wide(uint64_t* slot, uint64_t match_byte, uint64_t match_state, std::integer_sequence<int, K...>) {
    constexpr const qelstreams::WideContext* wide = Text ? qelstreams::kTextWide : qelstreams::kBinaryWide;
    constexpr int first = L::kContexts - qelstreams::kWideContexts;
    constexpr const qelstreams::WideOrder& order = qelstreams::kWideOrder<Text, Match>;
    uint64_t values[qelstreams::kStreamCount];
    // The values that the match-dependent contexts hash, copied between the
    // streams' values (from) and the kept ones (to).
    auto copy_kept = [&](const uint64_t* from, uint64_t* to) {
      auto one = [&](auto k) {
        constexpr int j = decltype(k)::value;
        if constexpr (qelstreams::uses_match(wide[j])) {
#pragma GCC unroll 4
          for (int i = 0; i < wide[j].count; ++i) to[int(wide[j].streams[i])] = from[int(wide[j].streams[i])];
        }
      };
      (one(std::integral_constant<int, K>()), ...);
    };
    if constexpr (Match) {
      copy_kept(kept_, values);
      values[int(qelstreams::Stream::match_byte)] = match_byte;
      values[int(qelstreams::Stream::match_state)] = match_state;
    } else {
      p_.streams.values(values);
      copy_kept(values, kept_);
    }
    // The hashed size is below 2^32: a lane's 32 × 32-bit product is the slot's.
    const __m256i hs = _mm256_set1_epi64x(int64_t(p_.shelf.hashed_size));
    auto group = [&](auto g) {
      constexpr int b = 4 * decltype(g)::value;
      // A last group of fewer than four repeats its last context.
      constexpr int k0 = order.at[std::min(b, order.size - 1)], k1 = order.at[std::min(b + 1, order.size - 1)];
      constexpr int k2 = order.at[std::min(b + 2, order.size - 1)], k3 = order.at[std::min(b + 3, order.size - 1)];
      const __m256i h = qelstreams::wide_hashes4<Text, k0, k1, k2, k3>(values);
      alignas(32) uint64_t s[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s), _mm256_srli_epi64(_mm256_mul_epu32(h, hs), 32));
      constexpr int n = std::min(4, order.size - b);
      for (int l = 0; l < n; ++l) slot[first + order.at[b + l]] = s[l];
    };
    [&]<int... G>(std::integer_sequence<int, G...>) {
      (group(std::integral_constant<int, G>()), ...);
    }(std::make_integer_sequence<int, (order.size + 3) / 4>());
  }

  // The max shapes' weight sets of the fifteen nodes of a nibble, from node
  // row `first`. (Fetching the supermax banks' thirty lines a nibble this way
  // gained nothing measurable; their decoder fetches a node's rows instead.)
  void prefetch_weights(uint64_t class_row, uint32_t first) {
    if constexpr (!Wide) prefetch_nibble_sets(p_.weights + (class_row | first) * L::kLanes, L::kLanes);
  }

  // The rows of both banks for the first node of a byte after class history
  // ch and symbol sym, with a match to go by (m) or not.
  void prefetch_first_sets(uint64_t ch, uint64_t sym, uint64_t m) const {
    _mm_prefetch(reinterpret_cast<const char*>(p_.net.class_bank.set(((ch & ch_mask_) << 9) | (m << 8))), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p_.net.symbol_bank.set((sym << 9) | (m << 8))), _MM_HINT_T0);
  }

  // The rows of both banks for the two nodes after node f, from the byte's
  // first rows (a node row fills the low byte that the byte's rows leave 0).
  void prefetch_child_sets(const int16_t* class_sets, const int16_t* symbol_sets, uint32_t f) const {
#pragma GCC unroll 2
    for (uint32_t c = 2 * f; c <= 2 * f + 1; ++c) {
      const uint32_t at = uint32_t(p_.shelf.node_row[c]) * qelblend::kLanes;
      _mm_prefetch(reinterpret_cast<const char*>(class_sets + at), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(symbol_sets + at), _MM_HINT_T0);
    }
  }

  // The encoder knows the eight nodes of a byte's path, and with them the
  // weight sets, or the rows of both banks, that its decisions will use.
  void prefetch_path_sets(uint32_t sym, uint64_t class_base, [[maybe_unused]] uint64_t symbol_base) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const uint32_t row = p_.shelf.node_row[(sym | 256) >> (8 - k)];
      if constexpr (Wide) {
        _mm_prefetch(reinterpret_cast<const char*>(p_.net.class_bank.set(class_base | row)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p_.net.symbol_bank.set(symbol_base | row)), _MM_HINT_T0);
      } else {
        _mm_prefetch(reinterpret_cast<const char*>(p_.weights + (class_base | row) * L::kLanes), _MM_HINT_T0);
      }
    }
  }

  // The lines that hold the second-nibble cells from offset lo to offset hi,
  // less than a line further, of the slots that hash the match model's
  // expectation (Match) or of the others.
  template <bool Match>
  void prefetch_second_nibble(const uint64_t* slot, uint32_t lo, uint32_t hi) const {
#pragma GCC unroll 32
    for (int i = 0; i < L::kContexts; ++i) {
      if (uses_match(i) != Match) continue;
      _mm_prefetch(reinterpret_cast<const char*>(p_.shelf.memory + (slot[i] ^ lo)), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p_.shelf.memory + (slot[i] ^ hi)), _MM_HINT_T0);
    }
  }
  // Every slot's lines, for the decoder.
  void prefetch_second_nibble(const uint64_t* slot, uint32_t lo, uint32_t hi) const {
    prefetch_second_nibble<false>(slot, lo, hi);
    prefetch_second_nibble<true>(slot, lo, hi);
  }

  Parts<Text, Wide>& p_;
  Side& side_;
  alignas(32) uint64_t slot_[kPadded] = {};
  uint64_t ahead_[kPadded] = {};  // the encoder's slots of the next byte, or the decoder's guess at them
  QelByteState before_;
  int guessed_ = -1;
  // The max encoders' slots found ahead, of the bytes after bytes_[0],
  // bytes_[1] ...: ready_ of them are left, from next_ on.
  uint64_t batch_[kBatch][kPadded] = {};
  size_t ready_ = 0;
  size_t next_ = 0;
  const uint8_t* bytes_ = nullptr;  // the encoder's byte and those after it at hand
  size_t count_ = 0;
  // Stream values of the byte before, for the match-dependent wide contexts.
  uint64_t kept_[qelstreams::kStreamCount] = {};
  // The cells of the decision under way at its offset in every slot (the
  // first one possibly standing in for an order-1 cell left alone) and the
  // states read from them.
  alignas(32) uint8_t* cell_[kPadded] = {};
  uint8_t state_[L::kContexts] = {};
  uint64_t n_ = 0;
  uint64_t ch_ = 0;
  uint64_t ch_mask_;
  uint64_t sh_ = 0;
  uint64_t streak_ = 0;
  uint32_t d_ = 0;
  uint8_t spare_ = 0;  // stands in for a cell that a decision must leave alone
  uint32_t last_class_ = 0;
};

template <bool Text, bool Wide>
void encode_block(uint32_t level, qelflow::Input* in, qelflow::Output* out) {
  auto parts = std::make_unique<Parts<Text, Wide>>(level);
  EncodeSide side(out);
  Run<Text, Wide, EncodeSide> run(*parts, side);
  // Each byte is coded with the bytes after it at hand, at least one more
  // than the encoder looks ahead, as far as the input goes.
  constexpr size_t kAtHand = Run<Text, Wide, EncodeSide>::kBatch + 1;
  each_byte_ahead<kAtHand>(in, [&](const uint8_t* p, size_t n) { run.encode_byte(p, n); });
  side.coder.end_stream();
}

template <bool Text, bool Wide>
void decode_block(uint32_t level, qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  auto parts = std::make_unique<Parts<Text, Wide>>(level);
  DecodeSide side(in);
  Run<Text, Wide, DecodeSide> run(*parts, side);
  qelflow::ByteWriter<4096> writer(out);
  for (uint64_t i = 0; i < n; ++i) writer.put(run.code_byte(0, -1));
  writer.flush();
}

}  // namespace

template <>
void Driver<MaxTextShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<true, false>(level_, in, out);
}
template <>
void Driver<MaxTextShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<true, false>(level_, in, out, n);
}
template <>
void Driver<MaxBinaryShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<false, false>(level_, in, out);
}
template <>
void Driver<MaxBinaryShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<false, false>(level_, in, out, n);
}
template <>
void Driver<SuperTextShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<true, true>(level_, in, out);
}
template <>
void Driver<SuperTextShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<true, true>(level_, in, out, n);
}
template <>
void Driver<SuperBinaryShape>::encode(qelflow::Input* in, qelflow::Output* out) {
  encode_block<false, true>(level_, in, out);
}
template <>
void Driver<SuperBinaryShape>::decode(qelflow::Input* in, qelflow::Output* out, uint64_t n) {
  decode_block<false, true>(level_, in, out, n);
}

std::unique_ptr<qelcoder::Coder> new_max_driver(qelcoder::ModelSet set, qelcoder::Content content, uint32_t level) {
  const bool text = content == qelcoder::Content::text;
  switch (set) {
    case qelcoder::ModelSet::max:
      if (text) return std::make_unique<Driver<MaxTextShape>>(level);
      return std::make_unique<Driver<MaxBinaryShape>>(level);
    case qelcoder::ModelSet::super:
      if (text) return std::make_unique<Driver<SuperTextShape>>(level);
      return std::make_unique<Driver<SuperBinaryShape>>(level);
    case qelcoder::ModelSet::bal:
      break;
  }
  return nullptr;
}

}  // namespace qeldrive
