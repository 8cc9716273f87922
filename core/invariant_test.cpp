#include "core/invariant.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The sanitizer build, which runs the suite, is one of those that check invariants.
TEST(Invariant, ABrokenOneStopsTheProgramWithItsCondition) {
#if defined(AVELOR_ASSERTS)
  int probability = 4096;
  AVELOR_ASSERT(probability > 0);
  EXPECT_DEATH(AVELOR_ASSERT(probability < 4096), "invariant broken: probability < 4096");
#else
  GTEST_SKIP() << "this build compiles the checks out";
#endif
}

}  // namespace
}  // namespace vorn
