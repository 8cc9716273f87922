/*
 * Evaluates small expression node lists over columns of binary64 bits and compares bit patterns,
 * so the sign of a zero and the form of a NaN count as well as the value. Nodes name their
 * operands by index, and the root is passed separately. A second test expects a set message from
 * malformed, too deep or too costly expressions, and a third rounds single values to scaled
 * integers.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/expr_eval.h"
#include "mathcodec/columns/text_program.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using mctest::message_of;
using tv::Bits;
using tv::ExNode;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing doubles would take -0.0 for 0.0 and never match a NaN; the raw bits avoid both.
unsigned long long b(double d) { return std::bit_cast<unsigned long long>(d); }

// Passes infinities and odd NaNs on unchanged, so replacing them is left to the evaluator.
Bits col(const std::vector<double>& v) {
  Bits out;
  for (double d : v) out.push_back(b(d));
  return out;
}

// The expected column with every NaN as the canonical one.
std::vector<unsigned long long> want(const std::vector<double>& v) {
  std::vector<unsigned long long> out;
  for (double d : v) out.push_back(std::isnan(d) ? tv::kExprNaN : b(d));
  return out;
}

ExNode leaf(int i) {
  ExNode e;
  e.leaf = i;
  return e;
}
// Operand nodes by op: 1 lags by arg rows, 2 is growth over the row before, 3 the difference from
// it, 4 a window of arg rows reduced by fn, and 6 adds offset and wraps modulo arg. A negative
// modulus travels as its two's complement bits.
ExNode unary(int op, int child, uint64_t arg = 0, int fn = 0, int64_t offset = 0) {
  ExNode e;
  e.op = op;
  e.child0 = child;
  e.arg = arg;
  e.fn = fn;
  e.offset = offset;
  return e;
}
// Division is the one op here that reads child1.
ExNode quotient(int a, int c) {
  ExNode e;
  e.op = 5;
  e.child0 = a;
  e.child1 = c;
  return e;
}
// The operand is fixed at node 0, so a leaf has to come first in the list. By fn: 0 mean, 1 sum, 2
// rms, 3 deviation over n, 4 deviation over n - 1, 5 min, 6 and above max.
ExNode window(int fn, uint64_t n) { return unary(4, 0, n, fn); }

struct EvalCase {
  const char* name;
  mcvec<ExNode> nodes;
  std::vector<std::vector<double>> leaves;
  std::vector<double> out;
};

TEST(ExprEval, NodesOnTheirEdgeCases) {
  // A row without enough rows before it is NaN, and so is a result that overflows or divides by
  // zero. Growth from 4 to 5 is 5/4 - 1 = 0.25. Sums start at the oldest row: 1e16 + 1 + 1 stays
  // 1e16, while starting at the newest would give 1e16 + 2. Wrapping follows the sign of the
  // modulus, so -1 modulo 7 is 6, and with offset 3 it is 2.
  const std::vector<EvalCase> rows = {
      {"leaf canonicalises infinities and NaNs", {leaf(0)}, {{1, kInf, -kNan, -0.0}}, {1, kNan, kNan, -0.0}},
      {"second leaf", {leaf(1)}, {{1}, {2, 3}}, {2, 3}},
      {"lag 0 copies", {leaf(0), unary(1, 0, 0)}, {{1, 2, 3}}, {1, 2, 3}},
      {"lag 1", {leaf(0), unary(1, 0, 1)}, {{1, 2, 3}}, {kNan, 1, 2}},
      {"lag past the rows", {leaf(0), unary(1, 0, 5)}, {{1, 2, 3}}, {kNan, kNan, kNan}},
      {"lag 2^64 - 1", {leaf(0), unary(1, 0, ~0ull)}, {{1, 2}}, {kNan, kNan}},
      {"growth across 0", {leaf(0), unary(2, 0)}, {{0, 5, 10}}, {kNan, kNan, 1}},
      {"growth", {leaf(0), unary(2, 0)}, {{4, 5}}, {kNan, 0.25}},
      {"growth 0/0", {leaf(0), unary(2, 0)}, {{0, 0}}, {kNan, kNan}},
      {"diff", {leaf(0), unary(3, 0)}, {{1, 4, 2}}, {kNan, 3, -2}},
      {"diff overflows", {leaf(0), unary(3, 0)}, {{-1.7e308, 1.7e308}}, {kNan, kNan}},
      {"sum of 3", {leaf(0), window(1, 3)}, {{1, 2, 3, 4}}, {kNan, kNan, 6, 9}},
      {"sum of 0", {leaf(0), window(1, 0)}, {{1, 2, 3, 4}}, {kNan, kNan, kNan, kNan}},
      {"sum of 5 over 4", {leaf(0), window(1, 5)}, {{1, 2, 3, 4}}, {kNan, kNan, kNan, kNan}},
      {"sum in order from the oldest", {leaf(0), window(1, 3)}, {{1e16, 1, 1}}, {kNan, kNan, 1e16}},
      {"mean of 2", {leaf(0), window(0, 2)}, {{1, 2, 4}}, {kNan, 1.5, 3}},
      {"rms of 2", {leaf(0), window(2, 2)}, {{3, 4}}, {kNan, std::sqrt(12.5)}},
      {"std of 2", {leaf(0), window(3, 2)}, {{1, 3}}, {kNan, 1}},
      {"sstd of 2", {leaf(0), window(4, 2)}, {{1, 3}}, {kNan, std::sqrt(2.0)}},
      {"sstd of 1 is 0/0", {leaf(0), window(4, 1)}, {{1, 3}}, {kNan, kNan}},
      {"std of 1", {leaf(0), window(3, 1)}, {{1, 3}}, {0, 0}},
      {"std of 0", {leaf(0), window(3, 0)}, {{1, 3}}, {kNan, kNan}},
      {"min with a NaN", {leaf(0), window(5, 2)}, {{1, kNan, 3}}, {kNan, kNan, kNan}},
      {"min of +0 then -0 is the newer", {leaf(0), window(5, 2)}, {{0.0, -0.0}}, {kNan, -0.0}},
      {"min of -0 then +0 is the newer", {leaf(0), window(5, 2)}, {{-0.0, 0.0}}, {kNan, 0.0}},
      {"max of 3", {leaf(0), window(6, 3)}, {{1, 5, 2, 0}}, {kNan, kNan, 5, 5}},
      {"fn above 6 is max", {leaf(0), window(9, 2)}, {{1, 5, 2}}, {kNan, 5, 5}},
      {"min of 3", {leaf(0), window(5, 3)}, {{4, 5, 2, 7}}, {kNan, kNan, 2, 2}},
      {"div ignores extra rows", {leaf(0), leaf(1), quotient(0, 1)}, {{1, 1}, {2, 0, 5}}, {0.5, kNan}},
      {"wrap 7", {leaf(0), unary(6, 0, 7)}, {{-1, 8, 7, -7}}, {6, 1, 0, -0.0}},
      {"wrap -7", {leaf(0), unary(6, 0, static_cast<uint64_t>(-7))}, {{1, -1, 7}}, {-6, -1, 0}},
      {"wrap 0", {leaf(0), unary(6, 0, 0)}, {{1, 0}}, {kNan, kNan}},
      {"wrap 7 offset 3", {leaf(0), unary(6, 0, 7, 0, 3)}, {{-1, 4, kNan}}, {2, 0, kNan}},
      {"wrap of a fraction", {leaf(0), unary(6, 0, 7)}, {{-0.5}}, {6.5}},
  };
  for (const EvalCase& c : rows) {
    SCOPED_TRACE(c.name);
    mcvec<Bits> leaves;
    for (const auto& l : c.leaves) leaves.push_back(col(l));
    // The root is the last node, so operands stand before the nodes that use them.
    const Bits got = tv::evb(c.nodes, static_cast<int>(c.nodes.size()) - 1, leaves);
    EXPECT_EQ(std::vector<unsigned long long>(got.begin(), got.end()), want(c.out));
  }
}

TEST(ExprEval, BadExpressionsFailCleanly) {
  mcvec<ExNode> chain = {leaf(0)};
  // Lag 0 copies its operand, so nothing but the depth can fail: the leaf and kMaxExprDepth lags
  // are one level too many.
  for (int i = 0; i < tv::kMaxExprDepth; ++i) chain.push_back(unary(1, i, 0));
  // Node 0 is its own operand; the depth limit is what ends the recursion.
  mcvec<ExNode> loop = {unary(3, 0)};
  struct Row {
    const char* name;
    mcvec<ExNode> nodes;
    int root;
    size_t rows;
    const char* message;
  };
  // The cost cases multiply rows by window: 100000 * 5000 is 500 million. The deviation case has
  // 72 million, which counts double.
  const std::vector<Row> rows = {
      {"empty expression", {}, -1, 3, "index out of range"},
      {"root past the nodes", {leaf(0)}, 1, 3, "index out of range"},
      {"negative root", {leaf(0)}, -2, 3, "index out of range"},
      {"leaf past the leaves", {leaf(2)}, 0, 3, "index out of range"},
      {"negative child", {unary(3, -1)}, 0, 3, "index out of range"},
      {"div by a shorter column", {leaf(0), leaf(1), quotient(0, 1)}, 2, 3, "index out of range"},
      {"too deep", chain, static_cast<int>(chain.size()) - 1, 3, "expression too deep"},
      {"a node its own operand", loop, 0, 3, "expression too deep"},
      {"unknown op", {unary(7, 0)}, 0, 3, "bad expression node"},
      {"window work beyond the bound", {leaf(0), window(1, 5000)}, 1, 100000, "expression too costly"},
      {"deviations cost twice the sums", {leaf(0), window(4, 6000)}, 1, 12000, "expression too costly"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The second leaf is one row shorter, which is what the division by a shorter column needs.
    const mcvec<Bits> leaves = {Bits(r.rows, b(1.0)), Bits(r.rows - 1, b(2.0))};
    EXPECT_EQ(message_of([&] { tv::evb(r.nodes, r.root, leaves); }), r.message);
  }
}

TEST(ExprEval, RoundingToDecimals) {
  struct Row {
    double x;
    int decimals, half_up;
    bool ok;
    int64_t out;
  };
  // Without half_up, ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. With it, 0.5 is
  // added and the floor taken, so -2.5 gives -2, and 0.49999999999999994 gives 1 because the
  // addition itself rounds to 1. The scaling rounds too: 1.005 * 100 falls just below 100.5 and
  // gives 100. Scaled values of magnitude 4e18 are refused.
  const std::vector<Row> rows = {
      {2.5, 0, 0, true, 2},
      {3.5, 0, 0, true, 4},
      {-2.5, 0, 0, true, -2},
      {2.5, 0, 1, true, 3},
      {-2.5, 0, 1, true, -2},
      {0.49999999999999994, 0, 1, true, 1},
      {1.005, 2, 1, true, 100},
      {1.015, 2, 0, true, 101},
      {-0.0, 3, 0, true, 0},
      {0.125, -4, 0, true, 0},
      {3.9999999999999995e18, 0, 0, true, 3999999999999999488},
      {4e18, 0, 0, false, 0},
      {4e16, 2, 0, false, 0},
      {-4e18, 0, 1, false, 0},
      {kInf, 0, 0, false, 0},
      {kNan, 2, 1, false, 0},
      {1.0, 19, 0, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.x) + " " + std::to_string(r.decimals));
    // Starting at 77 shows that a refused value sets out to 0 and does not leave it as it was.
    int64_t out = 77;
    const bool ok = tv::quant1b(b(r.x), r.decimals, r.half_up, out);
    EXPECT_EQ(ok, r.ok);
    EXPECT_EQ(out, r.out);
  }
}

}  // namespace
