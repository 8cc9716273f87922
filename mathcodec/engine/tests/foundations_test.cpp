/*
 * Covers the base pieces the engine's other code rests on: varint writing and reading, the
 * bounds-checked vector with its per-thread buffer store, per-thread scratch objects and tuning
 * values, and two logarithms, one in fixed point and one in double. ResetState ties the thread
 * tests together: it destroys the scratch objects, clears their pointers and restores the tuning
 * defaults for the calling thread. Tests that change such state therefore call it before they
 * finish.
 */
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/engine/dmath.h"
#include "mathcodec/engine/engine_base.h"

using namespace mc;

namespace {

// An empty string means that nothing was thrown, which lets the tables below use "" for success.
// Exceptions not derived from std::runtime_error pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Seven bits go out per byte, lowest first, with the top bit set while more follow. 128 has seven
// zero low bits, hence 0x80, then 0x01.
TEST(Varint, WritesLeb128) {
  struct Case {
    uint64_t v;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    mcvec<unsigned char> out;
    put_uv(out, c.v);
    EXPECT_EQ(std::vector<unsigned char>(out), c.bytes) << c.v;
    // The writer for plain vectors must give the same bytes as the one for mcvec.
    std::vector<unsigned char> plain;
    PutUv(plain, c.v);
    EXPECT_EQ(plain, c.bytes);
  }
}

// Nine bytes carry 63 bits, so one bit of the tenth fits: 0x7F there is accepted and its surplus
// bits are dropped, while 0xFF asks for an eleventh byte and fails. Overlong forms are allowed:
// 0x80 0x00 reads as 0, uses two bytes and leaves 0x33 unread. 0xAC 0x02 gives 44 + 2 * 128 = 300.
TEST(Varint, ReadsWithTheEngineRules) {
  struct Case {
    std::vector<unsigned char> bytes;
    uint64_t value;
    const char* error;
    size_t consumed;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~0ull, "", 10},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, ~0ull, "", 10},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "bad varint", 0},
      {{0x80}, 0, "truncated", 0},
      {{}, 0, "truncated", 0},
      {{0x80, 0x00, 0x33}, 0, "", 2},
      {{0xAC, 0x02}, 300, "", 2},
  };
  for (const Case& c : cases) {
    Rd r{c.bytes.data(), c.bytes.data() + c.bytes.size()};
    uint64_t v = 0;
    std::string err = message_of([&] { v = r.uv(); });
    EXPECT_EQ(err, c.error);
    // After an error neither the value nor the reader's position is checked, so the zeros in those
    // rows carry no meaning.
    if (!*c.error) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(static_cast<size_t>(r.cur - c.bytes.data()), c.consumed);
    }
  }
}

TEST(CheckedVector, IndexOutOfRangeThrows) {
  mcvec<long long> empty;
  EXPECT_EQ(message_of([&] { (void)empty[0]; }), "index out of range");
  mcvec<unsigned char> three(3, 7);
  EXPECT_EQ(three[2], 7);
  EXPECT_EQ(message_of([&] { (void)three[3]; }), "index out of range");
  const mcvec<int>& c = *new mcvec<int>(1);
  // The largest index catches a bounds check that adds one to it, since the sum would wrap to 0.
  // The const reference selects the const operator.
  EXPECT_EQ(message_of([&] { (void)c[~size_t{0}]; }), "index out of range");
  delete &c;
}

// mc_tls_obj creates the object behind such a pointer on first use, and ResetState destroys it and
// sets the pointer back to null.
thread_local std::vector<int>* g_test_a_p = nullptr;
thread_local std::vector<int>* g_test_b_p = nullptr;
std::vector<int> g_destroyed;

// Logs its id on destruction, so the order of g_destroyed shows the order in which ResetState
// works.
struct Tracked {
  int id = 0;
  ~Tracked() { g_destroyed.push_back(id); }
};
thread_local Tracked* g_tracked1_p = nullptr;
thread_local Tracked* g_tracked2_p = nullptr;

// Large column buffers go back to the thread's store and come out again for vectors of about the
// same size; a vector sized by count is still all zeros when its buffer held other values.
TEST(CheckedVector, LargeBuffersAreKeptPerThreadAndStillValueInitialised) {
  const size_t n = 100000;  // 800 kB
  const long long* first = nullptr;
  {
    mcvec<long long> a = mcvec<long long>::uninit(n);
    // The buffer is filled with a nonzero value so that leftovers would show when b reuses it.
    for (long long& v : a) v = 7;
    first = a.data();
  }
  // 90000 elements are close enough to the kept 100000 to get the same buffer, which the equal
  // address proves.
  mcvec<long long> b(n - n / 10);
  EXPECT_EQ(b.data(), first);
  for (long long v : b) ASSERT_EQ(v, 0);
  mcvec<long long> c = mcvec<long long>::uninit(n);  // b holds the kept buffer: a fresh one
  EXPECT_NE(c.data(), first);
  // Growth zeroes the new elements even in a vector that began uninitialised.
  c.resize(n + 10);
  EXPECT_EQ(c[n + 9], 0);
}

TEST(ThreadState, ScratchObjectsLiveUntilResetNewestFirst) {
  // Earlier tests on this thread may have left scratch objects, which would otherwise be destroyed
  // along with the ones made here.
  ResetState();
  std::vector<int>& a = mc_tls_obj(g_test_a_p);
  a.push_back(5);
  EXPECT_EQ(&mc_tls_obj(g_test_a_p), &a);  // same object on later calls
  mc_tls_obj(g_test_b_p);
  mc_tls_obj(g_tracked1_p).id = 1;
  mc_tls_obj(g_tracked2_p).id = 2;
  g_destroyed.clear();
  ResetState();
  EXPECT_EQ(g_destroyed, (std::vector<int>{2, 1}));
  EXPECT_EQ(g_test_a_p, nullptr);
  EXPECT_EQ(g_test_b_p, nullptr);
  EXPECT_EQ(g_tracked1_p, nullptr);
  EXPECT_TRUE(mc_tls_obj(g_test_a_p).empty());  // fresh after a reset
  ResetState();
  ResetState();  // twice in a row is harmless
  EXPECT_TRUE(g_mc_tls_list == nullptr);
}

TEST(ThreadState, TuningValuesResetAndStayPerThread) {
  m2::g_rat_cap = 4096;
  m2::g_cost_scale = 3.5;
  m2::dtx::g_no_rat = true;
  tv::g_prev_spec[1] = 9;
  tv::g_fixup = true;
  uint64_t seen_in_other = 0;
  // The new thread must see the default, not 4096, and its 17 must not reach this thread. Reading
  // seen_in_other is free of a race because join comes first.
  std::thread t([&] {
    seen_in_other = m2::g_rat_cap;
    m2::g_rat_cap = 17;
  });
  t.join();
  EXPECT_EQ(seen_in_other, 200000u);
  EXPECT_EQ(m2::g_rat_cap, 4096u);
  ResetState();
  EXPECT_EQ(m2::g_rat_cap, 200000u);
  EXPECT_EQ(m2::g_cost_scale, 1.0);
  EXPECT_FALSE(m2::dtx::g_no_rat);
  EXPECT_EQ(tv::g_prev_spec[1], 1);
  EXPECT_FALSE(tv::g_fixup);
  // These two were not changed above; they pin the defaults themselves.
  EXPECT_EQ(m2::g_i2_tb, 7.0);
  EXPECT_EQ(m2::g_i2_sample, 80000u);
}

// The result is log2 scaled by 65536 and rounded down. For x = 3 the scaled value is about
// 103872.10, so 103872 is expected. Zero has no logarithm and gives 0 by convention.
TEST(FixedPointLog, ExactFloorUpTo131071) {
  EXPECT_EQ(tv::lgq_calc(0), 0u);
  EXPECT_EQ(tv::lgq_calc(1), 0u);
  for (uint64_t x = 2; x <= 131071; ++x) {
    const uint32_t got = tv::lgq_calc(x);
    // floor(65536 log2 x) = r exactly when 2^r <= x^65536 < 2^(r+1); checked in long double
    // with a margin, which no argument in this range comes near.
    const long double exact = 65536.0L * std::log2(static_cast<long double>(x));
    const long double fl = std::floor(exact);
    ASSERT_TRUE(exact - fl > 1e-9L || exact == fl) << x;
    ASSERT_EQ(got, static_cast<uint32_t>(fl)) << x;
    // lgq is compared with the computed value up to 65536 and not beyond.
    if (x <= 65536) {
      ASSERT_EQ(tv::lgq(x), got);
    }
  }
  // Large arguments: at most one below the exact floor.
  for (uint64_t x : {131072ull, 1000003ull, 1ull << 40, (1ull << 62) + 12345, ~0ull}) {
    const long double exact = std::floor(65536.0L * std::log2(static_cast<long double>(x)));
    const long double got = tv::lgq_calc(x);
    EXPECT_TRUE(got == exact || got + 1 == exact) << x;
  }
}

TEST(DeterministicLog, SpecialValuesAndAccuracy) {
  EXPECT_TRUE(std::isnan(dmath::log2(-1.0)));
  EXPECT_TRUE(std::isnan(dmath::log2(std::nan(""))));
  EXPECT_EQ(dmath::log2(0.0), -INFINITY);
  EXPECT_EQ(dmath::log2(-0.0), -INFINITY);
  EXPECT_EQ(dmath::log2(INFINITY), INFINITY);
  // These exponents cover the positive powers of two a double can hold, subnormals included, and
  // each must give its exponent with no error at all.
  for (int e = -1074; e <= 1023; ++e) ASSERT_EQ(dmath::log2(std::ldexp(1.0, e)), e) << e;
  uint64_t seed = 1;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits of the seed divided by 2^53 give the fraction, and the exponent runs from
    // -100 to 99. The fixed starting seed repeats the same points on every run.
    double x = std::ldexp(1.0 + static_cast<double>(seed >> 11) / 9007199254740992.0,
                          static_cast<int>(seed % 200) - 100);
    ASSERT_NEAR(dmath::log2(x), std::log2(x), 4e-15 * std::max(1.0, std::fabs(std::log2(x)))) << x;
  }
  EXPECT_NEAR(dmath::log2(4.9406564584124654e-324), -1074.0, 1e-12);  // subnormal
  // The bits are pinned: coded bytes depend on them.
  EXPECT_EQ(dmath::log2(3.0), 1.5849625007211563);
  EXPECT_EQ(dmath::log2(0.7), -0.51457317282975845);
  EXPECT_EQ(dmath::log2(10.0), 3.3219280948873622);
}

}  // namespace
