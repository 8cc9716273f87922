// A short mutation run with a fixed seed: damaged archives give clean refusals or consistent
// results, never a crash, a hang or an allocation the file cannot justify.
#include <gtest/gtest.h>

#include "tests/support/open_mutation.h"

namespace vorn::testarchive {
namespace {

TEST(ContainerMutation, DamagedArchivesOpenCleanlyOrNotAtAll) {
  MutationTally tally = RunMutations(3000, 20260101);
  for (size_t i = 0; i < tally.faults.size() && i < 20; ++i) ADD_FAILURE() << tally.faults[i];
  EXPECT_EQ(tally.runs, 3000u);
  // Every path is exercised: some archives still open from the front, some from the copy,
  // and many are refused.
  EXPECT_GT(tally.opened, 100u);
  EXPECT_GT(tally.from_copy, 100u);
  EXPECT_GT(tally.refused, 300u);
  RecordProperty("largest_peak", std::to_string(tally.largest_peak));
}

}  // namespace
}  // namespace vorn::testarchive
