// Ordering by similarity: the fixed-point logarithm, word features, and orders that group files
// by vocabulary and do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "compress/plan/ordering.h"

namespace vorn {
namespace {

TEST(Log2Q16, TruncatedFixedPoint) {
  // 2^40 gives exactly 40 * 65536, and the largest input gives 64 * 65536 - 1, because truncation
  // does not round up to the next whole number.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0},          {1, 0},           {2, 65536},          {3, 103872},         {10, 217705},
      {1000, 653117},  {1ull << 40, 2621440}, {12345678901ull, 2196982}, {~0ull, 4194303},
  };
  for (const auto& [x, log] : cases) EXPECT_EQ(Log2Q16(x), log) << x;
}

std::vector<uint64_t> Features(const std::string& s) {
  return WordFeatures(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(WordFeatures, RunsOfFourLettersOrMoreFoldedToLowerCase) {
  // Digits, underscores and the bytes of UTF-8 accents end a run. data2set therefore holds data,
  // which counts, and set, which is too short; caf, na and ve also stay below four letters.
  const std::pair<std::string, size_t> cases[] = {
      {"Tree TREE tree", 1}, {"data2set", 1},          {"abc 123 xyz_", 0}, {"caf\xc3\xa9 na\xc3\xafve", 0},
      {"word", 1},           {"wordy words wordy", 2}, {"", 0},            {"ABCDabcd", 1},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(Features(text).size(), n) << text;
  EXPECT_EQ(Features("Tree"), Features("tREE"));
  EXPECT_EQ(Features("data2set"), Features("data"));
  // FNV-1a of "tree".
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : std::string("tree")) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  EXPECT_EQ(Features("TREE"), std::vector<uint64_t>{h});
}

// 5000 words exceed the 64 above which WordFeatures goes through its hash set, so repeats are
// removed there before the sort.
TEST(WordFeatures, ManyRepeatsGiveEachDistinctWordOnce) {
  auto fnv = [](const std::string& w) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char c : w) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    return h;
  };
  for (const size_t vocabulary : {3, 60, 700}) {
    std::vector<std::string> words;
    for (size_t k = 0; k < vocabulary; ++k) {
      std::string w = "word";
      // Appends k in base 26, lowest digit first: 0 gives word itself, 1 gives wordb and 26 gives
      // wordab.
      for (size_t v = k; v; v /= 26) w.push_back(static_cast<char>('a' + v % 26));
      words.push_back(w);
    }
    std::string text;
    std::set<uint64_t> expected;
    for (size_t i = 0; i < 5000; ++i) {
      // 7919 shares no factor with 3, 60 or 700, so the index visits the whole vocabulary.
      const std::string& w = words[(i * 7919) % vocabulary];
      text += (i % 3 ? w : std::string(1, static_cast<char>(w[0] - 32)) + w.substr(1)) + (i % 5 ? " " : ", 42\n");
      expected.insert(fnv(w));
    }
    EXPECT_EQ(Features(text), std::vector<uint64_t>(expected.begin(), expected.end())) << vocabulary;
  }
}

// Documents on 20 topics, each written with its own vocabulary plus common words, listed with
// the topics interleaved.
struct Corpus {
  std::vector<std::vector<uint8_t>> files;
  std::vector<int> topic;
  std::vector<uint64_t> sizes;

  explicit Corpus(size_t n) {
    uint64_t x = 88172645463325252ull;
    auto next = [&x] {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      return x;
    };
    // Writes t * 1000 + k + 7 in base 26 and pads it with the letter a to six letters. k stays
    // below 300, so two topics never share a word and each word is long enough to count.
    auto word = [](int t, int k) {
      std::string w;
      for (uint64_t v = static_cast<uint64_t>(t) * 1000 + k + 7; w.size() < 6 || v; v /= 26)
        w.push_back(static_cast<char>('a' + v % 26));
      return w;
    };
    for (size_t i = 0; i < n; ++i) {
      // 7 and 20 have no common factor, so 20 files in a row cover the 20 topics and no two
      // neighbours in the list share one.
      const int t = static_cast<int>((i * 7) % 20);
      std::string text;
      for (int k = 0; k < 120; ++k) {
        // About a third of the words come from 40 that the topics have in common, which turn up in
        // too many files to be kept in a large corpus.
        const bool common = next() % 3 == 0;
        text += word(common ? 99 : t, static_cast<int>(next() % (common ? 40 : 300))) + (k % 12 == 11 ? "\n" : " ");
      }
      files.emplace_back(text.begin(), text.end());
      topic.push_back(t);
      sizes.push_back(text.size());
    }
  }
};

std::vector<uint32_t> Order(const Corpus& c, int threads, std::atomic<size_t>* reads = nullptr,
                            const std::atomic<bool>* cancel = nullptr) {
  auto read = [&](size_t i, std::vector<uint8_t>* bytes) {
    // The counter is atomic because read may run on several threads at once.
    if (reads) ++*reads;
    *bytes = c.files[i];
    return true;
  };
  return OrderBySimilarity(c.sizes, threads, read, nullptr, cancel);
}

bool IsPermutation(std::vector<uint32_t> order) {
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] != i) return false;
  return true;
}

TEST(OrderBySimilarity, GroupsTopicsTheSameWayForAnyThreadCount) {
  const Corpus corpus(2600);  // above 2048: the first split may run its halves in parallel
  const std::vector<uint32_t> one = Order(corpus, 1);
  ASSERT_EQ(one.size(), corpus.files.size());
  ASSERT_TRUE(IsPermutation(one));
  for (int threads : {2, 8}) EXPECT_EQ(Order(corpus, threads), one) << threads << " threads";
  size_t same = 0;
  for (size_t k = 1; k < one.size(); ++k) same += corpus.topic[one[k]] == corpus.topic[one[k - 1]];
  // At least 2341 of the 2599 neighbouring pairs must match.
  EXPECT_GT(same * 10, one.size() * 9) << "neighbours on the same topic";
}

TEST(OrderBySimilarity, ShortListsUnreadFilesKeptCopiesAndCancellation) {
  const Corpus corpus(40);
  Corpus eight = corpus;
  eight.files.resize(8);
  eight.sizes.resize(8);
  std::atomic<size_t> reads{0};
  // Eight files are below the smallest split, so the order is known without reading.
  EXPECT_EQ(Order(eight, 4, &reads), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(reads.load(), 0u);

  Corpus nine = corpus;
  nine.files.resize(9);
  nine.sizes.resize(9);
  EXPECT_TRUE(IsPermutation(Order(nine, 4, &reads)));
  // The count was still 0, so 9 means one read for each file.
  EXPECT_EQ(reads.load(), 9u);

  // Unreadable files have no features and still appear once; keep sees only whole files.
  std::mutex mutex;
  std::set<size_t> kept;
  auto read = [&](size_t i, std::vector<uint8_t>* bytes) {
    // Files 0, 5 and so on up to 35 are unread, and 7, 14, 21 and 28 come back one byte short, so
    // 28 of the 40 reach keep.
    if (i % 5 == 0) return false;
    *bytes = corpus.files[i];
    if (i % 7 == 0) bytes->pop_back();
    return true;
  };
  auto keep = [&](size_t i, std::vector<uint8_t>&& bytes) {
    // keep may be called from several worker threads, so the set needs a lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(bytes, corpus.files[i]);
    kept.insert(i);
  };
  std::vector<uint32_t> order = OrderBySimilarity(corpus.sizes, 3, read, keep, nullptr);
  EXPECT_TRUE(IsPermutation(order));
  for (size_t i = 0; i < corpus.files.size(); ++i) EXPECT_EQ(kept.count(i), i % 5 != 0 && i % 7 != 0 ? 1u : 0u) << i;

  std::atomic<bool> cancel{true};
  std::vector<uint32_t> identity(corpus.files.size());
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint32_t>(i);
  EXPECT_EQ(Order(corpus, 2, nullptr, &cancel), identity);
}

}  // namespace
}  // namespace vorn
