// The cost parser's path against a plain one: the frontier of matches at each position (the
// nearest 31 and the longest), then back to front the cheapest step from each, a literal
// first, then each length from the shortest, a choice replaced only by a cheaper one.
#include "filters/deflate/engine/cost_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_data.h"

namespace vorn::remake {
namespace {

using Bytes = std::vector<uint8_t>;

// Tries the lengths one by one and solves the content in one go. CostParser works in stretches of
// 1 << 18 positions, so the two are comparable only for contents that fit in one stretch.
std::vector<uint32_t> PlainPath(const Bytes& d, const ModelParams& params, const uint8_t* lit, const uint8_t* dist) {
  const size_t n = d.size();
  // 64 has to equal the parser's kNoCode, or choices involving symbols without a code would
  // differ.
  auto cost = [](uint8_t length) { return length ? uint32_t{length} : 64u; };
  auto length_cost = [&](uint32_t len) {
    const int symbol = LengthSymbol(MatchToken(len, 1));
    // Adds the extra bits: symbol 265 has (265 - 261) / 4 = 1, symbol 284 has 5, and 285 has none.
    return cost(lit[symbol]) + (symbol < 265 || symbol == 285 ? 0u : static_cast<uint32_t>(symbol - 261) / 4);
  };
  auto dist_cost = [&](uint32_t distance) {
    const int symbol = DistanceSymbol(distance);
    return cost(dist[symbol]) + (symbol < 4 ? 0u : static_cast<uint32_t>(symbol - 2) / 2);
  };
  MatchModel finder(d.data(), n, params);
  std::vector<std::vector<uint32_t>> fronts(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t found[kMaxMatch];
    const int count = finder.Frontier(i, found, 256);
    // Of 40 matches this keeps the first 31 and the last, 32 in all, as the parser's kMaxFront
    // does.
    fronts[i].assign(found, found + std::min(count, 31));
    if (count > 31) fronts[i].push_back(found[count - 1]);
  }
  std::vector<uint32_t> path_cost(n + 1, 0), choice(n, 0);
  for (size_t i = n; i-- > 0;) {
    uint32_t best = cost(lit[d[i]]) + path_cost[i + 1];
    uint32_t shorter = 2;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, n - i));
    for (uint32_t token : fronts[i]) {
      if (shorter >= room) break;
      // Cut to the room left, so that no match runs past the end and path_cost[i + len] stays in
      // range.
      const uint32_t longest = std::min(TokenLength(token), room);
      for (uint32_t len = shorter + 1; len <= longest; ++len) {
        const uint32_t c = dist_cost(TokenDistance(token)) + length_cost(len) + path_cost[i + len];
        // Strictly cheaper only: on a tie the literal, or else the shorter length found first,
        // stays. A choice left at 0 means a literal.
        if (c < best) best = c, choice[i] = MatchToken(len, TokenDistance(token));
      }
      shorter = std::max(shorter, longest);
    }
    path_cost[i] = best;
  }
  return choice;
}

Bytes Runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  // Runs of 1 to 300 equal bytes fall on both sides of deflate's longest match, 258; the last is
  // cut to reach exactly n.
  Bytes v;
  while (v.size() < n) v.insert(v.end(), std::min<size_t>(n - v.size(), 1 + rng() % 300), static_cast<uint8_t>(rng() % 3));
  return v;
}

TEST(CostParser, SamePathAsThePlainParse) {
  const Bytes text = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 4000);
  const std::vector<std::pair<std::string, Bytes>> contents = {
      {"text", text}, {"binary", testdata::ReadFile("/bin/ls", 3000)}, {"run", Bytes(1500, 'a')}, {"runs", Runs(3000, 1)}};
  // The fixed code, and a code of odd lengths with symbols left out (the most costly).
  uint8_t odd[kLitCodes + kDistCodes];
  std::mt19937 rng(2);
  // About one symbol in five gets no code, the others 1 to 15 bits. The lengths need not form a
  // valid Huffman code, since both parses only add them up.
  for (uint8_t& l : odd) l = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : 1 + rng() % 15);
  struct Code {
    const char* name;
    const uint8_t* lit;
    const uint8_t* dist;
  };
  const Code codes[] = {{"fixed", FixedLengths().lit, FixedLengths().dist}, {"odd", odd, odd + kLitCodes}};
  for (const auto& [name, content] : contents)
    for (const auto& [code, lit, dist] : codes) {
      const ModelParams params = LevelParams(9, 15, 15);
      const std::vector<uint32_t> plain = PlainPath(content, params, lit, dist);
      CostParser parser(content.data(), content.size(), params);
      parser.StartBlock(0, content.size(), lit, dist);
      // Every position is compared, not just those on the path from 0. They are asked in rising
      // order, as Predict requires.
      for (size_t i = 0; i < content.size(); ++i) {
        ASSERT_EQ(parser.Predict(i), plain[i]) << name << ", " << code << " code, at " << i;
      }
    }
}

}  // namespace
}  // namespace vorn::remake
