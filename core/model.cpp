/*
 * Builds the level presets once and answers lookups on them, on codec names and on recipe
 * segments. Each preset starts from MakeTier with one codec per content class, and BuildTiers then
 * switches on what sets it apart. UnknownCodec lets a caller learn which name the registry cannot
 * make before any work relies on it.
 */
#include "core/model.h"

#include "core/codec.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

Tier MakeTier(const char* name, int64_t block_size, int32_t probe_percent,
              std::array<const char*, kClassCount> codecs) {
  Tier t;
  t.name = name;
  t.block_size = block_size;
  t.probe_percent = probe_percent;
  for (int c = 0; c < kClassCount; ++c) t.codecs[c] = {codecs[c]};
  t.mathcodec = true;
  return t;
}

std::vector<Tier> BuildTiers() {
  // The order of the push_back calls is the order Tiers() promises; a preset inserted earlier
  // would shift the positions of those after it.
  std::vector<Tier> tiers;
  Tier fast = MakeTier("fast", 64 * kMiB, 95,
                       {"bsc-e1", "lzma-1", "bsc-e1", "bsc-e1", "bsc-e1", "bsc-e1"});
  fast.long_range_codec = "zstd-9";
  fast.second_codec = "zstd-9";
  tiers.push_back(fast);

  Tier balanced = MakeTier("balanced", -1, 98,
                           {"bsc-e2", "qelcm-bal", "bsc-e2", "bsc-e2", "qelcm-bal", "qelcm-bal"});
  balanced.split_cm_only = true;
  // Two of the three media lists are filled; the third stays empty.
  balanced.media_codecs[0] = {"qelcm-bal", "bsc-e2"};
  balanced.media_codecs[1] = {"qelcm-bal", "bsc-e2"};
  balanced.media_skip_from = 48 * kMiB;
  balanced.split_streams = true;
  balanced.order = true;
  balanced.long_range_codec = "lzma-1";
  tiers.push_back(balanced);

  Tier max = MakeTier("max", -1, 98,
                      {"qelcm-max", "qelcm-max", "qelcm-max", "qelcm-bal", "qelcm-max", "qelcm-max"});
  max.png = true;
  max.split_streams = true;
  max.order = true;
  max.long_range_codec = "lzma-6";
  tiers.push_back(max);

  Tier supermax = MakeTier("supermax", -1, 98,
                           {"qelcm-super", "qelcm-super", "qelcm-super", "qelcm-bal", "qelcm-super",
                            "qelcm-super"});
  supermax.png = true;
  supermax.order = true;
  tiers.push_back(supermax);
  return tiers;
}

bool CanMake(const std::string& name) { return MakeCodec(name) != nullptr; }

}  // namespace

const char* FileClassName(uint8_t file_class) {
  // Indexed by the FileClass value, so the names must keep the enum's order.
  static const char* const kNames[kClassCount] = {"text",       "executable", "media",
                                                  "compressed", "binary",     "code"};
  return file_class < kClassCount ? kNames[file_class] : "unknown";
}

const std::vector<Tier>& Tiers() {
  // Built on the first call and not changed afterwards, so the pointers FindTier returns stay
  // valid while the program runs.
  static const std::vector<Tier> tiers = BuildTiers();
  return tiers;
}

const Tier* FindTier(const std::string& name) {
  for (const Tier& t : Tiers())
    if (t.name == name) return &t;
  return nullptr;
}

std::string UnknownCodec(const Settings& request) {
  // A codec named outright takes the place of the preset, whose lists are then not looked at.
  if (!request.codec.empty()) return CanMake(request.codec) ? std::string() : request.codec;
  if (!request.tier) return {};
  for (const auto& list : request.tier->codecs)
    for (const auto& name : list)
      if (!CanMake(name)) return name;
  for (const auto& list : request.tier->media_codecs)
    for (const auto& name : list)
      if (!CanMake(name)) return name;
  return {};
}

int RecipeSegment::Kind() const {
  // The first match wins: a segment with both stream and preflate set is kind 2, not 1, and a
  // continuation is 3 whatever else is set.
  if (continuation) return 3;
  if (!parts.empty()) return 5;
  if (by_record) return 4;
  if (preflate) return 2;
  return stream ? 1 : 0;
}

}  // namespace vorn
