/*
 * Feeds hand-made arrays of variables to ParseSwitches and checks the fields, so the parsing tests
 * do not depend on the environment they run in. The last test goes through the process's record
 * instead, and puts it back for whatever runs later in the same process.
 */
#include "core/switches.h"

#include <gtest/gtest.h>

#include "core/model.h"

namespace vorn {
namespace {

TEST(Switches, NoneSetLeavesTheDefaults) {
  // The near misses have one letter too many, after or before a known name.
  const char* const empty[] = {"HOME=/home/x", "VORN_NO_SPECULATIONS=1", "XVORN_NO_GROUP=1", nullptr};
  const Switches s = ParseSwitches(empty);
  EXPECT_FALSE(s.no_speculation || s.no_group || s.plain_tables || s.math_debug || s.cm.trace);
  EXPECT_TRUE(s.survey.empty() && s.survey_own.empty() && s.cm.cost.empty());
  EXPECT_FALSE(s.convert_memory || s.cm.ctx || s.cm.kbits || s.cm.bits || s.cm.lr);
}

TEST(Switches, AFlagIsOnWhateverItsValue) {
  const char* const env[] = {"VORN_NO_SPECULATION=", "VORN_NO_ORDER=0", "VORN_NO_MATHCODEC=1", "VORN_NO_DEFLATE=1",
                             "VORN_NO_PREFLATE=1", "VORN_NO_STREAM_REBUILD=1", "VORN_NO_GROUP=1",
                             "VORN_NO_MEMBER_DEDUP=1", "VORN_PLAIN_TABLES=1", "VORN_MATH_NO_STREAMS=1",
                             "VORN_MATH_DEBUG=1", "VORN_MEMBER_DEBUG=1", "VORN_GROUP_DEBUG=1", "QELBIN_CM_TRACE=1",
                             nullptr};
  const Switches s = ParseSwitches(env);
  EXPECT_TRUE(s.no_speculation && s.no_order && s.no_mathcodec && s.no_deflate && s.no_preflate &&
              s.no_stream_rebuild && s.no_group && s.no_member_dedup && s.plain_tables && s.math_no_streams &&
              s.math_debug && s.member_debug && s.group_debug && s.cm.trace);
}

TEST(Switches, ValuesAsTheyAreRead) {
  // The odd values pin the reading down: 4096x stops at the x, an empty or abc number is 0, and -1
  // and 300 come through unclamped.
  const char* const env[] = {"VORN_SURVEY=zstd-1,store", "VORN_SURVEY_OWN=lzma-9", "VORN_CONVERT_MEMORY=4096x",
                             "QELBIN_CM_CTX=", "QELBIN_CM_KBITS=12,,14", "QELBIN_CM_BITS=18", "QELBIN_CM_LR=",
                             "QELBIN_CM_X64=0", "QELBIN_CM_MIXSEL=-1", "QELBIN_CM_DIRECT=abc", "QELBIN_CM_HT=22",
                             "QELBIN_CM_FLAG=300", "QELBIN_CM_COST=/tmp/costs", nullptr};
  const Switches s = ParseSwitches(env);
  EXPECT_EQ(s.survey, "zstd-1,store");
  EXPECT_EQ(s.survey_own, "lzma-9");
  EXPECT_EQ(s.convert_memory, 4096u);
  // An unset optional would not equal the empty string, so this also shows that the variable was
  // seen.
  EXPECT_EQ(s.cm.ctx, "");
  EXPECT_EQ(s.cm.kbits, "12,,14");
  EXPECT_EQ(s.cm.bits, 18);
  EXPECT_EQ(s.cm.lr, 0);
  EXPECT_EQ(s.cm.x64, 0);
  EXPECT_EQ(s.cm.mixsel, -1);
  EXPECT_EQ(s.cm.direct, 0);
  EXPECT_EQ(s.cm.ht, 22);
  EXPECT_EQ(s.cm.flag, 300);
  EXPECT_EQ(s.cm.cost, "/tmp/costs");
}

TEST(Switches, SettingsCarryTheProcessRecord) {
  // Must be a copy: a reference would show the new record after the next SetProcessSwitches.
  const Switches saved = ProcessSwitches();
  Switches on;
  on.no_group = true;
  SetProcessSwitches(on);
  const Settings settings;
  SetProcessSwitches(saved);
  EXPECT_TRUE(settings.switches.no_group);
  EXPECT_FALSE(Settings().switches.no_group);
}

}  // namespace
}  // namespace vorn
