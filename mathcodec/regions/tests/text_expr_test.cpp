#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mathcodec/text_programs.h"

namespace {

using mctest::coded;
using mctest::lit;
using mctest::slot;
using Bytes = std::vector<unsigned char>;

// Lines "a b c p": b is a's difference from the line above, c the weekday of a shifted by 3
// with two decimals, both through expression stages; p is coded against the product of a's
// binary64 pattern and a real latent. Some rows miss their prediction.
struct ExprLines {
  tv::Frame frame;
  tv::Hints hints;
  Bytes text;

  ExprLines() {
    tv::TStage diff;
    diff.tag = 17;
    diff.nodes.resize(2);
    diff.nodes[1].op = 3;
    diff.nodes[1].child0 = 0;
    diff.leaves.resize(1);
    diff.keys = {tv::Key{0, 0, 0, 0, 0}};
    tv::TStage week = diff;
    week.nodes[1].op = 6;
    week.nodes[1].arg = 7;
    week.nodes[1].offset = 3;
    week.decimals = 2;
    week.qmode = 1;
    tv::TStage prod;
    prod.tag = 15;
    prod.width = 64;
    prod.keys = {tv::Key{0, 0, 0, 0, 0}, tv::Key{4, 0, 0, 0, 0}};
    frame = mctest::frame({coded({slot(0), lit(" "), slot(0, [&](tv::Slot& s) { s.stages = {diff}; }), lit(" "),
                                  slot(1, [&](tv::Slot& s) { s.dec = 2, s.lead0 = 1, s.stages = {week}; }), lit(" "),
                                  slot(0, [&](tv::Slot& s) { s.stages = {prod}; })},
                                 {1})});
    frame.classes[0].runs = true;
    hints = mctest::hints_for(std::vector<int>(40, 0), 1);
    hints.latents = {{{{25, 15}, {0x40000000000, 0x3FF00000000}}}};  // 2.0, then 1.0
    long long a = 500, prev = 0;
    for (int i = 0; i < 40; ++i) {
      a += (i * 37) % 11 - 3;
      const long long b = i % 9 == 4 ? 99 : a - prev;
      const long long c = (((a + 3) % 7) + 7) % 7;
      const double factor = i < 25 ? 2.0 : 1.0;
      const long long p = static_cast<long long>(std::bit_cast<uint64_t>(std::bit_cast<double>(a) * factor)) + i % 3;
      text_line(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + (i % 7 == 1 ? ".50" : ".00") + " " +
                std::to_string(p));
      prev = a;
    }
  }

  void text_line(const std::string& l) {
    text.insert(text.end(), l.begin(), l.end());
    text.push_back('\n');
  }
};

// Expression and product stages in a text block: it codes back, and every cut and bit flip of
// the block, its program body included, fails cleanly or decodes without harm.
TEST(TextExpr, BlocksCodeBackAndDamageFailsCleanly) {
  const ExprLines r;
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(r.frame);
  const Bytes block = mctest::encode_block(8, body, r.hints, r.text);
  Bytes back(r.text.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, r.text);
  EXPECT_GT(mctest::damaged_blocks_fail(block, r.text.size()), static_cast<int>(block.size()));
}

}  // namespace
