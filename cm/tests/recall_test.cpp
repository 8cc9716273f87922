/*
 * Exercises qelrecall::Recall, which finds an earlier place in a ring of symbols that agrees with
 * the latest ones and predicts the next symbol from it. The first tests check table sizes,
 * starting values and memory; then verified_length and search run on hand-made rings, and later
 * tests feed whole texts through Sim or set fields by hand. A Recall is set up with init; after
 * that begin_symbol opens a symbol, match_input and end_bit follow for its bits while length stays
 * above 0, and the symbol enters the ring last.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cm/curve.h"
#include "cm/recall.h"

namespace {

using qelrecall::Recall;
using qelrecall::Settings;

// Built on the first call and shared by later ones. The static keeps a reference until the program
// ends, so the stretch member that settings() passes on belongs to a curve that outlives the
// tests' Recall objects.
std::shared_ptr<qelcurve::Curve> shared_curve() {
  static std::shared_ptr<qelcurve::Curve> curve = [] {
    auto c = std::make_shared<qelcurve::Curve>();
    c->build();
    return c;
  }();
  return curve;
}

// The parameters are not in the order of Settings: bounded comes before the input size there, but
// last here so that it can default to 0.
Settings settings(uint8_t mode, uint64_t ring_size, uint64_t input_size, uint8_t bounded = 0) {
  return Settings{mode, ring_size, bounded, input_size, shared_curve()->stretch};
}

// The size is a fixed 126016 bytes plus 8 bytes per bucket. The bucket count is the input size
// rounded down to a power of two, divided by 8, and held between 8 and 2^31. For 255 that is 128 /
// 8 = 16 buckets; for 127 it is 64 / 8 = 8, the same as for an empty input.
TEST(CmRecall, TableSizes) {
  struct Case {
    uint64_t input;
    uint64_t bytes;
  } const cases[] = {
      {0, 126080},
      {127, 126080},
      {128, 126016 + 8 * 16},
      {255, 126016 + 8 * 16},
      {256, 126016 + 8 * 32},
      {0x100000, 1174592},
      {0x40000000, 126016 + (uint64_t(8) << 27)},
      {(uint64_t(1) << 34) - 1, 126016 + (uint64_t(8) << 30)},
      {uint64_t(1) << 34, 126016 + (uint64_t(8) << 31)},
      {~uint64_t(0), 126016 + (uint64_t(8) << 31)},
  };
  for (const Case& c : cases) EXPECT_EQ(Recall::bytes_for(settings(1, 1024, c.input)), c.bytes) << c.input;
}

// The ring mask comes from the ring size rounded up to a power of two, so 1000 gives 1023, and it
// stays at 32 bits even when the size passes 2^32.
TEST(CmRecall, InitialState) {
  struct Case {
    uint8_t mode;
    uint64_t ring_size;
    uint32_t ring_mask;
    uint32_t confident_length, confident_level;
    uint64_t history_mask;
  } const cases[] = {
      {1, 0x40000 << 6, (0x40000 << 6) - 1, 30, 64879, ~uint64_t(0)},
      {0, 1000, 1023, 8, 58981, (uint64_t(1) << 40) - 1},
      {0, uint64_t(1) << 32, 0xFFFFFFFF, 8, 58981, (uint64_t(1) << 40) - 1},
      {0, (uint64_t(1) << 32) + 1, 0xFFFFFFFF, 8, 58981, (uint64_t(1) << 40) - 1},
  };
  for (const Case& c : cases) {
    Recall r;
    r.init(settings(c.mode, c.ring_size, 0x100000), nullptr);
    EXPECT_EQ(r.ring_mask, c.ring_mask);
    EXPECT_EQ(r.confident_length, c.confident_length);
    EXPECT_EQ(r.confident_level, c.confident_level);
    EXPECT_EQ(r.history_mask, c.history_mask);
    // An input of 0x100000 gives 2^20 / 8 = 2^17 buckets, hence the 17 in both shifts and in the
    // mask.
    EXPECT_EQ(r.bucket_shift, 64u - 17);
    EXPECT_EQ(r.check_shift, 32u - 17);
    EXPECT_EQ(r.bucket_mask, (1u << 17) - 1);
    EXPECT_EQ(r.start_limit, 2457u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.bit_pairs) % 64, 0u);
    EXPECT_EQ(r.bit_pair, r.bit_pairs);
    EXPECT_EQ(r.confidence, r.confidences);
  }
}

// The rows probed include the first and the last. 192 rows of 32 pairs, 8 miss pairs and 768 rows
// of 25 confidences, at four bytes an entry, add up to the 126016 fixed bytes that TableSizes
// expects.
TEST(CmRecall, InitialTables) {
  Recall r;
  r.init(settings(1, 1024, 0), nullptr);
  struct Pair {
    int k;
    uint32_t zero, one;
  } const pairs[] = {{0, 0x10000000, 0xF0000000}, {16, 0x05500000, 0xFAB00000}, {31, 0x01800000, 0xFE800000}};
  // A pair has one entry for an expected 0 and one for an expected 1. They start as mirror images
  // that sum to 2^32, as in 0x10000000 + 0xF0000000.
  for (int row : {0, 100, 191})
    for (const Pair& p : pairs) {
      EXPECT_EQ(r.bit_pairs[2 * (32 * row + p.k)], p.zero) << row << " " << p.k;
      EXPECT_EQ(r.bit_pairs[2 * (32 * row + p.k) + 1], p.one) << row << " " << p.k;
    }
  // The first seven miss pairs lean towards the expected bit, 2596 of 4096 for a one when a one is
  // expected. The eighth leans strongly against it.
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(r.miss_pairs[2 * k], 1500u << 20);
    EXPECT_EQ(r.miss_pairs[2 * k + 1], 2596u << 20);
  }
  EXPECT_EQ(r.miss_pairs[14], 3900u << 20);
  EXPECT_EQ(r.miss_pairs[15], 196u << 20);
  for (int row : {0, 767}) {
    EXPECT_EQ(r.confidences[25 * row], 2048u << 20);
    EXPECT_EQ(r.confidences[25 * row + 12], 3584u << 20);
    EXPECT_EQ(r.confidences[25 * row + 24], 3804u << 20);
  }
  EXPECT_EQ(r.buckets, r.bit_pairs + Recall::kTablesBytes / 4);
  // Input size 0 still gets the minimum of 8 buckets of 8 bytes, which makes these 16 entries.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.buckets[i], 0u);
}

TEST(CmRecall, UsesCallerMemory) {
  Settings s = settings(0, 1024, 1000);
  std::vector<uint64_t> memory(Recall::bytes_for(s) / 8 + 8);
  // The vector promises no 64-byte alignment, so the pointer is rounded up by at most 63 bytes.
  // The eight extra words in the allocation leave room for that shift.
  void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t(63));
  Recall r;
  r.init(s, aligned);
  EXPECT_EQ(static_cast<void*>(r.bit_pairs), aligned);
  r.init(s, nullptr);  // then its own memory, released by the destructor
  EXPECT_NE(static_cast<void*>(r.bit_pairs), aligned);
}

// The count runs backwards from the symbols just before the two positions. For 3 against 10,
// symbols 2, 1 and 0 agree with 9, 8 and 7, then ring[63] = 6 agrees with ring[6], and ring[62] =
// 6 differs from ring[5] = 5. That gives 4 unbounded, while the bounded count stops at 3.
TEST(CmRecall, VerifiedLength) {
  // Ring of 64 symbols; position 40 is current.
  std::vector<uint8_t> ring(64);
  for (int i = 0; i < 64; ++i) ring[i] = uint8_t(i % 7);
  ring[63] = 6;  // breaks the period where the ring wraps
  struct Case {
    uint64_t c, n;
    bool bounded;
    int expect;
  } const cases[] = {
      {33, 40, false, 32},  // period 7: everything before agrees, capped at 32
      {34, 40, false, 0},   // first symbols differ
      {5, 40, false, 6},    // wraps around the ring: ring[63] = ring[34], ring[62] != ring[33]
      {5, 40, true, 5},     // bounded start: only the five symbols before position 5
      {3, 10, true, 3},
      {3, 10, false, 4},
      {0, 7, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qelrecall::detail::verified_length(ring.data(), c.c, c.n, 63, c.bounded), c.expect)
        << c.c << " " << c.n << " " << c.bounded;
}

// Every pair of positions of small rings of two symbols (long agreements),
// inside, across and at the ring's wrap, against the plain symbol-by-symbol count.
TEST(CmRecall, VerifiedLengthMatchesPlainCount) {
  std::mt19937 rng(11);
  for (uint64_t size : {64u, 128u}) {
    std::vector<uint8_t> ring(size);
    for (int round = 0; round < 4; ++round) {
      for (uint8_t& s : ring) s = uint8_t(rng() % 16 == 0);
      const uint64_t mask = size - 1;
      for (uint64_t c = 0; c < 3 * size; ++c) {
        for (uint64_t n = 0; n < 2 * size; n += 1 + c % 3) {
          for (bool bounded : {false, true}) {
            // A bounded start shortens the count just for candidates below 32; from there on the
            // cap of 32 is the smaller limit.
            const uint64_t limit = bounded && c < 32 ? c : 32;
            // Near position 0 the index c - 1 - expect wraps as an unsigned number. The mask still
            // yields the right slot because the ring size is a power of two.
            int expect = 0;
            while (uint64_t(expect) < limit && ring[(c - 1 - expect) & mask] == ring[(n - 1 - expect) & mask]) ++expect;
            ASSERT_EQ(qelrecall::detail::verified_length(ring.data(), c, n, mask, bounded), expect)
                << c << " " << n << " " << bounded;
          }
        }
      }
    }
  }
}

// Ring whose candidate at position `cand` agrees with the current position `n`
// over exactly `agree` symbols.
std::vector<uint8_t> ring_with_match(uint64_t cand, uint64_t n, int agree) {
  // The fill repeats every 251 symbols, so positions 300 apart do not agree by themselves. cand
  // must be greater than agree, or the index of the breaking symbol would fall below 0.
  std::vector<uint8_t> ring(1024);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = uint8_t(1 + i % 251);
  for (int i = 0; i < agree; ++i) ring[cand - 1 - i] = ring[n - 1 - i];
  // Forces a difference just beyond the copied stretch, so the agreement cannot run longer than
  // asked.
  ring[cand - 1 - agree] = uint8_t(ring[n - 1 - agree] + 1);
  return ring;
}

TEST(CmRecall, SearchAdoptsLongerCandidates) {
  const uint64_t n = 600;
  struct Case {
    const char* name;
    int agree;  // for a candidate at 300
    uint32_t entry;
    bool adopted;
  } const cases[] = {
      {"length 4 is never adopted", 4, 300, false},
      {"length 5 is adopted", 5, 300, true},
      {"length 20", 20, 300, true},
      {"the current position is never a candidate", 20, 600, false},
      {"check bits differ", 20, 300 | 0x400, false},
  };
  for (const Case& c : cases) {
    Recall r;
    r.init(settings(0, 1024, 4096), nullptr);
    std::vector<uint8_t> ring = ring_with_match(300, n, c.agree);
    // The second entry, 0x400, has a bit above the ring mask 1023 and so fails the check bits, as
    // the last case shows for a candidate that would otherwise match. The outcome therefore
    // depends on c.entry alone.
    r.search(ring.data(), n, 1023, c.entry, 0x400, 0, 0);
    EXPECT_EQ(r.active, c.adopted) << c.name;
    if (c.adopted) {
      EXPECT_EQ(r.length, c.agree) << c.name;
      EXPECT_EQ(r.source, 300u) << c.name;
      EXPECT_EQ(r.started, 1u) << c.name;
    }
  }
}

TEST(CmRecall, SearchKeepsTheRunnerUpAsAlternative) {
  const uint64_t n = 600;
  std::vector<uint8_t> ring = ring_with_match(300, n, 12);
  for (int i = 0; i < 7; ++i) ring[200 - 1 - i] = ring[n - 1 - i];  // a second candidate of length 7
  ring[200 - 8] = uint8_t(ring[n - 8] + 1);

  Recall r;
  r.init(settings(0, 1024, 4096), nullptr);
  // Length decides between the two, not the order of the entries: the 12 symbols at 300 beat the 7
  // at 200, which is kept as the alternative.
  r.search(ring.data(), n, 1023, 200, 300, 0, 0);  // newer 200 (7), older 300 (12)
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.source, 300u);
  EXPECT_EQ(r.length, 12);
  EXPECT_TRUE(r.alt_valid);
  EXPECT_EQ(r.alt_source, 200u);
  EXPECT_EQ(r.alt_length, 7);

  Recall blocked;
  blocked.init(settings(0, 1024, 4096), nullptr);
  // Set before the search, this keeps the runner-up from being recorded, while a match still
  // becomes active.
  blocked.alt_blocked = true;
  blocked.search(ring.data(), n, 1023, 200, 300, 0, 0);
  EXPECT_TRUE(blocked.active);
  EXPECT_FALSE(blocked.alt_valid);
}

// A driver's per-symbol use of the model: begin_symbol, then the match input
// for each bit while a prediction lasts.
struct Sim {
  // ring_size must be a power of two, since code() uses ring.size() - 1 as the mask.
  Sim(uint8_t mode, uint64_t ring_size) : ring(ring_size) {
    r.init(settings(mode, ring_size, 1 << 16), nullptr);
  }
  void code(uint8_t sym) {
    uint64_t mask = ring.size() - 1;
    // The ring does not hold sym yet, so the prediction rests on earlier symbols alone. For n = 0
    // the previous symbol is read from the last slot, which is still 0.
    r.begin_symbol(ring.data(), n, mask, ring[(n - 1) & mask], 0);
    if (r.length > 0) {
      predicted += 1;
      right += r.expected_symbol == sym;
    }
    for (int b = 7; b >= 0; --b) {
      // A wrong bit sets length to 0, and the rest of the symbol is then coded without the model.
      if (r.length <= 0) break;
      (void)r.match_input();
      r.end_bit((sym >> b) & 1);
    }
    ring[n & mask] = sym;
    ++n;
  }
  Recall r;
  std::vector<uint8_t> ring;
  uint64_t n = 0;
  int predicted = 0, right = 0;
};

// The standard fixes the output of mt19937 for a given seed, so the texts are the same on every
// platform.
std::string random_text(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + rng() % 26);
  return s;
}

TEST(CmRecall, FollowsRepeatsAndStopsAt80) {
  for (uint8_t mode : {uint8_t(0), uint8_t(1)}) {
    Sim sim(mode, 1 << 12);
    const std::string chunk = random_text(7, 300);
    for (char c : chunk) sim.code(uint8_t(c));
    EXPECT_LE(sim.predicted, 5) << int(mode);
    // Resetting here makes the counts below cover the repeat alone. The bound of 280 out of 300
    // leaves 20 symbols for the match to be found.
    sim.predicted = sim.right = 0;
    int max_length = 0;
    for (char c : chunk) {
      sim.code(uint8_t(c));
      max_length = std::max(max_length, sim.r.length);
    }
    EXPECT_EQ(max_length, 80) << int(mode);
    EXPECT_GE(sim.predicted, 280) << int(mode);
    EXPECT_EQ(sim.right, sim.predicted) << int(mode);
    EXPECT_TRUE(sim.r.confident) << int(mode);
  }
}

TEST(CmRecall, LongMatchClearsTheAlternative) {
  Sim sim(1, 1 << 12);
  const std::string chunk = random_text(17, 300);
  for (char c : chunk) sim.code(uint8_t(c));
  size_t i = 0;
  while (sim.r.length != 25) sim.code(uint8_t(chunk[i++]));
  // An alternative that follows the same source and so keeps agreeing.
  sim.r.alt_valid = true;
  // With the same source the alternative cannot disagree while the match holds, so a miss cannot
  // be what clears it.
  sim.r.alt_source = sim.r.source;
  sim.r.alt_length = 3;
  sim.r.alt_misses = 0;
  bool kept_while_short = false, cleared = false;
  while (sim.r.length < 40) {
    sim.code(uint8_t(chunk[i++]));
    // Overwritten at each step, so after the loop it tells of the last length up to 31, just
    // before the clearing at 32.
    if (sim.r.length <= 31) kept_while_short = sim.r.alt_valid && sim.r.agreement == 1;
    if (sim.r.length == 32) cleared = !sim.r.alt_valid;
  }
  EXPECT_TRUE(kept_while_short);
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(sim.r.alt_valid);
}

TEST(CmRecall, BinaryModeContinuesAtLength4AfterAMiss) {
  Sim sim(0, 1 << 12);
  const std::string chunk = random_text(11, 200);
  for (char c : chunk) sim.code(uint8_t(c));
  for (size_t i = 0; i < 100; ++i) sim.code(uint8_t(chunk[i]));
  ASSERT_GT(sim.r.length, 8);
  // '#' is not among the random letters, so it must miss. It stands in for chunk[100], which is
  // why the text goes on with chunk[101].
  sim.code(uint8_t('#'));  // mispredicted: length 0 after its bits
  EXPECT_EQ(sim.r.length, 0);
  sim.code(uint8_t(chunk[101]));
  EXPECT_TRUE(sim.r.active);
  // Agreeing bits leave length alone, so the value read after code() is the one begin_symbol set.
  EXPECT_EQ(sim.r.length, 4);
  EXPECT_EQ(sim.r.misses, 1u);
  EXPECT_EQ(sim.r.expected_symbol, uint8_t(chunk[101]));
  sim.code(uint8_t(chunk[102]));
  EXPECT_EQ(sim.r.length, 5);
  // misses goes from 1 to 2 although this symbol was predicted correctly, so it is not a plain
  // count of failures.
  EXPECT_EQ(sim.r.misses, 2u);
}

TEST(CmRecall, TextModeParksAFailedMatchAndRecovers) {
  Sim sim(1, 1 << 12);
  const std::string chunk = random_text(13, 200);
  for (char c : chunk) sim.code(uint8_t(c));
  for (size_t i = 0; i < 100; ++i) sim.code(uint8_t(chunk[i]));
  ASSERT_GT(sim.r.length, 8);
  sim.code(uint8_t('#'));
  // The failed match waits as the alternative.
  sim.code(uint8_t(chunk[101]));
  EXPECT_FALSE(sim.r.active);
  EXPECT_TRUE(sim.r.alt_valid);
  EXPECT_EQ(sim.r.alt_length, 0);
  sim.code(uint8_t(chunk[102]));
  EXPECT_FALSE(sim.r.active);
  EXPECT_EQ(sim.r.alt_length, 1);
  // Two symbols confirmed: it comes back as the current match at 2 + 4.
  sim.right = sim.predicted = 0;
  // After chunk[101] and chunk[102] the alternative has agreed twice, so begin_symbol promotes it
  // before this symbol is coded. That is why the symbol already counts as predicted.
  sim.code(uint8_t(chunk[103]));
  EXPECT_TRUE(sim.r.active);
  EXPECT_FALSE(sim.r.alt_valid);
  EXPECT_EQ(sim.r.length, 6);
  EXPECT_EQ(sim.right, 1);
}

TEST(CmRecall, EndBitAdaptsThePair) {
  Recall r;
  r.init(settings(1, 1024, 0), nullptr);
  r.expected_bits = 0x80000000;  // expected bit 1
  r.length = 10;
  uint32_t* pair = r.bit_pair;
  uint32_t q = pair[1];
  r.end_bit(1);
  // The entry moves about 1/128 of the way towards 2^32. From the initial 0xF0000000 the step is
  // 0x07FFFFFF >> 6 = 0x1FFFFF, which gives 0xF01FFFFF.
  EXPECT_EQ(pair[1], q + uint32_t(int32_t(0x7FFFFFFF - (q >> 1)) >> 6));
  EXPECT_EQ(r.expected_bits, 0u);  // shifted out
  EXPECT_EQ(r.length, 10);
  // A plain shift would leave 0x80000000 here, so the 0 expected below shows that a miss clears
  // the remaining bits. The entry for the expected 0 still learns from the 1.
  r.expected_bits = 0x40000000;  // expected bit 0, then a 1 arrives
  uint32_t q0 = pair[0];
  r.end_bit(1);
  EXPECT_EQ(pair[0], q0 + uint32_t(int32_t(0x7FFFFFFF - (q0 >> 1)) >> 6));
  EXPECT_EQ(r.length, 0);
  EXPECT_EQ(r.expected_bits, 0u);
  // Miss pairs step through eight entries.
  r.bit_pair = r.miss_pairs;
  // A step of 2 entries moves on one pair per bit, so eight bits end at entry 16. The calls above
  // stayed on a single pair.
  r.pair_step = 2;
  for (int i = 0; i < 8; ++i) r.end_bit(0);
  EXPECT_EQ(r.bit_pair, r.miss_pairs + 16);
  EXPECT_LT(r.miss_pairs[0], 1500u << 20);
}

}  // namespace
