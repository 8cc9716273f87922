// Block planning: the automatic block count and its repeat analysis, configured counts, block
// sizes, and the context kind from the config, the filter and the executable's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exe/block_plan.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the planner with just the fields these tests vary. A `blocks` of 0 asks for the automatic
// count, which `threads` and `level` then limit.
BlockPlan Plan(const Bytes& data, int blocks, int threads, int level, uint8_t filter = 0) {
  QelBinConfig config;
  config.blocks = blocks;
  config.threads = threads;
  config.level = level;
  return plan_blocks(data.data(), data.size(), filter, config);
}

TEST(QbinPlan, AutomaticCountsAndTheRepeatAnalysis) {
  const Bytes random = vorn::testdata::Random(5 << 20, 11);
  BlockPlan plan = Plan(random, 0, 3, 0);
  // Five whole MiB would allow five blocks at level 0, but three threads cap the count at three.
  // 5242880 / 3 is 1747626, rounded down to a multiple of 16 gives 1747616, and the last block
  // takes the remaining 1747648.
  EXPECT_EQ(plan.sizes, (std::vector<uint64_t>{1747616, 1747616, 1747648}));
  ASSERT_TRUE(plan.analysed);
  EXPECT_EQ(plan.analysis.name, "analysis:repeats 0.000 (3 -> 3 blocks)");
  EXPECT_EQ(plan.analysis.in_bytes, random.size());

  // The second half repeats the first: every sample of the second block is a repeat.
  Bytes halves(random.begin(), random.begin() + (3 << 20));
  halves.insert(halves.end(), halves.begin(), halves.end());
  EXPECT_NEAR(repeat_ratio(halves.data(), halves.size(), 2), 1.0, 0.01);
  // Six MiB on four threads start as four blocks of 1.5 MiB. The last two repeat the first two, so
  // the analysis merges everything into one block.
  plan = Plan(halves, 0, 4, 0);
  EXPECT_EQ(plan.sizes.size(), 1u);
  EXPECT_EQ(plan.analysis.name.substr(0, 17), "analysis:repeats ");
  EXPECT_NE(plan.analysis.name.find("(4 -> 1 blocks)"), std::string::npos) << plan.analysis.name;

  // One block per whole MiB at level 0, per 2 MiB at level 1, per 4 MiB at level 2.
  const struct {
    size_t size;
    int level;
    size_t blocks;
    bool analysed;
  } kCases[] = {
      {(1 << 20) - 1, 0, 1, false}, {(2 << 20) - 1, 1, 1, false}, {(4 << 20) - 1, 2, 1, false},
      {2 << 20, 0, 2, true},        {4 << 20, 1, 2, true},        {5 << 20, 2, 1, false},
  };
  // Eight threads never limit these cases, so size and level alone decide. The analysis runs only
  // when more than one block is possible: 5 MiB at level 2 hold one whole 4 MiB, so there is
  // nothing to analyse.
  for (const auto& c : kCases) {
    const Bytes data(random.begin(), random.begin() + c.size);
    plan = Plan(data, 0, 8, c.level);
    EXPECT_EQ(plan.sizes.size(), c.blocks) << c.size << " level " << c.level;
    EXPECT_EQ(plan.analysed, c.analysed) << c.size << " level " << c.level;
  }
}

TEST(QbinPlan, ConfiguredCounts) {
  const Bytes data = vorn::testdata::Random(100000, 2);
  // A configured count is capped at 16 but not by the thread count, and it skips the repeat
  // analysis.
  BlockPlan plan = Plan(data, 20, 1, 1);
  EXPECT_EQ(plan.sizes.size(), 16u);
  EXPECT_FALSE(plan.analysed);
  const Bytes small(100, 7);
  plan = Plan(small, 8, 4, 1);
  // 100 / 8 is 12, which rounds down to 0 at a multiple of 16, so seven blocks are empty and the
  // last holds all the data.
  EXPECT_EQ(plan.sizes, (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 100}));
  // Empty input still plans one block, of size 0, rather than none.
  EXPECT_EQ(Plan({}, 0, 4, 0).sizes, (std::vector<uint64_t>{0}));
}

// A PE header of the given machine, with no CLI directory.
Bytes PeHeader(uint16_t machine, uint16_t magic) {
  Bytes b(4096, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The field at 0x3C points to the PE signature at 0x80. The machine follows it, the optional
  // header size is 20 bytes in, and the magic opens the optional header at 0x98.
  b[0x3C] = 0x80;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  std::memcpy(&b[0x84], &machine, 2);
  b[0x80 + 20] = 0xE0;
  std::memcpy(&b[0x98], &magic, 2);
  return b;
}

TEST(QbinPlan, ContextKinds) {
  const struct {
    const char* what;
    Bytes data;
    uint8_t filter;
    int context, x86_width;
    // Context 0 means x86, 1 means words, and -1 leaves the choice to each block. A configured
    // context or width wins over the filter, and the filter wins over the header.
    int want_context, want_code32;
  } kCases[] = {
      {"x86-64 executable", PeHeader(0x8664, 0x20B), 0, 0, 0, 0, 0},
      {"32-bit x86 executable", PeHeader(0x14C, 0x10B), 0, 0, 0, 0, 1},
      {"ARM64 executable", PeHeader(0xAA64, 0x20B), 0, 0, 0, 1, 0},
      {"not an executable", vorn::testdata::Words(5000), 0, 0, 0, -1, 0},
      {"x86 filter", vorn::testdata::Words(5000), 1, 0, 0, 0, 1},
      {"x64 filter", vorn::testdata::Words(5000), 2, 0, 0, 0, 0},
      {"data filter", PeHeader(0x8664, 0x20B), 9, 0, 0, 1, 0},
      {"word contexts configured", PeHeader(0x14C, 0x10B), 0, 2, 0, 1, 0},
      {"x86 contexts configured", vorn::testdata::Words(5000), 0, 1, 0, 0, 0},
      {"width forces 32-bit", PeHeader(0x8664, 0x20B), 2, 0, 1, 0, 1},
      {"width forces 64-bit", PeHeader(0x14C, 0x10B), 1, 0, 2, 0, 0},
  };
  for (const auto& c : kCases) {
    QelBinConfig config;
    config.context = c.context;
    config.x86_width = c.x86_width;
    // No case expects 9, so an output that is left unwritten fails the check.
    int context = 9, code32 = 9;
    stream_profile_of(c.data.data(), c.data.size(), c.filter, config, &context, &code32);
    EXPECT_EQ(context, c.want_context) << c.what;
    EXPECT_EQ(code32, c.want_code32) << c.what;
  }
  // Per-block decision: calls with near displacements every few hundred bytes look like x86.
  Bytes calls = vorn::testdata::Words(100000);
  // The bound keeps a whole five-byte call inside the buffer. Zeroing the displacement's top byte
  // makes it a forward distance below 16 MiB, while its other three bytes stay text.
  for (size_t at = 0; at + 5 < calls.size(); at += 300) {
    calls[at] = 0xE8;
    calls[at + 4] = 0x00;
  }
  EXPECT_EQ(block_context(calls.data(), calls.size()), 0);
  // Four bytes cannot hold a complete call, so the block falls back to word contexts even though
  // it starts with E8.
  EXPECT_EQ(block_context(calls.data(), 4), 1);
  const Bytes words = vorn::testdata::Words(100000);
  EXPECT_EQ(block_context(words.data(), words.size()), 1);
}

}  // namespace
}  // namespace qelbin
