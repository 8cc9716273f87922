/*
 * Chooses how a column's cells are split into literals and value slots, testing candidates on an
 * evenly spaced sample. col_template first tries one number format for the whole cell, then a
 * token shape shared by most cells, then a fixed-width code, and falls back to a single token
 * slot. span_fmt runs the number tests for whole cells and also for single tokens inside
 * shape_template; a format passes only if enough texts come back byte for byte after parsing and
 * printing. The sample holds views into the caller's strings, which must stay unchanged until the
 * template is built.
 */
#include "mathcodec/discover/column_templates.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/slot_values.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/code_templates.h"
#include "mathcodec/discover/float_print_formats.h"
#include "mathcodec/regions/table.h"

namespace m2::dtx {
namespace {

tv::Fmt token_fmt() {
  tv::Fmt f;
  f.kind = 2;
  f.align = 1;
  f.lead0 = 1;
  f.bits = 32;
  return f;
}

tv::Fmt integer_fmt() {
  tv::Fmt f;
  f.kind = 0;
  f.lead0 = 1;
  f.bits = 32;
  return f;
}

mcvec<tv::Part> one_slot(const tv::Fmt& f) {
  mcvec<tv::Part> parts;
  tpl_slot(parts, f);
  return parts;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// '-'? digits ('.' digits)?, with the digit counts before and after the point.
bool decimal_text(std::string_view s, size_t& frac) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  const size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  // A digit is required before the point, and the last line requires one after it, so '.5' and
  // '5.' both fail while '-12.50' passes with frac 2.
  if (i == start) return false;
  frac = 0;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const size_t f = ++i;
  while (i < s.size() && digit(s[i])) ++i;
  frac = i - f;
  return frac > 0 && i == s.size();
}

// A decimal text without a leading zero in a digit run of two or more.
bool plain_number(std::string_view s) {
  size_t frac = 0;
  if (!decimal_text(s, frac)) return false;
  const size_t i = s[0] == '-' ? 1 : 0;
  // Refuses '007' and '-01.5' but keeps '0.5', where the zero stands alone before the point.
  return !(s[i] == '0' && i + 1 < s.size() && digit(s[i + 1]));
}

// Accepts only texts that an integer prints back unchanged: no plus sign, no leading zero, no
// '-0', and at most 18 digits, which fit in int64.
bool integer_cell(std::string_view s) {
  const size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  const size_t n = s.size() - i;
  if (n < 1 || n > 18) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (!digit(s[j])) return false;
  if (n >= 2 && s[i] == '0') return false;
  return s != "-0";
}

bool round_trips(const tv::Fmt& f, std::string_view s) {
  if (s.size() > 192) return false;
  int64_t v = 0;
  bool nz = false;
  if (!tv::parse_val(f, reinterpret_cast<const uint8_t*>(s.data()), s.size(), v, nz))
    return false;
  uint8_t out[128];
  const uint8_t* e = tv::render_value(f, v, nz, out);
  return std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(e - out)) == s;
}

// Needs at least one cell, since the share divides by their number; span_fmt returns early on an
// empty list. The token format is refused here because it is the fallback, not a candidate.
bool accepted(const tv::Fmt& f, const Cells& cells, double thr) {
  if (f.kind == 2 || (f.kind == 4 && f.bits == 64)) return false;
  size_t ok = 0;
  for (std::string_view c : cells) ok += round_trips(f, c);
  return static_cast<double>(ok) / static_cast<double>(cells.size()) >= thr;
}

// Cell tokens: 1 number, 2 letters, 3 spaces, 4 any other byte.
struct Tok {
  int kind;
  size_t at, len;
};

void tokens(std::string_view s, mcvec<Tok>& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const size_t a = i;
    // A sign belongs to the number only at the start of the cell or after a byte that is neither
    // letter nor digit. 'AB-0042/7' therefore gives five tokens, 'AB', '-', '0042', '/' and '7',
    // while ',-5' gives ',' and '-5'.
    const bool sign_ok = (s[i] == '+' || s[i] == '-') && i + 1 < s.size() && digit(s[i + 1]) &&
                         (i == 0 || !(letter(s[i - 1]) || digit(s[i - 1])));
    if (digit(s[i]) || sign_ok) {
      i += sign_ok;
      while (i < s.size() && digit(s[i])) ++i;
      if (i + 1 < s.size() && s[i] == '.' && digit(s[i + 1])) {
        ++i;
        while (i < s.size() && digit(s[i])) ++i;
      }
      out.push_back({1, a, i - a});
    } else if (letter(s[i])) {
      while (i < s.size() && letter(s[i])) ++i;
      out.push_back({2, a, i - a});
    } else if (s[i] == ' ') {
      while (i < s.size() && s[i] == ' ') ++i;
      out.push_back({3, a, i - a});
    } else {
      out.push_back({4, a, 1});
      ++i;
    }
  }
}

// Folds one more token into the hash of a cell's prefix. Numbers, letters and spaces count by kind
// alone, but any other byte enters with its value, so 'A-1' and 'B-22' share a shape and 'A/1'
// does not.
uint64_t extend(uint64_t h, const Tok& t, std::string_view s) {
  const uint64_t key =
      t.kind == 4 ? static_cast<uint64_t>(static_cast<uint8_t>(s[t.at])) * 256 + 4
                  : static_cast<uint64_t>(t.kind);
  uint64_t x = (key + 0x9E3779B97F4A7C15ull) ^ h;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 31);
}

bool parses_share(const mcvec<tv::Part>& parts, const Cells& cells, double share) {
  const tv::Cls cls = tpl_cls(parts);
  mcvec<tv::Cell> vals;
  mcvec<std::string> toks, excs;
  size_t ok = 0;
  for (std::string_view c : cells) {
    // The three buffers are cleared for each cell so that no slot keeps a value from the cell
    // before.
    vals.assign(static_cast<size_t>(cls.n_slots), tv::Cell{});
    toks.assign(static_cast<size_t>(cls.n_slots), std::string());
    excs.assign(static_cast<size_t>(cls.n_slots), std::string());
    ok += tv::parse_row(cls, reinterpret_cast<const uint8_t*>(c.data()), c.size(), vals, toks, excs) &&
          table_cell_kept(cls, vals);
  }
  return static_cast<double>(ok) >= share * static_cast<double>(cells.size());
}

// The template of the token shape most cells share; false when there is none. numeric tells
// whether it holds a slot of a number format.
bool shape_template(const Cells& sample, mcvec<tv::Part>& parts, bool& numeric) {
  const size_t n = sample.size();
  mcvec<mcvec<Tok>> toks(n);
  size_t T = 0;
  for (size_t i = 0; i < n; ++i) {
    tokens(sample[i], toks[i]);
    T = std::max(T, toks[i].size());
  }
  T = std::min<size_t>(T, 32);
  mcvec<uint64_t> h(n, 0x243F6A8885A308D3ull), kept;
  uint64_t kept_best = 0;
  size_t k = 0;
  bool exact = false;
  const double need = 0.9 * static_cast<double>(n);
  std::unordered_map<uint64_t, size_t> count;
  // Lengthens the common prefix by one token per round while at least 90% of all cells still agree
  // on it. It stops early once that many cells also end there, which makes the shape exact.
  for (size_t len = 1; len <= T; ++len) {
    count.clear();
    size_t best = 0;
    uint64_t best_h = 0;
    for (size_t i = 0; i < n; ++i) {
      if (toks[i].size() < len) continue;
      h[i] = extend(h[i], toks[i][len - 1], sample[i]);
      const size_t c = ++count[h[i]];
      if (c > best) {
        best = c;
        best_h = h[i];
      }
    }
    if (static_cast<double>(best) < need) break;
    // The next round extends h before it can fail, so the hashes of the last good length are saved
    // here.
    kept = h;
    kept_best = best_h;
    k = len;
    size_t whole = 0;
    for (size_t i = 0; i < n; ++i) whole += toks[i].size() == len && h[i] == best_h;
    if (static_cast<double>(whole) >= need) {
      exact = true;
      break;
    }
  }
  // One shared leading token is too little to call a shape, unless the cells consist of just that
  // token.
  if (k == 0 || (k == 1 && !exact)) return false;

  mcvec<size_t> group;
  for (size_t i = 0; i < n; ++i)
    if (kept[i] == kept_best && (exact ? toks[i].size() == k : toks[i].size() >= k))
      group.push_back(i);
  auto text = [&](size_t g, size_t t) {
    const Tok& tk = toks[group[g]][t];
    return sample[group[g]].substr(tk.at, tk.len);
  };
  auto same_at = [&](size_t t) {
    for (size_t g = 1; g < group.size(); ++g)
      if (text(g, t) != text(0, t)) return false;
    return true;
  };
  parts.clear();
  numeric = false;
  Cells texts;
  for (size_t t = 0; t < k;) {
    if (same_at(t)) {
      tpl_lit(parts, text(0, t));
      ++t;
      continue;
    }
    texts.clear();
    for (size_t g = 0; g < group.size(); ++g) texts.push_back(text(g, t));
    // The texts at this position differ, so a number format is tried, with the stricter share of
    // 0.98.
    const tv::Fmt G = span_fmt(texts, 0.98);
    if (G.kind != 2) {
      tpl_slot(parts, G);
      numeric = true;
      ++t;
      continue;
    }
    // A number that fits no single format may still split at its point into two integer slots with
    // a literal '.' between them. Signed texts, or one without a point, rule this out.
    if (toks[group[0]][t].kind == 1) {
      Cells ints, fracs;
      bool split = true;
      for (std::string_view s : texts) {
        const size_t dot = s.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size() || s[0] == '+' ||
            s[0] == '-') {
          split = false;
          break;
        }
        ints.push_back(s.substr(0, dot));
        fracs.push_back(s.substr(dot + 1));
      }
      if (split) {
        const tv::Fmt a = span_fmt(ints, 0.98), b = span_fmt(fracs, 0.98);
        if (a.kind == 0 && b.kind == 0) {
          tpl_slot(parts, a);
          tpl_lit(parts, ".");
          tpl_slot(parts, b);
          numeric = true;
          ++t;
          continue;
        }
      }
    }
    tpl_slot(parts, token_fmt());
    // The token slot swallows the following positions up to the next one whose text is the same
    // throughout the group, and that text then becomes the literal after it.
    size_t p = t + 1;
    while (p < k && !same_at(p)) ++p;
    t = p < k ? p : k;
    if (p >= k) break;
  }
  // Without an exact shape, cells may run on past the shared prefix, so a token slot takes the
  // rest unless the template already ends in a slot.
  if (!exact && (parts.empty() || parts.back().lit)) tpl_slot(parts, token_fmt());
  bool any_slot = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].lit) continue;
    any_slot = true;
    if (parts[i].slot.kind == 2 && i + 1 < parts.size() && !parts[i + 1].lit) return false;
  }
  // The share is taken over the whole sample, not just the group the template was built from. A
  // template of literals alone is refused.
  return any_slot && parses_share(parts, sample, 0.85);
}

// Whether the column holds no more than max(64, n / 16) distinct texts.
bool few_distinct(const mcvec<std::string>& cells) {
  // The whole column is counted, not the sample, stopping as soon as the bound is passed: 1600
  // cells allow 100 distinct texts, and 1024 or fewer allow 64.
  const size_t bound = std::max<size_t>(64, cells.size() / 16);
  std::unordered_set<std::string_view> seen;
  for (const std::string& c : cells) {
    seen.insert(c);
    if (seen.size() > bound) return false;
  }
  return true;
}

bool fixed_width(const Cells& sample, mcvec<tv::Part>& parts) {
  std::unordered_map<size_t, size_t> by_len;
  for (std::string_view c : sample) ++by_len[c.size()];
  size_t L = 0, top = 0;
  // Of equally frequent lengths the shorter wins, so the result does not depend on the order in
  // which the hash map is walked.
  for (const auto& [len, c] : by_len)
    if (c > top || (c == top && len < L)) {
      L = len;
      top = c;
    }
  if (L < 2 || L > 64) return false;
  if (static_cast<double>(top) < 0.95 * static_cast<double>(sample.size())) return false;
  Cells W;
  for (std::string_view c : sample)
    if (c.size() == L) W.push_back(c);
  return code_template(W, sample, static_cast<int>(L), parts);
}

}  // namespace

// Candidates are tried in a fixed order and the first to reach thr is returned, even if a later
// one would code the cells more cheaply.
tv::Fmt span_fmt(const Cells& cells, double thr) {
  if (cells.empty()) return token_fmt();
  tv::Fmt out;
  auto take = [&](tv::Fmt f) {
    f.exc = 0;
    if (!accepted(f, cells, thr)) return false;
    out = f;
    return true;
  };
  if (take(infer_fmt(cells, 0))) return out;
  const size_t n = cells[0].size();
  bool same = n >= 1 && n <= 24;
  for (std::string_view c : cells) same = same && c.size() == n;
  if (same && take(infer_fmt(cells, static_cast<int>(n)))) return out;
  size_t most = 0, least = SIZE_MAX;
  bool decimal = true;
  for (std::string_view c : cells) {
    size_t frac = 0;
    decimal = decimal && decimal_text(c, frac);
    most = std::max(most, frac);
    least = std::min(least, frac);
  }
  // For '1.5' and '2.25' this sets dec to 2 and min_dec to 1. If too few cells print back that
  // way, a second try lowers min_dec to 0.
  if (decimal && most >= 1 && most <= 12) {
    tv::Fmt f;
    f.kind = 5;
    f.dec = static_cast<int32_t>(most);
    f.min_dec = static_cast<int32_t>(least);
    f.lead0 = 1;
    f.bits = 32;
    if (take(f)) return out;
    f.min_dec = 0;
    if (take(f)) return out;
  }
  Cells plain;
  for (std::string_view c : cells)
    if (plain_number(c)) plain.push_back(c);
  // The format is derived from the plain numbers only, yet take tests it on all cells, so the
  // others still count against the share.
  if (plain.size() >= 16 &&
      static_cast<double>(plain.size()) >= thr * static_cast<double>(cells.size()) &&
      take(fields_fmt(plain)))
    return out;
  return token_fmt();
}

mcvec<tv::Part> col_template(const mcvec<std::string>& cells) {
  const size_t n = cells.size();
  if (n == 0) return one_slot(token_fmt());
  const size_t k = std::min<size_t>(n, 1536);
  // Rounding the stride up keeps the sample within 1536 cells: 5000 rows give a stride of 4 and
  // 1250 cells, spread over the whole column.
  const size_t stride = (n + k - 1) / k;
  Cells sample;
  for (size_t i = 0; i < n; i += stride) sample.push_back(cells[i]);

  if (std::all_of(sample.begin(), sample.end(), integer_cell)) return one_slot(integer_fmt());
  const tv::Fmt S = span_fmt(sample, 0.95);
  if (sample.size() >= 32) {
    tv::Fmt F;
    double cost = 0, span_cost = 0;
    // The float-print format must cost less than 90% of the span estimate to win, and it can do so
    // even where S is only the token format.
    if (fprint_fmt(sample, S, F, cost, span_cost) && 0.9 * span_cost > cost) return one_slot(F);
  }
  if (S.kind != 2) return one_slot(S);
  mcvec<tv::Part> shape;
  bool numeric = false;
  const bool has_shape = shape_template(sample, shape, numeric);
  // A shape with a number slot wins at once. One without must wait: a column of few distinct texts
  // stays a single token slot, and a fixed-width code is preferred to it.
  if (has_shape && numeric) return shape;
  if (few_distinct(cells)) return one_slot(token_fmt());
  mcvec<tv::Part> code;
  if (fixed_width(sample, code)) return code;
  return has_shape ? shape : one_slot(token_fmt());
}

}  // namespace m2::dtx
