/*
 * Gathers the lines of a text into groups that may share a template. form collects the unmasked
 * lines by shape, drops shapes with too little support, and hands the rest to split_exact, first
 * dividing space-aligned ones by layout. TplInfo::set and cut_column serve the later work on a
 * group, preparing parse scratch and slicing columns.
 */
#include "mathcodec/discover/line_templates.h"

#include <algorithm>

namespace m2 {

namespace dtx {

namespace {

constexpr size_t kMaxExactTexts = 6;
constexpr size_t kMaxLayouts = 4;

}  // namespace

void split_exact(const Lines& lines, char kind, int key, const mcvec<uint32_t>& line_list, uint64_t min_support,
                 mcvec<Grp>& groups) {
  mcvec<Grp> texts;
  for (uint32_t i : line_list) {
    const std::string_view text = lines.line(i);
    auto same = std::find_if(texts.begin(), texts.end(), [&](const Grp& g) { return g.text == text; });
    if (same == texts.end()) {
      // A seventh distinct text gives up on exact grouping. Nothing from texts has reached groups
      // yet, so the whole list can go out as one group without duplicates.
      if (texts.size() == kMaxExactTexts) {
        Grp whole;
        whole.first = line_list[0];
        whole.kind = kind;
        whole.key = key;
        whole.lines = line_list;
        groups.push_back(std::move(whole));
        return;
      }
      Grp g;
      g.first = i;
      g.kind = 'x';
      g.text.assign(text);
      same = texts.insert(texts.end(), std::move(g));
    }
    same->lines.push_back(i);
  }
  // Lines of a rarer text end up in no group: with a min_support of 8, texts seen 50, 40 and 1
  // times give two groups and leave one line out.
  for (Grp& g : texts)
    if (g.lines.size() >= min_support) groups.push_back(std::move(g));
}

void form(const Lines& lines, const Keys& keys, int delim, uint64_t min_support, const mcvec<uint8_t>* mask,
          mcvec<Grp>& groups, bool markup) {
  // Lines are added in index order, which keeps each list ascending as Grp::lines requires.
  mcvec<mcvec<uint32_t>> by_shape(keys.shape_str.size());
  for (uint64_t i = 0; i < lines.n; ++i)
    if (!mask || (*mask)[i] == 0) by_shape[static_cast<size_t>(keys.shape_id[i])].push_back(static_cast<uint32_t>(i));
  groups.clear();
  for (size_t shape = 0; shape < by_shape.size(); ++shape) {
    const mcvec<uint32_t>& list = by_shape[shape];
    if (list.size() < min_support) continue;
    if (markup || delim >= 0) {
      split_exact(lines, markup ? 'm' : 'd', static_cast<int>(shape), list, min_support, groups);
      continue;
    }
    mcvec<int> layout_keys;
    mcvec<mcvec<uint32_t>> layouts;
    bool too_many = false;
    for (uint32_t i : list) {
      const int key = keys.key_id[i];
      const auto at = std::find(layout_keys.begin(), layout_keys.end(), key);
      if (at != layout_keys.end()) {
        layouts[static_cast<size_t>(at - layout_keys.begin())].push_back(i);
        continue;
      }
      // A fifth layout abandons the split, and the whole shape, including lines already sorted
      // into layouts, is grouped as 'd'.
      if (layout_keys.size() == kMaxLayouts) {
        too_many = true;
        break;
      }
      layout_keys.push_back(key);
      layouts.push_back({i});
    }
    if (too_many) {
      split_exact(lines, 'd', static_cast<int>(shape), list, min_support, groups);
      continue;
    }
    for (size_t j = 0; j < layouts.size(); ++j)
      if (layouts[j].size() >= min_support) split_exact(lines, 'c', layout_keys[j], layouts[j], min_support, groups);
  }
  // The groups share no line, so their first lines differ and the order is fully determined.
  std::sort(groups.begin(), groups.end(), [](const Grp& a, const Grp& b) { return a.first < b.first; });
}

void TplInfo::set(const mcvec<tv::Part>& template_parts) {
  parts = template_parts;
  cls = tpl_cls(parts);
  const auto n = static_cast<size_t>(cls.n_slots) + 1;
  cells.assign(n, tv::Cell());
  row_strs.assign(n, std::string());
  row_strs2.assign(n, std::string());
}

mcvec<std::string_view> cut_column(const mcvec<std::string_view>& rows, uint64_t n, uint64_t a, uint64_t b) {
  mcvec<std::string_view> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // Tested first because substr throws for a start past the end. A row of exactly a bytes gives
    // an empty view. The views point into the storage behind rows, which must outlive them.
    if (rows[i].size() < a) fail("column cut: a row ends before its column");
    out.push_back(rows[i].substr(a, b - a));
  }
  return out;
}

}  // namespace dtx
}  // namespace m2
