// The image planner's choices on grids of 16-bit samples made to decide them: the run mode of
// image2's zero-activity bucket, and the predictor of a plain image region.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "mathcodec/discover/image_plan.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A grid of `width` x `rows` samples, little-endian, from sample(row, column, grid so far).
Bytes grid(uint64_t width, uint64_t rows, const std::function<uint32_t(uint64_t, uint64_t, const std::vector<uint32_t>&)>& sample) {
  std::vector<uint32_t> g;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < width; ++c) g.push_back(std::min<uint32_t>(sample(r, c, g), 65535));
  Bytes b;
  for (uint32_t v : g) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  }
  return b;
}

// Noise rows with a band of `flat` equal rows in every period of 80000 / width rows, the image2
// planner's slices of 80000 samples each starting at a period. The band's rows from its third
// on, and the first noise row after it, have activity 0; all but that noise row are predicted
// exactly: of the activity-0 observations, one in flat - 1 is inexact.
Bytes banded(uint64_t width, uint64_t flat) {
  const uint64_t period = 80000 / width;
  mctest::Rng rng{11};
  return grid(width, 5 * period, [&](uint64_t r, uint64_t, const std::vector<uint32_t>&) {
    const uint64_t at = r % period;
    return at >= 10 && at < 10 + flat ? 5000u : 30000u + static_cast<uint32_t>(rng.below(1000));
  });
}

TEST(ImagePlan, RunModeOfTheZeroActivityBucket) {
  struct Case {
    const char* name;
    uint64_t width, flat;
    int flags;
  } cases[] = {
      // activity 0: 81 of 1250 rows (more than 1 in 20), 1 in 80 of them inexact (1 in 64 allowed)
      {"run mode", 64, 81, 2},
      // 1 in 50 inexact
      {"too many inexact", 100, 51, 0},
      // activity 0: 81 of 2000 rows (fewer than 1 in 20)
      {"too few of activity 0", 40, 81, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = banded(c.width, c.flat);
    m2::I2Plan plan;
    ASSERT_TRUE(m2::image2_plan(b.data(), b.size(), 0, c.width, plan));
    ASSERT_FALSE(plan.edges.empty());
    EXPECT_EQ(plan.edges[0], 0);
    EXPECT_EQ(plan.flags, c.flags);
  }
}

TEST(ImagePlan, PlainPredictorByCost) {
  // Three slices of 60000 / 64 rows must fit: 3 x 937 + 3 rows.
  const uint64_t w = 64, rows = 2814;
  mctest::Rng rng{21};
  std::vector<uint32_t> by_row, by_column;
  for (uint64_t r = 0; r < rows; ++r) by_row.push_back(static_cast<uint32_t>(rng.below(20000)));
  for (uint64_t c = 0; c < w; ++c) by_column.push_back(static_cast<uint32_t>(rng.below(20000)));
  auto jitter = [&] { return static_cast<uint32_t>(rng.below(5)); };
  struct Case {
    const char* name;
    Bytes data;
    int predictor;
  } cases[] = {
      {"equal costs: the lowest", grid(w, rows, [](uint64_t, uint64_t, const auto&) { return 700u; }), 0},
      {"rows alike along", grid(w, rows, [&](uint64_t r, uint64_t, const auto&) { return by_row[r] + jitter(); }), 0},
      {"columns alike down", grid(w, rows, [&](uint64_t, uint64_t c, const auto&) { return by_column[c] + jitter(); }), 1},
      {"the mean of the left and upper samples",
       grid(w, rows,
            [&](uint64_t r, uint64_t c, const std::vector<uint32_t>& g) {
              if (r == 0 || c == 0) return 20000 + static_cast<uint32_t>(rng.below(20000));
              return ((g[g.size() - 1] + g[g.size() - w]) >> 1) + jitter() - 2;
            }),
       2},
      {"a plane of rows and columns", grid(w, rows, [&](uint64_t r, uint64_t c, const auto&) { return by_row[r] + by_column[c]; }), 3},
      {"the larger of row and column", grid(w, rows, [&](uint64_t r, uint64_t c, const auto&) { return std::max(by_row[r], by_column[c]); }), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(m2::image_predictor(c.data.data(), c.data.size(), 0, w), c.predictor) << c.name;
}

}  // namespace
