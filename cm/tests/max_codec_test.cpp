#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

std::vector<uint8_t> EncodeOk(const Codec& codec, const std::vector<uint8_t>& data, bool text) {
  BlockHint hint;
  hint.text = text;
  std::vector<uint8_t> packed;
  EXPECT_TRUE(codec.Encode(data.data(), data.size(), hint, &packed)) << codec.Name();
  return packed;
}

bool RoundTrips(const std::vector<uint8_t>& packed, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> raw(data.size());
  return DecoderFor(kCodecQelcm)->Decode(packed.data(), packed.size(), raw.data(), raw.size(), nullptr) &&
         raw == data;
}

TEST(QelcmMaxCodec, Names) {
  struct Case {
    const char* name;
    double text_speed, other_speed;
    uint64_t memory;  // for a 1000-byte block
  } const cases[] = {
      {"qelcm-max", 3.5, 2.5, (0x380000ull << 6) + 2000 + 0x2800000},
      {"qelcm-max11", 3.5, 2.5, (0x380000ull << 11) + 2000 + 0x2800000},
      {"qelcm-super", 1.4, 1.7, (0x380000ull << 8) + 2000 + 0x2800000 + (0x20000ull << 8) + 0x1000000},
      {"qelcm-super0", 1.4, 1.7, 0x380000ull + 2000 + 0x2800000 + 0x20000ull + 0x1000000},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Codec> codec = MakeCodec(c.name);
    ASSERT_NE(codec, nullptr) << c.name;
    EXPECT_EQ(codec->Speed(true), c.text_speed) << c.name;
    EXPECT_EQ(codec->Speed(false), c.other_speed) << c.name;
    EXPECT_EQ(codec->EncodeMemory(1000), c.memory) << c.name;
  }
  for (const char* name : {"qelcm-max12", "qelcm-super123", "qelcm-maxx", "qelcm-supe"})
    EXPECT_EQ(MakeCodec(name), nullptr) << name;
}

// Real and synthetic data, as text and as binary, at both levels; blocks under
// 4 MiB of a super codec are coded by the max models and say so.
TEST(QelcmMaxCodec, RoundTrips) {
  std::vector<testdata::Sample> samples = {
      {"one byte", {42}},
      {"random", testdata::Random(30000)},
      {"text", testdata::ReadFile("/usr/share/common-licenses/GPL-3", 40000)},
      {"x86 code", testdata::ReadFile("/bin/ls", 40000)},
  };
  for (const char* name : {"qelcm-max0", "qelcm-super0"}) {
    std::unique_ptr<Codec> codec = MakeCodec(name);
    ASSERT_NE(codec, nullptr);
    for (const testdata::Sample& s : samples) {
      for (bool text : {true, false}) {
        const std::vector<uint8_t> packed = EncodeOk(*codec, s.bytes, text);
        ASSERT_GE(packed.size(), 8u);
        EXPECT_EQ(packed[0], 0) << name;
        EXPECT_EQ(packed[1], 15) << name << ", " << s.name;
        EXPECT_EQ(packed[4], text ? 0 : 1) << name;
        EXPECT_TRUE(RoundTrips(packed, s.bytes)) << name << ", " << s.name << ", text " << text;
      }
    }
  }
}

// The supermax models code blocks from 4 MiB on.
TEST(QelcmMaxCodec, SuperFromFourMiB) {
  std::unique_ptr<Codec> codec = MakeCodec("qelcm-super0");
  ASSERT_NE(codec, nullptr);
  // A short random piece repeated: the match model carries most bytes, so the run stays quick.
  const std::vector<uint8_t> piece = testdata::Random(3000, 4);
  std::vector<uint8_t> data;
  while (data.size() < 0x400000) data.insert(data.end(), piece.begin(), piece.end());
  struct Case {
    size_t n;
    bool text;
    uint8_t model_set;
  } const cases[] = {{0x3FFFFF, false, 15}, {0x400000, false, 16}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> block(data.begin(), data.begin() + c.n);
    const std::vector<uint8_t> packed = EncodeOk(*codec, block, c.text);
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(packed[1], c.model_set) << c.n;
    // The max models' decoding is covered above; the supermax decoder is chosen by the record.
    if (c.model_set == 16) {
      EXPECT_TRUE(RoundTrips(packed, block)) << c.n;
    }
  }
}

}  // namespace
}  // namespace vorn
