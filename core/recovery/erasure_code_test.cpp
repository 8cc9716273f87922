#include "core/recovery/erasure_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/recovery/gf16.h"
#include "tests/support/test_data.h"

namespace vorn::recovery {
namespace {

using namespace gf16;

TEST(Gf16, FieldAndVectorKernels) {
  const Tables& t = Field();
  // A field: every non-zero element has a log, and products agree with repeated addition of logs.
  std::vector<bool> seen(kOrder, false);
  for (unsigned e = 0; e < kModulus; ++e) {
    ASSERT_FALSE(seen[t.exp[e]]) << e;
    seen[t.exp[e]] = true;
  }
  std::mt19937 rng(1);
  for (int i = 0; i < 10000; ++i) {
    uint16_t a = static_cast<uint16_t>(rng()), b = static_cast<uint16_t>(rng()), c = static_cast<uint16_t>(rng());
    ASSERT_EQ(Mul(a, b ^ c), Mul(a, b) ^ Mul(a, c));
    ASSERT_EQ(Mul(Mul(a, b), c), Mul(a, Mul(b, c)));
  }
  // The vector forms agree with symbol-by-symbol products.
  for (uint16_t c : {0, 1, 2, 0x8000, 0xFFFF, 0x1234}) {
    std::vector<uint8_t> x = testdata::Random(256, c), y = testdata::Random(256, c + 1), expect = x;
    MulAddPlain(expect.data(), y.data(), c, 256);
    MulAdd(x.data(), y.data(), c, 256);
    EXPECT_EQ(x, expect) << c;
    std::vector<uint8_t> a = testdata::Random(128, 3), b = testdata::Random(128, 4), a2 = a, b2 = b;
    FftButterfly(a.data(), b.data(), Factor(c), 128);
    MulAddPlain(a2.data(), b2.data(), c, 128);
    Xor(b2.data(), a2.data(), 128);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
    IfftButterfly(a.data(), b.data(), Factor(c), 128);
    EXPECT_EQ(a, testdata::Random(128, 3));
    EXPECT_EQ(b, testdata::Random(128, 4));
  }
}

struct Group {
  size_t n, r, size;
  std::vector<uint8_t> data, recovery;
  Group(size_t n_, size_t r_, size_t size_, uint32_t seed) : n(n_), r(r_), size(size_) {
    data = testdata::Random(n * size, seed);
    std::vector<uint8_t> room(EncodeRoom(n, r) * size, 0);
    std::copy(data.begin(), data.end(), room.begin());
    Encode(room.data(), n, r, size);
    recovery.assign(room.begin(), room.begin() + static_cast<long>(r * size));
  }
  // Loses the blocks whose numbers are given (data first, then recovery), decodes and compares.
  bool Restores(const std::vector<size_t>& lost) const {
    std::vector<bool> data_ok(n, true), recovery_ok(r, true);
    std::vector<uint8_t> d = data, rec = recovery;
    for (size_t b : lost) {
      if (b < n) {
        data_ok[b] = false;
        memset(d.data() + b * size, 0xA5, size);
      } else {
        recovery_ok[b - n] = false;
        memset(rec.data() + (b - n) * size, 0x5A, size);
      }
    }
    DecodeSpace space;
    return Decode(d.data(), data_ok, rec.data(), recovery_ok, size, &space) && d == data;
  }
};

// Every choice of r lost blocks out of n + r is restored, for shapes where the recovery blocks
// fill their power of two or fall short of it, and the data fills one run of them or several.
TEST(ErasureCode, EveryLossUpToTheLimitIsRestored) {
  struct Shape {
    size_t n, r;
  } shapes[] = {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {8, 4}, {9, 5}, {6, 6}, {12, 3}, {20, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n << " data, " << s.r << " recovery");
    Group g(s.n, s.r, 128, static_cast<uint32_t>(s.n * 100 + s.r));
    std::vector<bool> pick(s.n + s.r, false);
    std::fill(pick.end() - static_cast<long>(s.r), pick.end(), true);
    int patterns = 0;
    do {
      std::vector<size_t> lost;
      for (size_t i = 0; i < pick.size(); ++i)
        if (pick[i]) lost.push_back(i);
      ASSERT_TRUE(g.Restores(lost)) << patterns;
      ++patterns;
    } while (std::next_permutation(pick.begin(), pick.end()));
    // One more lost data block than the recovery blocks can stand for is refused.
    if (s.n > s.r) {
      std::vector<size_t> too_many;
      for (size_t i = 0; i <= s.r; ++i) too_many.push_back(i);
      EXPECT_FALSE(g.Restores(too_many));
    }
  }
}

// The largest groups: 16,384 data blocks with as many recovery blocks, and with few.
TEST(ErasureCode, LargestGroups) {
  std::mt19937 rng(7);
  for (size_t r : {size_t{16384}, size_t{492}, size_t{1}}) {
    SCOPED_TRACE(r);
    Group g(kMaxGroupBlocks, r, 64, static_cast<uint32_t>(r));
    std::vector<size_t> all(kMaxGroupBlocks + r);
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(r);
    EXPECT_TRUE(g.Restores(all));
  }
}

}  // namespace
}  // namespace vorn::recovery
