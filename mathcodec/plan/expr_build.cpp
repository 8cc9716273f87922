#include "mathcodec/plan/expr_build.h"

#include <bit>
#include <cmath>

#include "mathcodec/columns/expr_eval.h"
#include "mathcodec/columns/text_program.h"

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
  if (rule.mode == 2) append(3, 0, 0);
  if (rule.mode == 1) append(2, 0, 0);
  if (rule.lag != 0) append(1, static_cast<uint64_t>(rule.lag), 0);
  return nodes;
}

}  // namespace m2::dtx

namespace tv {

namespace {

const double kNan = std::bit_cast<double>(kExprNaN);

bool is_nan(double v) { return v != v; }

struct Eval {
  const mcvec<ExNode>& nodes;
  const mcvec<mcvec<double>>& cols;
  uint64_t work = 0;

  void charge(uint64_t n, size_t len) {
    if (n == 0 || n > len) return;
    const uint64_t rows = len - n + 1;
    if (n > kMaxWindowWork / rows || work + n * rows > kMaxWindowWork) fail("expression too costly");
    work += n * rows;
  }

  mcvec<double> window(const ExNode& e, const mcvec<double>& x) {
    const uint64_t n = e.arg;
    const size_t len = x.size();
    const double N = static_cast<double>(static_cast<int64_t>(n));
    charge(n, len);
    mcvec<double> out;
    switch (e.fn) {
      case 0:
      case 1:
        out = roll_sum(x, static_cast<int64_t>(n));
        if (e.fn == 0)
          for (double& v : out) v = v / N;
        return out;
      case 2: {
        mcvec<double> y(len);
        for (size_t i = 0; i < len; ++i) y[i] = x[i] * x[i];
        out = roll_sum(y, static_cast<int64_t>(n));
        for (double& v : out) v = std::sqrt(v / N);
        return out;
      }
      case 3:
      case 4: {
        charge(n, len);
        const mcvec<double> S = roll_sum(x, static_cast<int64_t>(n));
        const double D = static_cast<double>(static_cast<int64_t>(e.fn == 4 ? n - 1 : n));
        out.assign(len, kNan);
        if (n == 0 || n > len) return out;
        for (size_t i = n - 1; i < len; ++i) {
          const double M = S[i] / N;
          const double d0 = x[i - n + 1] - M;
          double acc = d0 * d0;
          for (size_t j = i - n + 2; j <= i; ++j) {
            const double d = x[j] - M;
            const double sq = d * d;
            acc = acc + sq;
          }
          out[i] = std::sqrt(acc / D);
        }
        return out;
      }
      default: {
        out.assign(len, kNan);
        if (n == 0 || n > len) return out;
        const bool is_min = e.fn == 5;
        for (size_t i = n - 1; i < len; ++i) {
          double acc = x[i - n + 1];
          for (size_t j = i - n + 2; j <= i; ++j) {
            const double v = x[j];
            if (is_nan(acc) || is_nan(v)) {
              acc = kNan;
              continue;
            }
            const bool keep = is_min ? acc < v : acc > v;
            if (!keep) acc = v;
          }
          out[i] = acc;
        }
        return out;
      }
    }
  }

  mcvec<double> node(int r, int depth) {
    if (depth >= kMaxExprDepth) fail("expression too deep");
    const ExNode& e = nodes[static_cast<size_t>(static_cast<uint32_t>(r))];
    mcvec<double> out;
    switch (e.op) {
      case 0:
        out = cols[static_cast<size_t>(static_cast<uint32_t>(e.leaf))];
        break;
      case 1: {
        const mcvec<double> x = node(e.child0, depth + 1);
        out.assign(x.size(), kNan);
        for (uint64_t i = e.arg; i < x.size(); ++i) out[i] = x[i - e.arg];
        break;
      }
      case 2:
      case 3: {
        const mcvec<double> x = node(e.child0, depth + 1);
        out.assign(x.size(), kNan);
        for (size_t i = 1; i < x.size(); ++i) out[i] = e.op == 3 ? x[i] - x[i - 1] : x[i] / x[i - 1] - 1.0;
        break;
      }
      case 4:
        out = window(e, node(e.child0, depth + 1));
        break;
      case 5: {
        out = node(e.child0, depth + 1);
        const mcvec<double> b = node(e.child1, depth + 1);
        if (b.size() < out.size()) mcvec<int>::out_of_range();
        for (size_t i = 0; i < out.size(); ++i) out[i] = out[i] / b[i];
        break;
      }
      case 6: {
        out = node(e.child0, depth + 1);
        const double m = static_cast<double>(static_cast<int64_t>(e.arg));
        const double o = static_cast<double>(e.offset);
        for (double& v : out) {
          double t = std::fmod(v + o, m);
          if (t != 0 && std::signbit(t) != std::signbit(m)) t = t + m;
          v = t;
        }
        break;
      }
      default:
        fail("bad expression node");
    }
    for (double& v : out)
      if (!std::isfinite(v)) v = kNan;
    return out;
  }
};

}  // namespace

mcvec<double> roll_sum(const mcvec<double>& x, int64_t k) {
  const size_t len = x.size();
  mcvec<double> out(len, kNan);
  if (k < 1 || static_cast<uint64_t>(k) > len) return out;
  const size_t n = static_cast<size_t>(k);
  for (size_t i = n - 1; i < len; ++i) {
    double s = x[i - n + 1];
    for (size_t j = i - n + 2; j <= i; ++j) s = s + x[j];
    out[i] = s;
  }
  return out;
}

mcvec<double> ev(const mcvec<ExNode>& nodes, int root, const mcvec<mcvec<double>>& cols) {
  Eval e{nodes, cols};
  return e.node(root, 0);
}

}  // namespace tv
