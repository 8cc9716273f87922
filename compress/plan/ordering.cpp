/*
 * Turns a list of files into an order in which files with common words stand close together.
 * OrderBySimilarity reads each file once, reduces it to hashes with WordFeatures, drops hashes
 * that are too rare or too widespread, and packs the rest into a Graph. Split then halves the list
 * again and again, swapping files between the halves while that lowers an estimated cost in bits,
 * and joins the results. Gains are integers built on Log2Q16 and ties keep list order, so thread
 * scheduling does not change the result. A set cancel flag discards partial work.
 */
#include "compress/plan/ordering.h"

#include <algorithm>
#include <bit>
#include <future>
#include <numeric>

#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Runs f(i) for every i < n on at most `threads` threads; stops taking items once the cancel
// flag is set. False when the flag was set.
bool Each(size_t n, int threads, const std::atomic<bool>* cancel, const std::function<void(size_t)>& f) {
  ParallelFor(n, threads, [&](size_t i) {
    if (Stopped(cancel)) return false;
    f(i);
    return true;
  });
  return !Stopped(cancel);
}

// The file-feature graph: each file's kept features as ids in ascending order.
struct Graph {
  std::vector<uint32_t> offsets;  // n + 1 row offsets
  std::vector<uint32_t> ids;
  std::vector<int64_t> weights;   // max(size, 1)
  std::vector<int64_t> lg;        // lg[k] = Log2Q16(k), lg[0] = 0, up to k = n + 2
  uint32_t features = 0;
};

// Per-thread work arrays over the kept features, all 0 and -1 between uses.
struct Scratch {
  std::vector<uint32_t> count;
  std::vector<int32_t> local;
  // Grows only. New places start as 0 and -1, and old ones already hold that because Split clears
  // what it touched.
  void Fit(uint32_t m) {
    if (count.size() < m) {
      count.resize(m, 0);
      local.resize(m, -1);
    }
  }
};

// Bounds the threads the bisection starts to those the caller allows.
class ThreadAllowance {
 public:
  explicit ThreadAllowance(int threads) : left_(std::max(0, threads - 1)) {}
  // Does not wait: on false the caller does the work on its own thread.
  bool Take() {
    int n = left_.load();
    while (n > 0)
      if (left_.compare_exchange_weak(n, n - 1)) return true;
    return false;
  }
  void Give() { left_.fetch_add(1); }

 private:
  std::atomic<int> left_;
};

constexpr size_t kSmallestSplit = 9;
constexpr size_t kParallelSplit = 2048;
constexpr int kIterations = 20;

// Returns a permutation of `files`. A cancelled run also returns each file once, though not in a
// finished order.
std::vector<uint32_t> Split(const Graph& g, std::vector<uint32_t> files, Scratch& scratch,
                            const std::atomic<bool>* cancel, ThreadAllowance& allowance) {
  const size_t m = files.size();
  if (m < kSmallestSplit || Stopped(cancel)) return files;

  // Features shared by at least two files of this list, numbered by first appearance.
  scratch.Fit(g.features);
  for (uint32_t f : files)
    for (uint32_t k = g.offsets[f]; k < g.offsets[f + 1]; ++k) ++scratch.count[g.ids[k]];
  int32_t shared = 0;
  for (uint32_t f : files)
    for (uint32_t k = g.offsets[f]; k < g.offsets[f + 1]; ++k)
      if (scratch.count[g.ids[k]] >= 2 && scratch.local[g.ids[k]] < 0) scratch.local[g.ids[k]] = shared++;
  std::vector<uint32_t> row_start(m + 1, 0);
  std::vector<uint32_t> rows;
  for (size_t i = 0; i < m; ++i) {
    for (uint32_t k = g.offsets[files[i]]; k < g.offsets[files[i] + 1]; ++k)
      if (scratch.local[g.ids[k]] >= 0) rows.push_back(static_cast<uint32_t>(scratch.local[g.ids[k]]));
    row_start[i + 1] = static_cast<uint32_t>(rows.size());
  }
  // Clears just the entries this list touched, which costs less than wiping the arrays. It has to
  // happen before the recursion, which uses the same scratch.
  for (uint32_t f : files)
    for (uint32_t k = g.offsets[f]; k < g.offsets[f + 1]; ++k) {
      scratch.count[g.ids[k]] = 0;
      scratch.local[g.ids[k]] = -1;
    }

  std::vector<uint8_t> side(m, 0);
  // Side 1 starts as the first m / 2 files. Files change sides in pairs only, so the halves keep
  // these sizes.
  std::fill(side.begin(), side.begin() + static_cast<ptrdiff_t>(m / 2), 1);
  std::vector<int64_t> a(shared), b(shared), g10(shared), g01(shared), gain(m);
  std::vector<uint32_t> p1, p0;
  const std::vector<int64_t>& lg = g.lg;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    if (Stopped(cancel)) return files;
    std::fill(a.begin(), a.end(), 0);
    std::fill(b.begin(), b.end(), 0);
    int64_t w1 = 0, w0 = 0, t1 = 0, t0 = 0;
    for (size_t i = 0; i < m; ++i) {
      std::vector<int64_t>& counts = side[i] ? a : b;
      for (uint32_t k = row_start[i]; k < row_start[i + 1]; ++k) ++counts[rows[k]];
      (side[i] ? w1 : w0) += g.weights[files[i]];
      (side[i] ? t1 : t0) += row_start[i + 1] - row_start[i];
    }
    const int64_t l1 = static_cast<int64_t>(Log2Q16(static_cast<uint64_t>(w1)));
    const int64_t l0 = static_cast<int64_t>(Log2Q16(static_cast<uint64_t>(w0)));
    // A feature held by x files of side 1 and y of side 0 is priced at x * (l1 - log2(x + 1)) + y
    // * (l0 - log2(y + 1)); g10 and g01 are the price now minus the price after one holder moves.
    // With x = 3, y = 1 and l1 = l0, g10 is about -0.66 bits and g01 about 2.29, so the holders
    // are drawn together on side 1.
    for (int32_t f = 0; f < shared; ++f) {
      const int64_t x = a[f], y = b[f];
      const int64_t stay = x * (l1 - lg[x + 1]) + y * (l0 - lg[y + 1]);
      g10[f] = stay + (x >= 2 ? (x - 1) * (lg[x] - l1) : 0) + (y + 1) * (lg[y + 2] - l0);
      g01[f] = stay + (y >= 2 ? (y - 1) * (lg[y] - l0) : 0) + (x + 1) * (lg[x + 2] - l1);
    }
    for (size_t i = 0; i < m; ++i) {
      const bool one = side[i] == 1;
      const int64_t w = g.weights[files[i]];
      const int64_t d = row_start[i + 1] - row_start[i];
      int64_t s = 0;
      for (uint32_t k = row_start[i]; k < row_start[i + 1]; ++k) s += one ? g10[rows[k]] : g01[rows[k]];
      const int64_t w_own = one ? w1 : w0, w_other = one ? w0 : w1;
      const int64_t l_own = one ? l1 : l0, l_other = one ? l0 : l1;
      const int64_t t_own = one ? t1 : t0, t_other = one ? t0 : t1;
      const int64_t other_after = static_cast<int64_t>(Log2Q16(static_cast<uint64_t>(w_other + w)));
      const int64_t own_after = static_cast<int64_t>(Log2Q16(static_cast<uint64_t>(std::max<int64_t>(w_own - w, 1))));
      // s uses the side logarithms from before the move. The outer terms correct that for the
      // occurrences each side has afterwards, since the file takes its weight along.
      gain[i] = (l_other - other_after) * (t_other + d) + s + (l_own - own_after) * (t_own - d);
    }
    p1.clear();
    p0.clear();
    for (uint32_t i = 0; i < m; ++i) (side[i] ? p1 : p0).push_back(i);
    auto by_gain = [&gain](uint32_t x, uint32_t y) { return gain[x] > gain[y]; };
    std::stable_sort(p1.begin(), p1.end(), by_gain);
    std::stable_sort(p0.begin(), p0.end(), by_gain);
    size_t swaps = 0;
    // Both lists fall in gain, so the first pair whose sum is not positive ends the search. A file
    // with a negative gain may still move when its partner gains more: 5 and -3 swap, 5 and -5 do
    // not.
    while (swaps < std::min(p1.size(), p0.size()) && gain[p1[swaps]] + gain[p0[swaps]] > 0) {
      side[p1[swaps]] = 0;
      side[p0[swaps]] = 1;
      ++swaps;
    }
    if (swaps == 0) break;
  }

  std::vector<uint32_t> first, second;
  first.reserve(m / 2);
  second.reserve(m - m / 2);
  for (size_t i = 0; i < m; ++i) (side[i] ? first : second).push_back(files[i]);
  std::vector<uint32_t>().swap(files);
  std::vector<uint32_t> head, tail;
  if (m >= kParallelSplit && allowance.Take()) {
    std::future<std::vector<uint32_t>> task;
    try {
      // The new thread needs its own scratch because this thread goes on using the shared one for
      // the second half.
      task = std::async(std::launch::async, [&] {
        Scratch own;
        return Split(g, std::move(first), own, cancel, allowance);
      });
    } catch (...) {
      allowance.Give();
      throw;
    }
    tail = Split(g, std::move(second), scratch, cancel, allowance);
    head = task.get();
    allowance.Give();
  } else {
    head = Split(g, std::move(first), scratch, cancel, allowance);
    tail = Split(g, std::move(second), scratch, cancel, allowance);
  }
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

uint64_t Log2Q16(uint64_t x) {
  const uint64_t v = std::max<uint64_t>(x, 1);
  const int e = 63 - std::countl_zero(v);
  uint64_t m = e <= 31 ? v << (31 - e) : v >> (e - 31);
  uint64_t fraction = 0;
  for (int i = 0; i < 16; ++i) {
    m *= m;
    const uint64_t bit = m >> 63;
    fraction = (fraction << 1) | bit;
    m >>= bit ? 32 : 31;
  }
  return (static_cast<uint64_t>(e) << 16) | fraction;
}

std::vector<uint64_t> WordFeatures(const uint8_t* data, size_t len) {
  std::vector<uint64_t> words;
  uint64_t hash = 0;
  size_t run = 0;
  // One step past the end reads a 0, which closes a word that reaches the last byte.
  for (size_t i = 0; i <= len; ++i) {
    const uint8_t c = i < len ? data[i] : 0;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter) {
      if (run++ == 0) hash = 0xCBF29CE484222325ull;
      hash = (hash ^ (c | 0x20)) * 0x100000001B3ull;
    } else {
      if (run >= 4) words.push_back(hash);
      run = 0;
    }
  }
  // A file repeats its words many times over: the distinct ones are kept in a hash set first,
  // and only they are sorted. A file of very many words is sorted whole, which keeps the set
  // within 2 MiB.
  constexpr size_t kFewWords = 64, kManyWords = size_t{1} << 17;
  if (words.size() > kFewWords && words.size() <= kManyWords) {
    // Places number at least twice the words, so a free one always ends the probing. 5000 words
    // get 2^14 places; 2^17 words get 2^18, which is 2 MiB.
    int bits = 7;
    while ((size_t{1} << bits) < 2 * words.size()) ++bits;
    const size_t mask = (size_t{1} << bits) - 1;
    std::vector<uint64_t> table(mask + 1, 0);  // 0 marks a free place; a word hashing to 0 is kept apart
    bool zero = false;
    size_t distinct = 0;
    for (const uint64_t w : words) {
      if (w == 0) {
        zero = true;
        continue;
      }
      size_t at = static_cast<size_t>((w * 0x9E3779B97F4A7C15ull) >> (64 - bits));
      while (table[at] != 0 && table[at] != w) at = (at + 1) & mask;
      if (table[at] == 0) {
        table[at] = w;
        // Writing into the vector being read is possible because `distinct` never passes the word
        // in hand.
        words[distinct++] = w;
      }
    }
    words.resize(distinct);
    if (zero) words.push_back(0);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<uint32_t> OrderBySimilarity(const std::vector<uint64_t>& sizes, int threads,
                                        const std::function<bool(size_t, std::vector<uint8_t>*)>& read,
                                        const std::function<void(size_t, std::vector<uint8_t>&&)>& keep,
                                        const std::atomic<bool>* cancel) {
  const size_t n = sizes.size();
  std::vector<uint32_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0u);
  if (n < kSmallestSplit) return identity;

  std::vector<std::vector<uint64_t>> features(n);
  bool going = Each(n, threads, cancel, [&](size_t i) {
    std::vector<uint8_t> bytes;
    if (!read(i, &bytes)) return;
    features[i] = WordFeatures(bytes.data(), bytes.size());
    if (keep && bytes.size() == sizes[i]) keep(i, std::move(bytes));
  });
  if (!going) return identity;

  // The top byte picks the bucket, so sorted buckets joined in order are sorted as a whole, as the
  // binary search below requires.
  std::vector<std::vector<uint64_t>> buckets(256);
  for (const auto& set : features)
    for (uint64_t f : set) buckets[f >> 56].push_back(f);
  const uint64_t most = std::max<uint64_t>(40, n);
  std::vector<std::vector<uint64_t>> kept_in(256);
  going = Each(256, threads, cancel, [&](size_t k) {
    std::vector<uint64_t>& bucket = buckets[k];
    std::sort(bucket.begin(), bucket.end());
    for (size_t i = 0; i < bucket.size();) {
      size_t j = i;
      while (j < bucket.size() && bucket[j] == bucket[i]) ++j;
      const uint64_t c = j - i;
      // A file contributes a hash once, so c is the number of files holding it. At least 2 files
      // and at most a twentieth of them may: up to 130 of 2600, and exactly 2 when n is below 60.
      if (c >= 2 && c * 20 <= most) kept_in[k].push_back(bucket[i]);
      i = j;
    }
    std::vector<uint64_t>().swap(bucket);
  });
  if (!going) return identity;
  std::vector<uint64_t> kept;
  for (const auto& part : kept_in) kept.insert(kept.end(), part.begin(), part.end());

  std::vector<std::vector<uint32_t>> ids(n);
  going = Each(n, threads, cancel, [&](size_t i) {
    for (uint64_t f : features[i]) {
      auto it = std::lower_bound(kept.begin(), kept.end(), f);
      if (it != kept.end() && *it == f) ids[i].push_back(static_cast<uint32_t>(it - kept.begin()));
    }
    std::vector<uint64_t>().swap(features[i]);
  });
  if (!going) return identity;

  Graph graph;
  graph.features = static_cast<uint32_t>(kept.size());
  graph.offsets.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    graph.ids.insert(graph.ids.end(), ids[i].begin(), ids[i].end());
    graph.offsets[i + 1] = static_cast<uint32_t>(graph.ids.size());
    std::vector<uint32_t>().swap(ids[i]);
    graph.weights.push_back(static_cast<int64_t>(std::max<uint64_t>(sizes[i], 1)));
  }
  graph.lg.assign(n + 3, 0);
  for (size_t k = 1; k < n + 3; ++k) graph.lg[k] = static_cast<int64_t>(Log2Q16(k));

  Scratch scratch;
  ThreadAllowance allowance(threads);
  std::vector<uint32_t> order = Split(graph, identity, scratch, cancel, allowance);
  return Stopped(cancel) ? identity : order;
}

}  // namespace vorn
