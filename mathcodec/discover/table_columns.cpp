/*
 * Plans how the slots of a parsed table are coded. The parsed columns are loaded into the
 * decoder's tables, the row-level classes are planned first, then the columns from the most to the
 * least expensive baseline, with more effort on the expensive ones. A finished slot leaves its
 * columns in the decoder and sets its done flag; later slots take context keys and predictions
 * from finished slots, so the planning order decides what may refer to what. At the end the
 * references are turned into a coding order, and an inconsistent parse or an impossible order
 * makes the plan fail.
 */
#include "mathcodec/discover/table_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/discover/column_dependence.h"
#include "mathcodec/discover/table_column_costs.h"
#include "mathcodec/discover/table_memo.h"
#include "mathcodec/plan/coding_order.h"
#include "mathcodec/plan/context_trials.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"
#include "mathcodec/plan/token_planner.h"

namespace m2::dtx {

namespace {

constexpr int kFirstColumn = 3;     // classes 0 to 2 hold the rows, the cell states and raw rows
constexpr size_t kRowKeys = 4;      // context keys of a row-level slot on its nearest slots
constexpr int kEqualKeys = 2;       // ... and on its nearest slots holding the same values
constexpr size_t kPrediction[3] = {3, 2, 3};  // linear-prediction keys by tier
// By tier: a tier 0 column gets no keys from context_keys, which keeps the planning of the
// cheapest columns short.
constexpr size_t kContextKeys[3] = {0, 4, 10};
constexpr int kBudget[3] = {2, 3, 4};
constexpr size_t kNearest[3] = {0, 8, 16};  // cross references kept by column distance
constexpr size_t kTier1Pool = 8;
constexpr size_t kPool = 64;
constexpr uint64_t kPoolCells = 0x2000000;
constexpr double kMemoSlack = 1.5;
constexpr size_t kRawTokens = 7;  // raw rows planned as tokens beyond this many
constexpr int64_t kMaxIds = 0xFFFFF;
constexpr size_t kDepRows = 32;
constexpr int kModeBudget = 2;   // stage budget of a float print slot's mode column
constexpr size_t kModeKeys = 10;  // ... and its context keys on other columns' token slots

using SlotId = std::pair<int32_t, int32_t>;
using tv::Col;

size_t at(int i) { return static_cast<size_t>(i); }

// True for an empty column too, where v[0] is never read.
bool all_equal(const Col& v) {
  return std::all_of(v.begin(), v.end(), [&](long long x) { return x == v[0]; });
}

// Grows the table to reach the entry. The reference holds only until the table grows again, so
// callers assign through it at once.
Col& table_entry(mcvec<mcvec<Col>>& table, int c, int s) {
  if (table.size() <= at(c)) table.resize(at(c) + 1);
  if (table[at(c)].size() <= at(s)) table[at(c)].resize(at(s) + 1);
  return table[at(c)][at(s)];
}

// Pearson correlation of two columns of equal length; 0 when either has no variance.
double correlation(const Col& a, const Col& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += static_cast<double>(a[i]);
    sb += static_cast<double>(b[i]);
  }
  const double ma = sa / n, mb = sb / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = static_cast<double>(a[i]) - ma, y = static_cast<double>(b[i]) - mb;
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Works in place on the sand's frame and decoder through references, so it must not outlive the
// sand or the parse. load() has to come first, since the other steps index the tables it sizes.
struct Planner {
  Sand& sand;
  const TParsed& parsed;
  const mcvec<mcvec<std::string>>& first_cells;
  tv::Frame& frame;
  tv::Decoder& dec;
  size_t nc = 0;
  size_t lines = 0;
  const mcvec<tv::TStage> none;
  mcvec<mcvec<Col>> values;  // per class, per numeric slot
  // Set by finish and keep_token alone. A token slot that ends in a mode other than 3 stays 0 and
  // is never offered as a key.
  mcvec<mcvec<unsigned char>> done;
  mcvec<Col> rows;  // per class: the sample row of each of its rows
  std::map<int32_t, double> baselines;
  ColumnOrder columns;
  mcvec<FDSlot> fd;
  FDEntries entries;
  mcvec<SlotId> planned_tokens;   // dictionary-coded token slots, in planning order
  mcvec<SlotId> planned_numbers;  // numeric column slots, in planning order
  std::map<SlotId, Col> spread;   // a planned numeric slot's values over all sample rows

  Planner(Sand& s, const TParsed& p, const mcvec<mcvec<std::string>>& cells)
      : sand(s), parsed(p), first_cells(cells), frame(s.frame), dec(s.fwd.dec) {}

  // Goes through slot_parts because the parts of a class also hold its literals, so a slot number
  // is not a part number.
  tv::Slot& slot(int c, int s) {
    tv::Cls& cls = frame.classes[at(c)];
    return cls.parts[at(cls.slot_parts[at(s)])].slot;
  }
  int slots(int c) const { return frame.classes[at(c)].n_slots; }
  const mcvec<std::string>& tokens(int c, int s) const {
    return c == 2 ? parsed.raw : parsed.classes[at(c)].tokens[at(s)];
  }
  bool ready(const FDSlot& x) { return done[at(x.cls)][at(x.slot)] && (!x.token || slot(x.cls, x.slot).tok_mode == 3); }

  bool load() {
    nc = frame.classes.size();
    // The layout the planner relies on: two slots in class 0, one state slot in class 1 for each
    // column, one slot for the raw rows in class 2, then the columns. Three columns thus mean six
    // classes.
    if (nc < 3 || parsed.classes.size() < nc || parsed.states.size() + 3 != nc || frame.classes[2].n_slots != 1 ||
        frame.classes[0].n_slots != 2 || static_cast<size_t>(frame.classes[1].n_slots) != parsed.states.size())
      return false;
    lines = parsed.row_kinds.size();
    values.assign(nc, {});
    done.assign(nc, {});
    rows.assign(nc, {});
    values[0] = {parsed.row_kinds, parsed.layout_flags};
    values[1] = parsed.states;
    // An empty entry, so that class 2 passes the slot count check below; its cells are tokens and
    // come from parsed.raw.
    values[2].resize(1);
    for (size_t c = 0; c < nc; ++c) {
      const size_t ns = at(slots(static_cast<int>(c)));
      done[c].assign(ns, 0);
      if (c >= kFirstColumn) {
        const tv::ParsedClass& pc = parsed.classes[c];
        if (pc.values.size() != ns || pc.tokens.size() != ns) return false;
        values[c].assign(pc.values.begin(), pc.values.end());
        rows[c] = dec.rows_of(static_cast<int32_t>(c));
      }
      if (values[c].size() != ns) return false;
      for (size_t s = 0; s < ns; ++s) {
        if (c >= kFirstColumn && slot(static_cast<int>(c), static_cast<int>(s)).kind == 2) {
          if (tokens(static_cast<int>(c), static_cast<int>(s)).size() != rows[c].size()) return false;
          continue;
        }
        if (c >= kFirstColumn && values[c][s].size() != rows[c].size()) return false;
        // Numeric values are put in the decoder up front, while a token slot has no numeric column
        // there until keep_token stores its index.
        if (c != 2) table_entry(dec.cols, static_cast<int>(c), static_cast<int>(s)) = values[c][s];
      }
    }
    // Cleared after every change to the decoder's tables, here and in finish and keep_token, so
    // that no key column built from older contents is used again.
    dec.key_cache.clear();
    return true;
  }

  // Records the slot's stages with its residual and flagged columns; returns their cost.
  double finish(int c, int s, const mcvec<tv::TStage>& stages) {
    slot(c, s).stages = stages;
    // Both output columns are computed before any table is written. When the stages yield no
    // flagged column, the plain values take its place.
    const Col& v = values[at(c)][at(s)];
    Col residual, flagged;
    const double cost = pipe_cost(sand, stages, v, &residual, &flagged);
    table_entry(dec.raw, c, s) = std::move(residual);
    table_entry(dec.tapped, c, s) = flagged.empty() ? v : std::move(flagged);
    done[at(c)][at(s)] = 1;
    dec.key_cache.clear();
    return cost;
  }

  // Both callers come here only in mode 3. The columns are moved out, so the caller's index and
  // residual must not be read afterwards.
  void keep_token(int c, int s, Col& index, Col& residual) {
    table_entry(dec.cols, c, s) = std::move(index);
    table_entry(dec.raw, c, s) = std::move(residual);
    done[at(c)][at(s)] = 1;
    dec.key_cache.clear();
  }

  void plan_row_class(int c) {
    const int ns = slots(c);
    mcvec<uint64_t> hashes;
    for (int s = 0; s < ns; ++s) hashes.push_back(value_hash(values[at(c)][at(s)]));
    for (int s = 0; s < ns; ++s) {
      const Col& v = values[at(c)][at(s)];
      // A column with fewer than two values or a single repeated value offers nothing to search;
      // it keeps the stages it already has but is still marked done for later slots.
      if (v.size() < 2 || all_equal(v)) {
        finish(c, s, slot(c, s).stages);
        continue;
      }
      const ExtraStages propose = class_ctx_proposer(v.size());
      const Pipe pipe = search_pipeline_x(sand, v, none, none, &propose, 3);
      mcvec<int> picked;
      // The nearest earlier slots come first, then up to two earlier ones with equal values,
      // however far away. For slot 10 with equals at 8 and 3 this picks 9, 8, 7, 6, then 3; slot 8
      // uses up one of the two but is not added twice.
      for (int o = s - 1; o >= 0 && picked.size() < kRowKeys; --o)
        if (done[at(c)][at(o)]) picked.push_back(o);
      int equal = 0;
      for (int o = s - 1; o >= 0 && equal < kEqualKeys; --o) {
        if (!done[at(c)][at(o)] || hashes[at(o)] != hashes[at(s)]) continue;
        ++equal;
        if (std::find(picked.begin(), picked.end(), o) == picked.end()) picked.push_back(o);
      }
      std::sort(picked.begin(), picked.end());
      mcvec<tv::Key> keys;
      for (int o : picked) keys.push_back({0, c, o, 0, 0});
      finish(c, s, try_ctx_screened(sand, pipe.stages, v, keys));
    }
  }

  void plan_raw_rows() {
    tv::Slot& raw = slot(2, 0);
    // Mode 0 stands for seven raw rows or fewer, and the slot then stays not done. Beyond that
    // plan_token may choose another mode, and only mode 3 leaves columns to keep.
    raw.tok_mode = 0;
    if (parsed.raw.size() <= kRawTokens) return;
    Col index, residual;
    plan_token(sand, raw, parsed.raw, {}, index, residual, nullptr, 2);
    if (raw.tok_mode == 3) keep_token(2, 0, index, residual);
  }

  void measure_columns() {
    for (int c = kFirstColumn; at(c) < nc; ++c) {
      double sum = 0;
      for (int s = 0; s < slots(c); ++s)
        sum += slot(c, s).kind == 2 ? token_baseline(tokens(c, s)) : number_baseline(values[at(c)][at(s)]);
      // A column split into several slots is charged no more than its whole cells would cost as
      // one dictionary: slots of 400 and 300 bits against 500 for the cells give 500.
      if (slots(c) > 1 && at(c - kFirstColumn) < first_cells.size())
        sum = std::min(sum, token_baseline(first_cells[at(c - kFirstColumn)]));
      baselines[c] = sum;
    }
    columns = column_order(baselines);
  }

  void find_dependencies() {
    entries.assign(nc, {});
    for (size_t c = 0; c < nc; ++c) entries[c].assign(at(slots(static_cast<int>(c))), {});
    for (int c = kFirstColumn; at(c) < nc; ++c) {
      const Col& r = rows[at(c)];
      const size_t n = r.size();
      if (n < kDepRows) continue;
      // More distinct values than this make a slot too close to unique to be of use. The limit
      // joins up at the switch: 64 below 130 rows, 65 at 130, then half the rows.
      const int64_t cap = n < 130 ? 64 : static_cast<int64_t>(n / 2);
      // Rounded up, so at most 2048 rows are sampled: 5000 rows give a step of 3 and 1667 samples.
      const size_t step = (n + 2047) / 2048;
      for (int s = 0; s < slots(c); ++s) {
        const bool token = slot(c, s).kind == 2;
        Col ids;
        const int64_t K = token ? token_ids(tokens(c, s), ids) : value_ids(values[at(c)][at(s)], ids);
        if (K < 2 || K > kMaxIds || K > cap) continue;
        FDSlot d;
        d.cls = c;
        d.slot = s;
        d.token = token ? 1 : 0;
        d.K = K;
        d.n = static_cast<int64_t>(n);
        // Ids are spread over all sample rows so that slots of different classes can be compared
        // row by row; rows the class lacks stay KR_ABSENT.
        d.id.assign(lines, KR_ABSENT);
        for (size_t i = 0; i < n; ++i)
          if (r[i] >= 0 && static_cast<uint64_t>(r[i]) < lines) d.id[static_cast<size_t>(r[i])] = ids[i];
        for (size_t i = 0; i < n; i += step) {
          d.sampled.push_back(ids[i]);
          d.rows.push_back(static_cast<uint32_t>(r[i]));
        }
        // Measured on the sampled ids, not the whole column. Ids are dense, so K - 1 is the
        // largest possible one.
        d.H = h0_bits(Col(d.sampled.begin(), d.sampled.end()), static_cast<size_t>(K - 1));
        fd.push_back(std::move(d));
      }
    }
    if (fd.empty()) return;
    // Flat copies indexed by class. The row-level classes are not in columns and keep rank 0 and
    // tier 2.
    mcvec<int32_t> rank(nc, 0), tier(nc, 2);
    for (const auto& [c, r] : columns.rank) rank[at(c)] = r;
    for (const auto& [c, t] : columns.tier) tier[at(c)] = t;
    fd_search(fd, rank, tier, entries);
  }

  // The ready test is passed along because the entries cover all slots, planned or not, while a
  // stage can only build on a slot already planned.
  mcvec<tv::TStage> dependency_stages(int c, int s, bool token) {
    return dep_proposer(entries, fd, [this](const FDSlot& x) { return ready(x); }, c, s, token);
  }

  // Keys on the column's done slots, then on the dictionary-coded token slots of other columns.
  mcvec<tv::Key> context_keys(int c, int tier, bool numeric) {
    mcvec<tv::Key> keys;
    const size_t limit = kContextKeys[tier];
    // The slot being planned is not done yet, so it cannot become its own key.
    for (int o = 0; o < slots(c) && keys.size() < limit; ++o)
      if (done[at(c)][at(o)]) keys.push_back({numeric && slot(c, o).kind != 2 ? 1 : 0, c, o, 0, 0});
    // planned_tokens is in planning order, so the tokens of the most expensive columns fill the
    // remaining places first.
    for (const auto& [oc, os] : planned_tokens)
      if (oc != c && keys.size() < limit) keys.push_back({8, oc, os, c, 0});
    return keys;
  }

  void plan_token_slot(int c, int s, int tier) {
    tv::Slot& sl = slot(c, s);
    if (tokens(c, s).empty()) return;
    const mcvec<tv::Key> keys = context_keys(c, tier, false);
    const mcvec<tv::TStage> first = dependency_stages(c, s, true);
    Col index, residual;
    plan_token(sand, sl, tokens(c, s), keys, index, residual, first.empty() ? nullptr : &first, tier);
    // In any other mode there is no index column to refer to, so the slot is neither marked done
    // nor listed for other columns.
    if (sl.tok_mode != 3) return;
    keep_token(c, s, index, residual);
    planned_tokens.push_back({c, s});
  }

  // The reference keys whose columns correlate best with the slot's values.
  mcvec<tv::Key> prediction_keys(int c, int s, int tier) {
    const Col& v = values[at(c)][at(s)];
    const Col& r = rows[at(c)];
    mcvec<std::pair<tv::Key, Col>> refs;
    for (int o = 0; o < slots(c); ++o)
      if (o != s && done[at(c)][at(o)] && slot(c, o).kind != 2) refs.push_back({{0, c, o, 0, 0}, values[at(c)][at(o)]});
    // Tier 0 predicts from its own column only. Higher tiers add numeric slots of other columns.
    if (tier > 0) {
      size_t pool = kTier1Pool;
      if (tier == 2) {
        const uint64_t cells = static_cast<uint64_t>(lines) * nc;
        // Tier 2 considers every planned slot while their number is within the larger of 64 and q,
        // else just 64. With 100000 lines and 20 classes q is 33554432 / 2000000 = 16, so 64 is
        // the limit; with 1000 lines it is 1677.
        const uint64_t q = cells == 0 || cells > kPoolCells ? 0 : kPoolCells / cells;
        pool = planned_numbers.size() <= std::max<uint64_t>(kPool, q) ? planned_numbers.size() : kPool;
      }
      mcvec<SlotId> cross;
      for (const SlotId& e : planned_numbers)
        if (e.first != c && cross.size() < pool) cross.push_back(e);
      mcvec<size_t> near(cross.size());
      for (size_t i = 0; i < near.size(); ++i) near[i] = i;
      std::stable_sort(near.begin(), near.end(),
                       [&](size_t a, size_t b) { return std::abs(cross[a].first - c) < std::abs(cross[b].first - c); });
      // The cut is by class distance, and the sort after it restores planning order, so that equal
      // correlations below favour the slot planned earlier. In tier 1 the pool is already no
      // larger than the cut.
      if (near.size() > kNearest[tier]) near.resize(kNearest[tier]);
      std::sort(near.begin(), near.end());
      for (size_t i : near) {
        const Col& all = spread[cross[i]];
        Col w(r.size());
        // Brings the other column to this column's rows; where it has no row itself, spread holds
        // 0.
        for (size_t j = 0; j < r.size(); ++j) w[j] = all[static_cast<size_t>(r[j])];
        refs.push_back({{8, cross[i].first, cross[i].second, c, 0}, std::move(w)});
      }
    }
    mcvec<std::pair<double, size_t>> scored;
    if (!v.empty() && !all_equal(v))
      for (size_t i = 0; i < refs.size(); ++i) {
        const Col& w = refs[i].second;
        if (w.size() != v.size() || w.empty() || all_equal(w)) continue;
        // Negated magnitude, so an ascending sort puts the strongest first and the sign does not
        // matter: -0.9 ranks before 0.5.
        scored.push_back({-std::fabs(correlation(v, w)), i});
      }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    mcvec<tv::Key> keys;
    for (size_t i = 0; i < scored.size() && i < kPrediction[tier]; ++i) keys.push_back(refs[scored[i].second].first);
    return keys;
  }

  // The chain, followed by a class-context stage fitted to what it leaves, when it keeps the
  // number of values.
  bool with_context(mcvec<tv::TStage>& chain, const Col& v) {
    // The chain runs on a copy, and the new stage is fitted to what is left of it. On false the
    // chain is unchanged.
    Col work = v;
    for (const tv::TStage& st : chain) apply_stage(sand, st, work);
    if (work.size() != v.size()) return false;
    tv::TStage b;
    b.tag = 16;
    tv::fit_bits(b, work);
    chain.push_back(std::move(b));
    return true;
  }

  mcvec<tv::TStage> search_slot(int c, int s, int tier) {
    const Col& v = values[at(c)][at(s)];
    const mcvec<tv::Key> lp = prediction_keys(c, s, tier);
    const ExtraStages linpred = linpred_extra(sand, lp, v.size(), 3);
    int calls = 0;
    const ExtraStages propose = table_key_proposer(v.size(), calls, lp, linpred);
    mcvec<tv::TStage> best = search_pipeline_x(sand, v, none, none, &propose, kBudget[tier]).stages;
    // Priced again with the function used for the dependency chains, so that the comparison below
    // is on one scale. An equal cost keeps the earlier choice.
    double cost = pipe_cost_ext(sand, best, v);
    tv::TStage dict;
    dict.tag = 1;
    for (const tv::TStage& S : dependency_stages(c, s, false)) {
      // [S], [S, B], [T, S], [T, S, B]: B only where the chain keeps the number of values.
      mcvec<mcvec<tv::TStage>> chains;
      for (mcvec<tv::TStage> chain : {mcvec<tv::TStage>{S}, mcvec<tv::TStage>{dict, S}}) {
        // The plain chain is copied in before with_context extends it, so both forms compete.
        chains.push_back(chain);
        if (with_context(chain, v)) chains.push_back(std::move(chain));
      }
      for (const mcvec<tv::TStage>& chain : chains) {
        const double x = pipe_cost_ext(sand, chain, v);
        if (x < cost) {
          cost = x;
          best = chain;
        }
      }
    }
    // Context keys are tried last and on the winner alone, not on every chain.
    return try_ctx_screened(sand, best, v, context_keys(c, tier, true));
  }

  // The second stage list of a float print slot, over the print modes the parse recorded for
  // its rows; context keys only on dictionary-coded token slots of other columns.
  void plan_print_modes(int c, int s) {
    tv::Slot& sl = slot(c, s);
    // Cleared before the checks, so an early return leaves no second list from before.
    sl.stages2.clear();
    const tv::ParsedClass& pc = parsed.classes[at(c)];
    if (at(s) >= pc.fp_modes.size() || pc.fp_modes[at(s)].size() != rows[at(c)].size()) return;
    const Col& modes = pc.fp_modes[at(s)];
    const ExtraStages propose = class_ctx_proposer(modes.size());
    const Pipe pipe = search_pipeline_x(sand, modes, none, none, &propose, kModeBudget);
    mcvec<tv::Key> keys;
    for (const auto& [oc, os] : planned_tokens)
      if (oc != c && keys.size() < kModeKeys) keys.push_back({8, oc, os, c, 0});
    sl.stages2 = try_ctx_screened(sand, pipe.stages, modes, keys);
  }

  void plan_number_slot(int c, int s, int tier) {
    const Col& v = values[at(c)][at(s)];
    tv::Cls& cls = frame.classes[at(c)];
    std::string key;
    // Only a column made of a single slot can use the memo, and only if memo_key accepts its
    // class.
    const bool memo = cls.n_slots == 1 && memo_key(cls, key);
    mcvec<tv::TStage> stages;
    // Bounds are checked because the class and slot asked for need not exist in this frame; such a
    // slot counts as not planned.
    const PlannedFn planned = [this](int pc, int ps) {
      return pc >= 0 && at(pc) < done.size() && ps >= 0 && at(ps) < done[at(pc)].size() && done[at(pc)][at(ps)];
    };
    const bool supplied = memo && !v.empty() && memo_lookup(sand, key, planned, c, s, v, baselines[c], kMemoSlack, stages);
    // Memo stages replace the search. An empty column gets no stages but still passes through
    // finish and becomes done.
    if (!supplied && !v.empty()) stages = search_slot(c, s, tier);
    if (slot(c, s).ext == 1) plan_print_modes(c, s);
    const double cost = finish(c, s, stages);
    // Must be filled whenever the slot enters planned_numbers, since prediction_keys reads it for
    // each slot listed there. Lines without a row of this class keep 0.
    Col& all = spread[{c, s}];
    all.assign(lines, 0);
    const Col& r = rows[at(c)];
    for (size_t i = 0; i < r.size(); ++i) all[static_cast<size_t>(r[i])] = v[i];
    planned_numbers.push_back({c, s});
    if (memo && !supplied) memo_store(key, c, cost, baselines[c], stages);
  }

  void plan_column(int c) {
    const int tier = columns.tier[c];
    // Token slots go first, so that the numeric slots of the same column can use their indexes as
    // context.
    for (int s = 0; s < slots(c); ++s)
      if (slot(c, s).kind == 2) plan_token_slot(c, s, tier);
    for (int s = 0; s < slots(c); ++s)
      if (slot(c, s).kind != 2) plan_number_slot(c, s, tier);
  }

  bool order_frame() {
    mcvec<int> order;
    // The row kinds and the cell states must come before everything else, so an order that does
    // not begin with classes 0 and 1 is refused.
    if (!topo_order(frame, order) || order.size() < 2 || order[0] != 0 || order[1] != 1) return false;
    frame.order.assign(order.begin(), order.end());
    for (size_t c = 0; c < nc; ++c) {
      mcvec<int> slot_list;
      if (!slot_order(frame, static_cast<int>(c), slot_list)) return false;
      tv::Cls& cls = frame.classes[c];
      cls.order.clear();
      // The lat_kind entries precede all slots: two of them and the slot order 1, 0 give (0,0),
      // (0,1), (1,1), (1,0).
      for (size_t t = 0; t < cls.lat_kind.size(); ++t) cls.order.push_back({0, static_cast<int32_t>(t)});
      for (int s : slot_list) cls.order.push_back({1, s});
    }
    return true;
  }

  bool run() {
    if (!load()) return false;
    // Row numbers are checked once here, because plan_number_slot and prediction_keys index
    // columns of lines entries with them unchecked.
    for (const Col& r : rows)
      for (long long x : r)
        if (x < 0 || static_cast<uint64_t>(x) >= lines) return false;
    plan_row_class(0);
    plan_row_class(1);
    plan_raw_rows();
    // Baselines come before the dependency search, which needs the ranks and tiers, and before the
    // columns, whose order they set.
    measure_columns();
    find_dependencies();
    for (int32_t c : columns.order) plan_column(c);
    return order_frame();
  }
};

}  // namespace

// The result is left in the sand's frame and decoder. On false they may already be partly changed,
// so the frame must not be used as a plan.
bool plan_table_columns(Sand& sand, const TParsed& parsed, const mcvec<mcvec<std::string>>& first_cells) {
  Planner planner(sand, parsed, first_cells);
  return planner.run();
}

}  // namespace m2::dtx
