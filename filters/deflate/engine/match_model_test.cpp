// The match model's predictions against the tokens zlib itself writes, at its levels and at
// tuned settings; and its chains against the plain walk of a zlib-style match finder (the
// newest position per hash, a link to the next older from each): the same frontier of matches
// and the same candidates at every token, at every setting the engine infers and odd ones,
// over real and hostile content, with the stream leaving the predictions now and then and
// stored blocks in between.
#include "filters/deflate/engine/match_model.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filters/deflate/engine/deflate_blocks.h"
#include "tests/support/test_data.h"

namespace vorn::remake {
namespace {

using Bytes = std::vector<uint8_t>;

class PlainModel {
 public:
  PlainModel(const Bytes& data, const ModelParams& params)
      : d_(data), p_(params), head_(size_t{1} << params.hash_bits), prev_(data.size()) {}

  // A lazy encoder has looked at the next byte, unless its match here was long enough to
  // take at once; a greedy one leaves the inner strings of a match longer than max_lazy out
  // of the chains.
  void Advance(size_t pos, uint32_t predicted, uint32_t actual) {
    if (p_.lazy) {
      if (TokenLength(predicted) < p_.max_lazy) InsertUpTo(pos + 2);
      return;
    }
    if (actual != 0 && TokenLength(actual) > p_.max_lazy) {
      InsertUpTo(pos + 1);
      inserted_ = std::max(inserted_, pos + TokenLength(actual));
    }
  }

  void Skip(size_t pos, size_t n) {
    const size_t end = pos + n;
    if (p_.restart) {
      std::fill(head_.begin(), head_.end(), 0u);
      inserted_ = end > kMaxDistance ? end - kMaxDistance : 0;
      InsertUpTo(end > 2 ? end - 2 : 0);
      inserted_ = end;
    } else if (p_.stored_hashed) {
      InsertUpTo(end);
    } else {
      InsertUpTo(pos);
      inserted_ = std::max(inserted_, end);
    }
  }

  // The matches at the first `max_walk` earlier positions of pos's chain within 32767 bytes
  // (and after position 0), nearest first, each longer than all nearer ones.
  std::vector<uint32_t> Frontier(size_t pos, int max_walk) {
    InsertUpTo(pos + 1);
    std::vector<uint32_t> front;
    if (pos + 3 > d_.size()) return front;
    uint32_t link = head_[Hash(pos)];
    while (link > pos) link = prev_[link - 1];
    const size_t limit = pos > 32767 ? pos - 32768 : 0;
    const uint32_t max_len = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, d_.size() - pos));
    uint32_t best = 2;
    for (int steps = 0; link != 0 && link - 1 > limit && steps < max_walk && best < max_len; ++steps) {
      const uint32_t cur = link - 1;
      uint32_t len = 0;
      while (len < max_len && d_[cur + len] == d_[pos + len]) ++len;
      if (len > best) {
        best = len;
        front.push_back(MatchToken(len, static_cast<uint32_t>(pos - cur)));
      }
      link = prev_[cur];
    }
    return front;
  }

  // The distances of the earlier positions of pos's chain that agree with it for `length`
  // bytes, nearest first, among the first 1024 within 32767 bytes (and after position 0).
  std::vector<uint32_t> Candidates(size_t pos, uint32_t length) {
    InsertUpTo(pos + 1);
    std::vector<uint32_t> found;
    if (pos + length > d_.size()) return found;
    uint32_t link = head_[Hash(pos)];
    while (link > pos) link = prev_[link - 1];
    const size_t limit = pos > 32767 ? pos - 32768 : 0;
    for (int steps = 0; link != 0 && link - 1 > limit && steps < MatchModel::kMaxWalk; ++steps) {
      const uint32_t cur = link - 1;
      if (std::equal(d_.begin() + cur, d_.begin() + cur + length, d_.begin() + static_cast<ptrdiff_t>(pos)))
        found.push_back(static_cast<uint32_t>(pos - cur));
      link = prev_[cur];
    }
    return found;
  }

 private:
  uint32_t Hash(size_t p) const {
    const int shift = (p_.hash_bits + 2) / 3;
    return ((uint32_t{d_[p]} << 2 * shift) ^ (uint32_t{d_[p + 1]} << shift) ^ d_[p + 2]) & ((1u << p_.hash_bits) - 1);
  }
  void InsertUpTo(size_t end) {
    for (size_t i = inserted_; i < end && i + 3 <= d_.size(); ++i) {
      prev_[i] = head_[Hash(i)];
      head_[Hash(i)] = static_cast<uint32_t>(i + 1);
    }
    inserted_ = std::max(inserted_, end);
  }
  const Bytes& d_;
  ModelParams p_;
  std::vector<uint32_t> head_, prev_;  // each hash's newest position and each position's
                                       // next older of its hash, plus one; 0 for none
  size_t inserted_ = 0;
};

// Both models over `data`, the stream taking the model's prediction mostly, else a literal, a
// shorter match or a stored stretch; false at the first token whose frontier or candidates
// they differ on.
bool SameChains(const Bytes& data, const ModelParams& params, uint32_t seed, std::string* where) {
  MatchModel model(data.data(), data.size(), params);
  PlainModel plain(data, params);
  std::mt19937 rng(seed);
  for (size_t pos = 0; pos < data.size();) {
    if (rng() % 400 == 0) {
      const size_t n = std::min<size_t>(data.size() - pos, rng() % 600);
      model.Skip(pos, n);
      plain.Skip(pos, n);
      pos += n;
      continue;
    }
    const uint32_t predicted = model.Predict(pos);
    // The frontier with one of the walks in turn: a single entry, a part of eight, the
    // parser's and the corrections'.
    const int walks[] = {1, 9, 256, MatchModel::kMaxWalk};
    const int max_walk = walks[pos % 4];
    uint32_t front[kMaxMatch];
    const int n = model.Frontier(pos, front, max_walk);
    if (std::vector<uint32_t>(front, front + n) != plain.Frontier(pos, max_walk)) {
      *where = "frontier of " + std::to_string(max_walk) + " at " + std::to_string(pos);
      return false;
    }
    // The candidates of the longest match's length, by index and by distance, and a
    // distance among none of them.
    if (n > 0 && pos % 16 == 1) {
      const uint32_t length = TokenLength(front[n - 1]);
      const std::vector<uint32_t> candidates = plain.Candidates(pos, length);
      const int count = static_cast<int>(candidates.size());
      for (int i : {0, 1, count / 2, count - 1, count}) {
        if (i < 0 || i > count) continue;
        const uint32_t distance = i < count ? candidates[i] : 0;
        if (model.CandidateDistance(pos, length, i) != distance ||
            (distance != 0 && model.CandidateIndex(pos, length, distance) != i)) {
          *where = "candidate " + std::to_string(i) + " at " + std::to_string(pos);
          return false;
        }
      }
      const uint32_t other = TokenDistance(front[n - 1]) + 1;
      if (std::find(candidates.begin(), candidates.end(), other) == candidates.end() &&
          model.CandidateIndex(pos, length, other) != -1) {
        *where = "not a candidate at " + std::to_string(pos);
        return false;
      }
    }
    uint32_t token = predicted;
    const uint32_t roll = rng() % 16;
    if (roll == 0) token = 0;
    if (roll == 1 && TokenLength(token) > 3) token = MatchToken(TokenLength(token) - 1, TokenDistance(token));
    model.Advance(pos, predicted, token);
    plain.Advance(pos, predicted, token);
    pos += token == 0 ? 1 : TokenLength(token);
  }
  return true;
}

Bytes Repeats(size_t n, size_t period, uint32_t seed) {
  const Bytes unit = testdata::Random(period, seed);
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = unit[i % period];
  if (n > 100) v[n / 2] ^= 1;
  return v;
}

// Bytes from eight values alike in their low 5 bits (triples that differ only in the first
// byte share a 15-bit hash), in runs of random length.
Bytes Collisions(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < n) {
    const uint8_t b = static_cast<uint8_t>(0x01 + 0x20 * (rng() % 8));
    v.insert(v.end(), std::min<size_t>(n - v.size(), 1 + rng() % 5), b);
  }
  return v;
}

Bytes TwoLetters(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>('a' + rng() % 2);
  return v;
}

// The tokens zlib writes for `data` at `level` with a hash of mem_level + 7 bits, read back
// from its stream, with `tuned` (good, max_lazy, nice, max_chain) in place of the level's
// settings when given; empty when zlib wrote a stored block, whose tokens it does not show.
std::vector<uint32_t> ZlibTokens(const Bytes& data, int level, int mem_level, int window_bits,
                                 const std::vector<int>& tuned) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  if (!tuned.empty()) deflateTune(&z, tuned[0], tuned[1], tuned[2], tuned[3]);
  Bytes packed(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  const bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (!ended) return {};
  StreamReader reader(packed.data(), packed.size(), data.data(), data.size());
  std::vector<uint32_t> tokens;
  Block block;
  do {
    if (!reader.Next(&block) || block.type == kStored) return {};
    tokens.insert(tokens.end(), block.tokens.begin(), block.tokens.end());
  } while (!block.final);
  return tokens;
}

// Following zlib's stream token by token, the model predicts each of them: greedy and lazy
// evaluation, the chain budget quartered after a good match, the search ended at a nice one,
// the greedy rule for the inner strings of long matches, 3-byte matches too far off, the
// window's reach and the hash size, as zlib itself applies them.
TEST(MatchModelPrediction, ZlibsOwnTokens) {
  struct Setting {
    int level, mem_level, window_bits;
    std::vector<int> tuned;  // good, max_lazy, nice, max_chain
  };
  std::vector<Setting> settings;
  for (int level = 1; level <= 9; ++level)
    for (int mem_level : {1, 8, 9}) settings.push_back({level, mem_level, 15, {}});
  for (int level : {1, 4, 6, 9}) settings.push_back({level, 8, 9, {}});
  settings.push_back({2, 8, 15, {1, 4, 8, 3}});  // greedy: the whole chain of 3, inner strings of
                                                 // matches over 4 left out
  settings.push_back({5, 1, 15, {2, 4, 3, 2}});
  settings.push_back({7, 8, 12, {4, 258, 258, 4096}});
  Bytes text = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 33000);
  text.erase(text.begin(), text.begin() + 30000);
  Bytes longer = testdata::ReadFile("/bin/ls", 50000);  // past the window, and far matches
  const Bytes words = testdata::Words(20000, 4);
  longer.insert(longer.end(), words.begin(), words.end());
  const std::pair<const char*, Bytes> contents[] = {
      {"text", text},
      {"binary", testdata::ReadFile("/bin/ls", 3000)},
      {"words", testdata::Words(3000, 3)},
      {"run", Bytes(1500, 'a')},
      {"period 258", Repeats(1500, 258, 1)},
      {"period 3", Repeats(1000, 3, 3)},
      {"collisions", Collisions(1500, 4)},
      {"two letters", TwoLetters(1000, 5)},
      {"long", longer},
  };
  for (const auto& [name, data] : contents)
    for (const Setting& s : settings) {
      const std::string what = std::string(name) + " level " + std::to_string(s.level) + " mem " +
                               std::to_string(s.mem_level) + " window " + std::to_string(s.window_bits) +
                               (s.tuned.empty() ? "" : " tuned");
      const std::vector<uint32_t> tokens = ZlibTokens(data, s.level, s.mem_level, s.window_bits, s.tuned);
      if (tokens.empty()) {  // blocks of a few hundred tokens may be stored at the smallest hash
        EXPECT_EQ(s.mem_level, 1) << what;
        continue;
      }
      ModelParams params = LevelParams(s.level, s.mem_level + 7, s.window_bits);
      if (!s.tuned.empty()) {
        params.good = static_cast<uint16_t>(s.tuned[0]);
        params.max_lazy = static_cast<uint16_t>(s.tuned[1]);
        params.nice = static_cast<uint16_t>(s.tuned[2]);
        params.max_chain = static_cast<uint16_t>(s.tuned[3]);
      }
      MatchModel model(data.data(), data.size(), params);
      size_t pos = 0;
      for (uint32_t token : tokens) {
        const uint32_t predicted = model.Predict(pos);
        if (predicted != token) {
          ADD_FAILURE() << what << " at " << pos << ": " << TokenLength(predicted) << "/" << TokenDistance(predicted)
                        << " for zlib's " << TokenLength(token) << "/" << TokenDistance(token);
          break;
        }
        model.Advance(pos, predicted, token);
        pos += token == 0 ? 1 : TokenLength(token);
      }
    }
}

TEST(MatchModelChains, SameAsThePlainWalk) {
  struct Content {
    const char* name;
    Bytes bytes;
  };
  Bytes text = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 33000);
  text.erase(text.begin(), text.begin() + 30000);
  const std::vector<Content> contents = {
      {"text", text},
      {"binary", testdata::ReadFile("/bin/ls", 3000)},
      {"words", testdata::Words(3000, 3)},
      {"run", Bytes(1500, 'a')},
      {"period 258", Repeats(1500, 258, 1)},
      {"period 259", Repeats(1500, 259, 2)},
      {"period 3", Repeats(1000, 3, 3)},
      {"collisions", Collisions(1500, 4)},
      {"two letters", TwoLetters(1000, 5)},
  };
  std::vector<ModelParams> settings;
  for (int level = 1; level <= 9; ++level) settings.push_back(LevelParams(level, 15, 15));
  for (int level : {1, 6, 9})
    for (int hash_bits : {8, 16})
      for (int window_bits : {9, 15}) settings.push_back(LevelParams(level, hash_bits, window_bits));
  settings.push_back(LevelParams(4, 12, 11));
  ModelParams odd = LevelParams(9, 15, 15);
  odd.too_far = 0;
  odd.stored_hashed = 0;
  settings.push_back(odd);
  odd = LevelParams(1, 15, 15);
  odd.restart = 1;
  settings.push_back(odd);
  odd = LevelParams(6, 9, 10);
  odd.restart = 1;
  settings.push_back(odd);
  odd = LevelParams(2, 15, 15);
  odd.good = 1;  // a chain of 3 quartered to nothing: the whole chain
  odd.max_chain = 3;
  settings.push_back(odd);
  odd = LevelParams(5, 8, 15);
  odd.good = 2;
  odd.max_chain = 2;
  odd.nice = 3;
  odd.max_lazy = 4;
  settings.push_back(odd);
  uint32_t seed = 0;
  // Long enough for the layout to be rebuilt further on and for 3-byte matches too far off,
  // at settings of short chains.
  Bytes longer = testdata::ReadFile("/bin/ls", 50000);
  const Bytes words = testdata::Words(20000, 4);
  longer.insert(longer.end(), words.begin(), words.end());
  ModelParams restarted = LevelParams(2, 15, 15);
  restarted.restart = 1;
  for (const ModelParams& p : {LevelParams(1, 15, 15), LevelParams(4, 15, 15), restarted}) {
    std::string where;
    EXPECT_TRUE(SameChains(longer, p, ++seed, &where)) << "long, level chain " << p.max_chain << " " << where;
  }
  for (const Content& c : contents)
    for (const ModelParams& p : settings) {
      std::string where;
      EXPECT_TRUE(SameChains(c.bytes, p, ++seed, &where))
          << c.name << " lazy " << int{p.lazy} << " chain " << p.max_chain << " nice " << p.nice << " hash "
          << int{p.hash_bits} << " window " << int{p.window_bits} << " restart " << int{p.restart} << " " << where;
    }
}

}  // namespace
}  // namespace vorn::remake
