/*
 * Turns the rule of a derived slot into expression nodes and evaluates such expressions on native
 * doubles. build_expr lays the nodes out as a chain that starts with the source leaf, each later
 * node taking the one before it as its child, so the last node is the root to pass to ev.
 * HardArith supplies the arithmetic to the evaluator and window-sum templates.
 */
#include "mathcodec/plan/expr_build.h"

#include <bit>
#include <cmath>

#include "mathcodec/columns/expr_evaluator.h"

namespace m2::dtx {

mcvec<tv::ExNode> build_expr(const DChoice& rule) {
  mcvec<tv::ExNode> nodes;
  tv::ExNode leaf;
  leaf.op = 0;
  leaf.leaf = 0;
  nodes.push_back(leaf);
  auto append = [&nodes](int op, uint64_t arg, int64_t offset) {
    tv::ExNode e;
    e.op = op;
    e.child0 = static_cast<int32_t>(nodes.size() - 1);
    e.arg = arg;
    e.offset = offset;
    nodes.push_back(e);
  };
  if (rule.weekday) {
    append(6, 7, rule.offset);
    return nodes;
  }
  // The change is taken first and lagged afterwards, as in the planner's screening: mode 1 with
  // lag 2 gives the leaf, op 2, then op 1 with arg 2.
  if (rule.mode == 2) append(3, 0, 0);
  if (rule.mode == 1) append(2, 0, 0);
  if (rule.lag != 0) append(1, static_cast<uint64_t>(rule.lag), 0);
  return nodes;
}

}  // namespace m2::dtx

namespace tv {

namespace {

// Plain hardware binary64: every operation a single correctly rounded one (the build contracts
// no multiply-add and keeps no extended precision).
struct HardArith {
  using V = double;
  static V nan() { return std::bit_cast<double>(kExprNaN); }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V sqrt(V a) { return std::sqrt(a); }
  static V fmod(V a, V b) { return std::fmod(a, b); }
  static V from_int(int64_t k) { return static_cast<double>(k); }
  static bool is_nan(V a) { return a != a; }
  static bool is_finite(V a) { return std::isfinite(a); }
  static bool is_zero(V a) { return a == 0; }
  static bool sign_bit(V a) { return std::signbit(a); }
  static bool less(V a, V b) { return a < b; }
};

}  // namespace

mcvec<double> roll_sum(const mcvec<double>& x, int64_t k) { return window_sums<HardArith>(x, k); }

mcvec<double> ev(const mcvec<ExNode>& nodes, int root, const mcvec<mcvec<double>>& cols) {
  return ExprEvaluator<HardArith>(nodes, cols).node(root, 0);
}

}  // namespace tv
