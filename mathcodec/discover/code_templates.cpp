/*
 * Derives a column template for codes of one common length. Byte positions that hardly vary become
 * literals, and the runs between them become decimal, hex or text slots according to the bytes
 * seen there. Where text has no such pattern, a dynamic program over estimated costs decides where
 * to cut it into fields. A template with literals or numbers is accepted only if it also reads
 * nearly all cells of a second set.
 */
#include "mathcodec/discover/code_templates.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/regions/table.h"

namespace m2::dtx {
namespace {

// The widest slot the program reader takes.
constexpr int kMaxSlotWidth = 64;

// Each class is its own bit, so a run's alphabet is the OR over its bytes: 3 is digits with A to
// F, 5 digits with a to f. Any other mixture is treated as text.
int byte_class(uint8_t b) {
  if (b >= '0' && b <= '9') return 1;
  if (b >= 'A' && b <= 'F') return 2;
  if (b >= 'a' && b <= 'f') return 4;
  if (b >= 'G' && b <= 'Z') return 8;
  if (b >= 'g' && b <= 'z') return 16;
  return 32;
}

tv::Fmt field_fmt(int kind, int width) {
  tv::Fmt f;
  f.kind = kind;
  f.width = width;
  f.lead0 = 1;
  f.bits = 32;
  // Text gets the alignment that marks fixed-width tokens, which need no lengths. Numbers are
  // zero-padded, so that a three-digit field holding 7 is written as 007.
  if (kind == 2)
    f.align = 2;
  else
    f.zero_pad = 1;
  return f;
}

void number_fields(mcvec<tv::Part>& parts, int kind, int style, int len, int piece) {
  // The last piece takes what remains: 20 digits in pieces of 16 give slots of 16 and 4.
  for (int at = 0; at < len; at += piece) {
    tv::Fmt f = field_fmt(kind, std::min(piece, len - at));
    f.style = style;
    tpl_slot(parts, f);
  }
}

void text_fields(mcvec<tv::Part>& parts, int len) {
  for (int at = 0; at < len; at += kMaxSlotWidth)
    tpl_slot(parts, field_fmt(2, std::min(kMaxSlotWidth, len - at)));
}

void cut_fields(mcvec<tv::Part>& parts, const mcvec<uint64_t>& cuts) {
  // The cuts include both ends, so 0, 3, 8 make two fields of widths 3 and 5.
  for (size_t i = 1; i < cuts.size(); ++i)
    tpl_slot(parts, field_fmt(2, static_cast<int>(cuts[i] - cuts[i - 1])));
}

bool parses_most(const mcvec<tv::Part>& parts, const Cells& A) {
  const tv::Cls cls = tpl_cls(parts);
  mcvec<tv::Cell> cells;
  mcvec<std::string> toks, excs;
  size_t ok = 0;
  for (std::string_view a : A) {
    // The buffers are reset for every cell, so nothing read from one carries over to the next. An
    // empty `A` passes the final test.
    cells.assign(static_cast<size_t>(cls.n_slots), tv::Cell{});
    toks.assign(static_cast<size_t>(cls.n_slots), std::string());
    excs.assign(static_cast<size_t>(cls.n_slots), std::string());
    ok += tv::parse_row(cls, reinterpret_cast<const uint8_t*>(a.data()), a.size(), cells, toks, excs) &&
          table_cell_kept(cls, cells);
  }
  return static_cast<double>(ok) >= 0.95 * static_cast<double>(A.size());
}

}  // namespace

// Returns the least cost of cutting bytes `from` to `to` into fields, and puts the cost of leaving
// them uncut in `whole`. The cuts are offsets from `from`, in rising order.
double split_dp(const Cells& W, int from, int to, mcvec<uint64_t>& cuts, double& whole) {
  const int w = to - from;
  const uint64_t N = W.size();
  mcvec<double> cost(static_cast<size_t>((w + 1) * (w + 1)));
  std::unordered_map<std::string_view, uint64_t> seen;
  seen.max_load_factor(1.0f);
  for (int a = 0; a < w; ++a)
    for (int e = a + 1; e <= w; ++e) {
      seen.clear();
      for (std::string_view c : W) {
        if (c.size() < static_cast<size_t>(to)) fail("code template: a code is shorter than its fields");
        ++seen[c.substr(static_cast<size_t>(from + a), static_cast<size_t>(e - a))];
      }
      uint64_t q = nlogn_q(N);
      // The first term depends on how often the texts repeat, and the rest charges for listing
      // them: 10 distinct texts of 3 bytes add 10 * 6 * 4 + 64 = 304. The flat 64 makes every
      // further cut pay for itself.
      for (const auto& [text, m] : seen) q -= m * tv::lgq(m);
      cost[static_cast<size_t>(a * (w + 1) + e)] =
          static_cast<double>(q) / 65536.0 +
          static_cast<double>(seen.size()) * 6.0 * static_cast<double>(e - a + 1) + 64.0;
    }
  // `best[j]` is the least cost of the first j bytes and `back[j]` the start of the last field in
  // that solution. On a tie the earlier start stays, which gives the longer last field.
  mcvec<double> best(static_cast<size_t>(w + 1), 1e300);
  mcvec<int> back(static_cast<size_t>(w + 1), 0);
  best[0] = 0;
  for (int j = 1; j <= w; ++j)
    for (int k = 0; k < j; ++k) {
      const double c = best[static_cast<size_t>(k)] + cost[static_cast<size_t>(k * (w + 1) + j)];
      if (c < best[static_cast<size_t>(j)]) {
        best[static_cast<size_t>(j)] = c;
        back[static_cast<size_t>(j)] = k;
      }
    }
  cuts.clear();
  // The walk runs from the end to the start, so the cuts come out falling, for example 8, 3, 0,
  // and are reversed.
  for (int j = w; j > 0; j = back[static_cast<size_t>(j)]) cuts.push_back(static_cast<uint64_t>(j));
  cuts.push_back(0);
  std::reverse(cuts.begin(), cuts.end());
  whole = cost[static_cast<size_t>(w)];
  return best[static_cast<size_t>(w)];
}

// On false, `parts` may hold a rejected template, so the result must be checked before it is used.
bool code_template(const Cells& W, const Cells& A, int L, mcvec<tv::Part>& parts) {
  if (W.size() < 16 || L <= 0) return false;
  for (std::string_view c : W)
    if (c.size() != static_cast<size_t>(L)) return false;
  const size_t len = static_cast<size_t>(L);
  mcvec<uint8_t> mode(len);
  mcvec<int> cls(len);
  mcvec<uint8_t> constant(len);
  for (size_t i = 0; i < len; ++i) {
    std::array<uint64_t, 256> count{};
    for (std::string_view c : W) ++count[static_cast<uint8_t>(c[i])];
    int m = 0, bits = 0;
    for (int b = 0; b < 256; ++b) {
      if (count[static_cast<size_t>(b)] == 0) continue;
      bits |= byte_class(static_cast<uint8_t>(b));
      if (count[static_cast<size_t>(b)] > count[static_cast<size_t>(m)]) m = b;
    }
    mode[i] = static_cast<uint8_t>(m);
    cls[i] = bits;
    // Near-constant is enough: if 99 of 100 codes have a dash here, the dash becomes a literal and
    // the odd code will not parse.
    constant[i] = static_cast<double>(count[static_cast<size_t>(m)]) >=
                  0.98 * static_cast<double>(W.size());
  }
  parts.clear();
  bool structured = false;
  for (int i = 0; i < L;) {
    if (constant[static_cast<size_t>(i)]) {
      const char b = static_cast<char>(mode[static_cast<size_t>(i)]);
      tpl_lit(parts, std::string_view(&b, 1));
      structured = true;
      ++i;
      continue;
    }
    int e = i, c = 0;
    while (e < L && !constant[static_cast<size_t>(e)]) c |= cls[static_cast<size_t>(e++)];
    const int run = e - i;
    if (c == 1) {
      number_fields(parts, 0, 0, run, 16);
      structured = true;
    } else if (c == 2 || c == 3) {
      number_fields(parts, 3, 1, run, 13);
      structured = true;
    } else if (c == 4 || c == 5) {
      number_fields(parts, 3, 0, run, 13);
      structured = true;
    } else if (run >= 2 && run <= 24) {
      // Text runs of 2 to 24 bytes are cut where that is cheapest; single bytes and longer runs
      // skip the search, whose work grows quickly with the length.
      mcvec<uint64_t> cuts;
      double whole = 0;
      split_dp(W, i, e, cuts, whole);
      cut_fields(parts, cuts);
    } else {
      text_fields(parts, run);
    }
    i = e;
  }
  if (structured) {
    // A template of literals alone has no value to store and is refused.
    bool any_slot = false;
    for (const tv::Part& p : parts) any_slot |= !p.lit;
    return any_slot && parses_most(parts, A);
  }
  if (L < 4 || L > 24) return false;
  mcvec<uint64_t> cuts;
  double whole = 0;
  const double least = split_dp(W, 0, L, cuts, whole);
  // Without literals or numbers the split must give at least two fields and save more than a tenth
  // of the uncut cost. `A` is not consulted on this path.
  if (cuts.size() < 3 || !(least < 0.9 * whole)) return false;
  parts.clear();
  cut_fields(parts, cuts);
  return true;
}

}  // namespace m2::dtx
