#include "core/bsc/qlfc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <immintrin.h>

#include "core/bsc/bsc.h"
#include "core/bsc/models.h"

namespace vorn::bsc {
namespace {

// Quantised rank (0..255) and run length (from 0): 8 classes each, looked up rather than
// branched on.
struct Quantiser {
  uint8_t rank[256], len[65];
};
constexpr Quantiser kQuantiser = [] {
  Quantiser q{};
  for (int r = 0; r < 256; ++r)
    q.rank[r] = uint8_t(r <= 1 ? 0 : r <= 3 ? r - 1 : r <= 5 ? 3 : r <= 8 ? 4 : r <= 16 ? 5 : r <= 32 ? 6 : 7);
  for (int l = 0; l <= 64; ++l)
    q.len[l] = uint8_t(l <= 1 ? 0 : l <= 3 ? l - 1 : l <= 5 ? 3 : l <= 8 ? 4 : l <= 16 ? 5 : 6);
  return q;
}();
inline int QRank(int r) { return kQuantiser.rank[r]; }
inline int QLen(int64_t l) { return l <= 64 ? kQuantiser.len[l] : 7; }

// Position of sym in a move-to-front list of all 256 symbols. The whole list is compared,
// without an early exit: the ranks of poorly compressible data are spread evenly, and a
// search that stops where it finds the symbol would mostly mispredict where that is.
inline int RankOf(const uint8_t* mtf, uint8_t sym) {
  const __m256i s = _mm256_set1_epi8(static_cast<char>(sym));
  int rank = 256;
  for (int q = 0; q < 4; ++q) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mtf + 64 * q));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mtf + 64 * q + 32));
    const uint64_t hits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, s))) |
                          uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, s)))) << 32;
    // The symbol is in exactly one of the four quarters; the others count as 256 or more.
    const int at = 64 * q + static_cast<int>(_tzcnt_u64(hits));
    rank = std::min(rank, at | int{hits == 0} << 8);
  }
  return rank;
}

// Local frequency of each symbol as run symbol: every run adds the current increment to
// its symbol's score and the increment grows by 1 / 2^kShift, so older runs fade.
template <int kShift>
class Frequencies {
 public:
  void Add(int sym) {
    score_[sym] += inc_;
    inc_ += inc_ >> kShift;
    if (inc_ > (1u << 22)) {  // keeps every score (at most about 2^kShift increments) in 32 bits
      for (auto& s : score_) s >>= 8;
      inc_ >>= 8;
    }
  }
  // How many scores exceed the one at i, where those before i are sorted, highest first, and
  // none after i exceeds it: the index where i belongs. Counted eight at a time, without
  // the dependent reads of a search.
  int PlaceOf(int i) const {
    const __m256i bias = _mm256_set1_epi32(INT32_MIN);
    const __m256i score = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(score_[i])), bias);
    int above = 0;
    for (int k = 0; k <= i; k += 8) {
      const __m256i s = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(score_ + k)), bias);
      above += __builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(s, score))));
    }
    return above;
  }
  // Moves the score at from to an earlier index to, and those at to .. from - 1 on by one.
  void MoveBack(int from, int to) {
    const uint32_t moved = score_[from];
    std::memmove(score_ + to + 1, score_ + to, static_cast<size_t>(from - to) * sizeof(uint32_t));
    score_[to] = moved;
  }
  // Score relative to the current increment in 8 classes: about how many recent runs.
  // Counted, not branched on: the class of a symbol is hard to foresee.
  int Class(int sym) const {
    const uint64_t x = uint64_t{score_[sym]} << 4, i = inc_;
    return (x >= i) + (x >= 3 * i) + (x >= 8 * i) + (x >= 16 * i) + (x >= 24 * i) + (x >= 40 * i) + (x >= 64 * i);
  }

 private:
  uint32_t score_[256 + 8] = {};  // the last 8 stay 0: PlaceOf reads whole groups of 8
  uint32_t inc_ = 1 << 12;
};

// A large counter table whose pieces are set up when first reached: a short block costs what
// it touches, not the whole table. Every counter starts as a fresh Counter, as in a table set
// up at once.
class LazyCounters {
 public:
  explicit LazyCounters(size_t size)
      : size_(size),
        ready_((size + kPiece - 1) / kPiece),
        counters_(static_cast<Counter*>(::operator new(size * sizeof(Counter)))) {}
  ~LazyCounters() { ::operator delete(counters_); }
  LazyCounters(const LazyCounters&) = delete;
  LazyCounters& operator=(const LazyCounters&) = delete;

  Counter& operator[](size_t i) {
    if (!ready_[i / kPiece]) [[unlikely]]
      SetUp(i / kPiece);
    return counters_[i];
  }
  // Where counter i lies, for prefetching only: it may not be set up yet.
  const Counter* Address(size_t i) const { return counters_ + i; }

 private:
  static constexpr size_t kPiece = 16;  // counters: one cache line
  [[gnu::noinline]] void SetUp(size_t piece) {
    const size_t from = piece * kPiece;
    std::uninitialized_fill_n(counters_ + from, std::min(kPiece, size_ - from), Counter{});
    ready_[piece] = 1;
  }

  const size_t size_;
  std::vector<uint8_t> ready_;  // before counters_, so that a failed allocation of either leaks nothing
  Counter* counters_;
};

// Levels: 0 fast (one model per decision), 1 static (two models at fixed weights),
// 2 adaptive (three counters mixed by two learned mixers whose weights follow different
// contexts, then secondary estimation).
//
// A run's symbol is coded as its rank in a move-to-front list: flags for ranks 1 ..
// kRankFlags; then flags for the kFreqFlags most frequent of the remaining symbols, by
// slowly fading frequency; then the position among the rest in that order (an exponent
// and mantissa). Where recent ranks are high, one decision first tells whether any flag
// hits, which spares binary data most flags. The run length follows: flags for "longer
// than j" up to kRunFlags, then an exponent and mantissa.
template <int kLevel>
class Model {
 public:
  static constexpr int kRankFlags = kLevel == 0 ? 2 : 4;
  static constexpr int kRunFlags = kLevel == 0 ? 2 : kLevel == 1 ? 6 : 8;
  static constexpr int kFreqFlags = kLevel == 2 ? 2 : 0;
  static constexpr int kSymFlags = kRankFlags + kFreqFlags;
  static constexpr bool kFrequencyTail = kLevel != 0;

  explicit Model(const Tables& t) : t_(t) {
    for (int c = 0; c < 256; ++c) {
      order_[c] = static_cast<uint8_t>(c);
      position_[c] = static_cast<uint8_t>(c);
    }
  }

  // Codes the rank (1..255) of a run's symbol in mtf; the decoder gets -1 for a bad one.
  template <class Io>
  int CodeRank(Io& io, int rank, const uint8_t* mtf) {
    const int s0 = mtf[0], qr1 = QRank(r1_), qr2 = QRank(r2_), ql1 = QLen(l1_);
    const History h{s0, QAverageRank(), qr1 * 64 + qr2 * 8 + ql1, fast_.Class(s0)};

    // Symbols past the rank flags: by frequency, or simply by rank at the fast level.
    // ruledOut holds the positions in order_ of the symbols the rank flags cover, ascending;
    // the most frequent others get flags of their own (cands). Prepared when first needed.
    int ruledOut[kRankFlags + 1];
    int cands[kFreqFlags + 1] = {};
    int v = rank - kRankFlags;  // position among the symbols left, from 1
    bool prepared = false;
    auto prepare = [&] {
      prepared = true;
      if constexpr (kFrequencyTail) {
        // Positions are distinct, so each one's place is the count of those below it.
        int covered[kRankFlags + 1];
        for (int k = 0; k <= kRankFlags; ++k) covered[k] = position_[mtf[k]];
        for (int k = 0; k <= kRankFlags; ++k) {
          int at = 0;
          for (int j = 0; j <= kRankFlags; ++j) at += covered[j] < covered[k];
          ruledOut[at] = covered[k];
        }
        if constexpr (Io::kEncoding) {
          if (rank > kRankFlags) {
            const int p = position_[mtf[rank]];
            v = p + 1;
            for (int k = 0; k <= kRankFlags; ++k) v -= ruledOut[k] < p;
          }
        }
        for (int q = 0; q < kFreqFlags; ++q) cands[q] = order_[Unruled(ruledOut, q)];
      }
    };

    // Where rare symbols are common, one decision first says whether any flag will hit.
    bool flags = true;
    if (h.qa >= kEscapeClass) {
      prepare();
      Inputs in{{Mid(escapeA_, h.qa * 256 + s0), &escapeB_[h.ranks], Big(escapeC_, (h.qa * 8 + ql1) * 8 + qr1)},
                16 + h.qa, 128 + h.qa * 8 + qr1, kEscapeSets + h.qa * 256 + mtf[1]};
      flags = Decide(io, rank <= kRankFlags || v <= kFreqFlags, in, tail_.get());
    }
    if (flags) {
      // Each flag's context holds the frequency classes of its candidate and the next one.
      int qc = fast_.Class(mtf[1]);
      for (int k = 1; k <= kRankFlags; ++k) {
        const int qn = fast_.Class(mtf[k + 1]);
        if (CodeSymbolFlag(io, rank == k, k - 1, mtf[k], qc, qn, h)) return k;
        qc = qn;
      }
      if (!prepared) prepare();
      for (int q = 0; q < kFreqFlags; ++q) {
        const int qc = fast_.Class(cands[q]), qn = fast_.Class(cands[q + 1]);
        if (CodeSymbolFlag(io, v == q + 1, kRankFlags + q, cands[q], qc, qn, h))
          return RankOf(mtf, cands[q]);
      }
    }
    const int found = kFreqFlags;
    v -= found;
    int e = 0;
    while (e < kMaxTailExp) {
      Inputs in{{Mid(expA_, e * 256 + s0), &expB_[e * 64 + qr1 * 8 + qr2], Big(expC_, e * 64 + ql1 * 8 + qr1)},
                e, e * 8 + qr1, kExpSets + e * 256 + mtf[1]};
      if (!Decide(io, v >> (e + 1) != 0, in, tail_.get())) break;
      ++e;
    }
    // Mantissa: the top bit under the mixed models, the others under one counter each.
    int node = 1;
    for (int b = e - 1; b >= 0; --b) {
      const int at = e * 256 + node;
      int bit;
      if (b == e - 1) {
        Inputs in{{Mid(topA_, e * 8 + qr1), &treeB_[at], Big(topC_, e * 256 + s0)},
                  8 + e, 64 + e * 8 + qr1, kTreeSets + e * 256 + s0};
        bit = Decide(io, (v >> b) & 1, in, tail_.get());
      } else {
        bit = Single(io, (v >> b) & 1, treeB_[at], 255);
      }
      node = node * 2 + bit;
    }
    if constexpr (kFrequencyTail) {
      const int p = Unruled(ruledOut, node + found - 1);
      return p < 256 ? RankOf(mtf, order_[p]) : -1;
    } else {
      const int r = node + kRankFlags;
      return r <= 255 ? r : -1;
    }
  }

  // Codes a run length (1..limit); the decoder gets -1 for a longer one.
  template <class Io>
  int64_t CodeRun(Io& io, int64_t len, int sym, int rank, int prev, int64_t limit) {
    const int qr = QRank(rank), ql1 = QLen(l1_), qls = QLen(lastLen_[sym]), qf = fast_.Class(sym);
    for (int j = 1; j <= kRunFlags; ++j) {
      const int f = j - 1;
      Inputs in{{Mid(runA_, sym * kRunFlags + f), &runB_[(f * 8 + qr) * 64 + qf * 8 + qls],
                 Big(runC_, size_t((f < 3 ? f : 3) << 16 | prev << 8 | sym))},
                f * 8 + qr, f * 64 + qls * 8 + ql1, kRunSets + f * 256 + prev};
      if (!Decide(io, len > j, in, run_.get())) return j;
    }
    const int64_t v = len - kRunFlags;
    int e = 0;
    while (e < kMaxRunExp && Single(io, (v >> (e + 1)) != 0, runExp_[e * 8 + qls], 30)) ++e;
    int64_t value = 1;
    for (int b = e - 1; b >= 0; --b)
      value = value * 2 + Single(io, (v >> b) & 1, runTail_[e * 32 + (b < 31 ? b : 31)], 30);
    const int64_t result = value + kRunFlags;
    return result <= limit ? result : -1;
  }

  // Codes the first symbol of the block.
  template <class Io>
  int CodeFirst(Io& io, int sym) {
    int node = 1;
    for (int b = 7; b >= 0; --b) node = node * 2 + Single(io, (sym >> b) & 1, first_[node], 30);
    return node - 256;
  }

  // Start loading the larger tables' entries: of this run's length, as soon as its symbol is
  // known, and of the next rank, once mtf has this run's symbol at its front.
  void PrefetchRun(int prev, int sym) {
    if constexpr (kMixing) __builtin_prefetch(runC_.Address(size_t(prev << 8 | sym)));
  }
  void PrefetchRank(const uint8_t* mtf) {
    if constexpr (kLevel != 0) {
      const int sym = mtf[0];
      for (int f = 0; f < kRankFlags; ++f) __builtin_prefetch(rankA_.Address(size_t(f << 16 | sym << 8 | mtf[f + 1])));
    }
  }

  // Counts a run of sym in the slow frequencies and moves sym up to the first position in
  // order_ whose score it reaches, so that order_ stays sorted. Only the next rank reads
  // order_: this may come before the run length is coded.
  void Promote(int sym) {
    if constexpr (kFrequencyTail) {
      const int from = position_[sym];
      slow_.Add(from);
      const int lo = slow_.PlaceOf(from);
      if (lo == from) return;
      slow_.MoveBack(from, lo);
      std::memmove(order_ + lo + 1, order_ + lo, static_cast<size_t>(from - lo));
      order_[lo] = static_cast<uint8_t>(sym);
      // Every symbol at lo .. from - 1 moved down by one.
      const uint8_t moved = static_cast<uint8_t>(from - lo);
      for (int c = 0; c < 256; ++c) position_[c] += static_cast<uint8_t>(position_[c] - lo) < moved;
      position_[sym] = static_cast<uint8_t>(lo);
    }
  }

  void EndRun(int sym, int rank, int64_t len) {
    fast_.Add(sym);
    averageRank_ += (((rank < 16 ? rank : 16) << 8) - averageRank_) >> 3;
    r2_ = r1_;
    r1_ = rank;
    l1_ = len;
    lastLen_[sym] = len;
  }

 private:
  static constexpr int kMaxTailExp = 7;  // positions below 256
  static constexpr int kMaxRunExp = 30;
  static constexpr bool kMixing = kLevel == 2;
  // Weight sets of the second mixer, one range per kind of decision.
  static constexpr int kRunSets = kSymFlags * 256;
  static constexpr int kExpSets = kRunSets + kRunFlags * 256;
  static constexpr int kTreeSets = kExpSets + kMaxTailExp * 256;
  static constexpr int kEscapeSets = kTreeSets + 8 * 256;
  static constexpr int kSets2 = kEscapeSets + 8 * 256;
  // Average rank class from which the escape decision comes first.
  static constexpr int kEscapeClass = 7;

  // Position in order_ of the n-th symbol (from 0) whose position is not in ruledOut.
  static int Unruled(const int* ruledOut, int n) {
    for (int k = 0; k <= kRankFlags; ++k) n += ruledOut[k] <= n;
    return n;
  }

  // What the symbol decisions of one run share.
  struct History {
    int s0, qa, ranks, qs0;  // qa: average rank; ranks: the last two ranks and the last length;
                             // qs0: frequency class of s0
  };

  // Codes "the symbol is cand" for flag f; qc and qn are the frequency classes of cand and
  // of the following candidate.
  template <class Io>
  [[gnu::always_inline]] int CodeSymbolFlag(Io& io, int bit, int f, int cand, int qc, int qn, const History& h) {
    Inputs in{{Mid(rankA_, size_t(f << 16 | h.s0 << 8 | cand)), &rankB_[f * 512 + h.ranks],
               Big(rankC_, f * 512 + qc * 64 + h.qs0 * 8 + qn)},
              f * 8 + h.qa, f * 64 + qc * 8 + h.qa, f * 256 + cand};
    return Decide(io, bit, in, rank_.get());
  }

  // The models of one decision.
  struct Inputs {
    Counter* c[3];
    int set1, apm, set2;
  };
  struct Stage {
    Stage(const Tables& t, int sets, int apms) : mixer(sets), apm(t, apms) {}
    MixerWeights mixer;
    Apm apm;
  };

  // Tables a level does not read are left empty: the first input serves levels 1 and 2,
  // the second every level, the third level 2 only.
  // The small tables lie inside the model, at fixed offsets from it.
  template <size_t kSize, int kFromLevel>
  using Table = std::array<Counter, kLevel >= kFromLevel ? kSize : 0>;
  static LazyCounters LazyTable(size_t size, int fromLevel) { return LazyCounters(kLevel >= fromLevel ? size : 0); }
  template <class T>
  static Counter* Mid(T& table, size_t i) {
    if constexpr (kLevel >= 1) return &table[i];
    else return nullptr;
  }
  template <class T>
  static Counter* Big(T& table, size_t i) {
    if constexpr (kMixing) return &table[i];
    else return nullptr;
  }

  template <class Io>
  int Single(Io& io, int bit, Counter& c, int limit) {
    bit = io.Code(bit, ClampP(c.P()));
    c.Update(t_, bit, limit);
    return bit;
  }

  template <class Io>
  [[gnu::always_inline]] int Decide(Io& io, int bit, const Inputs& in, Stage* stage) {
    if constexpr (kLevel == 0) {
      (void)stage;
      return Single(io, bit, *in.c[1], 30);
    } else if constexpr (kLevel == 1) {
      (void)stage;
      // Stretch values lie within +-2047, and so does their mean.
      const int d = (Stretch(t_, in.c[0]->P()) + Stretch(t_, in.c[1]->P())) >> 1;
      bit = io.Code(bit, t_.squashCoded[d + 2048]);
      in.c[0]->Update(t_, bit, 255);
      in.c[1]->Update(t_, bit, 60);
      return bit;
    } else {
      const __m128i x = _mm_setr_epi32(Stretch(t_, in.c[0]->P()), Stretch(t_, in.c[1]->P()),
                                       Stretch(t_, in.c[2]->P()), 256);
      MixerPair mix(stage->mixer.Set(in.set1), mixer2_.Set(in.set2), x);
      const int d = (mix.A() + mix.B()) / 2;
      const int pm = Squash(t_, d);
      int slot;
      const int pa = stage->apm.P(d, in.apm, &slot);
      bit = io.Code(bit, ClampP((pm + pa) >> 1));
      mix.Update(bit, Squash(t_, mix.A()), Squash(t_, mix.B()), kMixerShift);
      stage->apm.Update(slot, bit, 6);
      UpdateThree(t_, in.c[0], in.c[1], in.c[2], bit);
      return bit;
    }
  }

  static constexpr int kMixerShift = 10;

  const Tables& t_;
  // By flag, then pair of symbols: the first flags, reached most, keep to a small part.
  LazyCounters rankA_ = LazyTable(size_t(kSymFlags) << 16, 1);
  Table<kSymFlags * 512, 0> rankB_;
  Table<kSymFlags * 512, 2> rankC_;
  Table<kMaxTailExp * 256, 1> expA_;
  Table<kMaxTailExp * 64, 0> expB_;
  Table<kMaxTailExp * 64, 2> expC_;
  Table<8 * 8, 1> topA_;
  Table<8 * 256, 2> topC_;
  Table<8 * 256, 0> treeB_;
  Table<8 * 256, 1> escapeA_;
  Table<512, 0> escapeB_;
  Table<8 * 64, 2> escapeC_;
  Table<kRunFlags * 256, 1> runA_;
  Table<kRunFlags * 512, 0> runB_;
  // Like rankA_, by flag (the fourth serves the later ones too), then pair of symbols.
  LazyCounters runC_ = LazyTable(size_t{4} << 16, 2);
  Counter runExp_[kMaxRunExp * 8];
  Counter runTail_[(kMaxRunExp + 1) * 32];
  Counter first_[256];
  std::unique_ptr<Stage> rank_ = kMixing ? std::make_unique<Stage>(t_, kSymFlags * 8, kSymFlags * 64) : nullptr;
  std::unique_ptr<Stage> run_ = kMixing ? std::make_unique<Stage>(t_, kRunFlags * 8, kRunFlags * 64) : nullptr;
  std::unique_ptr<Stage> tail_ = kMixing ? std::make_unique<Stage>(t_, 24, 192) : nullptr;
  MixerWeights mixer2_{kMixing ? kSets2 : 0};
  Frequencies<4> fast_;
  Frequencies<7> slow_;  // by position in order_, so that a symbol's new place is counted from them in order
  uint8_t order_[256];  // symbols by slow frequency, most frequent first
  uint8_t position_[256];  // of each symbol in order_
  int r1_ = 1, r2_ = 1;
  int averageRank_ = 256;  // recent ranks (up to 16), fading average, 8 fraction bits
  int QAverageRank() const {
    const int a = (averageRank_ + 128) >> 8;
    return a <= 1 ? 0 : a <= 2 ? 1 : a <= 3 ? 2 : a <= 4 ? 3 : a <= 6 ? 4 : a <= 9 ? 5 : a <= 13 ? 6 : 7;
  }
  int64_t l1_ = 1;
  int64_t lastLen_[256] = {};
};

inline void MoveToFront(uint8_t* mtf, int rank) {
  const uint8_t sym = mtf[rank];
  std::memmove(mtf + 1, mtf, static_cast<size_t>(rank));
  mtf[0] = sym;
}

template <int kLevel, class Io>
bool CodeRuns(Io& io, uint8_t* data, int n) {
  auto model = std::make_unique<Model<kLevel>>(ModelTables());
  uint8_t mtf[256];
  for (int c = 0; c < 256; ++c) mtf[c] = static_cast<uint8_t>(c);
  int64_t i = 0;
  while (i < n) {
    int rank = 0;
    if constexpr (Io::kEncoding) {
      if (i == 0) rank = data[0];
      else rank = RankOf(mtf, data[i]);
    }
    if (i == 0) {
      rank = model->CodeFirst(io, rank);
    } else {
      rank = model->CodeRank(io, rank, mtf);
      if (rank < 0) return false;
    }
    const int prev = mtf[0];
    const uint8_t sym = mtf[rank];
    model->PrefetchRun(prev, sym);
    MoveToFront(mtf, rank);
    model->PrefetchRank(mtf);
    model->Promote(sym);
    int64_t len = 0;
    if constexpr (Io::kEncoding) {
      len = 1;
      while (i + len < n && data[i + len] == sym) ++len;
    }
    len = model->CodeRun(io, len, sym, rank, prev, n - i);
    if (len < 1 || len > n - i) return false;
    if constexpr (Io::kEncoding) {
      if (io.Overflowed()) return false;
    } else {
      std::memset(data + i, sym, static_cast<size_t>(len));
    }
    model->EndRun(sym, rank, len);
    i += len;
  }
  return true;
}

template <class Io>
bool CodeRunsWith(int coder, Io& io, uint8_t* data, int n) {
  switch (coder) {
    case kCoderFast: return CodeRuns<0>(io, data, n);
    case kCoderStatic: return CodeRuns<1>(io, data, n);
    case kCoderAdaptive: return CodeRuns<2>(io, data, n);
    default: return false;
  }
}

}  // namespace

int64_t QlfcEncode(int coder, const uint8_t* data, int n, uint8_t* out, int64_t capacity) {
  BitEncoder io(out, out + capacity);
  if (!CodeRunsWith(coder, io, const_cast<uint8_t*>(data), n)) return -1;
  return io.Finish();
}

bool QlfcDecode(int coder, const uint8_t* in, int64_t size, uint8_t* data, int n) {
  BitDecoder io(in, in + size);
  if (!CodeRunsWith(coder, io, data, n)) return false;
  return !io.Overran();
}

}  // namespace vorn::bsc
