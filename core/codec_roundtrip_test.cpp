#include <gtest/gtest.h>

#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/codec.h"
#include "core/kept_pages.h"
#include "core/thread_memory.h"
#include "tests/support/heap_meter.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

std::vector<std::string> LinkedCodecNames() {
  std::vector<std::string> names;
  for (const char* n : {"store", "bsc-e0", "bsc-e1", "bsc-e2", "zstd-1", "zstd-9", "zstd-19", "lzma-0", "lzma-6", "lzma-9"})
    if (MakeCodec(n)) names.push_back(n);
  return names;
}

TEST(CodecRoundTrip, EveryNameOverSamples) {
  for (const std::string& name : LinkedCodecNames()) {
    auto codec = MakeCodec(name);
    const Codec* decoder = DecoderFor(codec->Id());
    ASSERT_NE(decoder, nullptr) << name;
    std::vector<uint8_t> out;
    EXPECT_EQ(codec->Encode(nullptr, 0, BlockHint{}, &out), name == "store") << name;
    for (const auto& sample : testdata::Samples()) {
      ASSERT_FALSE(sample.bytes.empty()) << sample.name;
      std::vector<uint8_t> packed = {7, 7};  // Encode appends behind what is there
      ASSERT_TRUE(codec->Encode(sample.bytes.data(), sample.bytes.size(), BlockHint{}, &packed))
          << name << " " << sample.name;
      ASSERT_EQ(packed[0], 7);
      std::vector<uint8_t> back(sample.bytes.size());
      ASSERT_TRUE(decoder->Decode(packed.data() + 2, packed.size() - 2, back.data(), back.size(), nullptr))
          << name << " " << sample.name;
      EXPECT_EQ(back, sample.bytes) << name << " " << sample.name;
      if (back.size() > 1) {
        std::vector<uint8_t> wrong(back.size() - 1);
        EXPECT_FALSE(decoder->Decode(packed.data() + 2, packed.size() - 2, wrong.data(), wrong.size(), nullptr))
            << name << " " << sample.name << ": a smaller raw size must not decode";
      }
    }
  }
}

TEST(ZstdCodec, WindowFollowsBlockSize) {
  auto codec = MakeCodec("zstd-3");
  for (size_t n : {size_t{100}, size_t{(1 << 18) + 1}, size_t{5 << 20}}) {
    std::vector<uint8_t> data = testdata::Random(n, 3), packed;
    ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &packed));
    ZSTD_frameHeader header;
    ASSERT_EQ(ZSTD_getFrameHeader(&header, packed.data(), packed.size()), 0u);
    EXPECT_EQ(header.frameContentSize, n);
    EXPECT_EQ(header.checksumFlag, 0u);
  }
  // The window exponent runs from 18 to 27 with the block size.
  EXPECT_EQ(codec->EncodeMemory((1 << 18) + 1), 2 * (1ull << 19) + (96ull << 20));
  EXPECT_EQ(codec->EncodeMemory(100), 2 * (1ull << 18) + (96ull << 20));
  EXPECT_EQ(codec->EncodeMemory(200ull << 20), 2 * (1ull << 27) + (96ull << 20));
}

TEST(LzmaCodec, DictionaryFromBlockSize) {
  auto codec = MakeCodec("lzma-6");
  struct Case {
    size_t n;
    uint32_t dict;
  } cases[] = {{10, 256 << 10}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 2 << 20}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.n, 'a'), packed;
    ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &packed));
    lzma_options_lzma options{};
    options.dict_size = c.dict;
    lzma_filter f = {LZMA_FILTER_LZMA2, &options};
    uint8_t expected = 0;
    ASSERT_EQ(lzma_properties_encode(&f, &expected), LZMA_OK);
    EXPECT_EQ(packed[0], expected) << c.n;
    // The decoder's dictionary never exceeds the block.
    EXPECT_EQ(codec->DecodeMemory(packed.data(), packed.size(), c.n),
              std::min<uint64_t>(c.dict, std::max<uint64_t>(c.n, 4096)) + (8ull << 20));
  }
  // 1 GiB blocks get a 128 MiB dictionary: the memory estimate says so without encoding.
  EXPECT_GT(codec->EncodeMemory(1ull << 30), 128ull << 20);
  uint8_t out[4];
  const uint8_t one[] = {16};
  EXPECT_FALSE(codec->Decode(one, 1, out, 4, nullptr));
  const uint8_t forty[] = {40, 0, 0};
  EXPECT_FALSE(codec->Decode(forty, 3, out, 4, nullptr));
  EXPECT_EQ(codec->DecodeMemory(forty, 3, 4), 4096 + (8ull << 20));
  EXPECT_EQ(codec->DecodeMemory(forty, 3, 1ull << 40), 0xFFFFFFFFull + (8ull << 20));
  EXPECT_EQ(codec->DecodeMemory(nullptr, 0, 4), 1ull << 20);
}

// A block that claims a dictionary far beyond its size decodes with one of its own size: the
// claim allocates nothing.
TEST(LzmaCodec, ClaimedDictionaryIsCappedByTheBlock) {
  auto codec = MakeCodec("lzma-6");
  std::vector<uint8_t> data = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 16384), packed;
  ASSERT_EQ(data.size(), 16384u);
  ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &packed));
  for (uint8_t claim : {uint8_t{37}, uint8_t{39}}) {  // 1.5 GiB and 3 GiB
    packed[0] = claim;
    std::vector<uint8_t> back(data.size());
    testing::ResetHeapPeak();
    ReleaseKeptPages();
    EXPECT_TRUE(codec->Decode(packed.data(), packed.size(), back.data(), back.size(), nullptr)) << int(claim);
    EXPECT_LT(testing::HeapPeak(), 4ull << 20) << int(claim);
    EXPECT_EQ(PagesKeptByThisThread().bytes, 0u) << int(claim);
    EXPECT_EQ(back, data);
    EXPECT_EQ(codec->DecodeMemory(packed.data(), packed.size(), data.size()), 16384 + (8ull << 20));
  }
}

// A thread's next block codes on the tables and dictionary its last block left in its kept pages
// (full of other data's positions and bytes), and still gives the bytes a fresh thread gives.
// The tables and the dictionary are counted as what the thread keeps, and go back on request.
TEST(LzmaCodec, KeptPagesChangeNoByte) {
  std::vector<uint8_t> varied = testdata::ReadFile("/bin/ls", 400000);
  const std::vector<uint8_t> text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  varied.insert(varied.end(), text.begin(), text.end());
  struct Case {
    const char* name;  // binary trees or hash chains
    size_t n;          // sized for tables of 2 MiB and more
    bool decode;       // and for a dictionary of 2 MiB and more
  } const cases[] = {{"lzma-6", 100000, false}, {"lzma-0", (2 << 20) + 4096, true}};
  for (const Case& c : cases) {
    const size_t real = std::min(varied.size(), c.n / 2);
    std::vector<uint8_t> data = testdata::Words(c.n - real, static_cast<uint32_t>(c.n));
    data.insert(data.begin() + data.size() / 2, varied.begin(), varied.begin() + real);
    const std::vector<uint8_t> other = testdata::Words(c.n, 7);
    auto codec = MakeCodec(c.name);
    std::vector<uint8_t> fresh;
    std::thread([&] {
      ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &fresh));
      EXPECT_GT(PagesKeptByThisThread().bytes, 0u) << c.name;
      EXPECT_EQ(ThreadKeptMemory(), PagesKeptByThisThread().bytes) << c.name;
      FitThreadMemory(0);
      EXPECT_EQ(PagesKeptByThisThread().bytes, 0u) << c.name;
    }).join();
    std::thread([&] {
      std::vector<uint8_t> scratch, again;
      ASSERT_TRUE(codec->Encode(other.data(), other.size(), BlockHint{}, &scratch));
      const uint64_t reused = PagesKeptByThisThread().reused;
      ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &again));
      EXPECT_GT(PagesKeptByThisThread().reused, reused) << c.name << ": the second block took fresh pages";
      EXPECT_TRUE(again == fresh) << c.name << " " << c.n;
      if (!c.decode) return;
      std::vector<uint8_t> back(other.size());
      ASSERT_TRUE(codec->Decode(scratch.data(), scratch.size(), back.data(), back.size(), nullptr));
      back.assign(data.size(), 0);
      const uint64_t before = PagesKeptByThisThread().reused;
      ASSERT_TRUE(codec->Decode(fresh.data(), fresh.size(), back.data(), back.size(), nullptr));
      EXPECT_GT(PagesKeptByThisThread().reused, before) << "the dictionary came fresh";
      EXPECT_TRUE(back == data);
    }).join();
  }
}

// Damaged payloads never crash or overrun. The block-sorting coder checks its own output, so it
// decodes to the right bytes or fails; zstd frames and raw LZMA2 carry no checksum of their own
// (the container's CRC-32C catches what they let through).
TEST(CodecMutation, DamagedPayloadsFailCleanly) {
  std::vector<uint8_t> data = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 20000);
  auto binary = testdata::ReadFile("/bin/ls", 20000);
  data.insert(data.end(), binary.begin(), binary.end());
  std::mt19937 rng(7);
  for (const std::string& name : LinkedCodecNames()) {
    if (name == "store") continue;
    auto codec = MakeCodec(name);
    const Codec* decoder = DecoderFor(codec->Id());
    std::vector<uint8_t> packed;
    ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, &packed));
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> damaged = packed;
      switch (round % 3) {
        case 0:
          for (int k = 0; k < 1 + round % 4; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1: damaged.resize(rng() % damaged.size()); break;
        case 2: damaged.resize(damaged.size() + 1 + rng() % 64, static_cast<uint8_t>(rng())); break;
      }
      std::vector<uint8_t> back(data.size());
      if (decoder->Decode(damaged.data(), damaged.size(), back.data(), back.size(), nullptr) &&
          codec->Id() == kCodecBsc) {
        EXPECT_EQ(back, data) << name << " round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
