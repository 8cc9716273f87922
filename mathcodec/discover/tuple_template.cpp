// String segment templates. Each sampled string is cut into tokens (numbers and dates,
// identifiers, space runs, single bytes) and grouped by its shape, the list of its token kinds
// with the bytes of the single-byte tokens. When one shape holds at least 95 % of the sample,
// each token position where all its strings agree becomes literal text and every other a slot
// whose format fits the tokens there; otherwise, or when the template matches fewer than half of
// the strings, the whole string is one slot. The sample is parsed by the template as the tuple
// coding parses it, which gives the numeric slots' columns.
#include "mathcodec/discover/tuple_template.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/line_tokens.h"
#include "mathcodec/plan/pipeline_search.h"
#include "mathcodec/plan/token_mode.h"

namespace m2 {
namespace {

std::string_view cell_text(const TRow& r, size_t e) {
  const auto [off, n] = r.cells[e];
  return {reinterpret_cast<const char*>(r.body + off), n};
}

std::string shape_of(std::string_view s, const mcvec<DTok>& toks) {
  std::string shape;
  for (const DTok& t : toks) {
    shape += static_cast<char>(t.kind);
    if (t.kind == 4) shape += s[t.start];
  }
  return shape;
}

// The parts of the dominant shape, or an empty list when no shape dominates.
mcvec<tv::Part> dominant_parts(const mcvec<std::string_view>& strings) {
  const size_t S = strings.size();
  mcvec<mcvec<DTok>> toks(S);
  std::unordered_map<std::string, uint32_t> group_of;
  mcvec<uint32_t> group(S), sizes;
  mcvec<std::string> shapes;
  for (size_t i = 0; i < S; ++i) {
    dtx::tokens_x(reinterpret_cast<const unsigned char*>(strings[i].data()), strings[i].size(), -1, toks[i]);
    std::string shape = shape_of(strings[i], toks[i]);
    const auto [it, added] = group_of.emplace(shape, static_cast<uint32_t>(sizes.size()));
    if (added) {
      sizes.push_back(0);
      shapes.push_back(std::move(shape));
    }
    group[i] = it->second;
    ++sizes[it->second];
  }
  uint32_t dom = 0;
  for (uint32_t g = 1; g < sizes.size(); ++g)
    if (sizes[g] > sizes[dom]) dom = g;
  mcvec<tv::Part> parts;
  if (S == 0 || static_cast<double>(sizes[dom]) < 0.95 * static_cast<double>(S) || shapes[dom].empty()) return parts;
  mcvec<size_t> members;
  for (size_t i = 0; i < S; ++i)
    if (group[i] == dom) members.push_back(i);
  const size_t first = members[0];
  for (size_t k = 0; k < toks[first].size(); ++k) {
    auto token = [&](size_t i) { return strings[i].substr(toks[i][k].start, toks[i][k].end - toks[i][k].start); };
    const std::string_view lead = token(first);
    Cells column;
    bool same = true;
    for (size_t i : members) {
      column.push_back(token(i));
      same = same && column.back() == lead;
    }
    if (same)
      tpl_lit(parts, lead);
    else
      tpl_slot(parts, fit_slot_fmt(column, 0));
  }
  return parts;
}

// The slots' columns as the tuple coding takes them: a number that does not parse repeats the
// slot's previous value, a string that does not parse gives zeros and empty tokens.
struct SlotCols {
  mcvec<mcvec<long long>> values;
  mcvec<mcvec<std::string>> texts;
  size_t parsed = 0;
};

SlotCols slot_columns(const tv::Cls& cls, const mcvec<std::string_view>& strings) {
  const size_t S = strings.size(), ns = cls.slot_parts.size();
  SlotCols out{mcvec<mcvec<long long>>(ns, mcvec<long long>(S)), mcvec<mcvec<std::string>>(ns, mcvec<std::string>(S))};
  mcvec<tv::Cell> cells(ns);
  mcvec<std::string> toks(ns), excs(ns);
  mcvec<long long> last(ns);
  for (size_t r = 0; r < S; ++r) {
    const bool ok = tv::parse_row(cls, reinterpret_cast<const uint8_t*>(strings[r].data()), strings[r].size(), cells,
                                  toks, excs);
    out.parsed += ok;
    for (size_t k = 0; k < ns; ++k) {
      if (!ok) {
        last[k] = 0;
        continue;
      }
      if (cells[k].state != 1) last[k] = cells[k].value;
      out.values[k][r] = last[k];
      out.texts[k][r] = std::move(toks[k]);
    }
  }
  return out;
}

}  // namespace

DSeg plan_string_segment(const mcvec<TRow>& sample, size_t e, TextSlots& slots) {
  DSeg seg;
  seg.kind = 2;
  mcvec<std::string_view> strings;
  for (const TRow& r : sample) strings.push_back(cell_text(r, e));
  mcvec<tv::Part> parts = dominant_parts(strings);
  tv::Cls cls = tpl_cls(parts);
  SlotCols cols = slot_columns(cls, strings);
  // A template that most strings do not match (a slot that runs into the next, say) is no
  // better than keeping them whole: the segment is then one slot.
  if (parts.empty() || 2 * cols.parsed < strings.size()) {
    parts.clear();
    tpl_slot(parts, fit_slot_fmt(strings, 0));
    cls = tpl_cls(parts);
    cols = slot_columns(cls, strings);
  }
  for (size_t k = 0; k < cls.slot_parts.size(); ++k) {
    tv::Slot& s = parts[static_cast<size_t>(cls.slot_parts[k])].slot;
    if (s.kind == 2) {
      s.tok_mode = choose_token_mode(cols.texts[k], s.align == 2 ? s.width : 0);
      continue;
    }
    s.stages = search_pipeline(cols.values[k], {}).stages;
    const std::pair<int32_t, int32_t> key{static_cast<int32_t>(e), static_cast<int32_t>(k)};
    slots.fmts[key] = s;
    slots.values[key] = std::move(cols.values[k]);
  }
  seg.parts = std::move(parts);
  return seg;
}

}  // namespace m2
