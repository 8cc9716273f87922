/*
 * Computes a BLAKE2sp digest by hashing eight interleaved leaves at once and then hashing their
 * digests into one. Update hands whole 512-byte stripes to Stripes, which advances the leaf states
 * in h_ through Compress, and holds back a tail in the buffer because only Final sets the final
 * flags. Final hashes that tail, builds the root from h_ and writes the result. Update may be
 * called many times, but Final comes once and last, since it overwrites the leaf states.
 */
#include "foreign/blake2sp.h"

#include <algorithm>
#include <cstring>

namespace vorn::rar5 {
namespace {

// Holds one 32-bit word of each of the eight hashes, so a single operator does the same step for
// all of them. The elements are unsigned, so additions wrap modulo 2^32 as BLAKE2s requires.
typedef uint32_t Lanes __attribute__((vector_size(32)));

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// One row per round: s[0] and s[1] feed the first call of g, and so on to s[14] and s[15] for the
// eighth.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Rotates right; n must be 1 to 31, because a shift by the full 32 bits is undefined.
inline Lanes Rotate(Lanes x, int n) { return (x >> n) | (x << (32 - n)); }
inline Lanes Splat(uint32_t v) { return Lanes{v, v, v, v, v, v, v, v}; }

inline uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  // Copying instead of casting the pointer lets p have any alignment: a block may start anywhere
  // in the caller's data.
  std::memcpy(&v, p, 4);
  return v;
}

// One compression in every lane: lane i hashes the 64-byte block at blocks[i] (zeros when null)
// with counter counter[i] and final flags f0[i], f1[i]. Lanes cleared in `take` keep their state.
void Compress(uint32_t h[8][8], const uint8_t* const blocks[8], const uint64_t counter[8], const uint32_t f0[8],
              const uint32_t f1[8], const bool take[8]) {
  // Transposed to [word][lane], so that each row loads straight into one vector.
  uint32_t words[16][8];
  for (int lane = 0; lane < 8; ++lane)
    for (int j = 0; j < 16; ++j) words[j][lane] = blocks[lane] ? Le32(blocks[lane] + 4 * j) : 0;
  Lanes m[16], v[16], state[8];
  for (int j = 0; j < 16; ++j) std::memcpy(&m[j], words[j], 32);
  for (int j = 0; j < 8; ++j) {
    std::memcpy(&state[j], h[j], 32);
    v[j] = state[j];
    v[j + 8] = Splat(kIv[j]);
  }
  Lanes t0, t1, g0, g1;
  for (int lane = 0; lane < 8; ++lane) {
    t0[lane] = static_cast<uint32_t>(counter[lane]);
    t1[lane] = static_cast<uint32_t>(counter[lane] >> 32);
    g0[lane] = f0[lane];
    g1[lane] = f1[lane];
  }
  // The byte counter's halves and the final flags enter here, so equal blocks at different
  // positions, or as last and not last, hash differently.
  v[12] ^= t0;
  v[13] ^= t1;
  v[14] ^= g0;
  v[15] ^= g1;
  auto g = [&](int a, int b, int c, int d, const Lanes& x, const Lanes& y) {
    v[a] += v[b] + x;
    v[d] = Rotate(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = Rotate(v[b] ^ v[c], 12);
    v[a] += v[b] + y;
    v[d] = Rotate(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = Rotate(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The four calls above mix the columns of the 4 by 4 state, these four its diagonals, which
    // spreads a change across columns.
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int j = 0; j < 8; ++j) {
    // Uses the state as it was before the rounds. Every lane has been computed by now; `take` only
    // decides which results are stored.
    const Lanes next = state[j] ^ v[j] ^ v[j + 8];
    for (int lane = 0; lane < 8; ++lane)
      if (take[lane]) h[j][lane] = next[lane];
  }
}

// The parameter block's words of a node: 32-byte digests, fan-out 8, depth 2, 32-byte inner
// digests; `offset` is the leaf's number, `depth` 0 for leaves and 1 for the root.
void InitNode(uint32_t h[8][8], int lane, uint32_t offset, uint32_t depth) {
  // The first word is 0x02080020 for every node; the fourth is 0x20000000 for a leaf and
  // 0x20010000 for the root. The offset gives equal data in two leaves different digests.
  const uint32_t params[8] = {32u | (8u << 16) | (2u << 24), 0, offset, (depth << 16) | (32u << 24), 0, 0, 0, 0};
  for (int j = 0; j < 8; ++j) h[j][lane] = kIv[j] ^ params[j];
}

constexpr uint32_t kLast = 0xFFFFFFFF;

}  // namespace

Blake2sp::Blake2sp() {
  for (int leaf = 0; leaf < 8; ++leaf) InitNode(h_, leaf, static_cast<uint32_t>(leaf), 0);
}

// Reads count * 512 bytes and sets no final flag, so the caller must know that every leaf still
// has input to come.
void Blake2sp::Stripes(const uint8_t* data, size_t count) {
  const uint32_t none[8] = {};
  const bool all[8] = {true, true, true, true, true, true, true, true};
  for (size_t s = 0; s < count; ++s, data += kStripe) {
    // Raised before hashing because the counter includes the current block: the first stripe
    // passes 64 to each leaf.
    hashed_ += kBlock;
    const uint8_t* blocks[8];
    uint64_t counter[8];
    for (int leaf = 0; leaf < 8; ++leaf) blocks[leaf] = data + kBlock * leaf, counter[leaf] = hashed_;
    Compress(h_, blocks, counter, none, none, all);
  }
}

void Blake2sp::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (buffered_ == 0 && size > kHeld) {
      // Takes as many stripes as possible while leaving 449 to 960 bytes, so leaf 7 still has a
      // byte to come: 961 bytes give 1 stripe and leave 449, 1472 give 1 and leave 960, 1473 give
      // 2.
      const size_t count = (size - kHeld - 1) / kStripe + 1;
      Stripes(data, count);
      data += count * kStripe;
      size -= count * kStripe;
      continue;
    }
    const size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    size -= take;
    size_t front = 0;
    // `size` counts input not yet copied, which also proves that a leaf goes on. Two pieces of
    // 1000 bytes show both turns: the first leaves 488 buffered, the second fills the buffer to
    // 1024 with 464 to come, and both stripes go, as 512 + 464 is still over 960.
    while (buffered_ - front >= kStripe && buffered_ - front + size > kHeld) {
      Stripes(buffer_ + front, 1);
      front += kStripe;
    }
    buffered_ -= front;
    // The regions can overlap, hence memmove.
    std::memmove(buffer_, buffer_ + front, buffered_);
  }
}

void Blake2sp::Final(uint8_t out[kDigestSize]) {
  // What is buffered holds every leaf's last block: a leaf has one block in the first stripe of
  // the buffer and perhaps one more in the second; a leaf that never had data hashes an empty
  // final block.
  uint8_t padded[2][8][kBlock] = {};
  const uint8_t* blocks[2][8] = {};
  uint64_t counter[2][8];
  bool take[2][8];
  uint32_t f0[2][8], f1[2][8];
  for (int leaf = 0; leaf < 8; ++leaf) {
    uint64_t count = hashed_;
    int last = 0;
    for (int round = 0; round < 2; ++round) {
      const size_t at = round * kStripe + leaf * kBlock;
      // Zero when the tail ends before this block; the subtraction is guarded because it would
      // wrap.
      const size_t length = at < buffered_ ? std::min(kBlock, buffered_ - at) : 0;
      if (length > 0) {
        std::memcpy(padded[round][leaf], buffer_ + at, length);
        blocks[round][leaf] = padded[round][leaf];
        last = round;
      }
      count += length;
      // With 600 bytes in all, leaf 0 counts 64 then 128, leaf 1 counts 64 then 88, and leaf 2
      // stays at 64 and ends in round 0.
      counter[round][leaf] = count;
    }
    for (int round = 0; round < 2; ++round) {
      // A leaf that ended in round 0 must keep its state in round 1. An empty leaf has `last` 0,
      // so it still gets its one block.
      take[round][leaf] = round <= last;
      f0[round][leaf] = round == last ? kLast : 0;
      // The second flag marks the last node of a tree level, which among the leaves is leaf 7.
      f1[round][leaf] = round == last && leaf == 7 ? kLast : 0;
    }
  }
  for (int round = 0; round < 2; ++round) Compress(h_, blocks[round], counter[round], f0[round], f1[round], take[round]);

  // The root, in lane 0, over the eight leaf digests.
  uint8_t digests[8 * 32];
  for (int leaf = 0; leaf < 8; ++leaf)
    for (int j = 0; j < 8; ++j) std::memcpy(digests + 32 * leaf + 4 * j, &h_[j][leaf], 4);
  uint32_t root[8][8] = {};
  InitNode(root, 0, 0, 1);
  const bool lane0[8] = {true};
  // The 256 digest bytes make four blocks, each holding two leaves' digests; the counter runs 64,
  // 128, 192, 256.
  for (int b = 0; b < 4; ++b) {
    const uint8_t* block[8] = {digests + kBlock * b};
    const uint64_t count[8] = {kBlock * (b + 1u)};
    // The root is the only node of its level, so its last block takes both flags.
    const uint32_t flag[8] = {b == 3 ? kLast : 0};
    Compress(root, block, count, flag, flag, lane0);
  }
  for (int j = 0; j < 8; ++j) std::memcpy(out + 4 * j, &root[j][0], 4);
}

}  // namespace vorn::rar5
