/*
 * Reuses the pipeline found for one column on a later one of the same shape. The memo maps a key
 * string to a class number and a cost ratio, not to stages, so a lookup reads the stages from the
 * sandbox's frame and fits only the table whose classes those numbers name. Each lookup adapts the
 * stored pipeline at five distances, with every key rewritten and every stage replayed on the new
 * column's values. The cheapest variant wins if it comes close enough to the remembered saving;
 * otherwise the caller's output stays as it was.
 */
#include "mathcodec/discover/table_memo.h"

#include "mathcodec/columns/column_decoder.h"

namespace m2::dtx {

MC_TLS PipeMemo* g_fam_p = nullptr;

PipeMemo& pipe_memo() { return mc_tls_obj(g_fam_p); }

namespace {

constexpr int kFirstColumn = 3;  // classes 0 to 2 hold the table's bookkeeping
// 0 keeps the distance the stored pipeline used; the others replace it. With 0 first and a strict
// comparison in the lookup, the original distance wins ties.
constexpr int32_t kOffsets[] = {0, 1, -1, 2, -2};

const tv::Slot& slot_of(const tv::Frame& frame, int cls, int slot) {
  const tv::Cls& c = frame.classes[static_cast<size_t>(cls)];
  return c.parts[static_cast<size_t>(c.slot_parts[static_cast<size_t>(slot)])].slot;
}

// Re-aims a cross key of class m's pipeline at class c; false when the target is no planned slot
// of the same kind.
bool reaim(const tv::Frame& frame, const PlannedFn& planned, int m, int c, int32_t d, bool& first, tv::Key& key) {
  if (key.w3 != m) return false;
  // The distance d replaces the old one, and only for the first cross key; later keys keep their
  // own. A pipeline of class 5 that leans on class 4 has shift -1: at class 8 it leans on class 7
  // with d = 0, on class 10 with d = 2.
  const int32_t shift = first && d != 0 ? d : key.w1 - m;
  first = false;
  const int32_t target = c + shift;
  // A shift of 0 would make the column lean on itself.
  if (shift == 0 || target < kFirstColumn || target >= static_cast<int32_t>(frame.classes.size())) return false;
  const tv::Cls& tc = frame.classes[static_cast<size_t>(target)];
  if (key.w2 < 0 || key.w2 >= tc.n_slots || key.w1 < 0 || key.w1 >= static_cast<int32_t>(frame.classes.size()) ||
      key.w2 >= frame.classes[static_cast<size_t>(key.w1)].n_slots)
    return false;
  if (!planned(target, key.w2)) return false;
  const tv::Slot& now = slot_of(frame, target, key.w2);
  const bool token = slot_of(frame, key.w1, key.w2).kind == 2;
  // Tokens (kind 2) and numbers cannot stand in for each other, and a token target must also have
  // tok_mode 3.
  if ((now.kind == 2) != token || (token && now.tok_mode != 3)) return false;
  key.w1 = target;
  key.w3 = c;
  return true;
}

// Class m's stages adapted to class c with first shift d; false when a key cannot be re-aimed or
// none was.
bool adapt(Sand& sand, const PlannedFn& planned, const mcvec<tv::TStage>& stages, int m, int c, int32_t d,
           const mcvec<long long>& values, mcvec<tv::TStage>& out) {
  out.clear();
  // The values as they stand after the stages copied so far; each stage is fitted to these, not to
  // the raw column.
  mcvec<long long> work = values;
  bool first = true;
  int reaimed = 0;
  for (const tv::TStage& st : stages) {
    if (st.tag == 7) break;
    tv::TStage s = st;
    for (tv::Key& k : s.keys) {
      if (k.kind == 0 || k.kind == 1) {
        if (k.w1 != m) return false;
        k.w1 = c;
      } else if (k.kind == 8) {
        if (!reaim(sand.frame, planned, m, c, d, first, k)) return false;
        ++reaimed;
      } else {
        return false;
      }
    }
    // The bits must suit this column's values, so they are refitted before the stage is applied.
    if (s.tag == 16) tv::fit_bits(s, work);
    const size_t before = work.size();
    apply_stage(sand, s, work);
    out.push_back(std::move(s));
    // A stage that changes the number of values is still kept, but the copy ends with it.
    if (work.size() != before) break;
  }
  return reaimed > 0;
}

}  // namespace

// A six-digit slot of kind 0 after INV-, its other numbers 0, gives 0.6.0.0.0.0.0.0.0.0.0|INV-|.
// On false the key is left untouched.
bool memo_key(const tv::Cls& column, std::string& key) {
  if (column.n_slots != 1 || column.slot_parts.size() != 1) return false;
  const tv::Slot& f = column.parts[static_cast<size_t>(column.slot_parts[0])].slot;
  const int32_t nums[] = {f.kind, f.width, f.align, f.zero_pad, f.dec, f.plus, f.lead0, f.nz, f.bits, f.min_dec, f.ext};
  key.clear();
  for (size_t i = 0; i < std::size(nums); ++i) {
    if (i) key += '.';
    key += std::to_string(nums[i]);
  }
  key += '|';
  for (const tv::Part& p : column.parts) {
    if (!p.lit) continue;
    key += p.text;
    key += '|';
  }
  return true;
}

bool memo_lookup(Sand& sand, const std::string& key, const PlannedFn& planned, int cls, int slot,
                 const mcvec<long long>& values, double baseline, double slack, mcvec<tv::TStage>& out) {
  const PipeMemo& memo = pipe_memo();
  const auto it = memo.find(key);
  if (it == memo.end()) return false;
  const auto [m, ratio] = it->second;
  if (m < 0 || m >= static_cast<int32_t>(sand.frame.classes.size()) ||
      slot >= sand.frame.classes[static_cast<size_t>(m)].n_slots)
    return false;
  const mcvec<tv::TStage> stages = slot_of(sand.frame, m, slot).stages;
  double best = 1e300;
  mcvec<tv::TStage> kept;
  mcvec<tv::TStage> variant;
  for (int32_t d : kOffsets) {
    if (!adapt(sand, planned, stages, m, cls, d, values, variant)) continue;
    const double cost = pipe_cost(sand, variant, values);
    if (cost < best) {
      best = cost;
      kept = variant;
    }
  }
  // With ratio 0.4, slack 1.1 and baseline 10000 the limit is 4464. The negated comparisons also
  // turn away NaN costs.
  if (kept.empty() || !(baseline > 0) || !(best <= ratio * slack * baseline + 64)) return false;
  out = std::move(kept);
  return true;
}

void memo_store(const std::string& key, int cls, double planned_cost, double baseline,
                const mcvec<tv::TStage>& stages) {
  if (!(baseline > 0) || !(planned_cost <= 0.5 * baseline) || stages.empty()) return;
  bool cross = false;
  for (const tv::TStage& s : stages)
    for (const tv::Key& k : s.keys) cross = cross || k.kind == 8;
  // A later column with the same key replaces the entry; the stored ratio is at most 0.5.
  if (cross) pipe_memo()[key] = {cls, planned_cost / baseline};
}

}  // namespace m2::dtx
