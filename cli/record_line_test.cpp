/*
 * Checks the exact text RecordLine gives for a sound archive, a damaged record, and damage that
 * can or cannot be repaired.
 */
#include <gtest/gtest.h>

#include "cli/archive_input.h"

namespace vorn::cli {
namespace {

TEST(RecordLine, EveryVerdict) {
  recovery::Layout layout;
  // The 79 pieces in the texts come from 5000 bytes in pieces of 64: 78 full ones and a last one
  // of 8 bytes.
  ASSERT_TRUE(recovery::MakeLayout(5000, 3, &layout));
  struct Case {
    recovery::Report report;
    bool advice;
    const char* line;
  } cases[] = {
      {{0, 0, true, false}, true, "  recovery record (3%): the archive's 79 pieces are sound"},
      {{0, 1, true, false}, true,
       "  recovery record (3%): the archive's 79 pieces are sound; the record itself is damaged (vorn repair renews it)"},
      {{0, 0, true, true}, false,
       "  recovery record (3%): the archive's 79 pieces are sound; the record itself is damaged (vorn repair renews it)"},
      {{2, 0, true, false}, true,
       "  recovery record (3%): 2 of the archive's 79 pieces of 64 bytes are damaged: repair it with: vorn repair a b.qel"},
      {{2, 0, true, false}, false, "  recovery record (3%): 2 of the archive's 79 pieces of 64 bytes are damaged: repairable"},
      {{4, 0, false, false}, true,
       "  recovery record (3%): 4 of the archive's 79 pieces of 64 bytes are damaged: too many to repair"},
  };
  // The two rows with {2, 0, true, false} differ only in advice, which turns "repairable" into the
  // command to run.
  for (const Case& c : cases) EXPECT_EQ(RecordLine("a b.qel", layout, c.report, c.advice), c.line);
}

}  // namespace
}  // namespace vorn::cli
