#include "mathcodec/columns/expr_eval.h"

#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

using u64 = uint64_t;

constexpr u64 kMinusOne = 0xbff0000000000000ull;
constexpr u64 kHalf = 0x3fe0000000000000ull;
// The largest binary64 below 4e18.
constexpr u64 kQuantLimit = 0x43cbc16d674ec7ffull;

bool is_nan(u64 a) { return mcf::is_nan64(a); }
u64 sub(u64 a, u64 b) { return mcf::add(a, b ^ mcf::kSign64); }

// An order key of a finite pattern: both zeros give 0.
long long order_key(u64 a) {
  const long long mag = static_cast<long long>(a & ~mcf::kSign64);
  return (a & mcf::kSign64) ? -mag : mag;
}

// floor of a finite value below 2^62 in magnitude.
long long floor_int(u64 a) {
  long long k = mcf::to_int_even(a);
  if (order_key(mcf::from_int(k)) > order_key(a)) --k;
  return k;
}

void canonicalise(Bits& v) {
  for (auto& e : v)
    if ((e & mcf::kInf64) == mcf::kInf64) e = kExprNaN;
}

struct Eval {
  const mcvec<ExNode>& nodes;
  const mcvec<Bits>& leaves;
  uint64_t work = 0;

  // Charges a window statistic of n values over a column of len rows.
  void charge(uint64_t n, size_t len) {
    if (n == 0 || n > len) return;
    const uint64_t rows = len - n + 1;
    if (n > kMaxWindowWork / rows || work + n * rows > kMaxWindowWork) fail("expression too costly");
    work += n * rows;
  }

  Bits window(const ExNode& e, const Bits& x) {
    const uint64_t n = e.arg;
    const size_t len = x.size();
    const u64 N = mcf::from_int(static_cast<int64_t>(n));
    charge(n, len);
    Bits out;
    switch (e.fn) {
      case 0:
      case 1:
        out = roll_sum_b(x, static_cast<int64_t>(n));
        if (e.fn == 0)
          for (auto& v : out) v = mcf::div(v, N);
        return out;
      case 2: {
        Bits y(len);
        for (size_t i = 0; i < len; ++i) y[i] = mcf::mul(x[i], x[i]);
        out = roll_sum_b(y, static_cast<int64_t>(n));
        for (auto& v : out) v = mcf::sqrt(mcf::div(v, N));
        return out;
      }
      case 3:
      case 4: {
        charge(n, len);  // the means, then the deviations
        const Bits S = roll_sum_b(x, static_cast<int64_t>(n));
        const u64 D = mcf::from_int(static_cast<int64_t>(e.fn == 4 ? n - 1 : n));
        out.assign(len, kExprNaN);
        if (n == 0 || n > len) return out;
        for (size_t i = n - 1; i < len; ++i) {
          const u64 M = mcf::div(S[i], N);
          const u64 d0 = sub(x[i - n + 1], M);
          u64 acc = mcf::mul(d0, d0);
          for (size_t j = i - n + 2; j <= i; ++j) {
            const u64 d = sub(x[j], M);
            acc = mcf::add(acc, mcf::mul(d, d));
          }
          out[i] = mcf::sqrt(mcf::div(acc, D));
        }
        return out;
      }
      default: {
        out.assign(len, kExprNaN);
        if (n == 0 || n > len) return out;
        const bool is_min = e.fn == 5;
        for (size_t i = n - 1; i < len; ++i) {
          u64 acc = x[i - n + 1];
          for (size_t j = i - n + 2; j <= i; ++j) {
            const u64 v = x[j];
            if (is_nan(acc) || is_nan(v)) {
              acc = kExprNaN;
              continue;
            }
            const bool keep = is_min ? order_key(acc) < order_key(v) : order_key(acc) > order_key(v);
            if (!keep) acc = v;
          }
          out[i] = acc;
        }
        return out;
      }
    }
  }

  Bits node(int r, int depth) {
    if (depth >= kMaxExprDepth) fail("expression too deep");
    const ExNode& e = nodes[static_cast<size_t>(static_cast<uint32_t>(r))];
    Bits out;
    switch (e.op) {
      case 0:
        out = leaves[static_cast<size_t>(static_cast<uint32_t>(e.leaf))];
        break;
      case 1: {
        const Bits x = node(e.child0, depth + 1);
        out.assign(x.size(), kExprNaN);
        for (uint64_t i = e.arg; i < x.size(); ++i) out[i] = x[i - e.arg];
        break;
      }
      case 2:
      case 3: {
        const Bits x = node(e.child0, depth + 1);
        out.assign(x.size(), kExprNaN);
        for (size_t i = 1; i < x.size(); ++i) {
          if (e.op == 3) {
            out[i] = sub(x[i], x[i - 1]);
            continue;
          }
          const u64 q = mcf::div(x[i], x[i - 1]);
          out[i] = is_nan(q) ? q : mcf::add(q, kMinusOne);
        }
        break;
      }
      case 4:
        out = window(e, node(e.child0, depth + 1));
        break;
      case 5: {
        out = node(e.child0, depth + 1);
        const Bits b = node(e.child1, depth + 1);
        if (b.size() < out.size()) mcvec<int>::out_of_range();
        for (size_t i = 0; i < out.size(); ++i) out[i] = mcf::div(out[i], b[i]);
        break;
      }
      case 6: {
        out = node(e.child0, depth + 1);
        const u64 m = mcf::from_int(static_cast<int64_t>(e.arg));
        const u64 o = mcf::from_int(e.offset);
        for (auto& v : out) {
          u64 t = mcf::fmod(mcf::add(v, o), m);
          if ((t & ~mcf::kSign64) != 0 && ((t ^ m) & mcf::kSign64)) t = mcf::add(t, m);
          v = t;
        }
        break;
      }
      default:
        fail("bad expression node");
    }
    canonicalise(out);
    return out;
  }
};

}  // namespace

uint64_t pow10_bits(int32_t e) {
  u64 p = 1;
  for (int32_t i = 0; i < e && i < 64; ++i) p *= 10;
  return p == 0 ? 0 : mcf::pack64(0, 0, p, false);
}

Bits roll_sum_b(const Bits& x, int64_t n) {
  const size_t len = x.size();
  Bits out(len, kExprNaN);
  if (n < 1 || static_cast<uint64_t>(n) > len) return out;
  const size_t k = static_cast<size_t>(n);
  for (size_t i = k - 1; i < len; ++i) {
    u64 s = x[i - k + 1];
    for (size_t j = i - k + 2; j <= i; ++j) s = mcf::add(s, x[j]);
    out[i] = s;
  }
  return out;
}

Bits evb(const mcvec<ExNode>& nodes, int root, const mcvec<Bits>& leaves) {
  Eval ev{nodes, leaves};
  return ev.node(root, 0);
}

bool quant1b(uint64_t x, int decimals, int half_up, int64_t& out) {
  out = 0;
  if ((x & mcf::kInf64) == mcf::kInf64) return false;
  const u64 d = mcf::mul(x, decimals > 0 ? pow10_bits(decimals) : 0x3ff0000000000000ull);
  if ((d & ~mcf::kSign64) > kQuantLimit) return false;
  out = half_up ? floor_int(mcf::add(d, kHalf)) : mcf::to_int_even(d);
  return true;
}

}  // namespace tv
