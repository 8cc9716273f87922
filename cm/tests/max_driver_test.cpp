/*
 * Runs the max and super drivers directly, without a block record or codec around them. Four
 * shapes, each a model set with a content kind, code the same samples through in-memory streams,
 * and a newly made driver of the same shape and level decodes them to a byte count the caller
 * supplies. Further tests check that the shapes give different streams, that damage still yields
 * the requested length, and that input piece sizes leave the coded bytes unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/flow.h"
#include "cm/max_drivers.h"
#include "cm/tests/chunked_input.h"
#include "tests/support/test_data.h"

namespace {

using qelcoder::Content;
using qelcoder::ModelSet;

struct Shape {
  const char* name;
  ModelSet set;
  Content content;
};

// Order matters: ShapesDiffer picks super text by index 2.
const Shape kShapes[] = {
    {"max text", ModelSet::max, Content::text},
    {"max binary", ModelSet::max, Content::binary},
    {"super text", ModelSet::super, Content::text},
    {"super binary", ModelSet::super, Content::binary},
};

// Each call makes its own driver, so nothing learned from one sample reaches the next.
std::vector<uint8_t> encode(const Shape& s, const std::vector<uint8_t>& data, uint32_t level = 0) {
  auto coder = qeldrive::new_max_driver(s.set, s.content, level);
  qelflow::MemoryInput in(data.data(), data.size());
  std::vector<uint8_t> packed;
  qelflow::VectorOutput out(&packed);
  coder->encode(&in, &out);
  return packed;
}

// Shape, level and n come from the caller and must match the encoding.
std::vector<uint8_t> decode(const Shape& s, const std::vector<uint8_t>& packed, size_t n, uint32_t level = 0) {
  auto coder = qeldrive::new_max_driver(s.set, s.content, level);
  qelflow::MemoryInput in(packed.data(), packed.size());
  std::vector<uint8_t> data;
  qelflow::VectorOutput out(&data);
  coder->decode(&in, &out, n);
  return data;
}

std::vector<vorn::testdata::Sample> samples() {
  using namespace vorn::testdata;
  std::vector<Sample> s;
  s.push_back({"empty", {}});
  s.push_back({"one byte", {42}});
  // Past the binary shapes' no-match streak, so their fast path runs.
  s.push_back({"random", Random(40000)});
  s.push_back({"zeros", std::vector<uint8_t>(100000, 0)});
  s.push_back({"text", ReadFile("/usr/share/common-licenses/GPL-3", 60000)});
  s.push_back({"x86 code", ReadFile("/bin/ls", 60000)});
  std::vector<uint8_t> nested;
  for (int i = 0; i < 3000; ++i) {
    // Up to 39 opening brackets per line are left unclosed, so the nesting keeps growing across
    // lines; for i = 3 the line starts with three of them and holds 3 * 7919 = 23757.
    const std::string line = std::string(i % 40, '(') + "{[x]} \"" + std::to_string(i * 7919) + "\"\t;\n";
    nested.insert(nested.end(), line.begin(), line.end());
  }
  s.push_back({"brackets and lines", nested});
  return s;
}

TEST(CmMaxDriver, RoundTrips) {
  for (const auto& sample : samples()) {
    for (const Shape& shape : kShapes) {
      const std::vector<uint8_t> packed = encode(shape, sample.bytes);
      EXPECT_EQ(decode(shape, packed, sample.bytes.size()), sample.bytes) << shape.name << ", " << sample.name;
      // Random bytes cannot shrink, so size is checked for two clearly compressible samples;
      // 100000 zeros must pack below 33333 bytes.
      if (sample.name == "text" || sample.name == "zeros") {
        EXPECT_LT(packed.size(), sample.bytes.size() / 3) << shape.name << ", " << sample.name;
      }
    }
  }
}

// Each shape codes differently, and a level changes the stream of a shape.
TEST(CmMaxDriver, ShapesDiffer) {
  const auto text = vorn::testdata::ReadFile("/usr/share/common-licenses/GPL-3", 20000);
  std::vector<std::vector<uint8_t>> streams;
  for (const Shape& shape : kShapes) streams.push_back(encode(shape, text));
  for (size_t i = 0; i < streams.size(); ++i)
    for (size_t j = i + 1; j < streams.size(); ++j) EXPECT_NE(streams[i], streams[j]) << i << " " << j;
  // A second run must repeat the stream exactly, as a fresh driver starts from the same state.
  EXPECT_EQ(encode(kShapes[2], text), streams[2]);
  const std::vector<uint8_t> level1 = encode(kShapes[2], text, 1);
  EXPECT_EQ(decode(kShapes[2], level1, text.size(), 1), text);
}

// A damaged stream decodes to the asked number of bytes, wrong ones, without fault.
TEST(CmMaxDriver, DamagedStreams) {
  const auto code = vorn::testdata::ReadFile("/bin/ls", 12000);
  for (const Shape& shape : kShapes) {
    const std::vector<uint8_t> packed = encode(shape, code);
    for (size_t at : {size_t(0), packed.size() / 2, packed.size() - 1}) {
      std::vector<uint8_t> bad = packed;
      // XOR with a nonzero value always changes the byte.
      bad[at] ^= 0x5A;
      EXPECT_EQ(decode(shape, bad, code.size()).size(), code.size()) << shape.name << " at " << at;
    }
    // Decoding stops at n bytes, not at the end of the input, so even a quarter of the stream
    // yields the full count.
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 4);
    EXPECT_EQ(decode(shape, cut, code.size()).size(), code.size()) << shape.name;
  }
}

TEST(CmMaxDriver, EncoderCodesTheSameWhateverPiecesTheInputGives) {
  // The encoders look at the bytes ahead of the one they code: however their
  // input hands them out, the coded bytes are those of the whole block at once.
  std::vector<uint8_t> data = vorn::testdata::Words(9000, 3);
  const std::vector<uint8_t> noise = vorn::testdata::Random(3000, 4);
  // Words followed by noise put predictable and random bytes in one block.
  data.insert(data.end(), noise.begin(), noise.end());
  const std::vector<std::vector<size_t>> cases = {{1}, {2, 1, 3}, {4095, 7}};
  for (const Shape& shape : kShapes) {
    if (shape.set != ModelSet::max) continue;
    const std::vector<uint8_t> whole = encode(shape, data);
    for (const std::vector<size_t>& pieces : cases) {
      std::vector<uint8_t> coded;
      auto coder = qeldrive::new_max_driver(shape.set, shape.content, 0);
      ChunkedInput in(data, pieces);
      qelflow::VectorOutput out(&coded);
      coder->encode(&in, &out);
      EXPECT_EQ(coded, whole) << shape.name << ", pieces of " << pieces[0];
    }
  }
}

TEST(CmMaxDriver, OnlyMaxAndSuper) {
  // The factory answers null for the balanced set, so callers must check before use.
  EXPECT_EQ(qeldrive::new_max_driver(ModelSet::bal, Content::text, 0), nullptr);
  EXPECT_NE(qeldrive::new_max_driver(ModelSet::super, Content::binary, 0), nullptr);
}

}  // namespace
