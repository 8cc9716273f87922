/*
 * Turns the classes' parsed rows into a finished coding plan for the text frame. plan_columns
 * first moves the numeric columns into the sandbox's decoder, because the pointer search and the
 * planning calls work on that sandbox. Index pointers and numeric plans come next, then the
 * latents are installed, then pipelines and coding orders are chosen, with a second try without
 * index pairs if the first gives no order. The hints are written last, from the same plans whose
 * latents were installed, so both number a class's latents alike.
 */
#include "mathcodec/discover/text_columns.h"

#include <algorithm>
#include <set>
#include <utility>

#include "mathcodec/plan/coding_order.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/derived_slots.h"

namespace m2 {

MC_TLS tv::Hints* g_text_hints_p = nullptr;

tv::Hints& text_hints() { return mc_tls_obj(g_text_hints_p); }

}  // namespace m2

namespace m2::dtx {

namespace {

constexpr size_t kMinPointerRows = 256;
constexpr double kPointerHits = 0.99;
constexpr size_t kMinPointerValues = 8;

// The step through uint32_t stops sign extension, but a negative number still becomes a huge index
// (-1 gives 4294967295), so callers must pass real class, slot or record numbers.
size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

// The decoder's columns of every class: the parsed numeric columns, the record of each row and
// the rows before each record.
void fill_store(TD& td) {
  tv::Decoder& dec = td.sand->fwd.dec;
  // setup comes before the loops because they index row_line, line_row and cols by class without
  // sizing them here.
  dec.setup(td.sand->frame);
  dec.key_cache.clear();
  dec.lines = static_cast<long long>(td.n_records);
  for (size_t c = 0; c < td.classes.size(); ++c) {
    ClsData& d = td.classes[c];
    for (uint32_t line : d.rows) dec.row_line[c].push_back(td.line_rec[line]);
    for (uint64_t base : td.rec_base[c]) dec.line_row[c].push_back(static_cast<long long>(base));
    for (size_t s = 0; s < d.nums.size(); ++s) {
      dec.cols[c][s].assign(d.nums[s].begin(), d.nums[s].end());
      // The column now lives in the decoder alone; freeing the source avoids holding it twice.
      // Later steps must read dec.cols, while d.rows stays valid for row counts and record
      // lookups.
      d.nums[s] = mcvec<int64_t>();
    }
  }
}

// The rows of class c in each record.
mcvec<uint64_t> rows_per_record(const TD& td, size_t c) {
  // Needs the extra entry past the last record: bases 0, 2, 2, 5 give the counts 2, 0, 3 for three
  // records.
  const mcvec<uint64_t>& base = td.rec_base[c];
  mcvec<uint64_t> out(td.n_records);
  for (size_t r = 0; r < td.n_records; ++r) out[r] = base[r + 1] - base[r];
  return out;
}

// Runs of equal values: (lengths, values).
std::pair<tv::Col, tv::Col> value_runs(const mcvec<int64_t>& values) {
  // For example 5 5 7 5 gives the lengths 2, 1, 1 and the values 5, 7, 5: a value that returns
  // later opens a new run. No values give two empty lists.
  std::pair<tv::Col, tv::Col> out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && values[i] == values[i - 1]) {
      ++out.first.back();
    } else {
      out.first.push_back(1);
      out.second.push_back(values[i]);
    }
  }
  return out;
}

// Segments from their starts: (lengths, values), the last running to the end of the rows.
std::pair<tv::Col, tv::Col> segment_runs(const LatP& lat, uint64_t rows) {
  // Starts 0 and 4 over 10 rows give the lengths 4 and 6. The starts must ascend and stay within
  // the rows, or a length would turn negative.
  std::pair<tv::Col, tv::Col> out;
  const size_t n = lat.seg_starts.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t end = i + 1 < n ? lat.seg_starts[i + 1] : static_cast<int64_t>(rows);
    out.first.push_back(end - lat.seg_starts[i]);
  }
  out.second.assign(lat.seg_values.begin(), lat.seg_values.end());
  return out;
}

void fill_hints(const TD& td, const NumPlans& plans) {
  tv::Hints& h = text_hints();
  // The object outlives a single search, so it is reset whole before the lists are appended to.
  h = tv::Hints();
  for (int c : td.line_cls) h.line_class.push_back(c);
  h.run_lens.resize(td.classes.size());
  h.latents.resize(td.classes.size());
  for (size_t c = 0; c < td.run_lens.size(); ++c)
    for (int64_t k : td.run_lens[c]) h.run_lens[c].push_back(k);
  // Latents are pushed in plan order, which is the numbering install_latents uses. Classes without
  // a plan keep an empty list.
  for (const auto& [k, plan] : plans)
    for (const LatP& lat : plan.lats)
      h.latents[at(k)].push_back(latent_runs(lat, td.classes[at(k)].rows.size()));
}

}  // namespace

std::pair<tv::Col, tv::Col> latent_runs(const LatP& lat, uint64_t rows) {
  return lat.kind == 1 ? segment_runs(lat, rows) : value_runs(lat.values);
}

// Gathers the possible target classes with their row counts per record, then tests every eligible
// slot against each of them. A slot may be listed for several targets, but at most once for each,
// since count_ptr holds a class once. Each class's list is in slot order.
PtrSlots find_index_ptrs(const TD& td) {
  const tv::Frame& frame = td.sand->frame;
  const tv::Decoder& dec = td.sand->fwd.dec;
  std::set<std::pair<int, int>> sources;
  for (const auto& [x, src] : td.count_ptr) sources.insert(src);
  struct Target {
    int cls;
    mcvec<uint64_t> counts;
    double mean;
  };
  mcvec<Target> targets;
  for (const auto& [y, src] : td.count_ptr) {
    if (!frame.classes[at(y)].coded) continue;
    Target t{y, rows_per_record(td, at(y)), 0};
    uint64_t records = 0, rows = 0;
    for (uint64_t n : t.counts)
      if (n > 0) {
        ++records;
        rows += n;
      }
    // The mean covers only records that hold the class: counts 4, 0, 8 give 6, not 4.
    t.mean = records ? static_cast<double>(rows) / static_cast<double>(records) : 0;
    targets.push_back(std::move(t));
  }
  PtrSlots out;
  for (size_t x = 0; x < frame.classes.size(); ++x) {
    const tv::Cls& cls = frame.classes[x];
    if (!cls.coded) continue;
    const mcvec<uint32_t>& rows = td.classes[x].rows;
    for (size_t s = 0; s < cls.slot_parts.size(); ++s) {
      const mcvec<long long>& v = dec.cols[x][s];
      if (cls.parts[at(cls.slot_parts[s])].slot.kind != 0 || v.size() < kMinPointerRows) continue;
      // A slot that already gives some class's run length is a count, so it is not considered as
      // an index too.
      if (sources.count({static_cast<int>(x), static_cast<int>(s)})) continue;
      size_t distinct = 0;
      for (const Target& t : targets) {
        if (at(t.cls) == x) continue;
        uint64_t hits = 0;
        for (size_t i = 0; i < v.size(); ++i) {
          const auto n = static_cast<long long>(t.counts[at(td.line_rec[rows[i]])]);
          // Indexes count from 1, so a value of 0 misses, and a record without rows of the target
          // makes every value in it miss. With 1000 rows at least 990 must hit.
          hits += v[i] > 0 && v[i] <= n;
        }
        if (static_cast<double>(hits) < kPointerHits * static_cast<double>(v.size())) continue;
        // Counted only once a target has passed the hit test, then reused for the slot's other
        // targets; 0 means not counted yet.
        if (distinct == 0) distinct = distinct_count(v);
        // Small values such as a column of ones fit almost any row count, so the column must also
        // vary: at a mean of 6 rows it needs 8 distinct values, at a mean of 40 it needs 20.
        if (static_cast<double>(distinct) >= std::max(static_cast<double>(kMinPointerValues), 0.5 * t.mean))
          out[static_cast<int>(x)].push_back({static_cast<int>(s), t.cls});
      }
    }
  }
  return out;
}

// The two slots of a pair always differ when the list comes from find_index_ptrs, because one slot
// never names the same target twice. Later entries of the list are not looked at.
mcvec<ParKey> index_pairs(const PtrSlots& ptrs) {
  mcvec<ParKey> out;
  for (const auto& [x, list] : ptrs)
    if (list.size() >= 2 && list[0].target == list[1].target) out.push_back({list[0].target, x, list[0].slot, list[1].slot});
  return out;
}

// Must run once per set of plans: the keys hold latent ids before it and positions after it, so a
// second run would look up positions as if they were ids.
void install_latents(TD& td, NumPlans& plans) {
  tv::Frame& frame = td.sand->frame;
  tv::Decoder& dec = td.sand->fwd.dec;
  for (auto& [k, plan] : plans) {
    const size_t c = at(k);
    // With latents of ids 7 and 9, a key naming 9 is rewritten to 1.
    std::map<int, int> position;
    for (size_t i = 0; i < plan.lats.size(); ++i) position[plan.lats[i].id] = static_cast<int>(i);
    for (auto& [s, pipe] : plan.pipes)
      for (tv::TStage& st : pipe)
        for (tv::Key& key : st.keys)
          if (key.kind == 4) key.w2 = position.at(key.w2);
    tv::Cls& cls = frame.classes[c];
    cls.lat_kind.clear();
    cls.lat_par.clear();
    // Both lists get one entry per latent, so one index serves both; the kind decides which entry
    // is filled and the other stays empty.
    dec.lat_cols[c].assign(plan.lats.size(), {});
    dec.lat_reals[c].assign(plan.lats.size(), {});
    for (size_t i = 0; i < plan.lats.size(); ++i) {
      const LatP& lat = plan.lats[i];
      cls.lat_kind.push_back(lat.kind);
      cls.lat_par.emplace_back();
      if (lat.kind == 1)
        dec.lat_reals[c][i].assign(lat.reals.begin(), lat.reals.end());
      else
        dec.lat_cols[c][i].assign(lat.values.begin(), lat.values.end());
    }
  }
}

int plan_columns(TD& td) {
  tv::Frame& frame = td.sand->frame;
  fill_store(td);
  const PtrSlots ptrs = find_index_ptrs(td);
  mcvec<ParKey> pairs = index_pairs(ptrs);

  NumPlans plans;
  const int n_tpl = static_cast<int>(td.templates.size());
  for (int k = 0; k < n_tpl; ++k) {
    NumPlan plan;
    if (plan_class(*td.sand, k, plan, false)) plans[k] = std::move(plan);
  }
  // A class that already has a plan hands it on to be worked on further and keeps it whatever the
  // call returns; a class without one gains a plan only when the call reports success.
  for (int k = 0; k < n_tpl; ++k) {
    auto it = plans.find(k);
    if (it != plans.end()) {
      plan_derived_lite(*td.sand, k, it->second, false);
      continue;
    }
    NumPlan plan;
    if (plan_derived_lite(*td.sand, k, plan, false)) plans[k] = std::move(plan);
  }
  install_latents(td, plans);

  frame.links.clear();
  for (const auto& [x, src] : td.count_ptr) frame.links.push_back({x, src.first, src.second});
  frame.quads.clear();
  for (const ParKey& p : pairs) frame.quads.push_back({p.target, p.cls, p.slot_a, p.slot_b});
  mcvec<int> order;
  // The first try offers the index pairs. If the pipelines or the class order fail, the pairs
  // leave both the list and the frame before the second try, so that neither step sees them again;
  // a second failure ends the mode.
  if (!pick_pipelines(td, true, ptrs, pairs, plans) || !topo_order(frame, order)) {
    pairs.clear();
    frame.quads.clear();
    if (!pick_pipelines(td, false, ptrs, pairs, plans) || !topo_order(frame, order)) return 1;
  }
  frame.order.assign(order.begin(), order.end());
  frame.shapes = td.skeletons;

  for (size_t c = 0; c < frame.classes.size(); ++c) {
    tv::Cls& cls = frame.classes[c];
    // Set before the check below, so that uncoded classes carry the flag too.
    cls.runs = td.explicit_count[c] != 0;
    if (!cls.coded) continue;
    mcvec<int> slots;
    if (!slot_order(frame, static_cast<int>(c), slots)) return 1;
    cls.order.clear();
    // Latents are placed ahead of all slots. Two latents and the slot order 3, 1 give {0,0},
    // {0,1}, {1,3}, {1,1}, where the first number tells latent from slot.
    for (size_t t = 0; t < cls.lat_kind.size(); ++t) cls.order.push_back({0, static_cast<int32_t>(t)});
    for (int s : slots) cls.order.push_back({1, s});
  }
  fill_hints(td, plans);
  return 0;
}

}  // namespace m2::dtx
