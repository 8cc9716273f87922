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

// log2(x) in 16.16 fixed point, for x >= 1, from the 12 bits below the leading one.
class Log2 {
 public:
  Log2() {
    for (int f = 0; f < kSize; ++f)
      table_[f] = static_cast<int32_t>(std::lround(std::log2(1.0 + f / double(kSize)) * (1 << kLogFraction)));
  }
  int32_t operator()(uint32_t x) const {
    const int top = 31 - __builtin_clz(x);
    return (top << kLogFraction) + table_[((x << (31 - top)) >> 19) & (kSize - 1)];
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

using Costs = std::vector<int64_t>;

// A range [a, b) has the inner cut points k kStep for k = a / kStep + 1 .. (b - 1) / kStep.
// Its prefix costs are those of [a, k kStep), its suffix costs those of [k kStep, b). A
// part's prefix costs are its left half's, its suffix costs its right half's: each half
// needs one new pass, not two.
class Splitter {
 public:
  Splitter(const uint8_t* data, std::vector<int>* cuts) : data_(data), cuts_(cuts), cost_(log2_) {}

  // Cuts [a, b) where two separate models save the most over one, when that is enough
  // to pay for coding the parts apart; then the same for both sides. An empty cost list
  // is computed here.
  void Split(int a, int b, Costs prefix, Costs suffix, int64_t whole) {
    if (b - a < 2 * kMinPart || int(cuts_->size()) + 1 >= kMaxParts) return;
    const int lo = a / kStep + 1, hi = (b - 1) / kStep;
    if (prefix.empty()) prefix = Forward(a, b, lo, hi, &whole);
    if (suffix.empty()) suffix = Backward(a, b, lo, hi, &whole);
    int64_t best = whole;
    int cut = -1;
    for (int k = (a + kMinPart + kStep - 1) / kStep; k * kStep <= b - kMinPart; ++k) {
      const int64_t both = prefix[size_t(k - lo)] + suffix[size_t(k - lo)];
      if (both < best) {
        best = both;
        cut = k;
      }
    }
    if (cut < 0 || whole - best < Threshold(b - a)) return;
    const int at = cut * kStep;
    cuts_->push_back(at);
    const int64_t left = prefix[size_t(cut - lo)], right = suffix[size_t(cut - lo)];
    Split(a, at, Costs(prefix.begin(), prefix.begin() + (cut - lo)), {}, left);
    Split(at, b, {}, Costs(suffix.begin() + (cut + 1 - lo), suffix.end()), right);
  }

 private:
  int Context(int i) const { return i > 0 ? data_[i - 1] : 0; }
  static int64_t Threshold(int n) { return (int64_t{n} << kLogFraction) / 32; }

  Costs Forward(int a, int b, int lo, int hi, int64_t* whole) {
    Costs costs(size_t(hi - lo + 1));
    cost_.Clear();
    int i = a;
    for (int k = lo; k <= hi; ++k) {
      for (; i < k * kStep; ++i) cost_.Add(Context(i), data_[i]);
      costs[size_t(k - lo)] = cost_.Bits();
    }
    for (; i < b; ++i) cost_.Add(Context(i), data_[i]);
    *whole = cost_.Bits();
    return costs;
  }

  Costs Backward(int a, int b, int lo, int hi, int64_t* whole) {
    Costs costs(size_t(hi - lo + 1));
    cost_.Clear();
    int i = b - 1;
    for (int k = hi; k >= lo; --k) {
      for (; i >= k * kStep; --i) cost_.Add(Context(i), data_[i]);
      costs[size_t(k - lo)] = cost_.Bits();
    }
    for (; i >= a; --i) cost_.Add(Context(i), data_[i]);
    *whole = cost_.Bits();
    return costs;
  }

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
    splitter.Split(0, n, {}, {}, 0);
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
