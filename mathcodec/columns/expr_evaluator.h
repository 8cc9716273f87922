// The evaluation of expression nodes, written once over an arithmetic so that the decoder's
// software float and the planner's hardware doubles run the same operations in the same order.
//
// An arithmetic A supplies the value type A::V and, each a single correctly rounded binary64
// operation: add, sub, mul, div, sqrt, fmod (exact, with the dividend's sign) and from_int (a
// signed integer, ties to even); the tests is_nan, is_finite, is_zero (either zero), sign_bit and
// less (of two values that are not NaN); and nan(), the canonical NaN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathcodec/columns/expr_eval.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/decode_bounds.h"

namespace tv {

// Sums of the windows of n values ending at each row, each window summed afresh from its oldest
// value; the canonical NaN before the first full window, and on every row when n is 0 or beyond
// the column.
template <class A>
mcvec<typename A::V> window_sums(const mcvec<typename A::V>& x, int64_t n) {
  const size_t len = x.size();
  mcvec<typename A::V> out(len, A::nan());
  if (n < 1 || static_cast<uint64_t>(n) > len) return out;
  const size_t k = static_cast<size_t>(n);
  for (size_t i = k - 1; i < len; ++i) {
    typename A::V s = x[i - k + 1];
    for (size_t j = i - k + 2; j <= i; ++j) s = A::add(s, x[j]);
    out[i] = s;
  }
  return out;
}

template <class A>
class ExprEvaluator {
 public:
  using V = typename A::V;
  using Column = mcvec<V>;

  ExprEvaluator(const mcvec<ExNode>& nodes, const mcvec<Column>& leaves) : nodes_(nodes), leaves_(leaves) {}

  // The column of node r; every infinity and NaN of a node's result becomes the canonical NaN.
  Column node(int r, int depth) {
    if (depth >= kMaxExprDepth) fail("expression too deep");
    const ExNode& e = nodes_[static_cast<size_t>(static_cast<uint32_t>(r))];
    Column out;
    switch (e.op) {
      case 0:
        out = leaves_[static_cast<size_t>(static_cast<uint32_t>(e.leaf))];
        break;
      case 1: {
        const Column x = node(e.child0, depth + 1);
        out.assign(x.size(), A::nan());
        for (uint64_t i = e.arg; i < x.size(); ++i) out[i] = x[i - e.arg];
        break;
      }
      case 2:
      case 3: {
        const Column x = node(e.child0, depth + 1);
        out.assign(x.size(), A::nan());
        const V minus_one = A::from_int(-1);
        for (size_t i = 1; i < x.size(); ++i) {
          if (e.op == 3) {
            out[i] = A::sub(x[i], x[i - 1]);
            continue;
          }
          const V q = A::div(x[i], x[i - 1]);
          out[i] = A::is_nan(q) ? q : A::add(q, minus_one);
        }
        break;
      }
      case 4:
        out = window(e, node(e.child0, depth + 1));
        break;
      case 5: {
        out = node(e.child0, depth + 1);
        const Column b = node(e.child1, depth + 1);
        if (b.size() < out.size()) mcvec<int>::out_of_range();
        for (size_t i = 0; i < out.size(); ++i) out[i] = A::div(out[i], b[i]);
        break;
      }
      case 6: {
        out = node(e.child0, depth + 1);
        const V m = A::from_int(static_cast<int64_t>(e.arg));
        const V o = A::from_int(e.offset);
        for (V& v : out) {
          V t = A::fmod(A::add(v, o), m);
          if (!A::is_zero(t) && A::sign_bit(t) != A::sign_bit(m)) t = A::add(t, m);
          v = t;
        }
        break;
      }
      default:
        fail("bad expression node");
    }
    for (V& v : out)
      if (!A::is_finite(v)) v = A::nan();
    // A node shared by several parents is evaluated for each: every evaluation counts.
    charge_work(out.size());
    return out;
  }

 private:
  // Charges a window statistic of n values over a column of len rows.
  void charge(uint64_t n, size_t len) {
    if (n == 0 || n > len) return;
    const uint64_t rows = len - n + 1;
    if (n > kMaxWindowWork / rows || work_ + n * rows > kMaxWindowWork) fail("expression too costly");
    work_ += n * rows;
    charge_work(n * rows);
  }

  Column window(const ExNode& e, const Column& x) {
    const uint64_t n = e.arg;
    const size_t len = x.size();
    const V N = A::from_int(static_cast<int64_t>(n));
    charge(n, len);
    Column out;
    switch (e.fn) {
      case 0:
      case 1:
        out = window_sums<A>(x, static_cast<int64_t>(n));
        if (e.fn == 0)
          for (V& v : out) v = A::div(v, N);
        return out;
      case 2: {
        Column y(len);
        for (size_t i = 0; i < len; ++i) y[i] = A::mul(x[i], x[i]);
        out = window_sums<A>(y, static_cast<int64_t>(n));
        for (V& v : out) v = A::sqrt(A::div(v, N));
        return out;
      }
      case 3:
      case 4: {
        charge(n, len);  // the means, then the deviations
        const Column S = window_sums<A>(x, static_cast<int64_t>(n));
        const V D = A::from_int(static_cast<int64_t>(e.fn == 4 ? n - 1 : n));
        out.assign(len, A::nan());
        if (n == 0 || n > len) return out;
        for (size_t i = n - 1; i < len; ++i) {
          const V M = A::div(S[i], N);
          const V d0 = A::sub(x[i - n + 1], M);
          V acc = A::mul(d0, d0);
          for (size_t j = i - n + 2; j <= i; ++j) {
            const V d = A::sub(x[j], M);
            acc = A::add(acc, A::mul(d, d));
          }
          out[i] = A::sqrt(A::div(acc, D));
        }
        return out;
      }
      default: {
        out.assign(len, A::nan());
        if (n == 0 || n > len) return out;
        const bool is_min = e.fn == 5;
        for (size_t i = n - 1; i < len; ++i) {
          V acc = x[i - n + 1];
          for (size_t j = i - n + 2; j <= i; ++j) {
            const V v = x[j];
            if (A::is_nan(acc) || A::is_nan(v)) {
              acc = A::nan();
              continue;
            }
            // The newer value wins a tie, so +0 and -0 resolve to the later one.
            const bool keep = is_min ? A::less(acc, v) : A::less(v, acc);
            if (!keep) acc = v;
          }
          out[i] = acc;
        }
        return out;
      }
    }
  }

  const mcvec<ExNode>& nodes_;
  const mcvec<Column>& leaves_;
  uint64_t work_ = 0;
};

}  // namespace tv
