/*
 * Finds for each row the binary32 patterns close to V / 10^d that quantise back to V, and codes
 * the true number as its position among them. decfloat_forward and decfloat_decode both call
 * decfloat_candidates on the same source column, so radius, counts and rank widths are derived on
 * each side and not stored; a change there alters what existing streams mean. The rank streams go
 * out by rising width, followed by the exception rows and bits, and the decoder asks for them in
 * that order. Exceptions are applied last, over whatever the ranks gave.
 */
#include "mathcodec/columns/decfloat_latent.h"

#include <algorithm>
#include <string>

#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

using u64 = uint64_t;

constexpr long long kMaxFinite32 = 0x7f7fffff;
constexpr int kMaxRadius = 160;
constexpr int kMaxWidth = 8;

long long clamp32(long long b) { return std::clamp<long long>(b, 0, kMaxFinite32); }

// Turns a sign-and-magnitude pattern into an integer that orders as the binary64 value does, with
// both zeros at 0. NaN must be ruled out before comparing.
long long order_key(u64 a) {
  const long long mag = static_cast<long long>(a & ~mcf::kSign64);
  return (a & mcf::kSign64) ? -mag : mag;
}

// The binary32 steps around an estimate that can still render as the same decimal value: three
// plus those in half a decimal unit at the smallest positive value, where they lie closest.
int search_radius(const Col& V, u64 P, int32_t d) {
  long long M = 0;
  for (long long v : V)
    if (v > 0 && (M == 0 || v < M)) M = v;
  // With no positive value the gap is taken at 1.0. For d = 6 and M = 1000000, R is 1.0, the gap
  // 2^-23 and W about 4.19, so the radius is 5 + 3 = 8.
  const u64 R = M > 0 ? mcf::div(mcf::from_int(M), P) : 0x3ff0000000000000ull;
  const u64 G = mcf::f32_gap_up(mcf::narrow64(R));
  const std::string text = "1e-" + std::to_string(d);
  u64 T = 0;
  mcf::from_chars_impl<false>(text.data(), text.data() + text.size(), T);
  const u64 W = mcf::div(mcf::div(T, 0x4000000000000000ull), G);
  // Not (W < 157), NaN included, gives E = ceil(W) + 3 >= 160.
  if (mcf::is_nan64(W) || !(order_key(W) < order_key(0x4063a00000000000ull))) return kMaxRadius;
  long long c = mcf::to_int_even(W);
  if (order_key(mcf::from_int(c)) < order_key(W)) ++c;
  return static_cast<int>(std::min<long long>(c + 3, kMaxRadius));
}

struct RowTest {
  int32_t d;
  int32_t h;
  long long v;
  bool operator()(long long b) const {
    int64_t q = 0;
    return quant1b(mcf::widen32(static_cast<uint32_t>(b)), d, h, q) && q == v;
  }
};

}  // namespace

// Selects the stream a rank goes to: counts 2, 3 and 5 give 1, 2 and 3. The rank itself is stored
// whole, so the cap at 8 loses nothing when a full window of 321 candidates would need 9 bits.
int decfloat_width(uint32_t count) {
  if (count < 2) return 0;
  return std::min(kMaxWidth, 32 - __builtin_clz(count - 1));
}

DecFloatCands decfloat_candidates(const Col& V, uint64_t rows, const LatPar& p) {
  if (V.size() < rows) mcvec<int>::out_of_range();
  const u64 P = p.p1 > 0 ? pow10_bits(p.p1) : 0x3ff0000000000000ull;
  DecFloatCands c;
  c.radius = search_radius(V, P, p.p1);
  c.first.assign(rows, 0);
  c.count.assign(rows, 0);
  for (size_t i = 0; i < rows; ++i) {
    const RowTest match{p.p1, p.p2, V[i]};
    const u64 est = V[i] == 0 ? 0 : mcf::narrow64(mcf::div(mcf::from_int(V[i]), P));
    // The signed cast makes a pattern with the sign bit negative, so the whole window of a
    // negative estimate clamps to pattern 0.
    const long long B = static_cast<int32_t>(static_cast<uint32_t>(est));
    const long long lo = clamp32(B - c.radius), hi = clamp32(B + c.radius), mid = clamp32(B);
    // The values a pattern renders to rise with the pattern, so the matches form one run.
    long long a = -1, z = -2;
    if (match(mid)) {
      a = z = mid;
      while (a > lo && match(a - 1)) --a;
      while (z < hi && match(z + 1)) ++z;
    } else {
      // The estimate itself missed, so the window is scanned upwards and left at the first miss
      // after a match.
      for (long long b = lo; b <= hi; ++b) {
        if (!match(b)) {
          if (a >= 0) break;
          continue;
        }
        if (a < 0) a = b;
        z = b;
      }
    }
    if (a >= 0) {
      c.first[i] = static_cast<uint32_t>(a);
      c.count[i] = static_cast<uint32_t>(z - a + 1);
    }
  }
  return c;
}

void decfloat_forward(const Col& V, const LatPar& p, const Col& truth, Streams& out, Bits& reals) {
  const size_t rows = truth.size();
  const DecFloatCands c = decfloat_candidates(V, rows, p);
  Streams ranks(kMaxWidth + 1);
  Col exc_rows, exc_bits;
  reals.assign(rows, kExprNaN);
  size_t prev = 0;
  for (size_t i = 0; i < rows; ++i) {
    const uint32_t t = static_cast<uint32_t>(truth[i]);
    const bool listed = c.count[i] > 0 && t >= c.first[i] && t - c.first[i] < c.count[i];
    // An unlisted number still pushes rank 0 when the row has a width, because the decoder takes
    // one entry for every such row; the exception then replaces the result.
    const uint32_t rank = listed ? t - c.first[i] : 0;
    const int w = decfloat_width(c.count[i]);
    if (w > 0) ranks[static_cast<size_t>(w)].push_back(rank);
    if (c.count[i] > 0) reals[i] = mcf::widen32(c.first[i] + rank);
    u64 exact = mcf::widen32(t);
    if (mcf::is_nan64(exact)) exact |= mcf::kQuiet64;
    if (reals[i] == exact) continue;
    // Rows are stored as gaps from the previous exception, the first from row 0: rows 3 and 7
    // become 3 and 4.
    exc_rows.push_back(static_cast<long long>(i - prev));
    exc_bits.push_back(t);
    prev = i;
    reals[i] = exact;
  }
  for (int r = 1; r <= kMaxWidth; ++r)
    if (!ranks[static_cast<size_t>(r)].empty()) out.push_back(std::move(ranks[static_cast<size_t>(r)]));
  out.push_back(std::move(exc_rows));
  out.push_back(std::move(exc_bits));
}

Bits decfloat_decode(const Col& V, const LatPar& p, uint64_t rows, Src& src) {
  const DecFloatCands c = decfloat_candidates(V, rows, p);
  Col rank(rows, 0);
  for (int r = 1; r <= kMaxWidth; ++r) {
    bool used = false;
    for (uint32_t n : c.count) used = used || decfloat_width(n) == r;
    if (!used) continue;
    const std::string name = "rank" + std::to_string(r);
    const Col st = src.get(name.c_str());
    size_t next = 0;
    for (size_t i = 0; i < rows; ++i)
      if (decfloat_width(c.count[i]) == r) rank[i] = st[next++];
  }
  Bits out(rows, kExprNaN);
  // A row has at most 2 * radius + 1 candidates, so this is the highest rank possible. A rank
  // outside the row's own count leaves kExprNaN in place.
  const long long cap = 2ll * c.radius;
  for (size_t i = 0; i < rows; ++i) {
    const long long k = std::min(rank[i], cap);
    if (k >= 0 && k < static_cast<long long>(c.count[i])) out[i] = mcf::widen32(c.first[i] + static_cast<uint32_t>(k));
  }
  const Col exc_rows = src.get("exc.rows");
  const Col exc_bits = src.get("exc.bits");
  long long at = 0;
  for (size_t j = 0; j < exc_rows.size(); ++j) {
    if (j >= exc_bits.size()) mcvec<int>::out_of_range();
    // The sum is unsigned so that a huge gap wraps without undefined behaviour; the range check
    // that follows then decides.
    at = static_cast<long long>(static_cast<u64>(at) + static_cast<u64>(exc_rows[j]));
    if (at < 0 || static_cast<u64>(at) >= rows) mcvec<int>::out_of_range();
    u64 b = mcf::widen32(static_cast<uint32_t>(exc_bits[j]));
    if (mcf::is_nan64(b)) b |= mcf::kQuiet64;
    out[static_cast<size_t>(at)] = b;
  }
  return out;
}

}  // namespace tv
