// A model of a zlib-family deflate encoder's match finder: hash chains over 3-byte strings,
// matches searched most recent first within a chain budget, greedy or lazy evaluation. Run
// over the content in step with a stream's actual tokens, it predicts each next token; on a
// typical encoder most predictions hold, and only the misses cost difference data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::remake {

struct ModelParams {
  uint8_t lazy = 1;         // 1: a match waits for a longer one at the next byte; 0: greedy
  uint8_t too_far = 1;      // lazy: a 3-byte match farther than 4096 bytes counts as none
  uint16_t good = 8;        // a search after a match this long walks a quarter of the chain
  uint16_t max_lazy = 16;   // lazy: no search after a match this long; greedy: longest match
                            // whose inner strings enter the chains
  uint16_t nice = 128;      // a match this long ends the search
  uint16_t max_chain = 128; // chain entries walked per search
  uint8_t hash_bits = 15;   // 8..16
  uint8_t window_bits = 15; // matches reach (1 << window_bits) - 262 bytes back
  uint8_t stored_hashed = 1; // 0: bytes of stored blocks never enter the chains (a window the
                             // encoder did not have, as in front of an MSZIP block)
  uint8_t restart = 0;       // 1: after a stored block the chains hold every position of the
                             // window before it but the last two, as an encoder started again
                             // on a preset dictionary has them (pigz's blocks)
  uint8_t cost_parser = 0;   // 1: tokens predicted by a cost-based parser (cost_parser.h),
                             // the chain settings serve only the corrections

  bool Valid() const;
  bool operator==(const ModelParams&) const = default;
};

// The settings of zlib's levels 1..9 with a hash of `hash_bits` and a window of `window_bits`.
ModelParams LevelParams(int level, int hash_bits, int window_bits);

class MatchModel {
 public:
  MatchModel(const uint8_t* data, size_t size, const ModelParams& params);
  ~MatchModel();
  MatchModel(const MatchModel&) = delete;
  MatchModel& operator=(const MatchModel&) = delete;

  // The token the modelled encoder emits at `pos` (a token boundary): 0 for a literal.
  uint32_t Predict(size_t pos);
  // The stream's actual token at `pos` was `actual`, where `Predict` said `predicted`.
  void Advance(size_t pos, uint32_t predicted, uint32_t actual);
  // `n` bytes from `pos` went out without tokens (a stored block).
  void Skip(size_t pos, size_t n);

  // Among the earlier positions sharing the hash of `pos`, most recent first and within
  // 32767 bytes, those whose bytes agree with `pos` for `length` bytes: the index of the one
  // at `distance`, or -1 when it is not among the first searched.
  int CandidateIndex(size_t pos, uint32_t length, uint32_t distance);
  // The distance of candidate `index` in that list; 0 when there is none.
  uint32_t CandidateDistance(size_t pos, uint32_t length, int index);
  // The matches at those first searched earlier positions, nearest first, that are longer
  // than every nearer one, as tokens into `front` (room for kMaxMatch); returns their count.
  // The last is the longest match (the nearest of its length). At most `max_walk` chain
  // entries are looked at.
  int Frontier(size_t pos, uint32_t* front, int max_walk = kMaxWalk);

  static constexpr int kMaxWalk = 1024;  // chain entries a correction may look through

 private:
  struct Found {
    uint32_t length = 0;
    uint32_t distance = 0;
  };
  uint32_t Hash(size_t p) const;
  void InsertUpTo(size_t end);
  void Relayout(size_t at);
  // Inserts the positions up to q; the newest earlier position with q's hash, its chain
  // running down to `*first`; null for none.
  const uint32_t* Newest(size_t q, const uint32_t** first);
  Found Search(size_t q, uint32_t prev_length);
  // The entries a correction looks at for `pos`: at most `max_walk` of pos's chain from the
  // newest, within 32767 bytes and after position 0, as the run [*low, returned] of its
  // group (ascending); null for none.
  const uint32_t* Reach(size_t pos, int max_walk, const uint32_t** low);
  // Whether the bytes at `entry` agree with those at `pos` for `length` bytes.
  bool Agrees(uint32_t entry, size_t pos, uint32_t length) const;

  const uint8_t* data_;
  size_t size_;
  ModelParams params_;
  uint32_t hash_mask_;
  int hash_shift_;
  uint32_t max_dist_;
  // The chains as runs: the inserted positions of a stretch of the content grouped by hash,
  // each group ascending, so a chain is read down its group from the newest without a
  // dependent load per step. The layout holds group starts and tops, one each per hash (set
  // only for the hashes the stretch holds, listed in groups_), then the positions; the next
  // layout is built in the spare. The memory of these, of the group lists and of the hashes
  // is kept by the thread between models (short streams come in thousands, and each stream's
  // parameter trials make dozens).
  std::vector<uint32_t> tables_, spare_;
  uint32_t* start_ = nullptr;
  uint32_t* top_ = nullptr;
  uint32_t* order_ = nullptr;
  std::vector<uint32_t> groups_, groups_spare_;
  size_t groups_held_ = 0, groups_spare_held_ = 0;  // the hashes listed in each
  std::vector<uint16_t> hashed_;  // the hash of each position of the stretch, from hashed_from_
  size_t hashed_from_ = 0;
  size_t span_ = 0;          // positions the last layout made room for
  size_t span_end_ = 0;      // positions below this have room in the layout
  size_t inserted_ = 0;  // positions below this are in the chains (or skipped by the greedy rule)
  bool pending_ = false;  // lazy: the match at the next boundary is already known
  Found pending_found_;
  Found next_found_;      // lazy: the search at pos + 1 done by the last prediction
  bool next_valid_ = false;
};

}  // namespace vorn::remake
