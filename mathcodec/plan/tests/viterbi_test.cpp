// The lattice search: its tie rules, the 16-bit switching threshold, NaN and impossible costs,
// the errors of a malformed lattice, and the cheapest path of random lattices against every path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mathcodec/plan/tests/test_columns.h"
#include "mathcodec/plan/viterbi.h"

using namespace mc;

namespace {

using m2::dtx::viterbi;

mcvec<int> run(const mcvec<double>& cost, size_t rows, size_t states, const mcvec<double>& trans) {
  // Ten stale 7s go in, more than any case has rows, so a search that appended to the path or kept
  // its old length would fail the comparison.
  mcvec<int> path = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  viterbi(cost, rows, states, trans, path);
  return path;
}

// Two states, staying free and switching 16 bits: state 1 is dear on rows 0..3 and cheaper by
// `saved_per_row` on rows 4 and 5.
mcvec<double> tail_cheaper(double saved_per_row) {
  mcvec<double> c;
  for (int t = 0; t < 6; ++t) {
    // With 8 per row, staying in state 0 costs 16 on rows 4 and 5, the price of one switch; with
    // 8.001 it costs 16.002 and the switch pays.
    c.push_back(t < 4 ? 0 : saved_per_row);
    // The 100 on each early row keeps the path out of state 1 until row 4.
    c.push_back(t < 4 ? 100 : 0);
  }
  return c;
}

TEST(Viterbi, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Row-major, from the previous row's state to the next one's: trans[from * states + to].
  const mcvec<double> switch16 = {0, 16, 16, 0};
  struct Case {
    const char* name;
    mcvec<double> cost;
    size_t rows, states;
    mcvec<double> trans;
    mcvec<int> path;
  } cases[] = {
      {"one row: the lowest cost", {3, 1, 1}, 1, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1}},
      {"equal costs stay in state 0", mcvec<double>(8, 2.5), 4, 2, switch16, {0, 0, 0, 0}},
      {"a tail cheaper by exactly 16 stays", tail_cheaper(8), 6, 2, switch16, {0, 0, 0, 0, 0, 0}},
      {"a tail cheaper by more switches", tail_cheaper(8.001), 6, 2, switch16, {0, 0, 0, 0, 1, 1}},
      {"a NaN sum never wins", {0, 0, 0, 0}, 2, 2, {nan, 0, nan, 0}, {0, 1}},
      {"impossible moves back", {0, 5, 5, 0, 0, 5}, 3, 2, {0, 16, 1e300, 0}, {0, 0, 0}},
      {"a move back is never taken", {0, 5, 50, 0, 0, 40}, 3, 2, {0, 1, 1e300, 0}, {0, 1, 1}},
      {"no rows, no states", {}, 0, 0, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.cost, c.rows, c.states, c.trans), c.path) << c.name;
}

TEST(Viterbi, MalformedLattices) {
  mcvec<int> path;
  EXPECT_THROW(viterbi({}, 0, 2, {0, 0, 0, 0}, path), std::runtime_error);
  EXPECT_THROW(viterbi({}, 3, 0, {}, path), std::runtime_error);
  EXPECT_THROW(viterbi({0, 0, 0}, 2, 2, {0, 0, 0, 0}, path), std::runtime_error);
  EXPECT_THROW(viterbi({0, 0, 0, 0}, 2, 2, {0, 0, 0}, path), std::runtime_error);
  // Here rows * states overflows size_t, and that too must end in the exception.
  EXPECT_THROW(viterbi({0}, std::numeric_limits<size_t>::max(), 2, {0, 0, 0, 0}, path), std::runtime_error);
}

// On random lattices the path's cost is the least over all paths.
TEST(Viterbi, CheapestOfAllPaths) {
  uint64_t seed = 11;
  auto next = [&seed](int range) {
    // The low bits of such a generator repeat with short periods, so the draw takes high ones.
    // Results are small whole numbers, which keeps the cost sums of allowed paths exact and fit
    // for an equality test.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>((seed >> 33) % static_cast<uint64_t>(range));
  };
  for (int trial = 0; trial < 200; ++trial) {
    const size_t rows = 1 + static_cast<size_t>(next(6)), states = 1 + static_cast<size_t>(next(3));
    mcvec<double> cost, trans;
    for (size_t i = 0; i < rows * states; ++i) cost.push_back(next(30));
    for (size_t i = 0; i < states * states; ++i) trans.push_back(next(4) == 0 ? 1e300 : next(20));
    auto path_cost = [&](const mcvec<int>& p) {
      double sum = cost[static_cast<size_t>(p[0])];
      for (size_t t = 1; t < rows; ++t)
        sum += trans[static_cast<size_t>(p[t - 1]) * states + static_cast<size_t>(p[t])] +
               cost[t * states + static_cast<size_t>(p[t])];
      return sum;
    };
    double best = std::numeric_limits<double>::infinity();
    mcvec<int> p(rows);
    size_t total = 1;
    for (size_t t = 0; t < rows; ++t) total *= states;
    for (size_t code = 0; code < total; ++code) {
      // Reads code as a number in base states, row 0 being the lowest digit: with 3 states and 2
      // rows, code 5 gives p = {2, 1}. At most 3^6 = 729 codes have to be tried.
      size_t c = code;
      for (size_t t = 0; t < rows; ++t, c /= states) p[t] = static_cast<int>(c % states);
      best = std::min(best, path_cost(p));
    }
    mcvec<int> got;
    viterbi(cost, rows, states, trans, got);
    ASSERT_EQ(got.size(), rows);
    // At 1e300 or more every path makes a forbidden move, and only the length is checked.
    // Otherwise costs are compared rather than paths, since several paths can share the least
    // cost.
    if (best < 1e300) {
      EXPECT_EQ(path_cost(got), best) << "trial " << trial;
    }
  }
}

}  // namespace
