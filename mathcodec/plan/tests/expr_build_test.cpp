/*
 * Checks expression node lists from construction to evaluation. Fixed rules must turn into exact
 * node lists, and random trees over random columns must give the same bits, or the same error
 * message, from the evaluator on native doubles (ev) and the one on bit patterns (evb). A last
 * test pins the order of addition in rolling sums, which decides how they round. Throughout,
 * children precede their parents in a list and the root is the last node.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/expr_eval.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/plan/expr_build.h"

namespace {

using m2::dtx::DChoice;
using mctest::message_of;

// The expected fields of one node. It has room for one child because these rules build chains; the
// test checks separately that child1 stays -1 and leaf stays 0.
struct Shape {
  int op;
  int child;
  uint64_t arg;
  int64_t offset;
};

TEST(ExprBuild, RulesBecomeNodeLists) {
  struct Row {
    const char* name;
    DChoice rule;
    std::vector<Shape> nodes;
  };
  // Child numbers are positions in the same list, and -1 means none. In the third rule the change
  // (op 2) reads node 0 and the shift by 2 rows (op 1) reads node 1, so the lag applies to the
  // finished change.
  const std::vector<Row> rows = {
      {"the source itself", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, -1, 0, 0}}},
      {"the source a row earlier", {1, 0, 0, 1, 0, 0, 0, 0, 0}, {{0, -1, 0, 0}, {1, 0, 1, 0}}},
      {"relative change two rows earlier", {1, 0, 1, 2, 0, 0, 0, 0, 0}, {{0, -1, 0, 0}, {2, 0, 0, 0}, {1, 1, 2, 0}}},
      {"difference", {1, 0, 2, 0, 0, 0, 0, 0, 0}, {{0, -1, 0, 0}, {3, 0, 0, 0}}},
      {"weekday ignores mode and lag", {1, 0, 2, 1, 0, 1, 3, 0, 0}, {{0, -1, 0, 0}, {6, 0, 7, 3}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const mcvec<tv::ExNode> nodes = m2::dtx::build_expr(r.rule);
    ASSERT_EQ(nodes.size(), r.nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].op, r.nodes[i].op);
      EXPECT_EQ(nodes[i].child0, r.nodes[i].child);
      EXPECT_EQ(nodes[i].child1, -1);
      EXPECT_EQ(nodes[i].arg, r.nodes[i].arg);
      EXPECT_EQ(nodes[i].offset, r.nodes[i].offset);
      EXPECT_EQ(nodes[i].leaf, 0);
    }
  }
}

// Values of every awkward sort: signed zeros, subnormals, infinities, NaNs with payloads, huge
// and tiny numbers, integers, decimals and raw bit patterns.
struct Gen {
  uint64_t s;
  uint64_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Folds high bits into the low ones, which are weak in this generator and which the remainder
    // in below depends on.
    return s ^ (s >> 29);
  }
  uint64_t below(uint64_t n) { return next() % n; }

  double value() {
    static const double kSpecial[] = {0.0, -0.0, 1.0, -1.0, 0.5, 7.0, -7.0, 1e308, -1e308, 1e-308, 5e-324, -5e-324,
                                      2.2250738585072009e-308, std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), 9.007199254740993e15, 4e18, 1e-300};
    switch (below(6)) {
      case 0: return kSpecial[below(sizeof kSpecial / sizeof kSpecial[0])];
      case 1: return std::bit_cast<double>(next());  // NaNs with payloads among them
      case 2: return static_cast<double>(static_cast<int64_t>(below(2000)) - 1000);
      case 3: return static_cast<double>(static_cast<int64_t>(below(200000)) - 100000) / 100.0;
      // The mask clears the eleven exponent bits and keeps the sign and fraction, which leaves a
      // subnormal or, for an empty fraction, a signed zero.
      case 4: return std::bit_cast<double>(next() & 0x800fffffffffffffull);  // subnormal
      default: return std::ldexp(static_cast<double>(below(1u << 30)), static_cast<int>(below(200)) - 100);
    }
  }

  mcvec<tv::ExNode> tree(int leaves) {
    mcvec<tv::ExNode> nodes;
    grow(nodes, leaves, 0);
    return nodes;
  }

  // Appends a random subtree and returns its root's index. Children are pushed before their
  // parent, so each index a node stores already exists. From depth 5 on only leaves are made,
  // which bounds the recursion.
  int grow(mcvec<tv::ExNode>& nodes, int leaves, int depth) {
    tv::ExNode e;
    e.op = depth >= 5 ? 0 : static_cast<int32_t>(below(7));
    if (e.op == 0) {
      e.leaf = static_cast<int32_t>(below(static_cast<uint64_t>(leaves)));
    } else {
      e.child0 = grow(nodes, leaves, depth + 1);
      if (e.op == 5) e.child1 = grow(nodes, leaves, depth + 1);
    }
    e.fn = static_cast<int32_t>(below(9));
    // Mixes small arguments, small negative ones that wrap to huge unsigned values, and arbitrary
    // 64-bit ones, to reach the evaluators' range checks as well as their normal paths.
    switch (below(4)) {
      case 0: e.arg = below(4); break;
      case 1: e.arg = below(12); break;
      case 2: e.arg = static_cast<uint64_t>(-static_cast<int64_t>(below(10))); break;
      default: e.arg = next(); break;
    }
    // Keeps op 4 arguments within 0 to 64; wrapped negatives are reduced too.
    if (e.op == 4 && e.arg > 64) e.arg %= 7;
    e.offset = below(3) == 0 ? static_cast<int64_t>(next()) : static_cast<int64_t>(below(15)) - 7;
    nodes.push_back(e);
    return static_cast<int>(nodes.size()) - 1;
  }
};

// The planner's evaluator on doubles and the decoder's on the software float agree bit for bit,
// and fail alike, on thousands of random expressions over random columns.
TEST(ExprBuild, NativeAndSoftwareEvaluationAgree) {
  Gen g{0xa9e};
  int evaluated = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n_leaves = 1 + static_cast<int>(g.below(3));
    mcvec<mcvec<double>> cols;
    mcvec<tv::Bits> bits;
    const size_t len = g.below(24);
    for (int l = 0; l < n_leaves; ++l) {
      // About one leaf in eight draws its own length, so columns of unequal length and empty ones
      // occur.
      const size_t n = g.below(8) == 0 ? g.below(24) : len;
      cols.emplace_back();
      bits.emplace_back();
      for (size_t i = 0; i < n; ++i) {
        const double v = g.value();
        cols.back().push_back(v);
        bits.back().push_back(std::bit_cast<unsigned long long>(v));
      }
    }
    const mcvec<tv::ExNode> nodes = g.tree(n_leaves);
    const int root = static_cast<int>(nodes.size()) - 1;
    mcvec<double> native;
    tv::Bits soft;
    const std::string a = message_of([&] { native = tv::ev(nodes, root, cols); });
    const std::string b = message_of([&] { soft = tv::evb(nodes, root, bits); });
    // An empty message means the evaluation succeeded, so this also catches one side failing
    // alone.
    ASSERT_EQ(a, b) << trial;
    if (!a.empty()) continue;
    ++evaluated;
    ASSERT_EQ(native.size(), soft.size()) << trial;
    // Compares bits, because == would reject equal NaNs and accept 0.0 for -0.0.
    for (size_t i = 0; i < soft.size(); ++i) ASSERT_EQ(std::bit_cast<unsigned long long>(native[i]), soft[i]) << trial << " row " << i;
  }
  // Guards against a run in which agreement is mostly between failures.
  EXPECT_GT(evaluated, 2500);
}

TEST(ExprBuild, RollingSumsAddFromTheOldestValue) {
  // Doubles near 1e16 lie 2 apart, so the order of addition shows: in the last window 1 + 1 comes
  // first and its 2 survives, while starting from 1e16 would lose both ones.
  const mcvec<double> x = {1e16, 1, 1, 1e16};
  const mcvec<double> s = tv::roll_sum(x, 3);
  EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]));
  EXPECT_EQ(s[2], 1e16);  // (1e16 + 1) + 1 rounds twice to 1e16
  EXPECT_EQ(s[3], 1e16 + 2);
  // A window of zero, one longer than the four values and a negative one have no full sum at any
  // row.
  for (int64_t k : {0, 5, -1})
    for (double v : tv::roll_sum(x, k)) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
