// A model of a cost-based deflate parser (the near-optimal and optimal parsers of libdeflate,
// 7-Zip and zopfli): within a block whose Huffman code is known, the path of literals and
// matches that costs least in bits to the block's end, each match taken at the nearest
// distance that offers its length. The predicted token at any position is that path's first
// step from there, so a stream that leaves the path is predicted again from where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/engine/deflate_blocks.h"
#include "filters/deflate/engine/match_model.h"

namespace vorn::remake {

class CostParser {
 public:
  CostParser(const uint8_t* data, size_t size, const ModelParams& params);
  ~CostParser();
  CostParser(const CostParser&) = delete;
  CostParser& operator=(const CostParser&) = delete;

  // The next block covers [start, end) and is coded with these code lengths (0: no code):
  // `lit` for the 286 literal/length symbols, `dist` for the 30 distance symbols.
  void StartBlock(size_t start, size_t end, const uint8_t* lit, const uint8_t* dist);
  // The token the modelled parser emits at `pos`, inside the block, at or after the last
  // position asked: 0 for a literal.
  uint32_t Predict(size_t pos);
  // The code lengths a parser that weighs its choices by the code it will write would end
  // with for the block [start, end): the path under the last dynamic block's code `lit` and
  // `dist` (all zero: none yet), its symbols' code, the path under that, its code again.
  // Leaves the parser at the block's start, as StartBlock does.
  void PredictLengths(size_t start, size_t end, const uint8_t* lit, const uint8_t* dist, TableHeader* t);

 private:
  void FindMatches(size_t from);
  void Parse();

  const uint8_t* data_;
  MatchModel finder_;
  size_t block_end_ = 0;
  size_t solved_from_ = 0, solved_to_ = 0;  // the stretch the matches are known for
  bool parsed_ = false;                      // the path is known too, under these costs
  uint32_t lit_cost_[256];
  uint32_t length_cost_[kMaxMatch + 1 + 7];  // seven more, never the least, for LeastCost
  uint32_t dist_cost_[30];
  std::vector<uint32_t> front_;     // the matches of each position of the stretch, in a row
  std::vector<uint32_t> front_at_;  // where each position's matches start in front_
  std::vector<uint32_t> cost_;      // bits from each position to the stretch's end
  std::vector<uint32_t> choice_;    // the first token of that path
};

}  // namespace vorn::remake
