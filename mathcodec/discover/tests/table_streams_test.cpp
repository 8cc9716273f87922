#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using mctest::int_slot;

// A discovery that leaves a table region's streams for the forward and then abandons that plan
// for a raw region.
m2::Prog abandoned_table(const unsigned char*, uint64_t length) {
  m2::table_stream_cache() = {{7}, {8, 9}};
  m2::g_table_streams_ready = true;
  m2::Region r;
  r.length = length;
  r.kind = 0;
  r.params = m2::mk_raw();
  return {r};
}

// Streams left behind by an abandoned table plan never reach the next block's table on the same
// thread: that block computes its own and decodes back.
TEST(TableStreams, AbandonedPlanLeavesNothingForTheNextBlock) {
  std::string text = "id,value\n";
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + "," + std::to_string(i * 31 % 977) + "\n";
  const std::vector<unsigned char> data(text.begin(), text.end());

  m2::set_discover(abandoned_table);
  std::vector<unsigned char> first;
  vorn::mathcodec::EncodeReport report;
  EXPECT_FALSE(vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &first, &report,
                                       nullptr));
  m2::set_discover(nullptr);
  EXPECT_TRUE(report.all_raw);

  const std::vector<unsigned char> body(data.begin() + 9, data.end());
  const auto tf = mctest::table_program(body, ',', '"', false, {{int_slot()}, {int_slot()}});
  const std::vector<unsigned char> block = mctest::encode_table_block(tf, body);
  std::vector<unsigned char> back(body.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, body);
}

}  // namespace
