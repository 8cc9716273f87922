// The coding stages of a column, both directions. Tags: 0 delta, 1 dict, 2 step, 3 scale,
// 4 keysub, 5 dec, 6 refdelta, 7 split, 8 fquant, 9 quant, 10 keydiv, 11 udelta, 12 ukeydelta,
// 13 bound, 14 weekday, 15 fprod, 16 bits, 17 expr, 18 roll, 19 rollchk, 22 cast, 23 grid,
// 24 conveq, 25 linpred, 26 ratio, 27 radix, 28 keyrank.
// Column arithmetic wraps; every divisor is checked after it has been doubled, so a damaged stage
// fails instead of dividing by zero.
#include <algorithm>
#include <cstdint>
#include <string>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/keyrank_table.h"
#include "mathcodec/engine/decode_bounds.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

using u64 = uint64_t;
using i128 = __int128;
using u128 = unsigned __int128;

// Signed overflow is undefined in C++, so these helpers compute in unsigned 64-bit arithmetic and
// cast back. Wrapping addition and subtraction undo each other modulo 2^64, which is why a
// residual that overflowed in forward still restores the exact value in the inverse.
long long wadd(long long a, long long b) { return static_cast<long long>(static_cast<u64>(a) + static_cast<u64>(b)); }
long long wsub(long long a, long long b) { return static_cast<long long>(static_cast<u64>(a) - static_cast<u64>(b)); }
long long wmul(long long a, long long b) { return static_cast<long long>(static_cast<u64>(a) * static_cast<u64>(b)); }
long long wneg(long long a) { return static_cast<long long>(0 - static_cast<u64>(a)); }
// The lowest 64-bit value has no positive counterpart and comes back unchanged, still negative.
long long wabs(long long a) { return a < 0 ? wneg(a) : a; }

// Quotient rounded toward minus infinity; q must not be 0 (the callers check), and a quotient
// by -1 wraps instead of trapping.
long long fdiv(long long p, long long q) {
  if (q == -1) return wneg(p);
  long long t = p / q;
  // Division in C++ truncates toward zero, so an inexact quotient with operands of unlike sign is
  // one too high: -7 / 2 gives -3 with remainder -1, and the step down makes it -4.
  if (p % q != 0 && ((p < 0) != (q < 0))) --t;
  return t;
}

// sgn(v) fdiv(d + 2|v|, 2d): v / d rounded to nearest, halves away from zero, for d > 0.
long long half_away(long long v, long long d, const char* what) {
  // Doubling wraps to 0 for d = 0 and for the lowest 64-bit value, so this one test covers both.
  // Example: v = -5, d = 2 gives den 4, (2 + 10) / 4 = 3, and the sign makes it -3.
  const long long den = wmul(2, d);
  if (den == 0) fail(what);
  const long long m = fdiv(wadd(d, wmul(2, wabs(v))), den);
  return v >= 0 ? m : wneg(m);
}

// Tags 25 and 26: floor((2|p| + |d|) / (2|d|)) with the sign of p·d; 0 when 2|d| wraps to 0.
long long round_div(long long p, long long d) {
  const long long den = wmul(2, wabs(d));
  // Unlike half_away this yields a prediction of 0 instead of failing, so the row's value passes
  // through unchanged in both directions. Example of the normal path: p = 7, d = -2 gives (14 + 2)
  // / 4 = 4, returned as -4.
  if (den == 0) return 0;
  const long long q = fdiv(wadd(wmul(2, wabs(p)), wabs(d)), den);
  return (d >= 0 ? p : wneg(p)) < 0 ? wneg(q) : q;
}

const Key& key_at(const TStage& s, size_t j) { return s.keys[j]; }

[[noreturn]] void short_key() { mcvec<int>::out_of_range(); }

// A key column may be longer than the column being coded; only a shorter one fails. Callers test
// once before their loop.
void need_rows(const Col& K, size_t n) {
  if (K.size() < n) short_key();
}

// The two differ from bit 31 up: the pattern 0x80000000 becomes -2147483648 here and 2147483648 in
// low32_zx. Tag 24 predicts with the first and restores with the second.
long long low32_sx(long long v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
long long low32_zx(long long v) { return static_cast<uint32_t>(v); }

void check_radix(const TStage& s) {
  // Both numbers serve as divisors, a in forward and b in the inverse. With b below a, the
  // remainders from b to a - 1 have no code and become exceptions.
  if (!(s.a >= 2 && s.b >= 1 && s.b < s.a)) fail("bad radix");
}

void check_keyrank(const TStage& s) {
  // n is the depth of the recency lists. The fill count of a list is a byte, hence the limit of
  // 255, and kr_store needs room for at least one entry.
  if (s.mode < 0 || s.mode > 1 || s.n < 1 || s.n > 255 || s.keys.empty() || s.keys.size() > 2) fail("bad keyrank");
}

// Tag 7: the group of each key value among the sorted `vals`, m for unmatched rows.
mcvec<uint64_t> split_groups(const TStage& s, const Col& K) {
  const size_t m = s.vals.size();
  mcvec<uint64_t> g(K.size());
  for (size_t i = 0; i < K.size(); ++i) {
    // Binary search for the first value not below the key. With vals {2, 5, 9}, key 5 gives group
    // 1; key 7 stops at 9, which differs, so it gets group 3, the unmatched one.
    size_t first = 0, count = m;
    while (count > 0) {
      const size_t half = count / 2;
      if (s.vals[first + half] < K[i]) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    // A key above the last value ends the search at m. Stepping back to the last entry keeps the
    // comparison below inside the list, where it finds them unequal and picks m.
    if (first == m) first = m - 1;
    g[i] = s.vals[first] == K[i] ? first : m;
  }
  return g;
}

// Tag 10's distinct divisors of at least 2, ascending.
Col divisors(const Col& D) {
  // A divisor of 1 leaves remainder 0 and needs no stream. Both directions call this on the same
  // key column, so the ascending order settles which remainder stream belongs to which divisor:
  // {3, 1, 5, 3} gives {3, 5}.
  Col d;
  for (long long v : D)
    if (v >= 2) d.push_back(v);
  std::sort(d.begin(), d.end());
  d.erase(std::unique(d.begin(), d.end()), d.end());
  return d;
}

// 10^digits in wrapping arithmetic and its binary64 pattern as an unsigned number. From 64
// digits on, 2^digits divides the power, which is then 0.
struct Pow10 {
  long long P = 1;
  u64 Pd = 0;
};
Pow10 pow10_of(int32_t digits) {
  Pow10 r;
  if (digits >= 64) r.P = 0;
  for (int32_t i = 0; i < digits && i < 64; ++i) r.P = wmul(r.P, 10);
  // 10^19 still fits an unsigned 64-bit number although P is negative by then, so the binary64
  // form is taken from the unsigned value.
  const u64 up = static_cast<u64>(r.P);
  r.Pd = up == 0 ? 0 : mcf::pack64(0, 0, up, false);
  return r;
}

u64 as_binary64(long long v, int32_t width) {
  // Any width other than 32 means the value already holds binary64 bits. For 32 the low half is
  // widened, and a NaN gets its quiet bit set.
  if (width != 32) return static_cast<u64>(v);
  u64 d = mcf::widen32(static_cast<uint32_t>(v));
  if (mcf::is_nan64(d)) d |= mcf::kQuiet64;
  return d;
}

// Tag 11's prediction of row i from v at row i-1, in wrapping 64-bit arithmetic (tag 12).
long long unit_pred(long long v, size_t i, const Col& U, const Col& S) {
  // Scales the earlier value by the change in U / S between the two rows, so i must be at least 1.
  // Example: v = 10 with U going from 2 to 3 and S staying 1 gives 30 / 2 = 15.
  const long long N = wmul(wmul(v, U[i]), S[i - 1]);
  const long long D = wmul(U[i - 1], S[i]);
  return half_away(N, D, "unit divisor");
}

// Tag 11's prediction at the start of a run: the products kept to 128 bits and a quotient that
// rounds toward zero, taken to 64 bits.
long long unit_pred128(long long v, size_t i, const Col& U, const Col& S) {
  // The product of two 64-bit factors fits a signed 128-bit number, but the third factor can push
  // it past that. It is therefore multiplied as unsigned, where overflow wraps and is defined.
  const u128 N = static_cast<u128>(static_cast<i128>(v) * static_cast<i128>(U[i])) * static_cast<u128>(static_cast<i128>(S[i - 1]));
  const i128 D = static_cast<i128>(U[i - 1]) * static_cast<i128>(S[i]);
  const u128 den = static_cast<u128>(D) * 2;
  if (den == 0) fail("unit divisor");
  const i128 Ns = static_cast<i128>(N);
  // Negating in unsigned arithmetic keeps even the lowest 128-bit value well defined. The sign is
  // put back after the division.
  const u128 mag = Ns < 0 ? 0 - N : N;
  const i128 num = static_cast<i128>(static_cast<u128>(D) + 2 * mag);
  const i128 q = num / static_cast<i128>(den);  // den is even, never -1
  const long long q64 = static_cast<long long>(static_cast<u64>(static_cast<u128>(q)));
  return Ns >= 0 ? q64 : wneg(q64);
}

// Whether rows j and j+1 share a unit.
bool same_unit(size_t j, const Col& U, const Col& S) { return wmul(S[j], U[j + 1]) == wmul(U[j], S[j + 1]); }

// Tag 11's prediction of every row as the decoder forms it from the true previous values.
long long udelta_pred(const Col& o, size_t i, const Col& U, const Col& S) {
  if (i == 0) return 0;
  // Rows of the same unit take the previous value as it is, with no division. The test
  // cross-multiplies, so two neighbouring rows whose U are both 0 count as the same unit and do
  // not reach the divisor failure.
  return same_unit(i - 1, U, S) ? o[i - 1] : unit_pred128(o[i - 1], i, U, S);
}

long long bound_of(const TStage& s, Decoder& d, size_t i) {
  // Mode 0 takes the smallest key of the row and mode 1 the largest; any other mode uses the first
  // key alone.
  long long b = d.rI(key_at(s, 0))[i];
  if (s.mode != 0 && s.mode != 1) return b;
  for (size_t j = 1; j < s.keys.size(); ++j) {
    const long long v = d.rI(s.keys[j])[i];
    if (s.mode == 0 ? v > b : v < b) b = v;
  }
  return b;
}

uint64_t keyrank_hash(const Col& K0, const Col* K1, size_t i) {
  // With two keys the first is spread by an odd multiplier before the second is added, modulo
  // 2^64. Encoder and decoder must get identical hashes, since the hash selects the list whose
  // ranks are coded.
  const u64 h0 = static_cast<u64>(K0[i]);
  return K1 ? static_cast<u64>((*K1)[i]) + h0 * 0x9e3779b97f4a7c15ull : h0;
}

// Puts v at the front of list L, dropping the last entry of a full list.
void kr_store(KRTable& t, uint32_t id, long long v) {
  long long* L = t.values.data() + static_cast<size_t>(id) * static_cast<size_t>(t.depth);
  uint8_t& fill = t.fill[id];
  // A list that is not full grows by one; a full one keeps its count, so the shift overwrites its
  // last entry. At depth 3, storing 5 into 7, 4, 9 leaves 5, 7, 4.
  if (fill < t.depth) ++fill;
  for (size_t j = fill - 1; j > 0; --j) L[j] = L[j - 1];
  L[0] = v;
}

// Moves entry j of the list to the front and shifts the ones before it back by one: 7, 4, 9 with j
// = 2 becomes 9, 7, 4. j must be below the list's fill count.
void kr_front(KRTable& t, uint32_t id, size_t j) {
  long long* L = t.values.data() + static_cast<size_t>(id) * static_cast<size_t>(t.depth);
  const long long v = L[j];
  for (; j > 0; --j) L[j] = L[j - 1];
  L[0] = v;
}

// Borrowed pointers to columns reached through the decoder; nothing is copied here. K1 stays null
// for a stage with one key, and keyrank_hash then uses the first key alone.
struct KeyrankKeys {
  const Col* K0;
  const Col* K1 = nullptr;
};
KeyrankKeys keyrank_keys(const TStage& s, Decoder& d, size_t n) {
  KeyrankKeys k{&d.rI(s.keys[0])};
  if (s.keys.size() > 1) k.K1 = &d.rI(s.keys[1]);
  // Both lengths are settled here, so the row loops can index the keys without testing again.
  if (k.K0->size() < n || (k.K1 && k.K1->size() < n)) fail("keyrank key");
  return k;
}

// Tag 14: a day number d lies in week floor((d - 1) / 7) on weekday (d - 1) mod 7.
struct WeekDay {
  long long week;
  long long day;
};
WeekDay week_day(long long d) {
  // Flooring keeps the weekday within 0 to 6 for negative days too, and tag 14 indexes a
  // seven-entry table with it. Example: d = 0 gives e = -1, week -1 and day -1 + 7 = 6.
  const long long e = wsub(d, 1);
  const long long q = fdiv(e, 7);
  return {q, wsub(e, wmul(q, 7))};
}

void need_days(const TStage& s, size_t n) {
  // The number of listed days becomes the divisor in weekday_day, so it must not be 0. An empty
  // column never divides and is let through.
  if (n > 0 && s.vals.empty()) fail("weekday without days");
}

// Tag 14's inverse of one coded value: 7 floor(v / k) + vals[v mod k] + 1.
long long weekday_day(const TStage& s, long long v) {
  // With vals {0, 1, 2, 3, 4}, the code 6 splits into q = 1 and index 1, giving 7 + 1 + 1 = day 9.
  // Going forward, day 9 is week 1, weekday 1, hence 1 * 5 + 1 = 6.
  const long long k = static_cast<long long>(s.vals.size());
  const long long q = fdiv(v, k);
  return wadd(wadd(wmul(7, q), s.vals[static_cast<size_t>(wsub(v, wmul(q, k)))]), 1);
}

// Tag 16: the symbol of a magnitude, below 16 the magnitude itself, else 17 + its bit length - 1.
long long bits_symbol(u64 a) { return a < 16 ? static_cast<long long>(a) : 17 + 63 - __builtin_clzll(a); }
// Unsigned, so the lowest 64-bit value has magnitude 2^63. That gives symbol 80, the largest there
// is.
u64 magnitude(long long v) { return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v); }
// The context of a row is the symbol of the row before it, and symbols from 63 up share the last
// context. That leaves 64 contexts, one for each bit of the mask in fit_bits.
int bits_context(long long s) { return static_cast<int>(std::min<long long>(s, 63)); }

}  // namespace

// Derives the three fields of a tag 16 stage from its column: row count, whether a value is
// negative, and a mask of the contexts in use. The size is narrowed to 32 bits here, so case 16 of
// forward tests the length before calling.
void fit_bits(TStage& s, const Col& x) {
  s.n = static_cast<int32_t>(x.size());
  s.sign = std::any_of(x.begin(), x.end(), [](long long v) { return v < 0; }) ? 1 : 0;
  u64 m = 0;
  int ctx = 0;
  for (long long v : x) {
    // The context is marked before the row updates it, so the context left by the last row is not
    // recorded, as no row is coded under it. For the column 3, 20 the mask is bit 0 plus bit 3,
    // which is 9.
    m |= 1ull << ctx;
    ctx = bits_context(bits_symbol(magnitude(v)));
  }
  s.m = static_cast<int64_t>(m);
}

// Turns the integer k back into floating-point bits: k P / q rounded to an integer, then divided
// by the power of ten. Both directions call it, and tag 8 restores exact bits because they get the
// same result from the same arguments.
long long gen_bits_b(long long k, long long q, int32_t width, int32_t round, long long P, uint64_t Pd) {
  const long long den = wmul(2, q);
  if (den == 0) fail("fquant divisor");
  // Adding q before flooring by 2q rounds to nearest with halves upward. A remainder of 0 marks an
  // exact half, which a nonzero round then sends to the even neighbour: k = 5, q = 2, P = 1 gives
  // 12 / 4 = 3, lowered to 2.
  const long long h = wadd(q, wmul(wmul(2, k), P));
  long long R = fdiv(h, den);
  if (round != 0 && wsub(h, wmul(R, den)) == 0 && (R & 1)) R = wsub(R, 1);
  u64 v = 0;
  // A result of 0 stays all-zero bits and skips the division, which also keeps Pd from being used
  // as a divisor when both are 0.
  if (R != 0) v = mcf::div(mcf::from_int(R), Pd);
  if (width == 32) return low32_sx(mcf::narrow64(v));
  return static_cast<long long>(v);
}

// Predicts each value as the key, converted to binary64 and divided by a power of ten, and returns
// the bit pattern as an integer. For width 32 the pattern is narrowed and sign-extended, the form
// forward brings x into before subtracting.
void conveq_pred(const TStage& s, const Col& K, Col& out) {
  out.resize_uninit(K.size());
  u64 D = 0x3FF0000000000000ull;  // 1.0; from 309 tens on, infinity
  // Stopping at infinity bounds the loop even when the stage asks for a huge power.
  for (int32_t i = 0; i < s.pow10 && !mcf::is_inf64(D); ++i) D = mcf::mul(D, 0x4024000000000000ull);
  for (size_t i = 0; i < K.size(); ++i) {
    u64 f = mcf::from_int(K[i]);
    if (s.pow10 != 0) f = mcf::div(f, D);
    out[i] = s.width == 32 ? low32_sx(mcf::narrow64(f)) : static_cast<long long>(f);
  }
}

// Fills each row with init times the product of that row's keys, or init alone when there are
// none. The product wraps and may be 0, so code that divides by it has to test it.
void Decoder::prodQ(const TStage& s, size_t n, Col& out, long long init) {
  out.assign(n, init);
  for (const Key& k : s.keys) {
    const Col& K = rI(k);
    need_rows(K, n);
    for (size_t i = 0; i < n; ++i) out[i] = wmul(out[i], K[i]);
  }
}

// Builds the numerator U and denominator S of each row's unit. A key whose ratio is below 1
// multiplies S, any other multiplies U, and a side without keys stays 1. Ratios are counted from
// start because tag 12 passes 1: its first key is the predicting column and has no ratio.
void Decoder::unit_ratio(const TStage& s, size_t start, size_t n, Col& U, Col& S) {
  U.assign(n, 1);
  S.assign(n, 1);
  for (size_t j = start; j < s.keys.size(); ++j) {
    const long long r = s.ratios[j - start];
    const Col& K = rI(s.keys[j]);
    need_rows(K, n);
    Col& T = r < 1 ? S : U;
    for (size_t i = 0; i < n; ++i) T[i] = wmul(T[i], K[i]);
  }
}

// Encodes one stage in place: x becomes the main column and side streams are appended to out.
// apply_inverse asks for those streams in the order they are pushed here, so a change to the order
// or number of streams must be made in both. Tags 7, 16 and 17 empty x because their streams carry
// everything.
void Fwd::forward(const TStage& s, Col& x, uint64_t, Streams& out) {
  Decoder& d = dec;
  const size_t n = x.size();
  switch (s.tag) {
    case 0:
      // Runs from the end so that x[i - 1] is still the original value when it is subtracted.
      for (size_t i = n; i-- > 1;) x[i] = wsub(x[i], x[i - 1]);
      break;
    case 1:
      if (n == 0) {
        out.emplace_back();
      } else {
        mc::Stage pool;
        pool.kind = mc::kStagePool;
        mc::stage_fwd(pool, x, out);
      }
      break;
    case 2: {
      if (s.a == 0) fail("step divisor");
      Col r(n);
      for (size_t i = 0; i < n; ++i) {
        // The floor keeps the remainder between 0 and a - 1 for positive a when nothing wraps.
        // Example: a = 10, b = 3, x = -4 gives q = -1 and r = 3, and the inverse computes -10 + 3
        // + 3 = -4.
        const long long q = fdiv(wsub(x[i], s.b), s.a);
        r[i] = wsub(x[i], wadd(s.b, wmul(s.a, q)));
        x[i] = q;
      }
      out.push_back(std::move(r));
      break;
    }
    case 3: {
      Col r(n);
      for (size_t i = 0; i < n; ++i) {
        const long long q = half_away(wmul(s.b, x[i]), s.a, "scale divisor");
        // Repeats the decoder's reconstruction, so r holds exactly what rounding lost. Example: a
        // = 3, b = 2, x = 10 gives q = 7, u = 11 and r = -1.
        const long long u = half_away(wmul(s.a, q), s.b, "scale divisor");
        r[i] = wsub(x[i], u);
        x[i] = q;
      }
      out.push_back(std::move(r));
      break;
    }
    case 4: {
      const Col& K = d.rI(key_at(s, 0));
      need_rows(K, n);
      for (size_t i = 0; i < n; ++i) x[i] = wsub(x[i], K[i]);
      break;
    }
    case 5:
      for (size_t i = 0; i < n; ++i) x[i] = wsub(x[i], 1);
      break;
    case 6: {
      const Col& K = d.rI(key_at(s, 0));
      need_rows(K, n);
      // Results go to a separate column because a later row may still refer to the original value
      // of any earlier one.
      Col o(n);
      for (size_t i = 0; i < n; ++i) {
        const long long k = K[i];
        // A negative reference means the previous row, or 0 for the first row; otherwise it is an
        // absolute row number.
        const long long pred = k < 0 ? (i == 0 ? 0 : x[i - 1]) : x[static_cast<size_t>(k)];
        o[i] = wsub(x[i], pred);
      }
      x = std::move(o);
      break;
    }
    case 7: {
      const Col& K = d.rI(key_at(s, 0));
      need_rows(x, K.size());
      // Rows past the key would be lost: the column and its key are the same length.
      if (n != K.size()) fail("split key length");
      const mcvec<uint64_t> g = split_groups(s, K);
      Streams groups(s.vals.size() + 1);
      // Rows keep their order within a group, which lets the decoder deal them back by walking the
      // key. Groups without rows are left out below, as the decoder finds them by counting the
      // same key.
      for (size_t i = 0; i < K.size(); ++i) groups[g[i]].push_back(x[i]);
      for (auto& grp : groups)
        if (!grp.empty()) out.push_back(std::move(grp));
      x.clear();
      break;
    }
    case 8: {
      Col Q;
      d.prodQ(s, n, Q, s.a);
      const Pow10 p = pow10_of(s.digits);
      Col e(n);
      for (size_t i = 0; i < n; ++i) {
        const u64 v = as_binary64(x[i], s.width);
        const u64 prod = mcf::mul(v, mcf::from_int(Q[i]));
        // The nearest integer to value times Q is the first candidate. Example: 0.33 with Q = 3
        // and 2 digits gives 0.99, so k = 1; gen then rounds 100 / 3 to 33 and returns 0.33
        // exactly.
        long long k = mcf::to_int_even(prod);
        auto gen = [&](long long kk) { return gen_bits_b(kk, Q[i], s.width, s.round, p.P, p.Pd); };
        // The product is itself rounded, so the right integer may be one away. If neither
        // neighbour reproduces the bits either, the first candidate stays and e carries the
        // difference.
        if (gen(k) != x[i]) {
          if (gen(wsub(k, 1)) == x[i])
            k = wsub(k, 1);
          else if (gen(wadd(k, 1)) == x[i])
            k = wadd(k, 1);
        }
        e[i] = wsub(x[i], gen(k));
        x[i] = k;
      }
      out.push_back(std::move(e));
      break;
    }
    case 9: {
      Col Q;
      d.prodQ(s, n, Q, s.a);
      Col r(n);
      for (size_t i = 0; i < n; ++i) {
        // The product of the keys can be 0, or wrap to it, even when s.a is not.
        if (Q[i] == 0) fail("quant divisor");
        const long long q = fdiv(x[i], Q[i]);
        r[i] = wsub(x[i], wmul(Q[i], q));
        x[i] = q;
      }
      out.push_back(std::move(r));
      break;
    }
    case 10: {
      const Col& D = d.rI(key_at(s, 0));
      need_rows(D, n);
      Col r(n);
      for (size_t i = 0; i < n; ++i) {
        // Remainders of divisors below 2 are not stored: only divisors of at least 1 code.
        if (D[i] < 1) fail("keydiv divisor");
        const long long q = fdiv(x[i], D[i]);
        r[i] = wsub(x[i], wmul(q, D[i]));
        x[i] = q;
      }
      // One stream per divisor of at least 2, in ascending order, holding the remainders of its
      // rows in row order. Rows with divisor 1 have remainder 0 and are not stored.
      for (long long dv : divisors(D)) {
        Col rem;
        for (size_t i = 0; i < n; ++i)
          if (D[i] == dv) rem.push_back(r[i]);
        out.push_back(std::move(rem));
      }
      break;
    }
    case 11: {
      if (s.keys.empty()) {
        for (size_t i = n; i-- > 1;) x[i] = wsub(x[i], x[i - 1]);
        break;
      }
      Col U, S;
      d.unit_ratio(s, 0, n, U, S);
      // Residuals against the decoder's own prediction, so that both sides always agree.
      const Col o = x;
      for (size_t i = 0; i < n; ++i) x[i] = wsub(o[i], udelta_pred(o, i, U, S));
      break;
    }
    case 12: {
      const Col& K = d.rI(key_at(s, 0));
      // Row i is predicted from key row i - 1, so the last key row is not needed and a column of
      // one row needs none.
      if (n > 1) need_rows(K, n - 1);
      if (s.keys.size() == 1) {
        for (size_t i = n; i-- > 1;) x[i] = wsub(x[i], K[i - 1]);
        break;
      }
      Col U, S;
      d.unit_ratio(s, 1, n, U, S);
      for (size_t i = n; i-- > 1;) x[i] = wsub(x[i], unit_pred(K[i - 1], i, U, S));
      break;
    }
    case 13:
      for (size_t i = 0; i < n; ++i) {
        const long long b = bound_of(s, d, i);
        // Mode 1 measures down from the largest key and the others up from the bound, so values on
        // the expected side of it give residuals that are not negative.
        x[i] = s.mode == 1 ? wsub(b, x[i]) : wsub(x[i], b);
      }
      break;
    case 22:
      mc::stage_fwd(s.rec, x, out);
      break;
    case 23: {
      Streams own;
      mc::stage_fwd(s.rec, x, own);
      for (auto& st : own) out.push_back(std::move(st));
      break;
    }
    case 24: {
      const Col& K = d.rI(key_at(s, 0));
      Col P;
      conveq_pred(s, K, P);
      // At width 32 the column is first brought to the same sign-extended form as the prediction,
      // so equal bit patterns give residual 0 whatever the upper half of x held.
      for (size_t i = 0; i < n; ++i) x[i] = wsub(s.width == 32 ? low32_sx(x[i]) : x[i], P[i]);
      break;
    }
    case 25: {
      if (s.b < 1) fail("bad linpred");
      const Col& K = d.rI(key_at(s, 0));
      need_rows(K, n);
      for (size_t i = 0; i < n; ++i) x[i] = wsub(x[i], round_div(wmul(K[i], s.a), s.b));
      break;
    }
    case 26: {
      const Col& K1 = d.rI(key_at(s, 0));
      const Col& K2 = d.rI(key_at(s, 1));
      need_rows(K1, n);
      need_rows(K2, n);
      for (size_t i = 0; i < n; ++i)
        if (K2[i] != 0) x[i] = wsub(x[i], round_div(wmul(K1[i], s.a), K2[i]));
      break;
    }
    case 27: {
      check_radix(s);
      long long last = 0;
      size_t prev = 0;
      Col G, V;
      for (size_t i = 0; i < n; ++i) {
        // Rewrites q a + r as q b + r, which closes the gap left by unused remainders. Example: a
        // = 100, b = 60 turns 1259 into 12 * 60 + 59 = 779, while 1275 has remainder 75 and
        // becomes an exception.
        const long long q = fdiv(x[i], s.a);
        const long long r = wsub(x[i], wmul(s.a, q));
        if (r < s.b) {
          x[i] = wadd(wmul(q, s.b), r);
          last = x[i];
        } else {
          // Exceptions are stored as the distance from the previous one, the first counted from
          // row 0, next to the untouched value. The main column repeats the last good code as a
          // filler, which the decoder overwrites.
          G.push_back(static_cast<long long>(i - prev));
          V.push_back(x[i]);
          x[i] = last;
          prev = i;
        }
      }
      out.push_back(std::move(G));
      out.push_back(std::move(V));
      break;
    }
    case 28: {
      check_keyrank(s);
      const KeyrankKeys k = keyrank_keys(s, d, n);
      KRTable t(s.n);
      long long c = 0;
      Col miss;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t id = t.id(keyrank_hash(*k.K0, k.K1, i));
        const long long y = x[i];
        long long v = y;
        // In mode 1 a 0 introduces a new entry, which gets the next number c, and y above 0 refers
        // to entry y - 1. The lists hold entry numbers, so a 0 cannot match and is coded as a
        // miss.
        if (s.mode == 1) v = y != 0 ? wsub(y, 1) : c++;
        const long long* L = t.values.data() + static_cast<size_t>(id) * static_cast<size_t>(t.depth);
        size_t j = 0;
        while (j < t.fill[id] && L[j] != v) ++j;
        if (j < t.fill[id]) {
          // Ranks count from 1, as 0 marks a miss whose value goes to the side stream. The list is
          // updated after each row exactly as the decoder will do it.
          x[i] = static_cast<long long>(j + 1);
          kr_front(t, id, j);
        } else {
          if (s.mode == 1 && (y < 0 || y > c)) fail("keyrank index");  // an entry not numbered yet
          miss.push_back(y);
          x[i] = 0;
          kr_store(t, id, v);
        }
      }
      out.push_back(std::move(miss));
      break;
    }
    case 14: {
      need_days(s, n);
      // Maps a weekday to its index in vals, with -1 for weekdays not listed. If a weekday is
      // listed twice, the later index is used.
      long long pos[7] = {-1, -1, -1, -1, -1, -1, -1};
      for (size_t j = 0; j < s.vals.size(); ++j)
        if (s.vals[j] >= 0 && s.vals[j] <= 6) pos[s.vals[j]] = static_cast<long long>(j);
      const long long k = static_cast<long long>(s.vals.size());
      Col rows, days;
      size_t prev = 0;
      for (size_t i = 0; i < n; ++i) {
        const long long d = x[i];
        const WeekDay wd = week_day(d);
        const long long p = pos[wd.day];
        // A week number so large that q k wraps cannot be undone: such a day is an exception too.
        if (p >= 0) {
          const long long v = wadd(wmul(wd.week, k), p);
          if (weekday_day(s, v) == d) {
            x[i] = v;
            continue;
          }
        }
        rows.push_back(static_cast<long long>(i - prev));
        days.push_back(d);
        prev = i;
        // An exception row repeats the previous code, already converted at this point, as a
        // filler. The decoder converts it like any other and then replaces it with the stored day.
        x[i] = i == 0 ? 0 : x[i - 1];
      }
      out.push_back(std::move(rows));
      out.push_back(std::move(days));
      break;
    }
    case 16: {
      if (n > static_cast<size_t>(INT32_MAX)) fail("bits length");  // beyond what the count holds
      TStage fit;
      fit_bits(fit, x);
      // With g_fixup set, this check is skipped and the sign flag comes from the column itself
      // instead of the stage.
      if (!g_fixup) {
        // Streams the stage's own fields do not describe could not be read back.
        if (static_cast<u64>(s.n) != n || s.m != fit.m) fail("bits stage does not fit its column");
        fit.sign = s.sign;
      }
      Streams lists(64);
      Col raw;
      u64 bit = 0;
      int ctx = 0;
      for (size_t i = 0; i < n; ++i) {
        const u64 a = magnitude(x[i]);
        const long long sym = bits_symbol(a);
        long long t = sym;
        if (fit.sign != 0 && x[i] < 0) t = -sym;
        lists[static_cast<size_t>(ctx)].push_back(t);
        ctx = bits_context(sym);
        if (sym < 16) continue;
        // Stores the bits below the leading one, lowest first, eight to an entry of raw; the
        // leading one is implied by the symbol. Example: 20 is 10100 in binary, symbol 21, so the
        // four bits 0, 0, 1, 0 are written.
        for (long long b = 0; b < sym - 17; ++b, ++bit) {
          if (bit % 8 == 0) raw.push_back(0);
          raw.back() |= static_cast<long long>((a >> b) & 1) << (bit % 8);
        }
      }
      // Contexts without rows push nothing, matching the clear bits of the mask. The raw stream is
      // pushed even when empty, as the decoder asks for it regardless.
      for (auto& list : lists)
        if (!list.empty()) out.push_back(std::move(list));
      out.push_back(std::move(raw));
      x.clear();
      break;
    }
    case 15: {
      Col P;
      d.fprod_pred(s, n, P);
      for (size_t i = 0; i < n; ++i) x[i] = wsub(x[i], P[i]);
      break;
    }
    case 17: {
      Col Q;
      d.expr_pred(s, Q);
      need_rows(Q, n);
      Col rows, res;
      size_t prev = 0;
      // Rows the expression predicts exactly cost nothing. Residuals 0, 0, 5, 0, -1 are stored as
      // distances 2, 2 and differences 5, -1.
      for (size_t i = 0; i < n; ++i) {
        const long long r = wsub(x[i], Q[i]);
        if (r == 0) continue;
        rows.push_back(static_cast<long long>(i - prev));
        res.push_back(r);
        prev = i;
      }
      out.push_back(std::move(rows));
      out.push_back(std::move(res));
      x.clear();
      break;
    }
    default:  // 18 to 21 leave the column; tags above 28 do nothing
      break;
  }
}

void Decoder::inverse(const TStage& s, Col& x, uint64_t) {
  const size_t n = x.size();
  // Every row is visited once, and once more for each key a tag reads; a column the stage makes
  // is counted when it is done.
  charge_work(static_cast<uint64_t>(n) * (1 + s.keys.size()));
  apply_inverse(s, x);
  charge_work(x.size());
}

// Undoes one stage, mirroring the case of the same tag in forward. Side streams are fetched by
// name, in the order forward pushed them.
void Decoder::apply_inverse(const TStage& s, Col& x) {
  const size_t n = x.size();
  switch (s.tag) {
    case 0: {
      long long acc = 0;
      for (size_t i = 0; i < n; ++i) x[i] = acc = wadd(acc, x[i]);
      break;
    }
    case 1: {
      Col dict = src->get("dict");
      // The dictionary is stored as differences, so a running sum restores its entries before the
      // codes in x index it.
      for (size_t k = 1; k < dict.size(); ++k) dict[k] = wadd(dict[k - 1], dict[k]);
      for (size_t i = 0; i < n; ++i) x[i] = dict[static_cast<u64>(x[i])];
      break;
    }
    case 2: {
      const Col r = src->get("rem");
      need_rows(r, n);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(wadd(wmul(s.a, x[i]), s.b), r[i]);
      break;
    }
    case 3: {
      const Col r = src->get("rem");
      need_rows(r, n);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(half_away(wmul(s.a, x[i]), s.b, "scale divisor"), r[i]);
      break;
    }
    case 4: {
      const Col& K = rI(key_at(s, 0));
      need_rows(K, n);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(x[i], K[i]);
      break;
    }
    case 5:
      for (size_t i = 0; i < n; ++i) x[i] = wadd(x[i], 1);
      break;
    case 6: {
      const Col& K = rI(key_at(s, 0));
      need_rows(K, n);
      Col o(n);
      for (size_t i = 0; i < n; ++i) {
        const long long k = K[i];
        // o is filled from the top, so a reference has to name an earlier row for its restored
        // value to be there.
        const long long pred = k < 0 ? (i == 0 ? 0 : o[i - 1]) : o[static_cast<size_t>(k)];
        o[i] = wadd(x[i], pred);
      }
      x = std::move(o);
      break;
    }
    case 7: {
      const Col& K = rI(key_at(s, 0));
      const mcvec<uint64_t> g = split_groups(s, K);
      mcvec<uint64_t> count(s.vals.size() + 1);
      for (uint64_t gi : g) ++count[gi];
      // The streams of the groups with rows, in group order; then each row takes the next value
      // of its group's stream.
      Streams parts(count.size());
      for (size_t grp = 0; grp < count.size(); ++grp) {
        if (count[grp] == 0) continue;
        const std::string name = "g" + std::to_string(grp);
        parts[grp] = src->get(name.c_str());
        // Testing each stream against its row count up front means the cursors below cannot run
        // past its end.
        need_rows(parts[grp], count[grp]);
      }
      mcvec<uint64_t> next(count.size());
      // The result takes its length from the key, since forward left the main column empty.
      Col res(K.size());
      for (size_t i = 0; i < K.size(); ++i) res[i] = parts[g[i]][next[g[i]]++];
      x = std::move(res);
      break;
    }
    case 8: {
      Col Q;
      prodQ(s, n, Q, s.a);
      const Col e = src->get("exc");
      need_rows(e, n);
      const Pow10 p = pow10_of(s.digits);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(gen_bits_b(x[i], Q[i], s.width, s.round, p.P, p.Pd), e[i]);
      break;
    }
    case 9: {
      Col Q;
      prodQ(s, n, Q, s.a);
      const Col r = src->get("rem");
      need_rows(r, n);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(wmul(x[i], Q[i]), r[i]);
      break;
    }
    case 10: {
      const Col& D = rI(key_at(s, 0));
      need_rows(D, n);
      for (size_t i = 0; i < n; ++i) x[i] = wmul(x[i], D[i]);
      // Each divisor's remainders, in ascending divisor order; then each row with a divisor takes
      // the next remainder of its divisor's stream.
      const Col dvs = divisors(D);
      // which is set just for rows with a divisor of at least 2, and the loop that reads it
      // applies the same test.
      mcvec<uint64_t> which(n), count(dvs.size());
      for (size_t i = 0; i < n; ++i)
        if (D[i] >= 2) ++count[which[i] = static_cast<uint64_t>(std::lower_bound(dvs.begin(), dvs.end(), D[i]) - dvs.begin())];
      Streams rems(dvs.size());
      for (size_t k = 0; k < dvs.size(); ++k) {
        const std::string name = "rem" + std::to_string(dvs[k]);
        rems[k] = src->get(name.c_str());
        need_rows(rems[k], count[k]);
      }
      mcvec<uint64_t> next(dvs.size());
      for (size_t i = 0; i < n; ++i)
        if (D[i] >= 2) x[i] = wadd(x[i], rems[which[i]][next[which[i]]++]);
      break;
    }
    case 11: {
      if (s.keys.empty()) {
        long long acc = 0;
        for (size_t i = 0; i < n; ++i) x[i] = acc = wadd(acc, x[i]);
        break;
      }
      Col U, S;
      unit_ratio(s, 0, n, U, S);
      // Must run upward in place: the prediction for row i reads x[i - 1], which has to be
      // restored already.
      for (size_t i = 0; i < n; ++i) x[i] = wadd(x[i], udelta_pred(x, i, U, S));
      break;
    }
    case 12: {
      const Col& K = rI(key_at(s, 0));
      if (n > 1) need_rows(K, n - 1);
      if (s.keys.size() == 1) {
        for (size_t i = 1; i < n; ++i) x[i] = wadd(x[i], K[i - 1]);
        break;
      }
      Col U, S;
      unit_ratio(s, 1, n, U, S);
      for (size_t i = 1; i < n; ++i) x[i] = wadd(x[i], unit_pred(K[i - 1], i, U, S));
      break;
    }
    case 13:
      for (size_t i = 0; i < n; ++i) {
        const long long b = bound_of(s, *this, i);
        x[i] = s.mode == 1 ? wsub(b, x[i]) : wadd(x[i], b);
      }
      break;
    case 22:
      mc::stage_inv(s.rec, x, nullptr);
      break;
    case 23: {
      const Col ulp = src->get("ulp");
      mc::stage_inv(s.rec, x, &ulp);
      break;
    }
    case 24: {
      const Col& K = rI(key_at(s, 0));
      Col P;
      conveq_pred(s, K, P);
      for (size_t i = 0; i < n; ++i) {
        const long long v = wadd(x[i], P[i]);
        // Width 32 values come back zero-extended, so the upper half of the result is clear.
        x[i] = s.width == 32 ? low32_zx(v) : v;
      }
      break;
    }
    case 25: {
      if (s.b < 1) fail("bad linpred");
      const Col& K = rI(key_at(s, 0));
      if (K.size() < n) fail("linpred key");
      for (size_t i = 0; i < n; ++i) x[i] = wadd(x[i], round_div(wmul(K[i], s.a), s.b));
      break;
    }
    case 26: {
      const Col& K1 = rI(key_at(s, 0));
      const Col& K2 = rI(key_at(s, 1));
      if (K1.size() < n || K2.size() < n) fail("ratio key");
      for (size_t i = 0; i < n; ++i)
        if (K2[i] != 0) x[i] = wadd(x[i], round_div(wmul(K1[i], s.a), K2[i]));
      break;
    }
    case 27: {
      check_radix(s);
      const Col G = src->get("exc.rows");
      const Col V = src->get("exc.val");
      for (size_t i = 0; i < n; ++i) {
        const long long q = fdiv(x[i], s.b);
        x[i] = wadd(wmul(q, s.a), wsub(x[i], wmul(q, s.b)));
      }
      long long j = 0;
      // Exceptions are applied after the whole column is converted, so that they replace the
      // fillers. The distances are summed into a row number, which must fall inside the column.
      for (size_t k = 0; k < G.size() && k < V.size(); ++k) {
        j = wadd(j, G[k]);
        if (j < 0 || static_cast<u64>(j) >= n) fail("radix exception row");
        x[static_cast<size_t>(j)] = V[k];
      }
      break;
    }
    case 28: {
      check_keyrank(s);
      const Col miss = src->get("miss");
      const KeyrankKeys k = keyrank_keys(s, *this, n);
      KRTable t(s.n);
      long long c = 0;
      size_t mi = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t id = t.id(keyrank_hash(*k.K0, k.K1, i));
        const long long code = x[i];
        if (code < 0) fail("keyrank rank");
        if (code > 0) {
          const u64 j = static_cast<u64>(code) - 1;
          // A rank beyond the list's current fill would read an entry that was never stored.
          if (j >= t.fill[id]) fail("keyrank rank");
          const long long v = t.values[static_cast<size_t>(id) * static_cast<size_t>(t.depth) + j];
          kr_front(t, id, j);
          // The lists hold y - 1 in mode 1 and y itself in mode 0, so adding the mode restores y
          // in both.
          x[i] = wadd(v, s.mode);
          continue;
        }
        if (mi >= miss.size()) fail("keyrank misses");
        const long long m = miss[mi++];
        long long v = m;
        if (s.mode == 1) {
          // An index may refer to entries numbered so far, 1 to c, or be 0 to take the next
          // number. Anything else has no entry behind it.
          if (m < 0 || m > c) fail("keyrank index");
          v = m >= 1 ? m - 1 : c++;
        }
        kr_store(t, id, v);
        x[i] = m;
      }
      break;
    }
    case 14: {
      need_days(s, n);
      const Col rows = src->get("exc.rows");
      const Col days = src->get("exc.days");
      for (size_t i = 0; i < n; ++i) x[i] = weekday_day(s, x[i]);
      long long p = 0;
      for (size_t j = 0; j < rows.size(); ++j) {
        p = wadd(p, rows[j]);
        if (j >= days.size() || p < 0 || static_cast<u64>(p) >= n) short_key();
        x[static_cast<size_t>(p)] = days[j];
      }
      break;
    }
    case 16: {
      if (s.n < 0) fail("bits length");
      Streams lists(64);
      u64 total = 0;
      for (int d = 0; d < 64; ++d) {
        // A clear bit means the context has no rows and therefore no stream to ask for.
        if (!((static_cast<u64>(s.m) >> d) & 1)) continue;
        const std::string name = "c" + std::to_string(d);
        lists[static_cast<size_t>(d)] = src->get(name.c_str());
        total += lists[static_cast<size_t>(d)].size();
      }
      // The count comes from the program: the symbols must be there before the rows are made.
      const size_t rows = static_cast<size_t>(s.n);
      if (rows > total) short_key();
      // Each row's symbol with its sign (at most 80 in magnitude), a byte a row.
      mcvec<signed char> symbols = mcvec<signed char>::uninit(rows);
      size_t next[64] = {};
      // The first pass follows the chain of contexts, starting from 0 like the encoder: each
      // symbol decides which list holds the next one. The second pass joins the symbols with the
      // raw bits.
      int ctx = 0;
      for (size_t i = 0; i < rows; ++i) {
        const Col& list = lists[static_cast<size_t>(ctx)];
        const long long coded = list[next[ctx]++];
        const u64 sym = magnitude(coded);
        // Magnitudes below 16 code as themselves and 16 already has symbol 21, so 16 is not a
        // symbol the encoder writes. The limit of 80 keeps the shift below within 63 bits.
        if (sym == 16 || sym > 80) fail("bad bits symbol");
        symbols[i] = static_cast<signed char>(coded < 0 ? -static_cast<int>(sym) : static_cast<int>(sym));
        ctx = bits_context(static_cast<long long>(sym));
      }
      // The symbols are all taken out, so the lists are released before the raw bits and the
      // result are held.
      lists = Streams();
      const Col raw = src->get("raw");
      Col t = Col::uninit(rows);
      u64 bit = 0;
      for (size_t i = 0; i < rows; ++i) {
        const u64 sym = static_cast<u64>(symbols[i] < 0 ? -symbols[i] : symbols[i]);
        u64 v = sym;
        if (sym >= 17) {
          const u64 b = sym - 17;
          // The symbol gives the position of the leading one and the raw bits fill in below it.
          // Symbol 21 means b = 4, so v starts at 16, and the bits 0, 0, 1, 0 make it 20.
          v = 1ull << b;
          for (u64 j = 0; j < b; ++j, ++bit) v |= static_cast<u64>((raw[bit / 8] >> (bit % 8)) & 1) << j;
        }
        const long long value = static_cast<long long>(v);
        t[i] = s.sign != 0 && symbols[i] < 0 ? wneg(value) : value;
      }
      x = std::move(t);
      break;
    }
    case 15: {
      Col P;
      fprod_pred(s, n, P);
      for (size_t i = 0; i < n; ++i) x[i] = wadd(x[i], P[i]);
      break;
    }
    case 17: {
      // The expression sets both the values and the length of x; the stored differences then
      // correct single rows.
      expr_pred(s, x);
      const Col rows = src->get("rows");
      const Col res = src->get("res");
      long long p = 0;
      for (size_t j = 0; j < rows.size(); ++j) {
        p = wadd(p, rows[j]);
        if (j >= res.size() || p < 0 || static_cast<u64>(p) >= x.size()) short_key();
        x[static_cast<size_t>(p)] = wadd(x[static_cast<size_t>(p)], res[j]);
      }
      break;
    }
    default:  // 20 and 21 are never stored; tags above 28 do nothing
      break;
    case 18:
    case 19:
      table_of(s.src_table);  // the source tables are never there: fails and does not return
  }
}

}  // namespace tv
