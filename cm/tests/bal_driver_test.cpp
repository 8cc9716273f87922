#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cm/driver.h"
#include "cm/flow.h"
#include "cm/refine.h"
#include "cm/tests/chunked_input.h"
#include "tests/support/test_data.h"

namespace {

using qeldrive::Decision;

// Codes `data` with the balanced driver of that content at a level and records every decision.
struct Traced {
  std::vector<uint8_t> coded;
  std::vector<Decision> decisions;
};

Traced encode_traced(qelcoder::Content content, uint32_t level, const std::vector<uint8_t>& data) {
  Traced t;
  auto coder = qeldrive::new_driver(qelcoder::ModelSet::bal, content, level);
  qelflow::MemoryInput in(data.data(), data.size());
  qelflow::VectorOutput out(&t.coded);
  qeldrive::trace_decisions(&t.decisions);
  coder->encode(&in, &out);
  qeldrive::trace_decisions(nullptr);
  return t;
}

std::vector<uint8_t> decode(qelcoder::Content content, uint32_t level, const std::vector<uint8_t>& coded,
                            uint64_t n, std::vector<Decision>* trace = nullptr) {
  std::vector<uint8_t> raw;
  auto coder = qeldrive::new_driver(qelcoder::ModelSet::bal, content, level);
  qelflow::MemoryInput in(coded.data(), coded.size());
  qelflow::VectorOutput out(&raw);
  qeldrive::trace_decisions(trace);
  coder->decode(&in, &out, n);
  qeldrive::trace_decisions(nullptr);
  return raw;
}

// How each byte was coded, read back from the decisions: a successful guess,
// or eight decisions of the mixer or of the fast path (after a failed guess or none).
std::vector<char> byte_paths(const std::vector<Decision>& d) {
  std::vector<char> paths;
  size_t i = 0;
  while (i < d.size()) {
    if (d[i].kind == Decision::guess && d[i].value == 1) {
      paths.push_back('g');
      ++i;
      continue;
    }
    if (d[i].kind == Decision::guess) ++i;
    paths.push_back(d[i].kind == Decision::fast ? 'f' : 'm');
    i += 8;
  }
  return paths;
}

TEST(CmBalDriver, FirstDecisions) {
  // Fresh models: every state 0, every weight set at its start values, D = 0.
  const std::vector<uint8_t> one = {'x'};
  Traced text = encode_traced(qelcoder::Content::text, 0, one);
  ASSERT_EQ(text.decisions.size(), 8u);
  EXPECT_EQ(text.decisions[0].p16, 32328);  // dot -57336, mix -7, nodes 7 and 8 at 121/256
  Traced binary = encode_traced(qelcoder::Content::binary, 0, one);
  ASSERT_EQ(binary.decisions.size(), 8u);
  EXPECT_EQ(binary.decisions[0].p16, 32328);  // dot 8 x 1592 x -4 = -50944 (the bias starts at 0), mix -7
  for (const Traced* t : {&text, &binary}) {
    EXPECT_EQ(decode(t == &text ? qelcoder::Content::text : qelcoder::Content::binary, 0, t->coded, 1), one);
  }
}

TEST(CmBalDriver, EmptyInput) {
  for (auto content : {qelcoder::Content::text, qelcoder::Content::binary}) {
    Traced t = encode_traced(content, 0, {});
    EXPECT_EQ(t.coded, std::vector<uint8_t>(4, 0));  // end of a stream that coded nothing
    EXPECT_TRUE(t.decisions.empty());
    EXPECT_TRUE(decode(content, 0, t.coded, 0).empty());
  }
}

TEST(CmBalDriver, RefineRows) {
  qelrefine::Row row;
  qelrefine::reset(&row, 1);
  struct Case {
    int32_t c;
    uint32_t p16;
  } cases[] = {
      {-1920, 0x0024},                                  // node 0 exactly
      {-5000, 0x0024},                                  // clamped by the caller
      {1919, 0xff9d + (((0xffdb - 0xff9d) * 255) >> 8)},  // node 14, 255/256 of the way to 15
      {-7, 24742 + (((40793 - 24742) * 121) >> 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(qelrefine::probability(row, qelrefine::clamp_mix(c.c)), c.p16) << c.c;

  // The nearest node moves a sixteenth of the way while its count is below 128.
  qelrefine::Row one = row, zero = row;
  qelrefine::update(&one, 0, 1);  // (0 + 2048) >> 8 = node 8
  qelrefine::update(&zero, -128, 0);  // node 7
  EXPECT_EQ(one.node[8], 0x9f597f40u + 1 + ((0xfffeff00u - 0x9f597f40u) >> 4 & 0xffffff00u));
  EXPECT_EQ(zero.node[7], 0x5a9c2841u);
  EXPECT_EQ(std::memcmp(one.node, row.node, 8 * 4), 0);
}

TEST(CmBalDriver, BinaryFastPathAfterLongStretchWithoutMatch) {
  // Random bytes find no match: the mixer codes bytes 1..24999, the fast path
  // from byte 25000 on. A repeat brings the match model back, and the first
  // byte after it is coded by the mixer again.
  std::vector<uint8_t> data = vorn::testdata::Random(26000, 7);
  data.insert(data.end(), data.begin() + 100, data.begin() + 400);
  std::vector<uint8_t> tail = vorn::testdata::Random(50, 8);
  data.insert(data.end(), tail.begin(), tail.end());

  Traced t = encode_traced(qelcoder::Content::binary, 0, data);
  std::vector<char> paths = byte_paths(t.decisions);
  ASSERT_EQ(paths.size(), data.size());
  EXPECT_EQ(std::string(paths.begin(), paths.begin() + 24999), std::string(24999, 'm'));
  EXPECT_EQ(std::string(paths.begin() + 24999, paths.begin() + 26000), std::string(1001, 'f'));
  EXPECT_EQ(t.decisions[24999 * 8].p16, 32768);  // every probability of the fast table starts at one half
  EXPECT_NE(std::string(paths.begin() + 26000, paths.begin() + 26300).find('g'), std::string::npos);
  EXPECT_EQ(std::string(paths.end() - 50, paths.end()), std::string(50, 'm'));

  std::vector<Decision> replay;
  EXPECT_EQ(decode(qelcoder::Content::binary, 0, t.coded, data.size(), &replay), data);
  ASSERT_EQ(replay.size(), t.decisions.size());
  for (size_t i = 0; i < replay.size(); ++i) {
    ASSERT_EQ(replay[i].p16, t.decisions[i].p16) << i;
    ASSERT_EQ(replay[i].value, t.decisions[i].value) << i;
  }
}

TEST(CmBalDriver, EncoderCodesTheSameWhateverPiecesTheInputGives) {
  // The encoder looks at the bytes ahead of the one it codes: however its
  // input hands them out, the coded bytes are those of the whole block at once.
  std::vector<uint8_t> data = vorn::testdata::Words(9000, 3);
  const std::vector<uint8_t> noise = vorn::testdata::Random(3000, 4);
  data.insert(data.end(), noise.begin(), noise.end());
  const std::vector<std::vector<size_t>> cases = {{1}, {2, 1, 3}, {4095, 7}};
  for (auto content : {qelcoder::Content::text, qelcoder::Content::binary}) {
    const std::vector<uint8_t> whole = encode_traced(content, 0, data).coded;
    for (const std::vector<size_t>& pieces : cases) {
      std::vector<uint8_t> coded;
      auto coder = qeldrive::new_driver(qelcoder::ModelSet::bal, content, 0);
      ChunkedInput in(data, pieces);
      qelflow::VectorOutput out(&coded);
      coder->encode(&in, &out);
      EXPECT_EQ(coded, whole) << int(content) << " pieces of " << pieces[0];
    }
  }
}

TEST(CmBalDriver, TextGuessesOnRepeats) {
  // A repeated paragraph is coded mostly by single guess decisions; the decoder
  // takes the same steps with the same probabilities.
  std::vector<uint8_t> text = vorn::testdata::ReadFile("/usr/share/common-licenses/GPL-3", 6000);
  std::vector<uint8_t> data = text;
  data.insert(data.end(), text.begin(), text.end());
  Traced t = encode_traced(qelcoder::Content::text, 1, data);
  std::vector<char> paths = byte_paths(t.decisions);
  ASSERT_EQ(paths.size(), data.size());
  const std::string second(paths.begin() + text.size(), paths.end());
  EXPECT_GT(std::count(second.begin(), second.end(), 'g'), long(text.size() * 9 / 10));
  EXPECT_LT(t.coded.size(), text.size() / 2);
  std::vector<Decision> replay;
  EXPECT_EQ(decode(qelcoder::Content::text, 1, t.coded, data.size(), &replay), data);
  ASSERT_EQ(replay.size(), t.decisions.size());
}

}  // namespace
