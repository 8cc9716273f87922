/*
 * Recognises decimals that were printed from binary floats and estimates what coding a column that
 * way would cost. fp_rep tries print rules on one cell and accepts a rule only when reprinting
 * under it gives the text back exactly. fprint_fmt applies this to a sample, starting with cheap
 * rejections, then gathers the rules into a table of at most 64 modes and estimates its bits
 * beside those of the span format. Its outputs fmt, cost and span_cost are written only on
 * success.
 */
#include "mathcodec/discover/float_print_formats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_set>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/columns/slot_values.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/plan/cost_model.h"

namespace m2::dtx {
namespace {

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool min_dec(std::string_view s, int& d) { return tv::fp_min_dec(bytes(s), s.size(), d); }

// Digits from the first '1'-'9' on, up to an exponent.
int sig_digits(std::string_view s) {
  int n = 0;
  bool on = false;
  for (char c : s) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') on = true;
    if (on && c >= '0' && c <= '9') ++n;
  }
  return n;
}

// The comparison is strict, so on equal decimals the rule offered first stays; fp_rep offers the
// plain form before the binary ones.
void take(FPRep& rep, const FPRep& r) {
  if (rep.form < 0 || r.dec < rep.dec) rep = r;
}

bool finite64(uint64_t b) { return ((b >> 52) & 0x7FF) != 0x7FF; }

// One step to the adjacent binary64 value, down (towards minus infinity) or up.
uint64_t step64(uint64_t b, bool down) {
  // Both zeros are handled apart, as their neighbours are the smallest subnormals of either sign.
  // Elsewhere adding 1 to the bits grows the magnitude, which moves a negative value down and a
  // positive one up.
  if ((b << 1) == 0) return down ? 0x8000000000000001ull : 1;
  const bool neg = (b >> 63) != 0;
  return (neg == down) ? b + 1 : b - 1;
}

uint64_t steps64(uint64_t b, int n, bool down) {
  for (int i = 0; i < n; ++i) b = step64(b, down);
  return b;
}

// The view points into buf, so the caller's buffer must outlive it.
std::string_view shortest64(uint64_t b, char* buf) {
  return {buf, static_cast<size_t>(mcf::put_shortest_plain64(buf, b) - buf)};
}

template <bool F32>
bool read_float(std::string_view s, uint64_t& out) {
  const mcf::FcResult r = mcf::from_chars_impl<F32>(s.data(), s.data() + s.size(), out);
  return r.ec == 0 && r.ptr == s.data() + s.size();
}

// Example: 0.10000000149011612 reads as the binary32 nearest 0.1, whose own shortest text has h =
// 1 decimal. Widened to binary64, its shortest text is the cell again, so form 2 is offered with 1
// decimal where the plain form needs 17.
void binary32_rules(std::string_view text, int s, FPRep& rep) {
  uint64_t fb = 0;
  if (!read_float<true>(text, fb)) return;
  const uint32_t f = static_cast<uint32_t>(fb);
  if (((f >> 23) & 0xFF) == 0xFF) return;
  char buf[32];
  const std::string_view own{buf, static_cast<size_t>(mcf::put_shortest_plain32(buf, f) - buf)};
  int h = 0;
  if (!min_dec(own, h)) return;
  float fv;
  std::memcpy(&fv, &f, 4);
  const double gv = fv;
  uint64_t g;
  std::memcpy(&g, &gv, 8);
  char wide[32];
  if (shortest64(g, wide) == text) {
    take(rep, FPRep{2, 0, 0, h, 0});
    return;
  }
  if (s > 17) return;
  uint32_t mask = 0;
  // Fewer than s digits cannot print a cell with s significant ones. The lowest matching count is
  // only a provisional prec; fprint_fmt picks the final one from the mask.
  for (int k = s; k <= 17; ++k) {
    char out[32];
    const char* e = mcf::to_chars64_general(out, g, k);
    if (std::string_view(out, static_cast<size_t>(e - out)) == text) mask |= 1u << k;
  }
  if (mask == 0) return;
  take(rep, FPRep{1, __builtin_ctz(mask), 0, h, mask});
}

void ulps_rule(std::string_view text, FPRep& rep) {
  uint64_t v = 0;
  if (!read_float<false>(text, v) || !finite64(v)) return;
  // For 0.30000000000000004, offset 1 steps down to 0.3, which has 1 decimal; one step up from the
  // value read back from that text prints the cell again, so the rule holds.
  for (int o : {1, -1, 2, -2}) {
    const int n = o < 0 ? -o : o;
    char buf[32];
    const std::string_view t = shortest64(steps64(v, n, o > 0), buf);
    int d = 0;
    if (!min_dec(t, d)) continue;
    uint64_t back = 0;
    if (!read_float<false>(t, back)) continue;
    char again[32];
    if (shortest64(steps64(back, n, o < 0), again) == text) {
      take(rep, FPRep{3, 0, o, d, 0});
      return;
    }
  }
}

int mag(int64_t v) {
  // Negating as unsigned keeps the lowest int64 well defined, and a | 1 keeps the bit count off
  // zero, where it is undefined. The result is the bit length plus one: 5 gives 4, and 0 gives 2.
  const uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return 65 - __builtin_clzll(a | 1);
}

// At least 10 digits from the first '1'-'9' on, exponent digits included.
bool long_cell(std::string_view s) {
  int n = 0;
  bool on = false;
  for (char c : s) {
    if (c >= '1' && c <= '9') on = true;
    if (on && c >= '0' && c <= '9') ++n;
  }
  return n >= 10;
}

bool binary_form(int form) { return form >= 1 && form <= 3; }

}  // namespace

bool fp_rep(std::string_view text, FPRep& rep) {
  rep = FPRep{};
  if (text.empty() || text.size() > 40) return false;
  int d = 0;
  int64_t F = 0;
  if (min_dec(text, d) && tv::fp_dec_to_F(bytes(text), text.size(), d, F)) {
    uint8_t buf[48];
    bool plain = false;
    if (d <= 18) {
      const int n = tv::fp_digits(F, d, true, buf);
      plain = std::string_view(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) == text;
      if (plain) take(rep, FPRep{0, 0, 0, d, 0});
    }
    const size_t dot = text.find('.');
    if (!plain && dot != std::string_view::npos &&
        text.find_first_of("eE") == std::string_view::npos) {
      // Decimals as written, trailing zeros included: 1.50 gives w = 2. Texts with an exponent are
      // excluded, since not everything after their dot is a decimal.
      const int w = static_cast<int>(text.size() - dot - 1);
      int64_t Fw = 0;
      if (tv::fp_dec_to_F(bytes(text), text.size(), w, Fw)) {
        const int n = tv::fp_digits(Fw, w, false, buf);
        if (std::string_view(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) == text)
          take(rep, FPRep{5, 0, 0, w, 0});
      }
    }
  }
  const int s = sig_digits(text);
  if (s > 8) {
    binary32_rules(text, s, rep);
    if (s >= 15) ulps_rule(text, rep);
  }
  return rep.form >= 0;
}

bool fprint_fmt(const Cells& sample, const tv::Fmt& span, tv::Fmt& fmt, double& cost,
                double& span_cost) {
  const size_t n = sample.size();
  if (n < 32) return false;
  size_t longs = 0;
  for (std::string_view c : sample) longs += long_cell(c);
  if (20 * longs < n) return false;
  // A probe of up to 128 cells spares most of the work on ordinary columns: under 5% binary forms
  // here ends the search.
  const size_t head = std::min<size_t>(n, 128);
  size_t quick = 0;
  FPRep r;
  for (size_t i = 0; i < head; ++i) quick += fp_rep(sample[i], r) && binary_form(r.form);
  if (20 * quick < head) return false;

  mcvec<FPRep> reps(n);
  size_t ok = 0, floats = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!fp_rep(sample[i], reps[i])) continue;
    ++ok;
    floats += binary_form(reps[i].form);
  }
  if (20 * floats < n || 100 * ok < 95 * n) return false;
  std::unordered_set<std::string_view> distinct(sample.begin(), sample.end());
  if (2 * distinct.size() < n) return false;

  mcvec<int32_t> decs;
  for (const FPRep& p : reps)
    if (p.form >= 0) decs.push_back(p.dec);
  std::sort(decs.begin(), decs.end());
  // At least 95% of the cells have a rule here, so decs is not empty. The base sits three tenths
  // up the sorted decimals: 100 rules take decs[30].
  const int base = decs[3 * ok / 10];
  if (base > 15) return false;

  // Shared precision: the digit count that prints the most open cells first.
  for (;;) {
    // Each round settles all open cells the winning count can print and clears their masks, so the
    // loop ends. Sharing counts matters because prec is part of the mode key; ties go to the
    // smaller count.
    std::array<size_t, 18> count{};
    for (const FPRep& p : reps)
      if (p.form == 1 && p.prec_mask != 0)
        for (int k = 1; k <= 17; ++k) count[k] += (p.prec_mask >> k) & 1;
    int best = 1;
    for (int k = 2; k <= 17; ++k)
      if (count[k] > count[best]) best = k;
    if (count[best] == 0) break;
    for (FPRep& p : reps)
      if (p.form == 1 && ((p.prec_mask >> best) & 1)) {
        p.prec = best;
        p.prec_mask = 0;
      }
  }

  using Key = std::array<int32_t, 4>;  // form, prec, extra decimals, ulps
  std::map<Key, size_t> keys;
  for (const FPRep& p : reps) {
    if (p.form < 0) continue;
    int e = p.dec - base;
    if (e > 15) continue;
    // Cells with fewer decimals than the base are held at it: with base 2, dec 1 gives e = 0 and
    // dec 4 gives e = 2.
    e = std::max(e, 0);
    if (base + e > 18) continue;
    ++keys[Key{p.form, p.prec, e, p.ulps}];
  }
  mcvec<std::pair<Key, size_t>> modes(keys.begin(), keys.end());
  std::stable_sort(modes.begin(), modes.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (modes.size() > 64) modes.resize(64);
  size_t kept = 0;
  for (const auto& m : modes) kept += m.second;
  if (100 * kept < 95 * n) return false;

  tv::Fmt f;
  f.kind = 5;
  f.dec = base;
  f.lead0 = 1;
  f.bits = 32;
  f.ext = 1;
  f.n_fpm = static_cast<int32_t>(modes.size());
  for (size_t j = 0; j < modes.size(); ++j) {
    f.fpm_form[j] = static_cast<uint8_t>(modes[j].first[0]);
    f.fpm_prec[j] = static_cast<uint8_t>(modes[j].first[1]);
    f.fpm_fine[j] = static_cast<uint8_t>(modes[j].first[2]);
    f.fpm_ulp[j] = static_cast<int8_t>(modes[j].first[3]);
  }

  uint64_t parsed = 0, float_bits = 0, span_bits = 0;
  mcvec<uint64_t> used(modes.size());
  int hint = 0;
  for (std::string_view c : sample) {
    int64_t F = 0, fine = 0;
    int mode = 0;
    if (tv::fp_parse(f, bytes(c), c.size(), F, mode, fine, hint)) {
      ++parsed;
      ++used[static_cast<size_t>(mode)];
      hint = mode;
      // The factor is about a third, giving roughly the bits of a number with that many extra
      // decimal digits: 0, 4, 7 and 10 bits for 0, 1, 2 and 3 digits.
      float_bits += (10 * static_cast<uint64_t>(f.fpm_fine[mode]) + 2) * 21846 / 65536 +
                    static_cast<uint64_t>(mag(F));
    } else {
      float_bits += 8 * c.size() + 16;
    }
    int64_t v = 0;
    bool nz = false;
    if (span.kind == 2)
      span_bits += 8 * c.size() + 8;
    else if (tv::parse_val(span, bytes(c), c.size(), v, nz))
      span_bits += static_cast<uint64_t>(mag(v));
    else
      span_bits += 8 * c.size() + 16;
  }
  if (100 * parsed < 95 * n) return false;
  // E becomes the order-0 cost of the mode choices, in 1/65536 bit: 100 parsed cells split evenly
  // over two modes cost 100 bits. The final cost adds 32 bits per mode for the table.
  uint64_t E = nlogn_q(parsed);
  for (uint64_t u : used)
    if (u != 0) E -= nlogn_q(u);
  fmt = f;
  cost = (static_cast<double>(E) * (1.0 / 65536.0) + static_cast<double>(float_bits)) +
         32.0 * static_cast<double>(modes.size());
  span_cost = static_cast<double>(span_bits);
  return true;
}

}  // namespace m2::dtx
