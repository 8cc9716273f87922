// The command boundary: a command that runs out of memory, or asks a container for more than it
// can hold, ends with the clean message and exit code 3; any other outcome passes through.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "cli/commands.h"

namespace vorn::cli {
namespace {

TEST(RunCommand, OutOfMemoryIsACleanFailure) {
  const std::vector<std::function<int()>> failing = {
      []() -> int { throw std::bad_alloc(); },
      []() -> int {
        std::vector<int> v;
        v.reserve(v.max_size() + 1);  // throws length_error
        return 0;
      },
  };
  for (const auto& command : failing) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(command, "compress"), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "not enough memory to compress\n");
  }
}

TEST(RunCommand, OtherOutcomesPassThrough) {
  EXPECT_EQ(RunCommand([] { return 2; }, "extract"), 2);
  EXPECT_THROW(RunCommand([]() -> int { throw std::out_of_range("x"); }, "extract"), std::out_of_range);
}

}  // namespace
}  // namespace vorn::cli
