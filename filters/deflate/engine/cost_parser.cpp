#include "filters/deflate/engine/cost_parser.h"

#include <immintrin.h>

#include <algorithm>

#include "filters/deflate/engine/spare_buffers.h"
#include "filters/deflate/engine/table_model.h"

namespace vorn::remake {
namespace {

constexpr uint32_t kNoCode = 64;        // the cost of a symbol the block has no code for
constexpr size_t kStretch = 1 << 18;    // positions solved at once; bounds the memory
constexpr int kParseWalk = 256;         // chain entries looked at for each position's matches
constexpr int kMaxFront = 32;           // matches kept for a position: the nearest and the longest

int LengthExtra(int symbol) { return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4; }
int DistanceExtra(int symbol) { return symbol < 4 ? 0 : (symbol - 2) / 2; }
uint32_t Cost(uint8_t length) { return length ? length : kNoCode; }

// The least of length_cost[len] + tail[len] over the lengths [from, to], and the first length
// that gives it into `*at`; both arrays readable seven entries past `to`. Eight lengths at a
// time, the lanes past `to` left out.
uint32_t LeastCost(const uint32_t* length_cost, const uint32_t* tail, uint32_t from, uint32_t to, uint32_t* at) {
  if (to - from < 8) {
    uint32_t least = UINT32_MAX;
    for (uint32_t len = from; len <= to; ++len) {
      const uint32_t c = length_cost[len] + tail[len];
      if (c < least) least = c, *at = len;
    }
    return least;
  }
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  auto costs = [&](uint32_t len) {
    const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(length_cost + len)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + len)));
    const __m256i past = _mm256_cmpgt_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(static_cast<int>(len))),
                                            _mm256_set1_epi32(static_cast<int>(to)));
    return _mm256_or_si256(sum, past);  // a lane past the end costs the most
  };
  __m256i least = _mm256_set1_epi32(-1);
  for (uint32_t len = from; len <= to; len += 8) least = _mm256_min_epu32(least, costs(len));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0x4E));
  least = _mm256_min_epu32(least, _mm256_shuffle_epi32(least, 0xB1));
  least = _mm256_min_epu32(least, _mm256_permute2x128_si256(least, least, 1));
  for (uint32_t len = from;; len += 8) {
    const unsigned hits =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(costs(len), least))));
    if (hits != 0) {
      *at = len + static_cast<uint32_t>(__builtin_ctz(hits));
      return static_cast<uint32_t>(_mm256_cvtsi256_si32(least));
    }
  }
}

// The parsers' buffers, four each: a stream's codings have at most two parsers at a time.
SpareBuffers<uint32_t, 8>& Spares() {
  thread_local SpareBuffers<uint32_t, 8> spares;
  return spares;
}

}  // namespace

CostParser::CostParser(const uint8_t* data, size_t size, const ModelParams& params)
    : data_(data),
      finder_(data, size, params),
      front_(Spares().Take()),
      front_at_(Spares().Take()),
      cost_(Spares().Take()),
      choice_(Spares().Take()) {}

CostParser::~CostParser() {
  for (std::vector<uint32_t>* v : {&choice_, &cost_, &front_at_, &front_}) Spares().Give(*v);  // taken back in order
}

void CostParser::StartBlock(size_t start, size_t end, const uint8_t* lit, const uint8_t* dist) {
  for (int b = 0; b < 256; ++b) lit_cost_[b] = Cost(lit[b]);
  std::fill(std::begin(length_cost_), std::end(length_cost_), kNoCode);
  for (uint32_t len = 3; len <= kMaxMatch; ++len) {
    const int symbol = LengthSymbol(MatchToken(len, 1));
    length_cost_[len] = Cost(lit[symbol]) + static_cast<uint32_t>(LengthExtra(symbol));
  }
  for (int s = 0; s < kDistCodes; ++s) dist_cost_[s] = Cost(dist[s]) + static_cast<uint32_t>(DistanceExtra(s));
  // The matches of the block's first stretch serve again when the same block is parsed
  // under other costs.
  if (solved_from_ != start || solved_to_ != std::min(end, start + kStretch)) solved_from_ = solved_to_ = start;
  block_end_ = end;
  parsed_ = false;
}

uint32_t CostParser::Predict(size_t pos) {
  if (pos >= block_end_ || pos < solved_from_) return 0;
  if (pos >= solved_to_) FindMatches(pos);
  if (!parsed_) Parse();
  return choice_[pos - solved_from_];
}

void CostParser::PredictLengths(size_t start, size_t end, const uint8_t* lit, const uint8_t* dist, TableHeader* t) {
  // Before any dynamic block: about 8 bits a literal, 7 a length symbol, 5 a distance symbol.
  uint8_t guess[kLitCodes + kDistCodes];
  if (std::all_of(lit, lit + kLitCodes, [](uint8_t l) { return l == 0; })) {
    std::fill(guess, guess + 256, uint8_t{8});
    std::fill(guess + 256, guess + kLitCodes, uint8_t{7});
    std::fill(guess + kLitCodes, guess + kLitCodes + kDistCodes, uint8_t{5});
    lit = guess;
    dist = guess + kLitCodes;
  }
  StartBlock(start, end, lit, dist);
  for (int round = 0; round < 2; ++round) {
    if (start < block_end_) Predict(start);
    uint32_t lit_freq[kLitCodes] = {}, dist_freq[kDistCodes] = {};
    for (size_t p = start; p < solved_to_;) {
      const uint32_t token = choice_[p - solved_from_];
      if (token == 0) {
        ++lit_freq[data_[p++]];
        continue;
      }
      ++lit_freq[LengthSymbol(token)];
      ++dist_freq[DistanceSymbol(TokenDistance(token))];
      p += TokenLength(token);
    }
    lit_freq[kEndOfBlock] = 1;
    remake::PredictLengths(lit_freq, dist_freq, t);
    StartBlock(start, end, t->lengths.data(), t->lengths.data() + kLitCodes);
  }
}

// The matches of [from, from + kStretch) within the block.
void CostParser::FindMatches(size_t from) {
  const size_t to = std::min(block_end_, from + kStretch);
  const size_t n = to - from;
  front_.clear();
  front_at_.resize(n + 1);
  uint32_t found[kMaxMatch];
  for (size_t i = 0; i < n; ++i) {
    front_at_[i] = static_cast<uint32_t>(front_.size());
    int count = finder_.Frontier(from + i, found, kParseWalk);
    if (count > kMaxFront) {
      found[kMaxFront - 1] = found[count - 1];
      count = kMaxFront;
    }
    front_.insert(front_.end(), found, found + count);
  }
  front_at_[n] = static_cast<uint32_t>(front_.size());
  solved_from_ = from;
  solved_to_ = to;
  parsed_ = false;
}

// The cheapest path from each position of the stretch to its end, back to front: a literal
// first, then each length from the shortest, a choice replaced only by a cheaper one.
void CostParser::Parse() {
  const size_t from = solved_from_;
  const size_t n = solved_to_ - from;
  cost_.assign(n + 1 + 7, 0);  // seven more for LeastCost
  choice_.assign(n, 0);
  for (size_t i = n; i-- > 0;) {
    uint32_t best = lit_cost_[data_[from + i]] + cost_[i + 1];
    uint32_t choice = 0;
    uint32_t shorter = 2;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, n - i));
    for (uint32_t k = front_at_[i]; k < front_at_[i + 1] && shorter < room; ++k) {
      const uint32_t distance = TokenDistance(front_[k]);
      const uint32_t longest = std::min(TokenLength(front_[k]), room);
      if (longest <= shorter) continue;
      // The first of the cheapest lengths, taken when cheaper than the choice so far.
      uint32_t len = 0;
      const uint32_t c =
          dist_cost_[DistanceSymbol(distance)] + LeastCost(length_cost_, &cost_[i], shorter + 1, longest, &len);
      if (c < best) best = c, choice = MatchToken(len, distance);
      shorter = longest;
    }
    cost_[i] = best;
    choice_[i] = choice;
  }
  parsed_ = true;
}

}  // namespace vorn::remake
