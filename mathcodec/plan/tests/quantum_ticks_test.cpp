// The planner's arithmetic: window gcds, maximal frequent quotients, the smallest denominator of
// a float sample, exact ticks with both rounding rules, divisors and floored division, on worked
// values, on the extremes of int64 and double, and on decimal prices printed at test time.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using plantest::Col;
using namespace m2::dtx;

long long bits64(double x) { return std::bit_cast<long long>(x); }
// The 32-bit pattern passes through int32_t, so it is sign-extended: a negative float becomes a
// negative cell, not one above 2^31.
long long bits32(float x) { return static_cast<int32_t>(std::bit_cast<uint32_t>(x)); }

Col repeat(size_t n, long long v) { return Col(n, v); }

// Only full windows give a gcd. The cases of 63 and 127 values fix the window at 64 values, with
// the tail dropped.
TEST(QuantumTicks, WindowGcds) {
  const long long lo = std::numeric_limits<long long>::min();
  Col mixed = repeat(128, 300);
  // The -450 falls in the first window, where gcd(300, 450) is 150, so signs are ignored. The 0
  // and the 7 fall in the second, where the zero changes nothing and gcd(300, 7) is 1.
  mixed[5] = -450;
  mixed[70] = 0;
  mixed[71] = 7;
  Col one_value = repeat(64, 0);
  one_value[9] = -12;
  Col extreme = repeat(64, 0);
  // The magnitude 2^63 does not fit in a long long, so the expected gcd is the same negative value
  // again.
  extreme[0] = lo;
  struct Case {
    const char* name;
    Col column;
    Col gcds;
  } cases[] = {
      {"63 values: no window", repeat(63, 10), {}},
      {"127 values: one window", repeat(127, 10), {10}},
      {"two windows, signs and a zero", mixed, {150, 1}},
      {"all zero", repeat(64, 0), {0}},
      {"one non-zero value", one_value, {12}},
      {"most negative magnitude wraps", extreme, {lo}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    // The old entry must be gone afterwards, even when the column gives no window at all.
    Col out = {99};
    window_gcds(c.column, kQuantumWindow, out);
    EXPECT_EQ(out, c.gcds) << c.name;
  }
}

// A quotient is kept when enough windows show it and no larger kept one is a multiple of it.
// Enough means at least three windows and at least 2 % of them all: 7 of 400 is below the 8
// needed, and 2 of 10 fails on the minimum of three.
TEST(QuantumTicks, MaximalUnderDivisibility) {
  // Windows made with given counts of quotients; b all q with ratio 1.
  auto windows = [](std::initializer_list<std::pair<long long, int>> counts, size_t total) {
    Col a;
    for (auto [v, k] : counts) a.insert(a.end(), static_cast<size_t>(k), v);
    // The padding zeros are not counted as quotients, but they do count towards the total that the
    // 2 % is taken of.
    a.resize(total, 0);
    return a;
  };
  struct Case {
    const char* name;
    // Each a is divided by the ratio b / q before counting. With q 10, the pairs (40, 20) and (60,
    // 30) have ratios 2 and 3 and both count for 20, which makes six. A pair is skipped when b is
    // not a multiple of q or the ratio is not in the set, as with 50 / 10 = 5 against {2, 3}.
    Col a, b;
    long long q;
    std::set<int64_t> ratios;
    Col kept;
  } cases[] = {
      {"divisors of the largest drop", windows({{12, 10}, {6, 10}, {4, 9}}, 100), repeat(100, 1), 1, {1}, {12}},
      {"two maximal keys", windows({{12, 10}, {8, 10}}, 100), repeat(100, 1), 1, {1}, {12, 8}},
      {"below three windows", windows({{5, 2}}, 10), repeat(10, 1), 1, {1}, {}},
      {"below 2 % of 400 windows", windows({{5, 7}}, 400), repeat(400, 1), 1, {1}, {}},
      // b / q is the ratio by which a is divided before counting.
      {"ratio divides", {40, 40, 40, 60, 60, 60}, {20, 20, 20, 30, 30, 30}, 10, {2, 3}, {20}},
      {"ratio outside the set", {40, 40, 40}, {50, 50, 50}, 10, {2, 3}, {}},
      {"b not a multiple of q", {40, 40, 40}, {25, 25, 25}, 10, {2}, {}},
      {"non-positive entries", {0, -4, 4, 4}, {1, 1, 0, -1}, 1, {1}, {}},
      {"q of 0", {4, 4, 4}, {1, 1, 1}, 0, {1}, {}},
  };
  for (const Case& c : cases) {
    Col out = {1};
    std::map<int64_t, uint64_t> counts = {{1, 1}};
    maximal_under_divisibility(c.a, c.b, c.q, c.ratios, out, counts);
    EXPECT_EQ(out, c.kept) << c.name;
  }
  Col out;
  std::map<int64_t, uint64_t> counts;
  maximal_under_divisibility(windows({{12, 10}, {6, 10}, {4, 9}}, 100), repeat(100, 1), 1, {1}, out, counts);
  // The counts still hold 6 and 4, though as divisors of 12 they are dropped from the kept list.
  EXPECT_EQ(counts, (std::map<int64_t, uint64_t>{{12, 10}, {6, 10}, {4, 9}}));
}

TEST(QuantumTicks, MinQuantum) {
  const double tiny = 1e-16;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    mcvec<double> values, ulps;
    int digits;
    // The expected denominator, with 0 for none found; an empty sample gives 1. For 0.333 with 3
    // decimals it is 3, because 1/3 is only 0.00033 away, less than half a unit of the last
    // decimal.
    int64_t m;
  } cases[] = {
      {"quarters", {0.5, 0.25, 0.75}, {tiny, tiny, tiny}, 2, 4},
      {"a third printed with 3 decimals", {0.333}, {tiny}, 3, 3},
      {"whole numbers", {3, -7, 12}, {tiny, tiny, tiny}, 2, 1},
      {"tolerance above the limit at once", {0.5}, {tiny}, 0, 0},
      {"no denominator within the range", {0.414213562373}, {tiny}, 12, 0},
      {"empty", {}, {}, 2, 1},
      {"NaN never passes", {0.5, nan}, {tiny, nan}, 2, 0},
      {"infinity never passes", {inf}, {nan}, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(min_quantum(c.values, c.ulps, c.digits), c.m) << c.name;
  // Fewer spacings than values is a range error.
  EXPECT_THROW(min_quantum({0.5, 0.25}, {tiny}, 2), std::runtime_error);
}

TEST(QuantumTicks, ExactTicksWorkedValues) {
  struct Case {
    const char* name;
    long long cell;
    long long mult;
    int width, digits, half_even;
    long long tick;
    // The tick alone cannot show failure: the most negative int64 is returned for NaN and for
    // 1e300, and is also the true tick of -2^63. Callers have to look at this flag.
    char exact;
  } cases[] = {
      {"0.1 in tenths", bits64(0.1), 10, 64, 1, 0, 1, 1},
      {"quarters", bits64(1.75), 4, 64, 2, 0, 7, 1},
      {"negative quarter", bits64(-0.25), 4, 64, 2, 0, -1, 1},
      {"not a tick", bits64(0.3), 4, 64, 2, 0, 1, 0},
      {"binary32 cents", bits32(19.99f), 100, 32, 2, 0, 1999, 1},
      {"beyond 2^63", bits64(1e300), 1, 64, 0, 0, std::numeric_limits<long long>::min(), 0},
      {"NaN", bits64(std::nan("")), 1, 64, 0, 0, std::numeric_limits<long long>::min(), 0},
      {"most negative tick", bits64(-9223372036854775808.0), 1, 64, 0, 0, std::numeric_limits<long long>::min(), 1},
      {"too many digits", bits64(0.5), 2, 64, 19, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Col ticks;
    mcvec<char> exact;
    exact_ticks_v({c.cell}, {c.mult}, c.width, c.digits, c.half_even, ticks, exact);
    ASSERT_EQ(ticks.size(), 1u) << c.name;
    EXPECT_EQ(ticks[0], c.tick) << c.name;
    EXPECT_EQ(exact[0], c.exact) << c.name;
  }
  // A multiplier list shorter than the column is a range error.
  Col ticks;
  mcvec<char> exact;
  EXPECT_THROW(exact_ticks_v({bits64(1), bits64(2)}, {1}, 64, 0, 0, ticks, exact), std::runtime_error);
}

TEST(QuantumTicks, RoundingRules) {
  // Tick 5 at multiplier 2 with no digits is 2.5: half-up prints 3, half-to-even 2.
  long long up = 0, even = 0;
  ASSERT_TRUE(tick_bits(5, 2, 64, 0, 0, up));
  ASSERT_TRUE(tick_bits(5, 2, 64, 0, 1, even));
  EXPECT_EQ(up, bits64(3));
  EXPECT_EQ(even, bits64(2));
  // Off a tie both agree; ties below zero round up (towards +infinity) or to even.
  ASSERT_TRUE(tick_bits(7, 4, 64, 0, 1, even));
  EXPECT_EQ(even, bits64(2));
  ASSERT_TRUE(tick_bits(-5, 2, 64, 0, 0, up));
  ASSERT_TRUE(tick_bits(-5, 2, 64, 0, 1, even));
  EXPECT_EQ(up, bits64(-2));
  EXPECT_EQ(even, bits64(-2));
  // -2.5 gives -2 under both rules, so it cannot tell them apart. -1.5 can: to even it is -2,
  // where rounding up would give -1.
  ASSERT_TRUE(tick_bits(-3, 2, 64, 0, 1, even));
  EXPECT_EQ(even, bits64(-2));
  // Exact on the column: 2.0 is reached through tick 4 (m itself) under either rule.
  Col ticks;
  mcvec<char> exact;
  // Tick 5 would also print as 2 to even, so several ticks can rebuild one value; the tick
  // expected is the value times the multiplier, 2.0 * 2 = 4.
  exact_ticks_v({bits64(2.0), bits64(3.0)}, {2, 2}, 64, 0, 1, ticks, exact);
  EXPECT_EQ(ticks, (Col{4, 6}));
  EXPECT_EQ(exact, (mcvec<char>{1, 1}));
  // The extremes of the reconstruction: huge ticks and multipliers stay in exact arithmetic.
  long long bits = 0;
  const long long hi = std::numeric_limits<long long>::max(), lo = std::numeric_limits<long long>::min();
  // Scaling the largest int64 by 10^12 takes about 103 bits, so a 64-bit product would overflow
  // here.
  EXPECT_TRUE(tick_bits(hi, hi, 64, 12, 1, bits));
  EXPECT_EQ(bits, bits64(1.0));
  EXPECT_TRUE(tick_bits(lo, 1, 64, 18, 0, bits));
  EXPECT_EQ(bits, bits64(-9223372036854775808.0));
  // A zero or negative multiplier is refused through the return value, not by an exception.
  EXPECT_FALSE(tick_bits(1, 0, 64, 2, 0, bits));
  EXPECT_FALSE(tick_bits(1, lo, 64, 2, 0, bits));
}

// Prices, measurements and binary32 readings printed with a few decimals and read back as the
// parser does: every value's tick is its scaled integer, under the multiplier 10^digits and
// under a quarter of it, and reconstructs the same bits.
TEST(QuantumTicks, PrintedDecimalsRoundTrip) {
  uint64_t seed = 77;
  auto next = [&seed]() {
    // The unsigned product wraps by definition, and the shift by 20 leaves 44 bits, so the result
    // is never negative and the remainder taken of it below stays in range.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<long long>(seed >> 20);
  };
  for (int digits = 0; digits <= 6; ++digits) {
    for (int width : {64, 32}) {
      if (width == 32 && digits > 3) continue;
      long long scale = 1;
      for (int i = 0; i < digits; ++i) scale *= 10;
      Col cells, scaled, mult(512, scale);
      for (int i = 0; i < 512; ++i) {
        const long long v = next() % (width == 32 ? 2000000 : 2000000000000) - (width == 32 ? 1000000 : 1000000000000);
        char text[64];
        // The sign is printed apart because the whole part may be zero and would lose it: -5 at
        // scale 100 becomes "-", "0" and "05", that is -0.05. The padding keeps the leading zeros
        // of the fraction.
        std::snprintf(text, sizeof text, "%s%lld.%0*lld", v < 0 ? "-" : "", std::llabs(v) / scale, digits,
                      std::llabs(v) % scale);
        // With scale 1 the form above would give "5.0" for 5, so whole numbers are printed again
        // without a point.
        if (digits == 0) std::snprintf(text, sizeof text, "%lld", v);
        const double d = std::strtod(text, nullptr);
        // The binary32 value is parsed straight from the text; narrowing d instead would round
        // twice.
        cells.push_back(width == 32 ? bits32(std::strtof(text, nullptr)) : bits64(d));
        scaled.push_back(v);
      }
      Col ticks;
      mcvec<char> exact;
      exact_ticks_v(cells, mult, width, digits, 0, ticks, exact);
      SCOPED_TRACE(testing::Message() << "digits " << digits << " width " << width);
      for (size_t i = 0; i < cells.size(); ++i) {
        ASSERT_EQ(exact[i], 1) << i;
        // For binary32 the tick's own value is not compared, only that it rebuilds the cell below.
        if (width == 64) {
          EXPECT_EQ(ticks[i], scaled[i]) << i;
        }
        long long back = 0;
        ASSERT_TRUE(tick_bits(ticks[i], scale, width, digits, 0, back));
        EXPECT_EQ(back, cells[i]) << i;
      }
    }
  }
}

TEST(QuantumTicks, DivisorsOf) {
  const Col of10000 = divisors_of(10000);
  EXPECT_EQ(of10000.back(), 2500);
  EXPECT_EQ(of10000.size(), 23u);  // 25 divisors less 5000 and 10000
  EXPECT_EQ(divisors_of(100), (Col{1, 2, 4, 5, 10, 20, 25, 50, 100}));
  EXPECT_EQ(divisors_of(1), (Col{1}));
  // 4097 is missing from its own list while 100 is in its own, so the divisors are capped
  // somewhere from 3577, kept below, to 4096.
  EXPECT_EQ(divisors_of(4097), (Col{1, 17, 241}));
  EXPECT_TRUE(divisors_of(0).empty());
  EXPECT_TRUE(divisors_of(-12).empty());
  EXPECT_EQ(divisors_of(std::numeric_limits<long long>::max()), (Col{1, 7, 49, 73, 127, 337, 511, 889, 2359, 3577}));
}

// The slice is the half-open range [first, last). The remainder takes the sign of the divisor: -7
// by 2 gives -4 and 1, and 7 by -2 gives -4 and -1.
TEST(QuantumTicks, DivmodSlice) {
  // Dividing this by -1 gives 2^63, which overflows a long long and is undefined for the plain
  // operator; the expected result is the wrapped value with remainder 0.
  const long long lo = std::numeric_limits<long long>::min();
  struct Case {
    const char* name;
    Col values;
    size_t first, last;
    long long d;
    bool fast;
    Col q, r;
  } cases[] = {
      {"floored", {-7, 7, -6, 0}, 0, 4, 2, false, {-4, 3, -3, 0}, {1, 1, 0, 0}},
      {"negative divisor", {-7, 7}, 0, 2, -2, false, {3, -4}, {-1, -1}},
      {"a slice", {1, 2, 30, 41, 5}, 2, 4, 10, false, {3, 4}, {0, 1}},
      {"empty slice", {1, 2}, 1, 1, 3, false, {}, {}},
      {"fast", {0, 99, 4294967295}, 0, 3, 7, true, {0, 14, 613566756}, {0, 1, 3}},
      {"fast flag with d 1 is floored", {-3}, 0, 1, 1, true, {-3}, {0}},
      {"most negative by -1 wraps", {lo}, 0, 1, -1, false, {lo}, {0}},
  };
  for (const Case& c : cases) {
    // The quotients must replace these six old values, also when the slice is empty.
    Col q = {5, 5, 5, 5, 5, 5}, r;
    divmod_slice(c.values, c.first, c.last, c.d, c.fast, &q, &r);
    EXPECT_EQ(q, c.q) << c.name;
    EXPECT_EQ(r, c.r) << c.name;
    Col only_r;
    // A null quotient pointer asks for remainders alone, and they must not change.
    divmod_slice(c.values, c.first, c.last, c.d, c.fast, nullptr, &only_r);
    EXPECT_EQ(only_r, c.r) << c.name;
  }
  // The fast form equals floored division on [0, 2^32) for every divisor.
  const Col values = plantest::noise(2000, 5, 1ull << 32);
  for (long long d : {2ll, 3ll, 7ll, 10ll, 100ll, 641ll, 4096ll, 4095ll, 65537ll, 4294967295ll}) {
    Col q1, r1, q2, r2;
    divmod_slice(values, 0, values.size(), d, true, &q1, &r1);
    divmod_slice(values, 0, values.size(), d, false, &q2, &r2);
    EXPECT_EQ(q1, q2) << d;
    EXPECT_EQ(r1, r2) << d;
  }
  Col q;
  // In turn: an end past the column, a start after the end, and a zero divisor.
  EXPECT_THROW(divmod_slice({1, 2}, 1, 3, 2, false, &q, nullptr), std::runtime_error);
  EXPECT_THROW(divmod_slice({1, 2}, 2, 1, 2, false, &q, nullptr), std::runtime_error);
  EXPECT_THROW(divmod_slice({1, 2}, 0, 2, 0, false, &q, nullptr), std::runtime_error);
}

}  // namespace
