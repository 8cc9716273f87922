// A short mutation run with a fixed seed: damaged archives extract or are refused cleanly,
// never with a crash, a hang or memory beyond the budget.
#include <gtest/gtest.h>

#include "tests/support/extract_mutation.h"

namespace vorn::testing {
namespace {

TEST(ExtractMutation, DamagedArchivesExtractCleanlyOrNotAtAll) {
  ExtractTally tally = RunExtractMutations(400, 20260216, 32ull << 20);
  for (size_t i = 0; i < tally.faults.size() && i < 20; ++i) ADD_FAILURE() << tally.faults[i];
  EXPECT_GT(tally.refused, 100u);
  EXPECT_GT(tally.block_failures, 20u);
  EXPECT_GT(tally.extracted, 10u);
  RecordProperty("largest_peak", std::to_string(tally.largest_peak));
}

}  // namespace
}  // namespace vorn::testing
