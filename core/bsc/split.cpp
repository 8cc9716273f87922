#include "core/bsc/split.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vorn::bsc {
namespace {

// Parts are never shorter than this, and cut points lie on multiples of kStep.
constexpr int kMinPart = 1 << 14;
constexpr int kStep = 1 << 12;
constexpr int kLogFraction = 16;

// log2(x) in 16.16 fixed point, for x >= 1: exact up to 4095, from the top 12 bits above.
class Log2 {
 public:
  Log2() {
    for (int i = 1; i < kSize; ++i) table_[i] = static_cast<int32_t>(std::lround(std::log2(double(i)) * (1 << kLogFraction)));
  }
  int32_t operator()(uint32_t x) const {
    if (x < kSize) return table_[x];
    const int shift = 20 - __builtin_clz(x);  // leaves 12 significant bits
    return table_[x >> shift] + (shift << kLogFraction);
  }

 private:
  static constexpr int kSize = 4096;
  int32_t table_[kSize] = {};
};

// Cost in bits (16.16) of coding bytes with an adaptive order-1 model, as the pairs are
// added one by one. Only the counts matter, so the order of adding does not.
class PairCost {
 public:
  explicit PairCost(const Log2& log2) : log2_(log2), pairs_(new uint32_t[256 * 256]()) {}
  void Clear() {
    std::fill(pairs_.get(), pairs_.get() + 256 * 256, 0u);
    std::fill(contexts_, contexts_ + 256, 0u);
    bits_ = 0;
  }
  void Add(int ctx, int sym) {
    uint32_t& pair = pairs_[ctx << 8 | sym];
    // P(sym) = (pair + 1/2) / (total + 128).
    bits_ += log2_(2 * contexts_[ctx] + 256) - log2_(2 * pair + 1);
    ++pair;
    ++contexts_[ctx];
  }
  int64_t Bits() const { return bits_; }

 private:
  const Log2& log2_;
  std::unique_ptr<uint32_t[]> pairs_;
  uint32_t contexts_[256] = {};
  int64_t bits_ = 0;
};

class Splitter {
 public:
  Splitter(const uint8_t* data, std::vector<int>* cuts) : data_(data), cuts_(cuts), cost_(log2_) {}

  // Cuts [a, b) where two separate models save the most over one, when that is enough
  // to pay for coding the parts apart; then the same for both sides.
  void Split(int a, int b) {
    if (b - a < 2 * kMinPart || int(cuts_->size()) + 1 >= kMaxParts) return;
    const int first = (a + kMinPart + kStep - 1) / kStep, last = (b - kMinPart) / kStep;
    if (first > last) return;
    std::vector<int64_t> prefix(size_t(last - first + 1));
    cost_.Clear();
    int k = first;
    for (int i = a; i < b; ++i) {
      if (k <= last && i == k * kStep) prefix[size_t(k++ - first)] = cost_.Bits();
      cost_.Add(Context(i), data_[i]);
    }
    const int64_t whole = cost_.Bits();
    cost_.Clear();
    int64_t best = whole;
    int at = -1;
    k = last;
    for (int i = b - 1; i >= a; --i) {
      cost_.Add(Context(i), data_[i]);
      if (k >= first && i == k * kStep) {
        const int64_t both = prefix[size_t(k - first)] + cost_.Bits();
        if (both < best) {
          best = both;
          at = i;
        }
        --k;
      }
    }
    if (at < 0 || whole - best < Threshold(b - a)) return;
    cuts_->push_back(at);
    Split(a, at);
    Split(at, b);
  }

 private:
  int Context(int i) const { return i > 0 ? data_[i - 1] : 0; }
  static int64_t Threshold(int n) { return (int64_t{n} << kLogFraction) / 32; }

  const uint8_t* data_;
  std::vector<int>* cuts_;
  Log2 log2_;
  PairCost cost_;
};

}  // namespace

std::vector<int> SplitParts(const uint8_t* data, int n) {
  std::vector<int> cuts;
  if (n >= 2 * kMinPart) {
    Splitter splitter(data, &cuts);
    splitter.Split(0, n);
    std::sort(cuts.begin(), cuts.end());
  }
  std::vector<int> lengths;
  int from = 0;
  for (int cut : cuts) {
    lengths.push_back(cut - from);
    from = cut;
  }
  lengths.push_back(n - from);
  return lengths;
}

}  // namespace vorn::bsc
