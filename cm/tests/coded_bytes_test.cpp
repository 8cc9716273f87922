// The coded bytes of every model shape, pinned: archives written by earlier
// builds must keep decoding, so a faster driver has to code exactly as before.
// A change here is a format change, never a number to update.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cm/driver.h"
#include "cm/flow.h"
#include "tests/support/test_data.h"

namespace {

using qelcoder::Content;
using qelcoder::ModelSet;

// Text, machine-code-like bytes (prologues, calls with relative targets,
// moves), a table of little-endian numbers and a random tail: every model of
// the text and binary shapes gets work.
std::vector<uint8_t> mixed_input() {
  std::vector<uint8_t> v = vorn::testdata::Words(24000, 7);
  const std::string lines = "for (int i = 0; i < n; ++i) {\n  sum += a[i] * (b[i] + 3);\n}\n";
  for (int i = 0; i < 120; ++i) v.insert(v.end(), lines.begin(), lines.end());
  uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t prologue[] = {0x55, 0x48, 0x89, 0xe5, 0x48, 0x83, 0xec, uint8_t(8 * (x >> 29))};
    const int32_t target = int32_t(i * 37) - 4000;
    const uint8_t call[] = {0xe8, uint8_t(target), uint8_t(target >> 8), uint8_t(target >> 16), uint8_t(target >> 24)};
    const uint8_t move[] = {0x48, 0x8b, 0x45, uint8_t(0xf0 + (x >> 28))};
    v.insert(v.end(), prologue, prologue + ((x >> 8) % 2 ? 8 : 4));
    v.insert(v.end(), call, call + 5);
    v.insert(v.end(), move, move + 4);
  }
  for (uint32_t i = 0; i < 4000; ++i)
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t((i * 2654435761u / 65536 + i * i) >> (8 * k)));
  const std::vector<uint8_t> tail = vorn::testdata::Random(3000, 9);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct Pinned {
  const char* name;
  ModelSet set;
  Content content;
  size_t size;
  uint64_t hash;
};

TEST(CmCodedBytes, EveryShapeCodesAsBefore) {
  const std::vector<uint8_t> data = mixed_input();
  const Pinned kPinned[] = {
      {"balanced text", ModelSet::bal, Content::text, 26388, 0xd70eedfd378b5308ull},
      {"balanced binary", ModelSet::bal, Content::binary, 22816, 0x6e3bdf0b0d4c77b1ull},
      {"max text", ModelSet::max, Content::text, 23116, 0x9db400dbecc64236ull},
      {"max binary", ModelSet::max, Content::binary, 20080, 0x4953ae0dd6cec774ull},
      {"supermax text", ModelSet::super, Content::text, 20764, 0x50c642d10572cbb9ull},
      {"supermax binary", ModelSet::super, Content::binary, 19468, 0xd0ddf532f3ad7f31ull},
  };
  for (const Pinned& p : kPinned) {
    std::vector<uint8_t> packed;
    {
      auto coder = qeldrive::new_driver(p.set, p.content, 0);
      ASSERT_NE(coder, nullptr) << p.name;
      qelflow::MemoryInput in(data.data(), data.size());
      qelflow::VectorOutput out(&packed);
      coder->encode(&in, &out);
    }
    EXPECT_EQ(packed.size(), p.size) << p.name;
    EXPECT_EQ(fnv1a(packed), p.hash) << p.name;
    std::vector<uint8_t> back;
    {
      auto coder = qeldrive::new_driver(p.set, p.content, 0);
      qelflow::MemoryInput in(packed.data(), packed.size());
      qelflow::VectorOutput out(&back);
      coder->decode(&in, &out, data.size());
    }
    EXPECT_EQ(back, data) << p.name;
  }
}

std::vector<uint8_t> encode_with(ModelSet set, Content content, uint32_t level, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> packed;
  auto coder = qeldrive::new_driver(set, content, level);
  if (coder == nullptr) return packed;
  qelflow::MemoryInput in(data.data(), data.size());
  qelflow::VectorOutput out(&packed);
  coder->encode(&in, &out);
  return packed;
}

// At level 3 the context slots are large enough to be mapped, so a thread that codes one block
// after another hands its earlier model memory, dirty, to the next model. Every shape must
// code and decode there exactly as with fresh memory.
TEST(CmCodedBytes, ModelMemoryKeptByAThreadCodesAsFresh) {
  std::vector<uint8_t> data = mixed_input();
  data.resize(24000);
  const std::pair<ModelSet, Content> shapes[] = {
      {ModelSet::bal, Content::text},   {ModelSet::bal, Content::binary},   {ModelSet::max, Content::text},
      {ModelSet::max, Content::binary}, {ModelSet::super, Content::text}, {ModelSet::super, Content::binary},
  };
  constexpr uint32_t kLevel = 3;
  std::vector<std::vector<uint8_t>> fresh;
  for (const auto& [set, content] : shapes) {
    std::thread([&, set = set, content = content] { fresh.push_back(encode_with(set, content, kLevel, data)); })
        .join();
    ASSERT_FALSE(fresh.back().empty());
  }
  std::thread([&] {
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < std::size(shapes); ++i) {
        const auto [set, content] = shapes[i];
        EXPECT_EQ(encode_with(set, content, kLevel, data), fresh[i]) << i << " round " << round;
        std::vector<uint8_t> back;
        auto coder = qeldrive::new_driver(set, content, kLevel);
        qelflow::MemoryInput in(fresh[i].data(), fresh[i].size());
        qelflow::VectorOutput out(&back);
        coder->decode(&in, &out, data.size());
        EXPECT_EQ(back, data) << i << " round " << round;
      }
    }
  }).join();
}

}  // namespace
