#include "filters/deflate/engine/match_model.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>

#include "filters/deflate/engine/deflate_blocks.h"
#include "filters/deflate/engine/spare_buffers.h"

namespace vorn::remake {
namespace {

constexpr uint32_t kRingMask = 32767;  // corrections look up to 32 KiB back
constexpr size_t kKeep = 32768 + 1024;  // positions a relayout keeps behind the next one
constexpr size_t kSpan = 1 << 18;       // positions a layout makes room for ahead, at most
constexpr size_t kFirstSpan = 1 << 16;
constexpr uint32_t kTooFar = 4096;
constexpr uint32_t kMinLookahead = 262;

struct Level {
  uint16_t good, max_lazy, nice, max_chain;
  uint8_t lazy;
};
constexpr Level kLevels[10] = {{0, 0, 0, 0, 0},        {4, 4, 8, 4, 0},       {4, 5, 16, 8, 0},
                               {4, 6, 32, 32, 0},      {4, 4, 16, 16, 1},     {8, 16, 32, 32, 1},
                               {8, 16, 128, 128, 1},   {8, 32, 128, 256, 1},  {32, 128, 258, 1024, 1},
                               {32, 258, 258, 4096, 1}};

constexpr size_t kMaxSpares = 4;

// Which hashes a layout being built has given a group: those marked with its generation.
struct HashMarks {
  std::vector<uint32_t> mark = std::vector<uint32_t>(size_t{1} << 16);
  uint32_t generation = 0;
  uint32_t Next() {
    if (++generation == 0) {
      std::fill(mark.begin(), mark.end(), 0u);
      generation = 1;
    }
    return generation;
  }
};

HashMarks& Marks() {
  thread_local HashMarks marks;
  return marks;
}

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// How far `a` and `b` agree, from `from` (where they still do) up to `max`, a word at a time.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t max) {
  uint32_t len = from;
  while (len + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
    len += 8;
  }
  while (len < max && a[len] == b[len]) ++len;
  return len;
}

// The first entry of the ascending run [lo, hi) (not empty) above `value`, or hi: a binary
// search that chooses each half without a branch (the choice is a coin toss).
const uint32_t* FirstAbove(const uint32_t* lo, const uint32_t* hi, uint32_t value) {
  size_t n = static_cast<size_t>(hi - lo);
  while (n > 1) {
    const size_t half = n / 2;
    lo = lo[half] <= value ? lo + half : lo;
    n -= half;
  }
  return lo + (*lo <= value);
}

// What an entry's bytes must show to beat a best match of `best` bytes at `s`: the four
// bytes up to best (the three from 0 while best is 2), and the first two.
struct Probe {
  const uint8_t* s;
  uint32_t best, from, mask, end;
  uint16_t start;
  Probe(const uint8_t* at, uint32_t best_length) : s(at), start(Load16(at)) { Aim(best_length); }
  void Aim(uint32_t best_length) {
    best = best_length;
    from = best >= 3 ? best - 3 : 0;
    mask = best >= 3 ? ~0u : 0x00FFFFFFu;
    end = best >= 3 ? Load32(s + from) : Load16(s) | uint32_t{s[2]} << 16;  // s may end at s + 3
  }
  bool Passes(const uint8_t* m) const { return (Load32(m + from) & mask) == end && Load16(m) == start; }
};

// Visits the entries of the run [low, at] (not empty) of a chain group, newest first, that
// may beat the probe's best, until `visit` says the walk ends; `visit` may raise the best.
// The four bytes of eight entries at a time (all within the content: an entry is before the
// probe, and best + 1 bytes from it are), gathered; the last few with the lanes below the
// oldest masked off (their loads read the layout, but no content is gathered for them).
template <typename Visit>
__attribute__((always_inline)) inline void ScanRun(const uint8_t* data, const uint32_t* low, const uint32_t* at,
                                                   const Probe& probe, Visit visit) {
  auto agree = [&](const uint32_t* p, __m256i lanes) __attribute__((always_inline)) {
    const __m256i got = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(data + probe.from),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lanes, 1);
    const __m256i same = _mm256_cmpeq_epi32(_mm256_and_si256(got, _mm256_set1_epi32(static_cast<int>(probe.mask))),
                                            _mm256_set1_epi32(static_cast<int>(probe.end)));
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(same, lanes))));
  };
  const uint32_t* e = at + 1;  // the entries below e are still to visit
  bool done = false;
  auto visit_hits = [&](unsigned hits) __attribute__((always_inline)) {
    while (hits != 0 && !done) {
      const int b = 31 - __builtin_clz(hits);
      hits &= ~(1u << b);
      if (probe.Passes(data + e[b])) done = visit(e + b);
    }
  };
  while (!done && e - low >= 8) {
    e -= 8;
    visit_hits(agree(e, _mm256_set1_epi32(-1)));
  }
  if (!done && e > low) {
    const int left = static_cast<int>(e - low);
    e -= 8;
    visit_hits(agree(e, _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(7 - left))));
  }
}

template <typename T>
void Grow(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

SpareBuffers<uint32_t, kMaxSpares>& TableSpares() {
  thread_local SpareBuffers<uint32_t, kMaxSpares> spares;
  return spares;
}
SpareBuffers<uint32_t, kMaxSpares>& GroupSpares() {
  thread_local SpareBuffers<uint32_t, kMaxSpares> spares;
  return spares;
}
SpareBuffers<uint16_t, kMaxSpares>& HashSpares() {
  thread_local SpareBuffers<uint16_t, kMaxSpares> spares;
  return spares;
}

}  // namespace

bool ModelParams::Valid() const {
  return lazy <= 1 && too_far <= 1 && stored_hashed <= 1 && restart <= 1 && cost_parser <= 1 && good >= 1 && good <= kMaxMatch && max_lazy <= kMaxMatch && nice >= 3 &&
         nice <= kMaxMatch && max_chain >= 1 && max_chain <= 4096 && hash_bits >= 8 && hash_bits <= 16 &&
         window_bits >= 9 && window_bits <= 15;
}

ModelParams LevelParams(int level, int hash_bits, int window_bits) {
  const Level& l = kLevels[std::clamp(level, 1, 9)];
  ModelParams p;
  p.lazy = l.lazy;
  p.too_far = l.lazy;
  p.good = l.good;
  p.max_lazy = l.max_lazy;
  p.nice = l.nice;
  p.max_chain = l.max_chain;
  p.hash_bits = static_cast<uint8_t>(hash_bits);
  p.window_bits = static_cast<uint8_t>(window_bits);
  return p;
}

MatchModel::MatchModel(const uint8_t* data, size_t size, const ModelParams& params)
    : data_(data),
      size_(size),
      params_(params),
      hash_mask_((1u << params.hash_bits) - 1),
      hash_shift_((params.hash_bits + 2) / 3),
      max_dist_((1u << params.window_bits) - kMinLookahead),
      tables_(TableSpares().Take()),
      spare_(TableSpares().Take()),
      groups_(GroupSpares().Take()),
      groups_spare_(GroupSpares().Take()),
      hashed_(HashSpares().Take()) {}

MatchModel::~MatchModel() {
  TableSpares().Give(tables_);
  TableSpares().Give(spare_);
  GroupSpares().Give(groups_);
  GroupSpares().Give(groups_spare_);
  HashSpares().Give(hashed_);
}

uint32_t MatchModel::Hash(size_t p) const {
  return ((static_cast<uint32_t>(data_[p]) << (2 * hash_shift_)) ^ (static_cast<uint32_t>(data_[p + 1]) << hash_shift_) ^
          data_[p + 2]) &
         hash_mask_;
}

// Room for the positions from `at` on, a stretch at a time: the groups sized by counting the
// hashes of the stretch, the positions still within reach of it carried over.
void MatchModel::Relayout(size_t at) {
  const size_t keep = at > kKeep ? at - kKeep : 0;
  // The first stretch is short (most streams are, and the parameter trials look at their
  // start only); each next one twice the last, up to kSpan.
  span_ = std::min(kSpan, span_ == 0 ? kFirstSpan : 2 * span_);
  const size_t end = std::min(size_ - 2, std::max(at + 1, keep + span_));
  const size_t hashes = size_t{1} << params_.hash_bits;
  // The buffers only grow: a vector grown again after shrinking clears what it regains.
  Grow(spare_, 2 * hashes + (end - keep));
  uint32_t* start = spare_.data();
  uint32_t* top = start + hashes;
  uint32_t* order = top + hashes;
  Grow(hashed_, end - keep);
  uint16_t* hashed = hashed_.data();
  // Each position's hash on its own, not rolled from the last: no chain of dependent steps,
  // and many at a time.
  const uint8_t* d = data_ + keep;
  const int shift = hash_shift_;
  const uint32_t mask = hash_mask_;
  for (size_t i = 0; i < end - keep; ++i)
    hashed[i] = static_cast<uint16_t>(((uint32_t{d[i]} << (2 * shift)) ^ (uint32_t{d[i + 1]} << shift) ^ d[i + 2]) & mask);
  if (end - keep >= hashes) {
    // A stretch longer than the table: every hash gets a group, counted in place.
    std::fill(start, start + hashes, 0u);
    for (size_t p = keep; p < end; ++p) ++start[hashed[p - keep]];
    Grow(groups_spare_, hashes);
    std::iota(groups_spare_.begin(), groups_spare_.begin() + hashes, 0u);
    groups_spare_held_ = hashes;
  } else {
    // A shorter one (most streams are short): only the hashes it holds get groups, so the
    // layout costs what the stream has, not the table; the others' starts and tops are left
    // as they were. Without a branch: whether a hash is new to the stretch is a coin toss.
    HashMarks& marks = Marks();
    const uint32_t generation = marks.Next();
    Grow(groups_spare_, end - keep);
    size_t held = 0;
    for (size_t p = keep; p < end; ++p) {
      const uint32_t h = hashed[p - keep];
      const bool fresh = marks.mark[h] != generation;
      marks.mark[h] = generation;
      start[h] = fresh ? 1 : start[h] + 1;
      groups_spare_[held] = h;
      held += fresh;
    }
    groups_spare_held_ = held;
  }
  uint32_t filled = 0;
  const std::span<const uint32_t> groups(groups_spare_.data(), groups_spare_held_);
  for (uint32_t h : groups) {
    const uint32_t n = start[h];
    start[h] = top[h] = filled;
    filled += n;
  }
  if (order_ != nullptr) {
    for (uint32_t h : std::span<const uint32_t>(groups_.data(), groups_held_)) {
      // Groups here hold an entry or two: a loop copies them faster than a call would.
      uint32_t from = top_[h];
      while (from > start_[h] && order_[from - 1] >= keep) --from;
      for (uint32_t i = from; i < top_[h]; ++i) order[top[h]++] = order_[i];
    }
  }
  tables_.swap(spare_);
  groups_.swap(groups_spare_);
  groups_held_ = groups_spare_held_;
  start_ = start;
  top_ = top;
  order_ = order;
  span_end_ = end;
  hashed_from_ = keep;
}

void MatchModel::InsertUpTo(size_t end) {
  for (size_t i = inserted_; i < end; ++i) {
    if (i + 3 > size_) break;
    if (i >= span_end_) Relayout(i);
    order_[top_[hashed_[i - hashed_from_]]++] = static_cast<uint32_t>(i);
  }
  inserted_ = std::max(inserted_, end);
}

const uint32_t* MatchModel::Newest(size_t q, const uint32_t** first) {
  InsertUpTo(q + 1);
  // Room up to q is made by the insertion; only a position with room has its hash's group
  // set up (and q is never below the stretch: a stretch starts behind an inserted position).
  if (q + 3 > size_ || q >= span_end_ || q < hashed_from_) return nullptr;
  const uint32_t h = hashed_[q - hashed_from_];
  *first = order_ + start_[h];
  const uint32_t* p = order_ + top_[h];
  while (p != *first && p[-1] >= q) --p;
  return p != *first ? p - 1 : nullptr;
}

// The walk of a zlib-style match finder down q's chain, newest first: the newest entry, then
// those after it farther back than `limit` (the newest alone may be exactly at it), at most
// `chain` in all, where a budget of 0 (a quarter of a chain under 4), counted down past zero,
// never runs out. Its answer is the first of the longest matches, a match of `nice` or more
// ending it. The entries it visits are a run of q's group: the two bytes at the end of the best
// match so far, gathered, pass over most of them.
MatchModel::Found MatchModel::Search(size_t q, uint32_t prev_length) {
  Found f;
  const uint32_t* first;
  const uint32_t* at = Newest(q, &first);
  if (at == nullptr || *at == 0 || q - *at > max_dist_) return f;
  const uint32_t max_len = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size_ - q));
  if (std::max<uint32_t>(prev_length, 2) >= max_len) return f;
  const uint32_t nice = std::min<uint32_t>(params_.nice, max_len);
  uint32_t chain = params_.max_chain;
  if (prev_length >= params_.good) chain >>= 2;
  const size_t limit = q > max_dist_ ? q - max_dist_ : 0;
  const uint32_t* low = at;  // the oldest entry visited
  if (*at > limit) {
    low = chain != 0 && static_cast<size_t>(at - first) >= chain ? at - (chain - 1) : first;
    if (*low <= limit) low = FirstAbove(low, at, static_cast<uint32_t>(limit));
  }
  const uint8_t* s = data_ + q;
  Probe probe(s, std::max<uint32_t>(prev_length, 2));
  ScanRun(data_, low, at, probe, [&](const uint32_t* e) __attribute__((always_inline)) {
    const uint32_t len = MatchLength(data_ + *e, s, 2, max_len);
    if (len <= probe.best) return false;
    f.length = len;
    f.distance = static_cast<uint32_t>(q - *e);
    if (len >= nice) return true;
    probe.Aim(len);
    return false;
  });
  if (params_.lazy && params_.too_far && f.length == 3 && f.distance > kTooFar) f = Found{};
  return f;
}

uint32_t MatchModel::Predict(size_t pos) {
  next_valid_ = false;
  if (!params_.lazy) {
    const Found f = Search(pos, 2);
    return f.length >= 3 ? MatchToken(f.length, f.distance) : 0;
  }
  const Found cur = pending_ ? pending_found_ : Search(pos, 2);
  pending_ = false;
  if (cur.length < 3) {
    next_found_ = Search(pos + 1, 2);
    next_valid_ = true;
    return 0;
  }
  if (cur.length >= params_.max_lazy) return MatchToken(cur.length, cur.distance);
  const Found next = Search(pos + 1, cur.length);
  if (next.length > cur.length) {
    next_found_ = next;
    next_valid_ = true;
    return 0;
  }
  return MatchToken(cur.length, cur.distance);
}

void MatchModel::Advance(size_t pos, uint32_t predicted, uint32_t actual) {
  if (params_.lazy) {
    pending_ = actual == 0 && predicted == 0 && next_valid_;
    if (pending_) pending_found_ = next_found_;
    return;
  }
  if (actual != 0 && TokenLength(actual) > params_.max_lazy) {
    InsertUpTo(pos + 1);
    inserted_ = std::max(inserted_, pos + TokenLength(actual));
  }
}

void MatchModel::Skip(size_t pos, size_t n) {
  pending_ = false;
  if (params_.restart) {
    const size_t end = pos + n;
    inserted_ = end > kMaxDistance ? end - kMaxDistance : 0;
    order_ = nullptr;
    span_ = span_end_ = 0;
    InsertUpTo(end > 2 ? end - 2 : 0);
    inserted_ = end;
  } else if (params_.stored_hashed) {
    InsertUpTo(pos + n);
  } else {
    InsertUpTo(pos);
    inserted_ = std::max(inserted_, pos + n);
  }
}

const uint32_t* MatchModel::Reach(size_t pos, int max_walk, const uint32_t** low) {
  const uint32_t* first;
  const uint32_t* at = Newest(pos, &first);
  const size_t limit = pos > kRingMask ? pos - kRingMask - 1 : 0;
  if (at == nullptr || *at <= limit) return nullptr;
  *low = at - first >= max_walk ? at - (max_walk - 1) : first;
  if (**low <= limit) *low = FirstAbove(*low, at, static_cast<uint32_t>(limit));
  return at;
}

bool MatchModel::Agrees(uint32_t entry, size_t pos, uint32_t length) const {
  return data_[entry + length - 1] == data_[pos + length - 1] && std::memcmp(data_ + entry, data_ + pos, length) == 0;
}

int MatchModel::CandidateIndex(size_t pos, uint32_t length, uint32_t distance) {
  const uint32_t* low;
  const uint32_t* at = Reach(pos, kMaxWalk, &low);
  if (at == nullptr || pos + length > size_ || distance == 0 || distance > pos) return -1;
  // The entry at the distance first (the run is ascending): most that are not there are
  // known without comparing the nearer ones.
  const uint32_t* target = std::lower_bound(low, at + 1, static_cast<uint32_t>(pos - distance));
  if (target == at + 1 || *target != pos - distance || !Agrees(*target, pos, length)) return -1;
  int index = 0;
  for (const uint32_t* e = at; e != target; --e) index += Agrees(*e, pos, length);
  return index;
}

uint32_t MatchModel::CandidateDistance(size_t pos, uint32_t length, int index) {
  const uint32_t* low;
  const uint32_t* at = Reach(pos, kMaxWalk, &low);
  if (at == nullptr || pos + length > size_) return 0;
  for (const uint32_t* e = at;; --e) {
    if (Agrees(*e, pos, length) && index-- == 0) return static_cast<uint32_t>(pos - *e);
    if (e == low) return 0;
  }
}

int MatchModel::Frontier(size_t pos, uint32_t* front, int max_walk) {
  if (pos + 3 > size_) return 0;
  const uint32_t* low;
  const uint32_t* at = Reach(pos, max_walk, &low);
  if (at == nullptr) return 0;
  const uint32_t max_len = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size_ - pos));
  const uint8_t* s = data_ + pos;
  Probe probe(s, 2);
  int n = 0;
  ScanRun(data_, low, at, probe, [&](const uint32_t* e) __attribute__((always_inline)) {
    const uint32_t len = MatchLength(data_ + *e, s, 2, max_len);
    if (len <= probe.best) return false;
    front[n++] = MatchToken(len, static_cast<uint32_t>(pos - *e));
    if (len >= max_len) return true;
    probe.Aim(len);
    return false;
  });
  return n;
}

}  // namespace vorn::remake
