/*
 * Tests that the planner finds slots computable from another slot of their class and gives them an
 * expression stage. The first test writes synthetic columns straight into a sandbox decoder, runs
 * plan_derived_lite on class 0, compares the installed stage with the nodes build_expr makes, and
 * runs the target through the forward transform. The second starts from raw text instead: it
 * prints lines with dependent fields, lets text discovery plan them, counts the stages with tag 17
 * and checks that the bytes come back. Seeds are fixed, so a failure repeats.
 */
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/text_discovery.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "mathcodec/plan/derived_slots.h"
#include "tests/support/mathcodec/text_programs.h"
#include "mathcodec/regions/text.h"

namespace {

using V = std::vector<long long>;

// A linear congruential generator that wraps modulo 2^64. The low bits of such a state repeat
// quickly, so below drops 33 of them before taking the remainder; n must be positive.
struct Rng {
  uint64_t s;
  long long below(long long n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<long long>((s >> 33) % static_cast<uint64_t>(n));
  }
};

// A class of slots of the given kinds (decimals for kinds 1 and 5) with their parsed columns in
// the sandbox's decoder.
struct ClassCase {
  std::vector<int> kinds;
  // May be shorter than kinds; load gives the remaining slots 0 decimals.
  std::vector<int> decimals;
  std::vector<V> columns;
  std::vector<int> exceptions = {};  // slots whose format allows rows that do not parse
};

// Builds a one-class frame with a literal space before each slot. The columns go in after setup,
// since cols[0][s] is indexed here without being sized first.
void load(m2::dtx::Sand& sand, const ClassCase& c) {
  std::vector<tv::Part> parts;
  for (size_t s = 0; s < c.kinds.size(); ++s) {
    parts.push_back(mctest::lit(" "));
    parts.push_back(mctest::slot(c.kinds[s], [&](tv::Slot& sl) {
      sl.dec = s < c.decimals.size() ? c.decimals[s] : 0;
      for (int e : c.exceptions) sl.exc |= e == static_cast<int>(s);
    }));
  }
  sand.frame = mctest::frame({mctest::coded(parts)});
  sand.fwd.dec.setup(sand.frame);
  for (size_t s = 0; s < c.columns.size(); ++s) sand.fwd.dec.cols[0][s].assign(c.columns[s].begin(), c.columns[s].end());
}

// A random walk that drifts upwards: with step 900 each move lies between -300 and 599. The start
// value itself is not emitted, as the first move is added before the first push.
V noise(Rng& r, size_t n, long long start, long long step) {
  V v;
  long long x = start;
  for (size_t i = 0; i < n; ++i) v.push_back(x += r.below(step) - step / 3);
  return v;
}

// The source a row earlier, its first row unknown.
V lagged(const V& src) {
  // 777 stands where no earlier row exists, so a lag rule has a miss to cope with there. The
  // source must not be empty, because its last value is cut off.
  V t = {777};
  t.insert(t.end(), src.begin(), src.end() - 1);
  return t;
}

V weekday_of(const V& days, int offset) {
  V t;
  // The second remainder keeps negative sums within 0 to 6. Day 19000 with offset 3 gives 19003 %
  // 7 = 5.
  for (long long d : days) t.push_back(((d + offset) % 7 + 7) % 7);
  return t;
}

// Relative change of the source in hundredths, rounded half up.
V change_cents(const V& src) {
  // Row 0 has no predecessor and gets 0. After that, 10000 followed by 9000 gives floor(-10 + 0.5)
  // = -10. A zero in the source would divide by zero, which prices from 10000 up rule out.
  V t = {0};
  for (size_t i = 1; i < src.size(); ++i)
    t.push_back(static_cast<long long>(std::floor((static_cast<double>(src[i]) / static_cast<double>(src[i - 1]) - 1.0) * 100 + 0.5)));
  return t;
}

// Null means either no pipeline for the slot or one without exactly one stage. The pointer refers
// into the plan, so it lasts only while that pipeline is unchanged.
const tv::TStage* only_stage(const m2::dtx::NumPlan& p, int slot) {
  auto it = p.pipes.find(slot);
  return it == p.pipes.end() || it->second.size() != 1 ? nullptr : &it->second[0];
}

TEST(DerivedSlots, FindsRulesAndInstallsThem) {
  Rng r{41};
  const V src1000 = noise(r, 1000, 5000, 900);
  const V src200(src1000.begin(), src1000.begin() + 200);
  V days;
  // Every eleventh date jumps a day ahead and the next one repeats it (19012, 19012 for d = 11 and
  // 12), so the column is not a plain counter.
  for (long long d = 0; d < 1000; ++d) days.push_back(19000 + d + (d % 11 == 0));
  V prices;
  for (int i = 0; i < 1000; ++i) prices.push_back(10000 + r.below(3000));
  struct Row {
    const char* name;
    ClassCase cls;
    int target;  // -1: nothing is installed
    int source, lag, mode, weekday, offset;
  };
  // The refused cases with 200 rows, 99 rows, 25 slots or exceptions all hold columns that do
  // follow from one another, so it is the limit that must stop them and not a lack of relation.
  const std::vector<Row> rows = {
      {"a slot that is another one row earlier", {{0, 0}, {}, {src1000, lagged(src1000)}}, 1, 0, 1, 0, 0, 0},
      {"200 rows try lag 0 only", {{0, 0}, {}, {src200, lagged(src200)}}, -1, 0, 0, 0, 0, 0},
      {"the weekday of a date", {{6, 0}, {}, {days, weekday_of(days, 3)}}, 1, 0, 0, 0, 1, 3},
      {"a relative change in hundredths", {{1, 1}, {2, 2}, {prices, change_cents(prices)}}, 1, 0, 0, 1, 0, 0},
      {"the difference of a column", {{0, 0}, {}, {src1000, [&] { V t = {0}; for (size_t i = 1; i < 1000; ++i) t.push_back(src1000[i] - src1000[i - 1]); return t; }()}}, 1, 0, 0, 2, 0, 0},
      {"a source with exceptions is not used", {{0, 0}, {}, {src1000, lagged(src1000)}, {0}}, -1, 0, 0, 0, 0, 0},
      {"99 rows", {{0, 0}, {}, {V(src1000.begin(), src1000.begin() + 99), lagged(V(src1000.begin(), src1000.begin() + 99))}}, -1, 0, 0, 0, 0, 0},
      {"date slots only", {{6, 6}, {}, {days, days}}, -1, 0, 0, 0, 0, 0},
      {"25 slots", {std::vector<int>(25, 0), {}, std::vector<V>(25, src1000)}, -1, 0, 0, 0, 0, 0},
      {"unrelated columns", {{0, 0}, {}, {src1000, noise(r, 1000, 0, 50)}}, -1, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m2::dtx::Sand sand;
    load(sand, row.cls);
    m2::dtx::NumPlan plan;
    // A latent that no pipeline uses is planted first: a refusal must leave it alone, a success
    // must drop it.
    plan.lats.emplace_back();
    plan.lats.back().id = 9;
    const bool installed = m2::dtx::plan_derived_lite(sand, 0, plan, false);
    EXPECT_EQ(installed, row.target >= 0);
    if (row.target < 0) {
      EXPECT_TRUE(plan.pipes.empty());
      EXPECT_EQ(plan.lats.size(), 1u);  // left as it was
      continue;
    }
    const tv::TStage* st = only_stage(plan, row.target);
    // A failure here ends the whole test, not just this row, because the lines below dereference
    // the stage.
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->tag, 17);
    ASSERT_EQ(st->keys.size(), 1u);
    EXPECT_EQ(st->keys[0].kind, 0);
    EXPECT_EQ(st->keys[0].w2, row.source);
    EXPECT_EQ(st->decimals, row.cls.decimals.empty() ? 0 : row.cls.decimals[static_cast<size_t>(row.target)]);
    // The initializer is positional and takes mode before lag, the reverse of their order in Row.
    m2::dtx::DChoice rule{row.target, row.source, row.mode, row.lag, 0, row.weekday, row.offset, 0, 0};
    const mcvec<tv::ExNode> want = m2::dtx::build_expr(rule);
    ASSERT_EQ(st->nodes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(st->nodes[i].op, want[i].op);
      EXPECT_EQ(st->nodes[i].arg, want[i].arg);
      EXPECT_EQ(st->nodes[i].offset, want[i].offset);
    }
    // No pipeline names the latent any more.
    EXPECT_TRUE(plan.lats.empty());
    // The installed stage codes the target through the real forward and inverse.
    tv::Col x(row.cls.columns[static_cast<size_t>(row.target)].begin(), row.cls.columns[static_cast<size_t>(row.target)].end());
    tv::Streams out;
    sand.fwd.forward(*st, x, x.size(), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_LT(out[0].size(), 30u) << "rows the rule misses";
  }
}

// Lines whose numbers follow from other numbers of the line (the previous line's price, the
// increase of a running total): the text discovery codes them through expression stages, and
// the block decodes to the same bytes.
TEST(DerivedSlots, DerivedColumnsOfATextCodeBack) {
  Rng r{7};
  std::string text;
  long long prev = 40000, day = 19000, total = 100000;
  for (int i = 0; i < 1200; ++i) {
    const long long close = prev + r.below(400) - 200;
    day += 1 + (r.below(5) == 0);
    // The civil date of day `day` after 1970-01-01.
    const long long z = day + 719468, era = z / 146097, doe = z - era * 146097;
    // Years are counted from March here, so January and February belong to the year before until y
    // adds 1. Day 0 gives doe 135080, yoe 369 and doy 306, then mp 10, which is 1 January 1970.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    char line[160];
    const long long qty = r.below(90) + 10;
    // The total grows before the line is printed, so it exceeds the previous line's total by
    // exactly this line's qty.
    total += qty;
    std::snprintf(line, sizeof line, "on=%04lld-%02lld-%02lld wd=%lld close=%lld.%02lld prev=%lld.%02lld total=%lld qty=%lld\n", y, m, d,
                  (day + 4) % 7, close / 100, close % 100, prev / 100, prev % 100, total, qty);
    text += line;
    // Set only after printing, so the next line's prev repeats this line's close.
    prev = close;
  }
  const std::vector<unsigned char> data(text.begin(), text.end());
  m2::Prog prog = m2::raw_prog(data.size());
  ASSERT_TRUE(m2::discover_text(data.data(), data.size(), prog));
  // The cast below is valid only for a block of this kind, so the test must stop on another one.
  ASSERT_EQ(prog[0].kind, 8);
  const tv::Frame& f = static_cast<const m2::FT&>(*prog[0].params).frame;
  int expr_stages = 0;
  for (const tv::Cls& c : f.classes)
    for (const tv::Part& p : c.parts)
      for (const tv::TStage& st : p.slot.stages) expr_stages += st.tag == 17;
  // A lower bound, which leaves the planner free in which of the dependent fields it derives.
  EXPECT_GE(expr_stages, 2);
  EXPECT_TRUE(mctest::codes_back(data, "text"));
}

}  // namespace
