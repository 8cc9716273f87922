#include "core/bsc/qlfc.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/bsc/bsc.h"
#include "core/bsc/models.h"

namespace vorn::bsc {
namespace {

// Quantised rank and run length: 8 classes each.
inline int QRank(int r) {
  return r <= 1 ? 0 : r <= 3 ? r - 1 : r <= 5 ? 3 : r <= 8 ? 4 : r <= 16 ? 5 : r <= 32 ? 6 : 7;
}
inline int QLen(int64_t l) {
  return l <= 1 ? 0 : l <= 3 ? static_cast<int>(l) - 1 : l <= 5 ? 3 : l <= 8 ? 4 : l <= 16 ? 5 : l <= 64 ? 6 : 7;
}

// Levels: 0 fast (one model per decision), 1 static (two models, fixed weights),
// 2 adaptive (three models, learned mixing and secondary estimation).
template <int kLevel>
class Model {
 public:
  static constexpr int kRankFlags = kLevel == 0 ? 2 : kLevel == 1 ? 4 : 6;
  static constexpr int kRunFlags = kLevel == 0 ? 2 : kLevel == 1 ? 6 : 8;
  static constexpr int kMaxRankExp = 7;  // 255 - kRankFlags < 256
  static constexpr int kMaxRunExp = 30;

  explicit Model(const Tables& t)
      : t_(t),
        rankA_(size_t(kRankFlags) << 16),
        rankB_(size_t(kRankFlags) * 512),
        rankC_(size_t(kRankFlags) * 2048),
        runA_(size_t(kRunFlags) * 256),
        runB_(size_t(kRunFlags) * 512),
        runC_(size_t(kRunCFlags) << 16),
        rankMixer_(kRankFlags * 8),
        runMixer_(kRunFlags * 8),
        rankApm_(t, kRankFlags * 64),
        runApm_(t, kRunFlags * 64) {}

  // Codes the rank (1..255) of a run's symbol; the decoder gets -1 on a bad value.
  template <class Io>
  int CodeRank(Io& io, int rank, const uint8_t* mtf) {
    const int qr1 = QRank(r1_), qr2 = QRank(r2_), ql1 = QLen(l1_);
    for (int k = 1; k <= kRankFlags; ++k) {
      const int f = k - 1;
      Counter& a = rankA_[(size_t(f) << 16) | (mtf[0] << 8) | mtf[k]];
      Counter& b = rankB_[f * 512 + qr1 * 64 + qr2 * 8 + ql1];
      Counter& c = rankC_[(f * 256 + mtf[k]) * 8 + qr1];
      if (Decide(io, rank == k, a, b, c, rankMixer_, f * 8 + qr1, rankApm_, f * 64 + ql1 * 8 + qr1))
        return k;
    }
    const int v = rank - kRankFlags;  // 1.. in the encoder
    int e = 0;
    while (e < kMaxRankExp && Single(io, v >> (e + 1) != 0, rankExp_[e * 8 + qr1], 30)) ++e;
    int node = 1;
    for (int b = e - 1; b >= 0; --b) node = node * 2 + Single(io, (v >> b) & 1, rankTail_[e * 256 + node], 30);
    const int r = node + kRankFlags;
    return r <= 255 ? r : -1;
  }

  // Codes a run length (1..); the decoder gets -1 for a length above limit.
  template <class Io>
  int64_t CodeRun(Io& io, int64_t len, int sym, int rank, int prev, int64_t limit) {
    const int qr = QRank(rank), ql1 = QLen(l1_), qls = QLen(lastLen_[sym]);
    for (int j = 1; j <= kRunFlags; ++j) {
      const int f = j - 1;
      Counter& a = runA_[sym * kRunFlags + f];
      Counter& b = runB_[(f * 8 + qr) * 64 + ql1 * 8 + qls];
      Counter& c = runC_[(size_t(f < kRunCFlags ? f : kRunCFlags - 1) << 16) | (prev << 8) | sym];
      if (!Decide(io, len > j, a, b, c, runMixer_, f * 8 + qr, runApm_, f * 64 + qls * 8 + ql1))
        return j;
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

  void EndRun(int sym, int rank, int64_t len) {
    r2_ = r1_;
    r1_ = rank;
    l1_ = len;
    lastLen_[sym] = len;
  }

 private:
  static constexpr int kRunCFlags = 4;

  template <class Io>
  int Single(Io& io, int bit, Counter& c, int limit) {
    bit = io.Code(bit, ClampP(c.P()));
    c.Update(t_, bit, limit);
    return bit;
  }

  template <class Io, class M>
  int Decide(Io& io, int bit, Counter& a, Counter& b, Counter& c, M& mixer, int set, Apm& apm, int apmCtx) {
    if constexpr (kLevel == 0) {
      (void)a, (void)c, (void)mixer, (void)set, (void)apm, (void)apmCtx;
      return Single(io, bit, b, 30);
    } else if constexpr (kLevel == 1) {
      (void)c, (void)mixer, (void)set, (void)apm, (void)apmCtx;
      const int p = Squash(t_, (Stretch(t_, a.P()) + Stretch(t_, b.P())) >> 1);
      bit = io.Code(bit, ClampP(p));
      a.Update(t_, bit, 255);
      b.Update(t_, bit, 60);
      return bit;
    } else {
      const int x[4] = {Stretch(t_, a.P()), Stretch(t_, b.P()), Stretch(t_, c.P()), 256};
      const int d = mixer.Mix(x, set);
      const int pm = Squash(t_, d);
      const int pa = apm.P(d, apmCtx);
      bit = io.Code(bit, ClampP((pm + 3 * pa) >> 2));
      mixer.Update(bit, pm, 14);
      apm.Update(bit, 6);
      a.Update(t_, bit, 255);
      b.Update(t_, bit, 60);
      c.Update(t_, bit, 255);
      return bit;
    }
  }

  const Tables& t_;
  std::vector<Counter> rankA_, rankB_, rankC_, runA_, runB_, runC_;
  Counter rankExp_[kMaxRankExp * 8];
  Counter rankTail_[(kMaxRankExp + 1) * 256];
  Counter runExp_[kMaxRunExp * 8];
  Counter runTail_[(kMaxRunExp + 1) * 32];
  Counter first_[256];
  Mixer<4> rankMixer_, runMixer_;
  Apm rankApm_, runApm_;
  int r1_ = 1, r2_ = 1;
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
      else rank = static_cast<int>(static_cast<const uint8_t*>(std::memchr(mtf, data[i], 256)) - mtf);
    }
    if (i == 0) {
      rank = model->CodeFirst(io, rank);
    } else {
      rank = model->CodeRank(io, rank, mtf);
      if (rank < 0) return false;
    }
    const int prev = mtf[0];
    const uint8_t sym = mtf[rank];
    MoveToFront(mtf, rank);
    int64_t len = 0;
    if constexpr (Io::kEncoding) {
      len = 1;
      while (i + len < n && data[i + len] == sym) ++len;
    }
    len = model->CodeRun(io, len, sym, rank, prev, n - i);
    if (len < 1 || len > n - i) return false;
    if constexpr (Io::kEncoding) {
      if (io.Overflowed()) return false;
    }
    if constexpr (!Io::kEncoding) std::memset(data + i, sym, static_cast<size_t>(len));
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
