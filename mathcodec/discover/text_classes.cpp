/*
 * Turns fitted line groups and heading blocks into numbered classes, then assigns every line of
 * the text to one of them and collects its slot values in columns. make_classes orders the
 * classes, builds lookup tables from exact text, key and shape to class numbers, fills the frame,
 * and finally parses line by line. A class number is the same index in td.templates, td.head_cls,
 * td.classes and frame.classes, and the number after the last template stands for unmatched lines.
 * Whether a follower class is tried depends on the class of the line before, so lines are handled
 * in order.
 */
#include "mathcodec/discover/text_classes.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "mathcodec/columns/format_infer.h"
#include "mathcodec/columns/template_parts.h"

namespace m2::dtx {

namespace {

// Candidates past this limit are dropped. The key or shape class is added last, so it is the first
// to lose its place when many followers share a heading.
constexpr size_t kMaxCandidates = 8;

// One class to be made: a group with its template (kind 0) or a heading's follower block (1).
struct Entry {
  // Line number that orders the classes. Of the two indices below, grp is read for kind 0 and head
  // for kind 1.
  uint64_t first = 0;
  int kind = 0;
  uint64_t grp = 0;
  uint64_t head = 0;
};

// A class without a free token slot (a token of width 0, which would take any text), tried on
// the lines that none of their own candidates parses.
bool takes_fallback(const tv::Cls& c) {
  // A class with no slots at all also passes, since none_of is true on an empty range.
  return std::none_of(c.slot_parts.begin(), c.slot_parts.end(), [&](int32_t p) {
    const tv::Slot& s = c.parts[static_cast<size_t>(p)].slot;
    return s.kind == 2 && s.width == 0;
  });
}

// The classes in the order of their first lines.
mcvec<Entry> class_entries(const GroupFit& fit) {
  mcvec<Entry> entries;
  for (uint64_t g = 0; g < fit.groups.size(); ++g)
    if (fit.merged.count(g) == 0) entries.push_back({fit.groups[g].first, 0, g, 0});
  // Reads followers[0], so every heading must have at least one follower.
  for (uint64_t h = 0; h < fit.headings.size(); ++h) entries.push_back({fit.headings[h].followers[0], 1, 0, h});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  return entries;
}

// Appends the values of the line just parsed with class c to the class's columns.
void store_row(ClsData& data, TplInfo& t, uint32_t line) {
  // Reads the cells and strings that the last parse left in t, so it has to run before class c
  // parses another line.
  data.rows.push_back(line);
  for (size_t j = 0; j < static_cast<size_t>(t.cls.n_slots); ++j) {
    const tv::Slot& s = t.cls.parts[static_cast<size_t>(t.cls.slot_parts[j])].slot;
    if (s.kind == 2) {
      data.toks[j].push_back(t.row_strs[j]);
      continue;
    }
    // A cell in state 1 repeats the value before it, or 0 in the first row, which keeps one entry
    // per row: 5, state 1, 7 is stored as 5, 5, 7.
    mcvec<int64_t>& column = data.nums[j];
    if (t.cells[j].state == 1)
      column.push_back(column.empty() ? 0 : column.back());
    else
      column.push_back(t.cells[j].value);
  }
}

}  // namespace

// Returns 0, or 2 when the fit was sampled and a line of a group not keyed by exact text matched
// no class; td is already filled in by then.
int make_classes(TD& td, const GroupFit& fit) {
  const mcvec<Entry> entries = class_entries(fit);
  const int n_tpl = static_cast<int>(entries.size());
  td.templates.assign(entries.size(), TplInfo());
  td.head_cls.assign(entries.size(), -1);

  // The tables from a line's keys and exact text to the class to try first.
  mcvec<int> key_cls(td.keys.key_str.size(), -1);
  mcvec<int> shape_cls(td.keys.shape_str.size(), -1);
  std::map<std::string, int, std::less<>> exact_cls;
  std::map<uint64_t, int> grp_cls;
  for (int k = 0; k < n_tpl; ++k) {
    const Entry& e = entries[static_cast<size_t>(k)];
    TplInfo& t = td.templates[static_cast<size_t>(k)];
    if (e.kind == 1) {
      mcvec<std::string_view> texts;
      for (uint32_t i : fit.headings[e.head].followers) texts.push_back(td.lines.line(i));
      mcvec<tv::Part> parts;
      tpl_slot(parts, fit_slot_fmt(texts, 0));
      t.set(parts);
      continue;
    }
    const Grp& g = fit.groups[e.grp];
    grp_cls[e.grp] = k;
    t.set(fit.tpl.at(e.grp).parts);
    if (g.kind == 'c')
      key_cls[static_cast<size_t>(g.key)] = k;
    else if (g.kind == 'x')
      exact_cls[g.text] = k;
    else
      shape_cls[static_cast<size_t>(g.key)] = k;
  }
  // A separate pass, because exact_cls must be complete before a heading's text is looked up. A
  // heading without an exact class leaves -1, and its block is then treated like an ordinary
  // class.
  for (int k = 0; k < n_tpl; ++k) {
    const Entry& e = entries[static_cast<size_t>(k)];
    if (e.kind != 1) continue;
    const auto head = exact_cls.find(fit.headings[e.head].text);
    td.head_cls[static_cast<size_t>(k)] = head == exact_cls.end() ? -1 : head->second;
  }
  // A merged group has no class of its own, so its key or shape leads to the target's class. The
  // target must not be merged itself, or at() throws.
  for (const auto& [g, target] : fit.merged) {
    const Grp& grp = fit.groups[g];
    if (grp.kind == 'd')
      shape_cls[static_cast<size_t>(grp.key)] = grp_cls.at(target);
    else if (grp.kind == 'c')
      key_cls[static_cast<size_t>(grp.key)] = grp_cls.at(target);
  }
  size_t longest_exact = 0;
  for (const auto& [text, k] : exact_cls) longest_exact = std::max(longest_exact, text.size());

  td.sand = std::make_unique<Sand>();
  tv::Frame& frame = td.sand->frame;
  frame.len = td.text_len;
  // Shifted by one so that 0 can mean no delimiter: -1 becomes 0 and a comma, 44, becomes 45.
  frame.delim = td.delim >= 0 ? td.delim + 1 : 0;
  frame.sep_class = -1;
  frame.n_tmpl = n_tpl;  // the class of unmatched lines
  frame.src_mode = 0;
  frame.n_classes = n_tpl + 1;
  frame.classes.clear();
  for (int k = 0; k < n_tpl; ++k) {
    // A copy, so the reference and name set here do not reach the template used for parsing.
    tv::Cls c = td.templates[static_cast<size_t>(k)].cls;
    c.ref = td.head_cls[static_cast<size_t>(k)];
    c.name = "L" + std::to_string(k);
    frame.classes.push_back(std::move(c));
  }
  tv::Cls misc;
  misc.name = "misc";
  frame.classes.push_back(std::move(misc));

  // The extra last entry belongs to unmatched lines and gets no columns, as store_row is not
  // called for them.
  td.classes.assign(entries.size() + 1, ClsData());
  for (size_t k = 0; k < entries.size(); ++k) {
    const auto n_slots = static_cast<size_t>(td.templates[k].cls.n_slots);
    td.classes[k].nums.resize(n_slots);
    td.classes[k].toks.resize(n_slots);
  }

  // Every line to the first class that parses it: its exact text's, a class following the
  // previous line's, its key's; then the classes without a free token slot.
  mcvec<int> followers, fallback;
  for (int k = 0; k < n_tpl; ++k) {
    // A class tied to a heading is left out of the fallbacks, so it is tried only right after that
    // heading.
    if (td.head_cls[static_cast<size_t>(k)] >= 0)
      followers.push_back(k);
    else if (takes_fallback(td.templates[static_cast<size_t>(k)].cls))
      fallback.push_back(k);
  }
  td.line_cls.assign(td.n_lines, n_tpl);
  mcvec<int> candidates;
  auto add = [&](int c) {
    if (c >= 0 && candidates.size() < kMaxCandidates &&
        std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(c);
  };
  // Matches no follower, whose head class is at least 0, so the first line cannot continue a
  // block.
  int prev = -1;
  for (uint64_t i = 0; i < td.n_lines; ++i) {
    const std::string_view line = td.lines.line(i);
    candidates.clear();
    // Lines longer than every exact text skip the map search.
    if (!exact_cls.empty() && line.size() <= longest_exact) {
      const auto exact = exact_cls.find(line);
      if (exact != exact_cls.end()) add(exact->second);
    }
    for (int f : followers)
      if (td.head_cls[static_cast<size_t>(f)] == prev) add(f);
    const int by_key = key_cls[static_cast<size_t>(td.keys.key_id[i])];
    // The shape's class is used only where the key has none; add ignores a -1.
    add(by_key >= 0 ? by_key : shape_cls[static_cast<size_t>(td.keys.shape_id[i])]);
    auto parses = [&](int c) {
      TplInfo& t = td.templates[static_cast<size_t>(c)];
      return tv::parse_row(t.cls, reinterpret_cast<const uint8_t*>(line.data()), line.size(), t.cells, t.row_strs,
                           t.row_strs2);
    };
    int got = -1;
    for (int c : candidates)
      if (parses(c)) {
        got = c;
        break;
      }
    if (got < 0)
      for (int c : fallback)
        if (std::find(candidates.begin(), candidates.end(), c) == candidates.end() && parses(c)) {
          got = c;
          break;
        }
    if (got >= 0) {
      td.line_cls[i] = got;
      store_row(td.classes[static_cast<size_t>(got)], td.templates[static_cast<size_t>(got)], static_cast<uint32_t>(i));
    }
    prev = td.line_cls[i];
  }

  // The fit of a sampled text may not suit lines outside the sample, so every line listed in a
  // group is checked, merged groups included.
  if (fit.sampled)
    for (const Grp& g : fit.groups)
      if (g.kind != 'x')
        for (uint32_t i : g.lines)
          if (td.line_cls[i] == n_tpl) return 2;
  return 0;
}

}  // namespace m2::dtx
