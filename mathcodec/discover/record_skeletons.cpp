#include "mathcodec/discover/record_skeletons.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "mathcodec/discover/text_records.h"

namespace m2::dtx {

namespace {

constexpr uint64_t kMinSeparatorRows = 8;
constexpr uint64_t kMinPointerTrials = 8;
constexpr uint64_t kMinSkeletonUses = 3;
// Count pointers are looked for in the first classes met in a record only, so that a long record
// of many classes (a text without a separator is one record) costs a bounded amount per run.
constexpr size_t kPointerSources = 16;

bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A template without slots whose lines are never neighbours, on at least 8 lines.
bool separator_candidate(const TD& td, size_t k) {
  const mcvec<uint32_t>& rows = td.classes[k].rows;
  if (td.templates[k].cls.n_slots != 0 || rows.size() < kMinSeparatorRows) return false;
  for (size_t r = 1; r < rows.size(); ++r)
    if (rows[r] - rows[r - 1] < 2) return false;
  return true;
}

bool has_word_literal(const tv::Cls& c) {
  auto word = [](char b) { return word_byte(static_cast<unsigned char>(b)); };
  return std::any_of(c.parts.begin(), c.parts.end(),
                     [&](const tv::Part& p) { return p.lit && std::any_of(p.text.begin(), p.text.end(), word); });
}

// The number of distinct sequences of run classes over the records.
uint64_t distinct_record_shapes(const TD& td) {
  std::vector<std::vector<int>> shapes;
  shapes.reserve(td.runs.size());
  for (const mcvec<Run>& record : td.runs) {
    std::vector<int> shape;
    for (const Run& r : record) shape.push_back(r.cls);
    shapes.push_back(std::move(shape));
  }
  std::sort(shapes.begin(), shapes.end());
  return static_cast<uint64_t>(std::unique(shapes.begin(), shapes.end()) - shapes.begin());
}

int choose_separator(TD& td) {
  int best = -1;
  std::tuple<uint64_t, uint64_t, int> best_score;
  for (size_t k = 0; k < td.templates.size(); ++k) {
    if (!separator_candidate(td, k)) continue;
    make_records(td, static_cast<int>(k));
    make_runs(td);
    const std::tuple<uint64_t, uint64_t, int> score{distinct_record_shapes(td), td.classes[k].rows.size(),
                                                    has_word_literal(td.templates[k].cls) ? 1 : 0};
    if (best < 0 || score < best_score) {  // on a tie the lower class, tried first, stays
      best = static_cast<int>(k);
      best_score = score;
    }
  }
  return best;
}

void make_row_bases(TD& td) {
  td.rec_base.assign(td.classes.size(), mcvec<uint64_t>(td.n_records + 1, 0));
  for (uint64_t i = 0; i < td.n_lines; ++i)
    ++td.rec_base[static_cast<size_t>(td.line_cls[i])][static_cast<size_t>(td.line_rec[i]) + 1];
  for (mcvec<uint64_t>& bases : td.rec_base)
    for (size_t r = 1; r < bases.size(); ++r) bases[r] += bases[r - 1];
}

// Walks the runs of every record in order. `seen` holds per class the single-line runs met so
// far in the record, the misc class's never counted, and `seen_list` the classes it counts;
// on_run(record, run, seen, seen_list) sees them before the run is counted.
template <class F>
void walk_runs(const TD& td, F on_run) {
  const int misc = static_cast<int>(td.templates.size());
  mcvec<uint64_t> seen(td.classes.size(), 0);
  mcvec<int> seen_list;
  for (size_t rec = 0; rec < td.runs.size(); ++rec) {
    for (const Run& run : td.runs[rec]) {
      on_run(rec, run, seen, seen_list);
      if (run.count != 1 || run.cls == misc) continue;
      if (seen[static_cast<size_t>(run.cls)]++ == 0) seen_list.push_back(run.cls);
    }
    for (int c : seen_list) seen[static_cast<size_t>(c)] = 0;
    seen_list.clear();
  }
}

// The value of slot s in the first row of class y in the record.
int64_t first_value(const TD& td, int y, int s, size_t rec) {
  const ClsData& d = td.classes[static_cast<size_t>(y)];
  return d.nums[static_cast<size_t>(s)][td.rec_base[static_cast<size_t>(y)][rec]];
}

// Whether the run's length is the one its class's count pointer gives in this record.
bool pointed(const TD& td, size_t rec, const Run& run, const mcvec<uint64_t>& seen) {
  const auto ptr = td.count_ptr.find(run.cls);
  if (ptr == td.count_ptr.end()) return false;
  const auto [y, s] = ptr->second;
  return seen[static_cast<size_t>(y)] > 0 && first_value(td, y, s, rec) == run.count;
}

void find_count_pointers(TD& td, int separator) {
  struct Tally {
    uint64_t trials = 0;
    uint64_t hits = 0;
  };
  std::map<std::tuple<int, int, int>, Tally> tallies;
  walk_runs(td, [&](size_t rec, const Run& run, const mcvec<uint64_t>& seen, const mcvec<int>& seen_list) {
    for (size_t k = 0; k < seen_list.size() && k < kPointerSources; ++k) {
      const int y = seen_list[k];
      if (y == run.cls) continue;
      const uint64_t count = seen[static_cast<size_t>(y)];
      const tv::Cls& c = td.templates[static_cast<size_t>(y)].cls;
      for (int32_t s = 0; s < c.n_slots; ++s) {
        if (c.parts[static_cast<size_t>(c.slot_parts[static_cast<size_t>(s)])].slot.kind != 0) continue;
        Tally& t = tallies[{run.cls, y, s}];
        t.trials += count;
        if (first_value(td, y, s, rec) == run.count) t.hits += count;
      }
    }
  });
  td.count_ptr.clear();
  std::map<int, uint64_t> ptr_hits;
  // Whether the pointers from y lead to x; they never form a loop, so the walk ends.
  auto leads_to = [&](int y, int x) {
    for (size_t steps = 0; steps <= td.count_ptr.size(); ++steps) {
      if (y == x) return true;
      const auto next = td.count_ptr.find(y);
      if (next == td.count_ptr.end()) return false;
      y = next->second.first;
    }
    return true;
  };
  for (const auto& [key, t] : tallies) {
    const auto [x, y, s] = key;
    if (t.trials < kMinPointerTrials || static_cast<double>(t.hits) < 0.99 * static_cast<double>(t.trials) ||
        x == separator || leads_to(y, x))
      continue;
    const auto held = ptr_hits.find(x);
    if (held != ptr_hits.end() && t.hits <= held->second) continue;
    td.count_ptr[x] = {y, s};
    ptr_hits[x] = t.hits;
  }
}

void find_run_lengths(TD& td) {
  std::map<std::pair<int, int64_t>, uint64_t> uses;
  walk_runs(td, [&](size_t rec, const Run& run, const mcvec<uint64_t>& seen, const mcvec<int>&) {
    if (!pointed(td, rec, run, seen)) ++uses[{run.cls, run.count}];
  });
  td.run_lens.assign(td.classes.size(), std::set<int64_t>());
  for (const auto& [run, n] : uses)
    if (n >= 2) td.run_lens[static_cast<size_t>(run.first)].insert(run.second);
}

void find_skeletons(TD& td) {
  td.explicit_count.assign(td.classes.size(), 0);
  mcvec<mcvec<Elem>> records(td.runs.size());
  walk_runs(td, [&](size_t rec, const Run& run, const mcvec<uint64_t>& seen, const mcvec<int>&) {
    Elem e;
    e.cls = run.cls;
    if (pointed(td, rec, run, seen)) {
      e.kind = 0;
    } else if (td.run_lens[static_cast<size_t>(run.cls)].count(run.count)) {
      e.kind = 1;
      e.k = run.count;
    } else {
      e.kind = 2;
      td.explicit_count[static_cast<size_t>(run.cls)] = 1;
    }
    records[rec].push_back(e);
  });
  struct Use {
    size_t first = 0;  // the first record with the skeleton
    uint64_t records = 0;
  };
  mcvec<Use> uses;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  for (size_t rec = 0; rec < records.size(); ++rec) {
    key.clear();
    for (const Elem& e : records[rec]) {
      key.append(reinterpret_cast<const char*>(&e.cls), sizeof e.cls);
      key += static_cast<char>(e.kind);
      key.append(reinterpret_cast<const char*>(&e.k), sizeof e.k);
    }
    const auto [at, added] = index.try_emplace(key, uses.size());
    if (added) uses.push_back({rec, 0});
    ++uses[at->second].records;
  }
  std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.records > b.records; });
  td.skeletons.clear();
  for (const Use& u : uses)
    if (u.records >= kMinSkeletonUses) td.skeletons.push_back(records[u.first]);
}

}  // namespace

int find_records(TD& td) {
  const int misc = static_cast<int>(td.templates.size());
  td.misc_bytes = 0;
  for (uint64_t i = 0; i < td.n_lines; ++i)
    if (td.line_cls[i] == misc) td.misc_bytes += td.lines.ends[i] - td.lines.starts[i] + 1;

  const int separator = choose_separator(td);
  td.sand->frame.sep_class = separator;
  make_records(td, separator);
  make_runs(td);
  make_row_bases(td);
  find_count_pointers(td, separator);
  find_run_lengths(td);
  find_skeletons(td);

  const uint64_t outside = td.text_len - td.lines.tail + td.misc_bytes;
  return static_cast<double>(outside) > 0.1 * static_cast<double>(td.text_len) ? 1 : 0;
}

}  // namespace m2::dtx
