#include "filters/deflate/engine/remake.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "filters/deflate/engine/cost_parser.h"
#include "filters/deflate/engine/deflate_blocks.h"
#include "filters/deflate/engine/match_model.h"
#include "filters/deflate/engine/range_coder.h"
#include "filters/deflate/engine/table_model.h"

namespace vorn::remake {
namespace {

constexpr uint8_t kVersion = 2;
constexpr uint64_t kLimit = 1ull << 30;
constexpr uint32_t kFirstCount = 16383;  // tokens in a block of zlib's default memory level
constexpr size_t kTrialBytes = 1 << 16;  // content the parameter trials look at
constexpr int kMaxSequence = kLitCodes + kDistCodes;

// Match lengths 4..18 one class each, then longer ones in three.
constexpr int kLengthClasses = 18;
int LengthClass(uint32_t length) {
  return length <= 18 ? static_cast<int>(length) - 4 : length < 32 ? 15 : length < 258 ? 16 : 17;
}

// The hit context: the predicted length's class, the last two tokens' hits and whether the
// last token was a match.
constexpr int kHitContexts = 7 * 8;
int HitContext(uint32_t predicted, int history) {
  const uint32_t length = TokenLength(predicted);
  const int kind = predicted == 0 ? 0 : length < 5 ? static_cast<int>(length) - 2 : length < 7 ? 3 : length < 10 ? 4
                                                                                            : length < 17 ? 5 : 6;
  return kind * 8 + (history & 7);
}

struct Contexts {
  Bit final_flag, type[4], pad_zero, count_same, count[33];
  Bit hit[kHitContexts], literal[kHitContexts / 8], longest[2], length[2][256], odd_length, index[33];
  Bit nearer[2], nearer_index[33], shorter[kLengthClasses], cut[kLengthClasses][256];
  Bit lengths_same, seq_same, cl_same, length_sym[17][16], seq_count[33], seq_sym[32], end_pad_zero;
  Bit size_same, size[33], table_length[16][16][16];
  Contexts() {
    for (Bit& b : hit) b.p = 2048;  // most predictions hold
  }
};

// Contexts as a stream starts them: a copy of a set made once, cheaper than setting each.
std::unique_ptr<Contexts> NewContexts() {
  static const Contexts fresh;
  return std::make_unique<Contexts>(fresh);
}

struct Encode {
  static constexpr bool kEncoding = true;
  RangeEncoder* rc;
  int Code(Bit& b, int v) {
    rc->Encode(b, v);
    return v;
  }
  uint32_t Direct(int n, uint32_t v) {
    if (n > 0) rc->Direct(v, n);
    return v;
  }
};

struct Decode {
  static constexpr bool kEncoding = false;
  RangeDecoder* rc;
  int Code(Bit& b, int) { return rc->Decode(b); }
  uint32_t Direct(int n, uint32_t) { return n > 0 ? rc->Direct(n) : 0; }
};

template <class IO>
uint32_t CodeTree(IO& io, Bit* ctx, int bits, uint32_t v) {
  uint32_t node = 1;
  for (int i = bits - 1; i >= 0; --i) node = node << 1 | static_cast<uint32_t>(io.Code(ctx[node], (v >> i) & 1));
  return node - (1u << bits);
}

// Values 0 .. 2^31 - 2.
template <class IO>
uint32_t CodeNumber(IO& io, Bit* ctx, uint32_t v) {
  const uint32_t x = v + 1;
  int n = 0;
  if (IO::kEncoding)
    while ((x >> (n + 1)) != 0) ++n;
  int k = 0;
  while (k < 31 && io.Code(ctx[k], k < n)) ++k;
  const uint32_t low = io.Direct(k, x & ((1u << k) - 1));
  return ((1u << k) | low) - 1;
}

// One token at `pos`: in `*token` when encoding, out of it when decoding. A miss is a literal,
// the longest match the chains hold, a nearer and shorter match of their frontier, or a length
// and a distance among the candidates.
template <class IO>
bool CodeToken(IO& io, Contexts& c, MatchModel& m, size_t pos, size_t size, uint32_t predicted, int* history,
               uint32_t* token) {
  const bool enc = IO::kEncoding;
  const int hit = io.Code(c.hit[HitContext(predicted, *history)], enc && *token == predicted);
  *history = (*history << 1 & 2) | hit;
  if (hit) {
    *token = predicted;
    *history |= (predicted != 0) << 2;
    return true;
  }
  if (predicted != 0 && io.Code(c.literal[HitContext(predicted, 0) / 8], enc && *token == 0)) {
    *token = 0;
    return true;
  }
  uint32_t front[kMaxMatch];
  const int fronts = m.Frontier(pos, front);
  const uint32_t longest = fronts > 0 ? front[fronts - 1] : 0;
  if (longest != 0 && longest != predicted && io.Code(c.longest[predicted != 0], enc && *token == longest)) {
    *token = longest;
    *history |= 4;
    return true;
  }
  // A greedy encoder whose finder saw fewer strings takes the whole match at the nearest
  // place it found: mostly a nearer, shorter match of the frontier.
  if (fronts > 1) {
    const int at = enc ? static_cast<int>(std::find(front, front + fronts - 1, *token) - front) : 0;
    if (io.Code(c.nearer[predicted != 0], enc && at < fronts - 1)) {
      const uint32_t k = CodeNumber(io, c.nearer_index, static_cast<uint32_t>(at));
      if (k >= static_cast<uint32_t>(fronts - 1)) return false;
      *token = front[k];
      *history |= 4;
      return true;
    }
  }
  // Most other matches are shorter than the longest the chains hold (a parser that looks
  // ahead cut them): how much shorter, by the longest's length.
  const uint32_t most = TokenLength(longest);
  uint32_t length;
  if (most > 3 && io.Code(c.shorter[LengthClass(most)], enc && TokenLength(*token) < most)) {
    const uint32_t less = CodeTree(io, c.cut[LengthClass(most)], 8, enc ? most - 1 - TokenLength(*token) : 0);
    if (less > most - 4) return false;
    length = most - 1 - less;
  } else {
    length = CodeTree(io, c.length[predicted != 0], 8, enc ? TokenLength(*token) - 3 : 0) + 3;
  }
  if (length > size - pos) return false;
  const uint32_t odd = length == kMaxMatch && io.Code(c.odd_length, enc && (*token & kOddLength)) ? kOddLength : 0;
  const uint32_t want = enc ? TokenDistance(*token) : 0;
  const int index = enc ? m.CandidateIndex(pos, length, want) : 0;
  const uint32_t coded = CodeNumber(io, c.index, enc ? static_cast<uint32_t>(index + 1) : 0);
  uint32_t distance;
  if (coded == 0) distance = io.Direct(15, want - 1) + 1;
  else distance = enc ? want : m.CandidateDistance(pos, length, static_cast<int>(coded - 1));
  if (distance == 0 || distance > pos) return false;
  *token = MatchToken(length, distance) | odd;
  *history |= 4;
  return true;
}

// A cost-parsed block's code lengths, before its tokens: each by the predicted length of the
// same symbol and the length before it.
template <class IO>
bool CodeLengths(IO& io, Contexts& c, const uint8_t* predicted, TableHeader* t) {
  t->lit_count = static_cast<int>(io.Direct(5, static_cast<uint32_t>(t->lit_count - 257))) + 257;
  t->dist_count = static_cast<int>(io.Direct(5, static_cast<uint32_t>(t->dist_count - 1))) + 1;
  if (t->lit_count > kLitCodes || t->dist_count > kDistCodes) return false;
  if (!IO::kEncoding) t->lengths.fill(0);
  int prev = 0;
  for (int i = 0; i < t->lit_count + t->dist_count; ++i) {
    const int at = i < t->lit_count ? i : kLitCodes + (i - t->lit_count);
    t->lengths[at] = static_cast<uint8_t>(CodeTree(io, c.table_length[predicted[at]][prev], 4, t->lengths[at]));
    prev = t->lengths[at];
  }
  return true;
}

// A dynamic block's code lengths after its tokens: as the encoder model builds them from the
// tokens' symbol counts, or explicit.
template <class IO>
bool CodeLengthsAfterTokens(IO& io, Contexts& c, const uint8_t* content, Block* b) {
  const bool enc = IO::kEncoding;
  TableHeader& t = b->table;
  uint32_t lit_freq[kLitCodes], dist_freq[kDistCodes];
  CountSymbols(*b, content, lit_freq, dist_freq);
  TableHeader guess;
  PredictLengths(lit_freq, dist_freq, &guess);
  const bool lengths_same = enc && guess.lit_count == t.lit_count && guess.dist_count == t.dist_count &&
                            guess.lengths == t.lengths;
  if (io.Code(c.lengths_same, lengths_same)) {
    if (!enc) {
      t.lit_count = guess.lit_count;
      t.dist_count = guess.dist_count;
      t.lengths = guess.lengths;
    }
    return true;
  }
  t.lit_count = static_cast<int>(io.Direct(5, static_cast<uint32_t>(t.lit_count - 257))) + 257;
  t.dist_count = static_cast<int>(io.Direct(5, static_cast<uint32_t>(t.dist_count - 1))) + 1;
  if (t.lit_count > kLitCodes || t.dist_count > kDistCodes) return false;
  if (!enc) t.lengths.fill(0);
  int prev = 16;
  for (int i = 0; i < t.lit_count + t.dist_count; ++i) {
    const int at = i < t.lit_count ? i : kLitCodes + (i - t.lit_count);
    t.lengths[at] = static_cast<uint8_t>(CodeTree(io, c.length_sym[prev], 4, t.lengths[at]));
    prev = t.lengths[at];
  }
  return true;
}

// The rest of a dynamic block's table, after its tokens and code lengths: the run-length
// sequence of the lengths and the code-length code.
template <class IO>
bool CodeTable(IO& io, Contexts& c, Block* b) {
  const bool enc = IO::kEncoding;
  TableHeader& t = b->table;
  TableHeader guess;
  guess.lit_count = t.lit_count;
  guess.dist_count = t.dist_count;
  guess.lengths = t.lengths;
  PredictSequence(&guess);
  if (io.Code(c.seq_same, enc && guess.sequence == t.sequence)) {
    if (!enc) t.sequence = guess.sequence;
  } else {
    const uint32_t n = CodeNumber(io, c.seq_count, static_cast<uint32_t>(t.sequence.size()));
    if (n > kMaxSequence) return false;
    if (!enc) t.sequence.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t sym = CodeTree(io, c.seq_sym, 5, t.sequence[i] & 31u);
      if (sym > 18) return false;
      const int extra_bits = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
      const uint32_t extra = io.Direct(extra_bits, static_cast<uint32_t>(t.sequence[i] >> 5));
      t.sequence[i] = static_cast<uint16_t>(sym | extra << 5);
    }
  }
  if (!enc) {
    const auto lengths = t.lengths;
    if (!ExpandSequence(&t) || t.lengths != lengths) return false;
  }
  guess.sequence = t.sequence;
  PredictClLengths(&guess);
  if (io.Code(c.cl_same, enc && guess.cl_count == t.cl_count && guess.cl_lengths == t.cl_lengths)) {
    if (!enc) {
      t.cl_count = guess.cl_count;
      t.cl_lengths = guess.cl_lengths;
    }
  } else {
    t.cl_count = static_cast<int>(io.Direct(4, static_cast<uint32_t>(t.cl_count - 4))) + 4;
    if (!enc) t.cl_lengths.fill(0);
    for (int i = 0; i < t.cl_count; ++i)
      t.cl_lengths[kClOrder[i]] = static_cast<uint8_t>(io.Direct(3, t.cl_lengths[kClOrder[i]]));
  }
  return true;
}

// What the coding of a stream carries from block to block.
struct StreamState {
  StreamState(const uint8_t* content, size_t size, const ModelParams& params)
      : model(content, size, params),
        parser(params.cost_parser ? std::make_unique<CostParser>(content, size, params) : nullptr) {}
  MatchModel model;
  std::unique_ptr<CostParser> parser;  // cost-parsed streams only
  uint32_t last_count = kFirstCount;   // the last block's tokens, or content bytes when cost-parsed
  int history = 3;                     // the last tokens' hits
  uint8_t last_lengths[kLitCodes + kDistCodes] = {};  // the last cost-parsed dynamic block's
};

// The tokens of a block predicted by the chain model; their count first.
template <class IO>
bool CodeChainTokens(IO& io, Contexts& c, StreamState& s, size_t size, size_t pos, Block* b) {
  const bool enc = IO::kEncoding;
  MatchModel& m = s.model;
  const uint32_t actual_count = static_cast<uint32_t>(b->tokens.size());
  uint32_t count;
  if (io.Code(c.count_same, enc && actual_count == s.last_count)) count = s.last_count;
  else count = CodeNumber(io, c.count, actual_count);
  if (count > size - pos) return false;
  s.last_count = count;
  if (!enc) b->tokens.assign(count, 0);
  size_t p = pos;
  for (uint32_t i = 0; i < count; ++i) {
    if (p >= size) return false;
    const uint32_t predicted = m.Predict(p);
    uint32_t token = b->tokens[i];
    if (!CodeToken(io, c, m, p, size, predicted, &s.history, &token)) return false;
    b->tokens[i] = token;
    m.Advance(p, predicted, token);
    p += token == 0 ? 1 : TokenLength(token);
  }
  b->size = p - pos;
  return true;
}

// The tokens of a block predicted by the cost parser: the block's content size first, and
// for a dynamic block its code lengths, which the parser's costs come from.
template <class IO>
bool CodeCostTokens(IO& io, Contexts& c, StreamState& s, size_t size, size_t pos, Block* b) {
  const bool enc = IO::kEncoding;
  uint32_t n = static_cast<uint32_t>(b->size);
  if (io.Code(c.size_same, enc && n == s.last_count)) n = s.last_count;
  else n = CodeNumber(io, c.size, n);
  if (n > size - pos) return false;
  s.last_count = n;
  b->size = n;
  const size_t end = pos + n;
  if (b->type == kDynamic) {
    TableHeader guess;
    s.parser->PredictLengths(pos, end, s.last_lengths, s.last_lengths + kLitCodes, &guess);
    if (!CodeLengths(io, c, guess.lengths.data(), &b->table)) return false;
    std::copy(b->table.lengths.begin(), b->table.lengths.end(), s.last_lengths);
    s.parser->StartBlock(pos, end, b->table.lengths.data(), b->table.lengths.data() + kLitCodes);
  } else {
    s.parser->StartBlock(pos, end, FixedLengths().lit, FixedLengths().dist);
  }
  size_t p = pos;
  for (size_t i = 0; p < end; ++i) {
    const uint32_t predicted = s.parser->Predict(p);
    uint32_t token = enc ? b->tokens[i] : 0;
    if (!CodeToken(io, c, s.model, p, end, predicted, &s.history, &token)) return false;
    const size_t step = token == 0 ? 1 : TokenLength(token);
    if (step > end - p) return false;
    if (!enc) b->tokens.push_back(token);
    p += step;
  }
  return true;
}

// One block at content position `pos`, starting at stream bit `bit_phase` (mod 8).
template <class IO>
bool CodeBlock(IO& io, Contexts& c, StreamState& s, const uint8_t* content, size_t size, size_t pos, int bit_phase,
               Block* b) {
  b->final = io.Code(c.final_flag, b->final) != 0;
  const uint32_t type = CodeTree(io, c.type, 2, b->type);
  if (type > kDynamic) return false;
  b->type = static_cast<BlockType>(type);
  b->start = pos;
  if (b->type == kStored) {
    const int pad = (8 - ((bit_phase + 3) & 7)) & 7;
    if (io.Code(c.pad_zero, b->pad_bits == 0)) b->pad_bits = 0;
    else b->pad_bits = static_cast<uint8_t>(io.Direct(pad, b->pad_bits));
    b->stored_length = io.Direct(16, b->stored_length);
    if (b->stored_length > size - pos) return false;
    b->size = b->stored_length;
    s.model.Skip(pos, b->stored_length);
    return true;
  }
  if (!IO::kEncoding) b->tokens.clear();
  if (s.parser) {
    return CodeCostTokens(io, c, s, size, pos, b) && (b->type != kDynamic || CodeTable(io, c, b));
  }
  return CodeChainTokens(io, c, s, size, pos, b) &&
         (b->type != kDynamic || (CodeLengthsAfterTokens(io, c, content, b) && CodeTable(io, c, b)));
}

// Misses of the model with `params` over the stream's first tokens, counted up to `limit`.
uint64_t TrialMisses(const std::vector<Block>& blocks, const uint8_t* content, size_t size, const ModelParams& params,
                     uint64_t limit) {
  MatchModel m(content, size, params);
  uint64_t misses = 0;
  for (const Block& b : blocks) {
    if (b.start >= kTrialBytes) break;
    if (b.type == kStored) {
      m.Skip(b.start, b.stored_length);
      continue;
    }
    size_t p = b.start;
    for (uint32_t t : b.tokens) {
      const uint32_t predicted = m.Predict(p);
      misses += predicted != t;
      if (misses >= limit) return misses;
      m.Advance(p, predicted, t);
      p += t == 0 ? 1 : TokenLength(t);
      if (p >= kTrialBytes) break;
    }
  }
  return misses;
}

// Misses of the cost parser over the stream's first tokens, counted up to `limit`, with the
// price of coding each dynamic block's code lengths counted as `table_misses` misses.
uint64_t TrialCostMisses(const std::vector<Block>& blocks, const uint8_t* content, size_t size,
                         const ModelParams& params, uint64_t limit) {
  constexpr uint64_t kTableMisses = 40;
  CostParser parser(content, size, params);
  uint64_t misses = 0;
  for (const Block& b : blocks) {
    if (b.start >= kTrialBytes) break;
    if (b.type == kStored) continue;
    const bool fixed = b.type == kFixed;
    misses += fixed ? 0 : kTableMisses;
    if (misses >= limit) return misses;  // before the block's matches are sought
    parser.StartBlock(b.start, b.start + b.size, fixed ? FixedLengths().lit : b.table.lengths.data(),
                      fixed ? FixedLengths().dist : b.table.lengths.data() + kLitCodes);
    size_t p = b.start;
    for (uint32_t t : b.tokens) {
      misses += parser.Predict(p) != t;
      if (misses >= limit) return misses;
      p += t == 0 ? 1 : TokenLength(t);
      if (p >= kTrialBytes) break;
    }
  }
  return misses;
}

// The coding of a stream's body under some settings, block by block.
struct Coding {
  Coding(const uint8_t* content, size_t size, const ModelParams& params)
      : content(content), size(size), state(content, size, params) {}
  Coding(const Coding&) = delete;
  Coding& operator=(const Coding&) = delete;

  bool Code(Block& b) {
    return CodeBlock(io, *c, state, content, size, b.start, static_cast<int>(b.bit_start & 7), &b);
  }

  const uint8_t* content;
  size_t size;
  std::vector<uint8_t> body;
  RangeEncoder rc{&body};
  Encode io{&rc};
  std::unique_ptr<Contexts> c = NewContexts();
  StreamState state;
};

// The held blocks coded with `params`, to compare models by and to go on from; null when a
// block cannot be coded, or when the body grows past `enough` bytes, which settles the
// comparison.
std::unique_ptr<Coding> CodeHeld(std::vector<Block>& blocks, const uint8_t* content, size_t size,
                                 const ModelParams& params, size_t enough = SIZE_MAX) {
  auto coding = std::make_unique<Coding>(content, size, params);
  for (Block& b : blocks)
    if (!coding->Code(b) || coding->body.size() > enough) return nullptr;
  return coding;
}

// The difference data the held blocks take: the body as it would end there.
size_t HeldSize(const Coding* coding) { return coding == nullptr ? SIZE_MAX : coding->rc.FinishedSize(); }

// The settings whose model misses least on the stream's start: zlib's levels, then the hash
// size, whether stored bytes were hashed and a window smaller than 32 KiB. The coding of the
// held blocks with them into `*held` when one was made to compare models by (else null).
ModelParams ChooseParams(std::vector<Block>& blocks, const uint8_t* content, size_t size,
                         std::unique_ptr<Coding>* held) {
  uint32_t max_distance = 0;
  bool stored = false;
  for (const Block& b : blocks) {
    stored |= b.type == kStored && b.start < kTrialBytes;
    for (uint32_t t : b.tokens)
      if (t) max_distance = std::max(max_distance, TokenDistance(t));
  }
  ModelParams best = LevelParams(6, 15, 15);
  uint64_t best_misses = TrialMisses(blocks, content, size, best, UINT64_MAX);
  // Settings tried before never win again: the best only gets better. The searches below
  // come back to many of them (the best among them, which takes a whole trial to lose).
  std::vector<ModelParams> tried{best};
  auto consider = [&](const ModelParams& p) {
    if (best_misses == 0 || std::find(tried.begin(), tried.end(), p) != tried.end()) return;
    tried.push_back(p);
    const uint64_t misses = TrialMisses(blocks, content, size, p, best_misses);
    if (misses < best_misses) best = p, best_misses = misses;
  };
  if (stored) {
    ModelParams p = best;
    p.stored_hashed = 0;
    consider(p);
    p = best;
    p.restart = 1;
    consider(p);
  }
  // The level and the hash size, each tried with the best other one until neither improves
  // (a level seen through the wrong hash may look wrong, and the other way round).
  for (int round = 0; round < 3 && best_misses != 0; ++round) {
    const uint64_t before = best_misses;
    const ModelParams start = best;
    for (int level : {6, 9, 1, 5, 7, 8, 4, 3, 2}) {
      ModelParams p = LevelParams(level, start.hash_bits, 15);
      p.stored_hashed = start.stored_hashed;
      p.restart = start.restart;
      consider(p);
    }
    const ModelParams level = best;
    for (int hash_bits : {15, 16, 14, 13, 12, 11, 10, 9, 8}) {
      ModelParams p = level;
      p.hash_bits = static_cast<uint8_t>(hash_bits);
      consider(p);
    }
    if (best_misses == before) break;
  }
  // Only the start is seen: a smaller window must show in fewer misses there.
  int window = 9;
  while (window < 15 && (1u << window) - 262 < max_distance) ++window;
  if (window != 15) {
    ModelParams p = best;
    p.window_bits = static_cast<uint8_t>(window);
    consider(p);
  }
  // A flush point past the start is taken for the start of one of pigz's blocks, each begun
  // again on the window before it; with lazy evaluation every position is in the chains
  // anyway, and the two differ too little to tell. (Without a stored block at the start this
  // leaves the held blocks' coding as it was.)
  ModelParams chain = best;
  if (!stored && !chain.lazy) chain.restart = 1;
  // An encoder that weighs the cost of its choices: the chain settings above serve its
  // corrections.
  if (best_misses != 0) {
    ModelParams p = best;
    p.cost_parser = 1;
    // The start may mislead either way (a program's headers, a first short block): the cost
    // parser is taken when it misses less there and does not cost much more. The chain
    // settings' coding stops once it is that much larger (or fails).
    if (TrialCostMisses(blocks, content, size, p, best_misses) < best_misses) {
      std::unique_ptr<Coding> cost = CodeHeld(blocks, content, size, p);
      const size_t cost_size = HeldSize(cost.get());
      std::unique_ptr<Coding> other = CodeHeld(blocks, content, size, chain, cost ? cost_size * 4 / 5 : SIZE_MAX);
      if (cost != nullptr && (other == nullptr || cost_size * 4 < HeldSize(other.get()) * 5)) {
        *held = std::move(cost);
        return p;
      }
      *held = std::move(other);
    }
  }
  return chain;
}

void PutNumber(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 128) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

bool GetNumber(const uint8_t*& p, const uint8_t* end, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 63; shift += 7) {
    if (p == end) return false;
    const uint8_t b = *p++;
    *v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

}  // namespace

bool Split(const uint8_t* packed, size_t packed_size, const uint8_t* content, size_t content_size,
           std::vector<uint8_t>* diff) {
  diff->clear();
  if (packed_size > kLimit || content_size > kLimit) return false;
  // The blocks that cover the parameter trials are held; the rest are read and coded one by
  // one, so the tokens in memory are those of the start and of one block.
  StreamReader reader(packed, packed_size, content, content_size);
  std::vector<Block> blocks;
  do {
    blocks.emplace_back();
    if (!reader.Next(&blocks.back())) return false;
  } while (!blocks.back().final && reader.position() < kTrialBytes);

  std::unique_ptr<Coding> coding;
  const ModelParams params = ChooseParams(blocks, content, content_size, &coding);
  if (coding == nullptr) coding = CodeHeld(blocks, content, content_size, params);
  if (coding == nullptr) return false;
  bool final = blocks.back().final;
  blocks.resize(1);
  Block& b = blocks[0];
  while (!final) {
    if (!reader.Next(&b) || !coding->Code(b)) return false;
    final = b.final;
  }
  uint8_t end_pad = 0;
  int end_pad_count = 0;
  if (!reader.Finished(&end_pad, &end_pad_count)) return false;
  if (!coding->io.Code(coding->c->end_pad_zero, end_pad == 0)) coding->io.Direct(end_pad_count, end_pad);
  coding->rc.Finish();

  std::vector<uint8_t> out{kVersion, static_cast<uint8_t>(params.lazy | params.too_far << 1 | params.stored_hashed << 2 |
                                                          params.cost_parser << 3 | params.restart << 4)};
  for (uint32_t v : {params.good, params.max_lazy, params.nice, params.max_chain}) PutNumber(out, v);
  out.push_back(params.hash_bits);
  out.push_back(params.window_bits);
  PutNumber(out, packed_size);
  out.insert(out.end(), coding->body.begin(), coding->body.end());
  coding.reset();  // its model's memory serves the check

  std::vector<uint8_t> check;
  if (!Make(content, content_size, out.data(), out.size(), &check) || check.size() != packed_size ||
      !std::equal(check.begin(), check.end(), packed))
    return false;
  *diff = std::move(out);
  return true;
}

bool Make(const uint8_t* content, size_t content_size, const uint8_t* diff, size_t diff_size,
          std::vector<uint8_t>* out) {
  out->clear();
  if (content_size > kLimit || diff_size < 2 || diff[0] != kVersion || diff[1] > 31) return false;
  const uint8_t* p = diff + 2;
  const uint8_t* end = diff + diff_size;
  ModelParams params;
  params.lazy = diff[1] & 1;
  params.too_far = diff[1] >> 1 & 1;
  params.stored_hashed = diff[1] >> 2 & 1;
  params.cost_parser = diff[1] >> 3 & 1;
  params.restart = diff[1] >> 4 & 1;
  uint64_t v[4], packed_size;
  for (uint64_t& x : v)
    if (!GetNumber(p, end, &x) || x > 0xFFFF) return false;
  params.good = static_cast<uint16_t>(v[0]);
  params.max_lazy = static_cast<uint16_t>(v[1]);
  params.nice = static_cast<uint16_t>(v[2]);
  params.max_chain = static_cast<uint16_t>(v[3]);
  if (end - p < 2) return false;
  params.hash_bits = *p++;
  params.window_bits = *p++;
  // A stream is at most a little larger than its content plus the block headers the
  // difference data can describe.
  if (!params.Valid() || !GetNumber(p, end, &packed_size) || packed_size > kLimit ||
      packed_size > content_size + content_size / 4 + 64 * diff_size + 1024)
    return false;
  out->reserve(static_cast<size_t>(packed_size));
  RangeDecoder rc(p, static_cast<size_t>(end - p));
  Decode io{&rc};
  auto c = NewContexts();
  StreamState state(content, content_size, params);
  BitWriter writer(out);
  size_t pos = 0;
  Block b;
  do {
    if (!CodeBlock(io, *c, state, content, content_size, pos, writer.Pending(), &b) ||
        !WriteBlock(b, content, &writer) || writer.Bytes() > packed_size || rc.Overrun() > 8)
      return false;
    pos += b.size;
  } while (!b.final);
  const int pad = (8 - writer.Pending()) & 7;
  writer.Flush(io.Code(c->end_pad_zero, 0) ? 0 : io.Direct(pad, 0));
  return pos == content_size && writer.Bytes() == packed_size && rc.Exact();
}

}  // namespace vorn::remake
