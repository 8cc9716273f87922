#include "mathcodec/discover/group_templates.h"

#include <algorithm>
#include <string_view>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/line_tokens.h"

namespace m2::dtx {

namespace {

constexpr size_t kSampleFrom = 1200;  // groups above this many lines are sampled
constexpr size_t kSampleHead = 200;   // the first lines of a sample, all taken
constexpr size_t kSampleRest = 1000;  // the most lines taken from the rest

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A literal, merged into the part before it when that is a literal too; empty text adds nothing.
bool all_equal(const mcvec<std::string_view>& texts) {
  return std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return t == texts[0]; });
}

// The texts of one column: a literal when they all agree, else a slot of the given width.
void add_texts(mcvec<tv::Part>& parts, const mcvec<std::string_view>& texts, int width) {
  if (all_equal(texts))
    tpl_lit(parts, texts[0]);
  else
    tpl_slot(parts, fit_slot_fmt(texts, width));
}

// The column [a, b) of every row; b = npos runs to each row's end as a slot of width 0. A
// column wider than a program's slot can be is cut into pieces of the widest slot.
void add_column(mcvec<tv::Part>& parts, const mcvec<std::string_view>& rows, uint64_t a, uint64_t b) {
  if (b == std::string_view::npos) {
    add_texts(parts, cut_column(rows, rows.size(), a, b), 0);
    return;
  }
  for (uint64_t at = a; at < b; at += tv::kMaxSlotWidth) {
    const uint64_t to = std::min(b, at + tv::kMaxSlotWidth);
    add_texts(parts, cut_column(rows, rows.size(), at, to), static_cast<int>(to - at));
  }
}

mcvec<DTok> tokens_of(std::string_view row, int delim, bool drop_spaces) {
  mcvec<DTok> toks;
  tokens_x(bytes(row), row.size(), delim, toks);
  if (drop_spaces)
    toks.erase(std::remove_if(toks.begin(), toks.end(), [](const DTok& t) { return t.kind == 3; }), toks.end());
  return toks;
}

std::string_view tok_text(std::string_view row, const DTok& t) { return row.substr(t.start, t.end - t.start); }

// Markup lines of one lexer key: its bytes are literals, each value marker a column of the lines'
// value spans. A marker byte where the first sample line has no value span is a byte of the text.
mcvec<tv::Part> fit_markup(const mcvec<std::string_view>& rows, const std::string& key) {
  mcvec<mcvec<MSpan>> spans(rows.size());
  std::string scratch;
  size_t n_spans = SIZE_MAX;
  for (size_t l = 0; l < rows.size(); ++l) {
    lex_line(bytes(rows[l]), rows[l].size(), scratch, &spans[l]);
    n_spans = std::min(n_spans, spans[l].size());
  }
  mcvec<tv::Part> parts;
  std::string pending;
  size_t k = 0;
  uint64_t at = 0;  // the position in the first sample line
  mcvec<std::string_view> texts(rows.size());
  for (char c : key) {
    if (c != kSlotMarker || k == n_spans || spans[0][k].start != at) {
      pending += c;
      ++at;
      continue;
    }
    tpl_lit(parts, pending);
    pending.clear();
    for (size_t l = 0; l < rows.size(); ++l) {
      const uint64_t len = rows[l].size();
      const uint64_t a = std::min<uint64_t>(spans[l][k].start, len);
      const uint64_t b = std::min<uint64_t>(std::max(spans[l][k].end, spans[l][k].start), len);
      texts[l] = rows[l].substr(a, b - a);
    }
    add_texts(parts, texts, 0);
    at = spans[0][k].end;
    ++k;
  }
  tpl_lit(parts, pending);
  return parts;
}

// Delimited or general lines of one shape: each token position is a column.
mcvec<tv::Part> fit_delimited(const mcvec<std::string_view>& rows, int delim) {
  mcvec<mcvec<DTok>> toks(rows.size());
  for (size_t l = 0; l < rows.size(); ++l) {
    toks[l] = tokens_of(rows[l], delim, false);
    if (toks[l].size() != toks[0].size()) fail("ragged delimited group");
  }
  mcvec<tv::Part> parts;
  mcvec<std::string_view> texts(rows.size());
  for (size_t j = 0; j < toks[0].size(); ++j) {
    for (size_t l = 0; l < rows.size(); ++l) texts[l] = tok_text(rows[l], toks[l][j]);
    add_texts(parts, texts, 0);
  }
  return parts;
}

// Space-aligned lines of one key: numbers end, and other tokens start, at the same column in
// every line, so the first line's tokens give the column cuts.
mcvec<tv::Part> fit_aligned(const mcvec<std::string_view>& rows) {
  mcvec<mcvec<DTok>> toks(rows.size());
  for (size_t l = 0; l < rows.size(); ++l) toks[l] = tokens_of(rows[l], -1, true);
  const mcvec<DTok>& first = toks[0];
  const std::string_view row0 = rows[0];
  constexpr uint64_t kEnd = std::string_view::npos;
  mcvec<tv::Part> parts;
  uint64_t pos = 0;
  bool to_end = false;
  mcvec<std::string_view> texts(rows.size());
  for (size_t j = 0; j < first.size(); ++j) {
    const DTok& t = first[j];
    if (t.kind == 1) {
      add_column(parts, rows, pos, t.end);
      pos = t.end;
      continue;
    }
    if (t.start > pos) add_column(parts, rows, pos, t.start);
    for (size_t l = 0; l < rows.size(); ++l) texts[l] = tok_text(rows[l], toks[l][j]);
    if (all_equal(texts)) {
      tpl_lit(parts, tok_text(row0, t));
      pos = t.end;
      continue;
    }
    uint64_t b = kEnd;
    if (j + 1 < first.size() && first[j + 1].kind == 1) {
      b = 0;
      for (const mcvec<DTok>& line_toks : toks) b = std::max<uint64_t>(b, line_toks[j].end);
    } else if (j + 1 < first.size()) {
      b = first[j + 1].start;
    }
    add_column(parts, rows, t.start, b);
    to_end = b == kEnd;
    pos = b;
  }
  if (!to_end) add_column(parts, rows, pos, kEnd);
  return parts;
}

// The follower lists of the exact groups that precede some line, in the order they first do.
mcvec<Heading> find_headings(const TD& td, const mcvec<Grp>& groups) {
  mcvec<int> line_grp(td.n_lines, -1);
  for (size_t g = 0; g < groups.size(); ++g)
    for (uint32_t i : groups[g].lines) line_grp[i] = static_cast<int>(g);
  auto exact = [&](int g) { return g >= 0 && groups[static_cast<size_t>(g)].kind == 'x'; };
  mcvec<int> order;
  mcvec<mcvec<uint32_t>> followers(groups.size());
  for (uint64_t i = 1; i < td.n_lines; ++i) {
    const int g = line_grp[i - 1];
    if (!exact(g)) continue;
    mcvec<uint32_t>& list = followers[static_cast<size_t>(g)];
    if (list.empty()) order.push_back(g);
    list.push_back(static_cast<uint32_t>(i));
  }
  mcvec<Heading> headings;
  for (int g : order) {
    mcvec<uint32_t>& list = followers[static_cast<size_t>(g)];
    if (list.size() < td.min_support) continue;
    uint64_t varying = 0;
    std::map<int, uint64_t> per_group;
    for (uint32_t i : list) {
      const int fg = line_grp[i];
      if (!exact(fg)) ++varying;
      if (fg >= 0) ++per_group[fg];
    }
    uint64_t most = 1;
    for (const auto& [group, count] : per_group) most = std::max(most, count);
    const auto f = static_cast<double>(list.size());
    if (static_cast<double>(varying) / f >= 0.5 && static_cast<double>(most) < 0.9 * f)
      headings.push_back({groups[static_cast<size_t>(g)].text, std::move(list)});
  }
  return headings;
}

}  // namespace

mcvec<uint32_t> fit_sample(const mcvec<uint32_t>& lines, bool sample) {
  const size_t count = lines.size();
  if (!sample || count <= kSampleFrom) return lines;
  mcvec<uint32_t> out(lines.begin(), lines.begin() + kSampleHead);
  const size_t rest = count - kSampleHead;
  const size_t step = std::max<size_t>(1, rest / kSampleRest);
  for (size_t k = 0, p = kSampleHead; k < kSampleRest; ++k, p += step) {
    out.push_back(lines[p]);
    if (p - kSampleHead + step >= rest) break;
  }
  return out;
}

GroupFit fit_groups(const TD& td, bool sample) {
  GroupFit fit;
  form(td.lines, td.keys, td.delim, td.min_support, nullptr, fit.groups, td.markup);
  if (!td.markup) {
    fit.headings = find_headings(td, fit.groups);
    if (!fit.headings.empty()) {
      mcvec<uint8_t> mask(td.n_lines, 0);
      for (const Heading& h : fit.headings)
        for (uint32_t i : h.followers) mask[i] = 1;
      form(td.lines, td.keys, td.delim, td.min_support, &mask, fit.groups, td.markup);
    }
  }
  mcvec<uint64_t> order(fit.groups.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return fit.groups[a].lines.size() > fit.groups[b].lines.size(); });
  mcvec<std::string_view> rows;
  for (uint64_t g : order) {
    const Grp& grp = fit.groups[g];
    if (grp.kind == 'x') {
      mcvec<tv::Part> parts;
      tpl_lit(parts, grp.text);
      fit.tpl[g].set(parts);
      fit.accepted.push_back(g);
      continue;
    }
    const mcvec<uint32_t> sample_lines = fit_sample(grp.lines, sample);
    fit.sampled |= sample_lines.size() < grp.lines.size();
    rows.clear();
    for (uint32_t i : sample_lines) rows.push_back(td.lines.line(i));
    for (uint64_t t : fit.accepted) {
      const Grp& target = fit.groups[t];
      if (target.kind == 'x' || target.lines.size() < 4 * rows.size()) continue;
      TplInfo& info = fit.tpl[t];
      const bool parses = std::all_of(rows.begin(), rows.end(), [&](std::string_view row) {
        return tv::parse_row(info.cls, bytes(row), row.size(), info.cells, info.row_strs, info.row_strs2);
      });
      if (parses) {
        fit.merged[g] = t;
        break;
      }
    }
    if (fit.merged.count(g)) continue;
    mcvec<tv::Part> parts;
    if (grp.kind == 'm')
      parts = fit_markup(rows, td.keys.shape_str[static_cast<size_t>(grp.key)]);
    else if (grp.kind == 'c')
      parts = fit_aligned(rows);
    else
      parts = fit_delimited(rows, td.delim);
    fit.tpl[g].set(parts);
    fit.accepted.push_back(g);
  }
  return fit;
}

}  // namespace m2::dtx
