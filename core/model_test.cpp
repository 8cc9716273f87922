/*
 * Checks the tier table and its lookup by name, some values of the presets, the check for unknown
 * codec names, and the number a recipe segment's flags give. The preset and codec tests fetch
 * their tiers through FindTier, so they rest on the names that the first test pins.
 */
#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/model.h"

namespace vorn {
namespace {

TEST(Tiers, TableOrderAndLookup) {
  ASSERT_EQ(Tiers().size(), 4u);
  const char* names[] = {"fast", "balanced", "max", "supermax"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Tiers()[i].name, names[i]);
    // Compares addresses, not contents: a lookup must return the table's own element, and Tiers()
    // must give the same storage on each call.
    EXPECT_EQ(FindTier(names[i]), &Tiers()[i]);
  }
  EXPECT_EQ(FindTier("Max"), nullptr);
  EXPECT_EQ(FindTier(""), nullptr);
  EXPECT_EQ(FindTier("ultra"), nullptr);
}

TEST(Tiers, PresetFields) {
  const Tier& fast = *FindTier("fast");
  EXPECT_EQ(fast.block_size, 64ll << 20);
  EXPECT_EQ(fast.probe_percent, 95);
  EXPECT_EQ(fast.codecs[kClassExecutable], std::vector<std::string>{"lzma-1"});
  EXPECT_EQ(fast.second_codec, "zstd-9");
  const Tier& balanced = *FindTier("balanced");
  EXPECT_EQ(balanced.block_size, -1);
  EXPECT_TRUE(balanced.split_cm_only);
  EXPECT_EQ(balanced.media_codecs[0], (std::vector<std::string>{"qelcm-bal", "bsc-e2"}));
  EXPECT_TRUE(balanced.media_codecs[2].empty());
  EXPECT_EQ(balanced.media_skip_from, 48ull << 20);
  EXPECT_EQ(FindTier("max")->codecs[kClassCompressed], std::vector<std::string>{"qelcm-bal"});
  EXPECT_TRUE(FindTier("supermax")->long_range_codec.empty());
  EXPECT_FALSE(FindTier("supermax")->split_streams);
}

TEST(UnknownCodec, Requests) {
  Settings s;
  EXPECT_EQ(UnknownCodec(s), "");
  s.codec = "store";
  EXPECT_EQ(UnknownCodec(s), "");
  s.codec = "nosuch-9";
  EXPECT_EQ(UnknownCodec(s), "nosuch-9");
  // Cleared so that the bad name set above cannot be what the tier checks report.
  s.codec.clear();
  s.tier = FindTier("fast");
  // The fast preset names only library codecs; the others also need the engines, which
  // report unknown names until they are linked in.
  std::string fast_unknown = UnknownCodec(s);
  // rfind with position 0 is a prefix test, so an unknown name is accepted here only if it starts
  // with "bsc-".
  EXPECT_TRUE(fast_unknown.empty() || fast_unknown.rfind("bsc-", 0) == 0) << fast_unknown;
  s.tier = FindTier("balanced");
  EXPECT_EQ(UnknownCodec(s), "");  // the balanced preset's codecs are all built
}

TEST(RecipeSegment, Kinds) {
  RecipeSegment s;
  EXPECT_EQ(s.Kind(), 0);
  s.stream = true;
  EXPECT_EQ(s.Kind(), 1);
  s.preflate = true;
  EXPECT_EQ(s.Kind(), 2);
  // The flags accumulate on one segment: stream stays set from here on, so 4 shows that by_record
  // outranks it, and 5 that non-empty parts outrank both.
  s.preflate = false;
  s.by_record = true;
  EXPECT_EQ(s.Kind(), 4);
  s.parts = {1, 2};
  EXPECT_EQ(s.Kind(), 5);
  RecipeSegment c;
  c.continuation = true;
  EXPECT_EQ(c.Kind(), 3);
}

}  // namespace
}  // namespace vorn
