/*
 * Finds a field layout for records of a given width from a small sample. Each byte column is
 * priced alone, then every start byte is priced as an integer or float of each size under several
 * stage chains, and the cheapest option per start and size is kept. A shortest-path search over
 * the record, repeated for each possible lead, joins these options into one layout. Fields that
 * ended up on a float grid finally have their step re-estimated on a larger sample from the
 * segment itself.
 */
#include "mathcodec/discover/record_plan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/step_detect.h"

namespace m2 {
namespace {

using Col = mcvec<long long>;
using Chain = mcvec<Stage>;

// Stands for no result. Checks compare against 1e299, just below it, to tell real costs from this
// one.
constexpr double kNone = 1e300;
constexpr size_t kMaxRows = 512;    // sample rows for byte costs and variants
constexpr size_t kChainRows = 256;  // rows every chain is costed on

// The best way found to code one field size at one start byte. type is 0 for an integer and 2 for
// a float; order is 1 for big-endian.
struct Opt {
  double cost = kNone;
  int32_t type = 0;
  int32_t order = 0;
  Chain stages;
  bool valid = false;
};

// One variant of a field: its size, byte order and whether it is a float.
struct Variant {
  int size;
  int order;
  bool is_float;
};

Stage stage(int32_t kind) {
  Stage s;
  s.kind = kind;
  return s;
}

Stage bits_stage(int size) {
  Stage s = stage(kStageBits);
  s.float_size = size;
  return s;
}

// The doubles are kept as bit patterns so that they survive exactly. A divisor of 0 means the step
// has no whole reciprocal, and refit_grid relies on that.
Stage grid_stage(int size, double step, double origin, double recip) {
  Stage s = stage(kStageGrid);
  s.float_size = size;
  s.step = std::bit_cast<uint64_t>(step);
  s.origin = std::bit_cast<uint64_t>(origin);
  s.divisor = recip != 0 ? std::bit_cast<uint64_t>(recip) : 0;
  return s;
}

// The value of `size` bytes at p in the given byte order, zero-extended.
uint64_t read_value(const uint8_t* p, int size, int order) {
  // The bytes 01 02 give 513 with order 0 and 258 with order 1. An 8-byte value with its top bit
  // set turns negative once the caller stores it as long long.
  uint64_t v = 0;
  for (int b = 0; b < size; ++b) v |= static_cast<uint64_t>(p[order ? size - 1 - b : b]) << (8 * b);
  return v;
}

// A float's bit pattern as a double (a single widened).
double as_double(uint64_t v, int size) {
  if (size == 8) return std::bit_cast<double>(v);
  return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v)));
}

// n must not exceed the column's length.
Col head(const Col& col, size_t n) {
  Col out = Col::uninit(n);
  std::copy(col.begin(), col.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
  return out;
}

// The first strictly cheapest chain on the first rows, or kNone.
double best_chain(const mcvec<Chain>& chains, const Col& column, size_t* which) {
  const Col rows = head(column, std::min(column.size(), kChainRows));
  // When no chain costs less than kNone, *which is left as it was, so the caller must check the
  // returned cost first.
  double best = kNone;
  for (size_t i = 0; i < chains.size(); ++i) {
    const double c = chain_cost(chains[i], rows);
    if (c < best) {
      best = c;
      *which = i;
    }
  }
  return best;
}

// Whether a double is an integer that an int64 holds exactly enough for a stage parameter.
bool fits_int64(double x) { return std::fabs(x) < 9.0e18; }

// Plain and delta chains are always offered. A pool needs fewer than half the values to be
// distinct, a grid more than 90 % of them and a 4-byte field: with 512 rows that is at most 255
// for the pool and at least 461 for the grid.
void integer_chains(const Col& col, int size, mcvec<Chain>& chains) {
  const size_t n = col.size();
  chains.push_back({});
  chains.push_back(Chain(std::vector<Stage>{stage(kStageDelta)}));
  const size_t distinct = distinct_count(col);
  if (distinct < n / 2) chains.push_back(Chain(std::vector<Stage>{stage(kStagePool)}));
  if (size != 4 || 10 * distinct <= 9 * n) return;
  mcvec<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<double>(col[i]);
  const Detection d = detect(values, true, false);
  // An integer grid needs a whole step above 1; a step of 1 would divide nothing out.
  if (!d.found || d.score < 0.99 || !(d.step > 1) || std::fabs(d.step - std::rint(d.step)) >= 1e-9) return;
  const double q = std::rint(d.step), o = std::rint(d.offset);
  if (!fits_int64(q) || !fits_int64(o)) return;
  Stage grid = stage(kStageIntgrid);
  grid.scale = static_cast<int64_t>(q);
  grid.offset = static_cast<int64_t>(o);
  chains.push_back(Chain(std::vector<Stage>{grid}));
  chains.push_back(Chain(std::vector<Stage>{grid, stage(kStageDelta)}));
}

// The float chains of a column, or false when it is not a float column (too many non-finite
// values, or its sign and exponent spread too widely).
bool float_chains(const Col& col, int size, mcvec<Chain>& chains) {
  // e is the width of the mantissa, so shifting by it leaves the sign and exponent bits.
  const size_t n = col.size();
  const int e = size == 4 ? 23 : 52;
  const uint64_t exp_mask = size == 4 ? 0xffull : 0x7ffull;
  size_t finite = 0;
  // An exponent with all bits set marks an infinity or NaN.
  for (long long v : col) finite += ((static_cast<uint64_t>(v) >> e) & exp_mask) != exp_mask;
  if (static_cast<double>(finite) < 0.99 * static_cast<double>(n)) return false;
  Counter& keys = counter();
  keys.reset(n);
  for (long long v : col) keys.add(static_cast<long long>(static_cast<uint64_t>(v) >> e));
  // Real float data tends to share few sign and exponent pairs: when there are more than 24, the
  // 24 most common must cover 90 % of the rows.
  if (keys.used.size() > 24) {
    mcvec<uint32_t> counts;
    for (uint64_t slot : keys.used) counts.push_back(keys.counts[slot]);
    std::sort(counts.begin(), counts.end(), [](uint32_t a, uint32_t b) { return a > b; });
    uint64_t top = 0;
    for (size_t i = 0; i < 24; ++i) top += counts[i];
    if (static_cast<double>(top) < 0.9 * static_cast<double>(n)) return false;
  }
  const Chain bits(std::vector<Stage>{bits_stage(size)});
  const Chain bits_delta(std::vector<Stage>{bits_stage(size), stage(kStageDelta)});
  chains.push_back(bits);
  chains.push_back(bits_delta);
  const size_t m = std::min(n, kChainRows);
  const Col rows = head(col, m);
  // The cost on the first rows is scaled up to the whole column. With 512 rows it is doubled and
  // must exceed 14 * 512 = 7168 bits before the slower grid detection is worth running.
  double bits_cost = std::min(chain_cost(bits, rows), chain_cost(bits_delta, rows)) * static_cast<double>(n) /
                     static_cast<double>(m);
  bits_cost = std::min(bits_cost, kNone);
  if (!(bits_cost > 14.0 * static_cast<double>(n)) || distinct_count(col) < n / 8) return true;
  mcvec<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = as_double(static_cast<uint64_t>(col[i]), size);
  const Detection d = detect(values, false, size == 4);
  if (!d.found || d.score < 0.99) return true;
  mcvec<Stage> lattices(std::vector<Stage>{grid_stage(size, d.step, d.offset, 0)});
  // A step whose inverse is nearly whole also gets a version with the exact reciprocal:
  // 0.0100000001 has an inverse of about 99.999999, so k = 100 and the divisor is stored with the
  // step.
  const double inverse = 1 / d.step, k = std::rint(inverse);
  if (std::fabs(inverse - k) < 1e-6 * inverse) lattices.push_back(grid_stage(size, 1 / k, d.offset, k));
  for (const Stage& g : lattices) {
    chains.push_back(Chain(std::vector<Stage>{g}));
    chains.push_back(Chain(std::vector<Stage>{g, stage(kStageDelta)}));
    chains.push_back(Chain(std::vector<Stage>{g, stage(kStagePool)}));
  }
  return true;
}

// The refit sample: the first 3073 records, or 16 slices of 192 spread over the segment.
mcvec<uint8_t> refit_sample(const uint8_t* segment, size_t segment_len, size_t width) {
  const uint64_t records = segment_len / width;
  mcvec<uint8_t> out;
  if (records <= 3088) {
    const size_t len = std::min<uint64_t>(3073ull * width, segment_len);
    out.assign(segment, segment + len);
    return out;
  }
  // The division comes before the multiplication by width, so each slice starts on a record
  // boundary. With 3192 records the slices start at 0, 200, 400 and so on up to 3000, and the last
  // one ends with the last record.
  for (uint64_t k = 0; k < 16; ++k) {
    const uint8_t* p = segment + (records - 192) * k / 15 * width;
    out.insert(out.end(), p, p + 192 * width);
  }
  return out;
}

// Re-estimates the step of a slot's grid on the refit sample; keeps the old step unless the new
// one codes the column cheaper.
void refit_grid(Slot& slot, const mcvec<uint8_t>& sample, size_t width, uint64_t lead) {
  // Requires a grid as the slot's first stage. The reference points into the slot, so the
  // assignment at the end changes the plan directly.
  Stage& grid = slot.stages[0];
  const uint64_t records = sample.size() / width;
  if (records < 2) return;
  const uint64_t at = (slot.offset + lead) % width;
  // The last record is left out because a field can start near the end of one record and run into
  // the next.
  Col column(records - 1);
  for (uint64_t r = 0; r + 1 < records; ++r)
    column[r] = static_cast<long long>(read_value(sample.data() + at + r * width, slot.size, slot.order));
  mcvec<double> finite;
  for (long long v : column) {
    const double d = as_double(static_cast<uint64_t>(v), slot.size);
    if (std::isfinite(d)) finite.push_back(d);
  }
  if (finite.size() < 64) return;
  mcvec<double> sorted = finite;
  sort_doubles(sorted.data(), sorted.data() + sorted.size());
  // Values are taken relative to the median and sorted by distance from it, so the refinement
  // meets the nearest ones first.
  const double median = sorted[sorted.size() / 2];
  mcvec<double> dev(finite.size());
  for (size_t i = 0; i < finite.size(); ++i) dev[i] = finite[i] - median;
  std::stable_sort(dev.begin(), dev.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  const double current = std::bit_cast<double>(grid.step);
  double refined = current, offset = 0;
  refine_prog(dev.data(), dev.size(), refined, offset);
  // Only a tiny correction is accepted; a larger move, or NaN, keeps the old step. A grid with a
  // divisor stays as it is, since its step must remain the reciprocal of that divisor.
  if (!(std::fabs(refined / current - 1) < 1e-6) || grid.divisor != 0) return;
  const double origin = std::bit_cast<double>(grid.origin);
  // Each value lying i steps from the origin gives its own estimate of the step. An error in the
  // value is divided by i, so distant values estimate best, and index 0 says nothing.
  mcvec<std::pair<double, double>> pairs;  // (|i|, (v - origin) / i)
  for (double v : finite) {
    const double i = std::rint((v - origin) / refined);
    if (i != 0) pairs.push_back({std::fabs(i), (v - origin) / i});
  }
  double step = refined;
  if (pairs.size() >= 64) {
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      // NaN sorts last, which keeps the ordering consistent as std::sort requires.
      const bool na = std::isnan(a.second), nb = std::isnan(b.second);
      if (na || nb) return !na && nb;
      return a.second < b.second;
    });
    mcvec<double> top;
    // Takes the median of the quarter with the largest |i|: of 64 pairs these are entries 48 to
    // 63, and the median is the ninth of their 16 estimates in ascending order.
    for (size_t i = pairs.size() * 3 / 4; i < pairs.size(); ++i) top.push_back(pairs[i].second);
    std::nth_element(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(top.size() / 2), top.end(),
                     [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    step = top[top.size() / 2];
  }
  Chain changed = slot.stages;
  changed[0].step = std::bit_cast<uint64_t>(step);
  // Both chains are priced on the same refit column, and a tie keeps the old step.
  if (chain_cost(slot.stages, column) > chain_cost(changed, column)) grid.step = changed[0].step;
}

}  // namespace

// Runs the stages in order on a copy, then prices what remains together with every side stream the
// stages split off. Each stage adds a fixed charge for its description, so a grid followed by a
// delta pays 144 + 16 = 160 bits.
double chain_cost(const mcvec<Stage>& stages, const mcvec<long long>& column) {
  Col col = column;
  mcvec<mcvec<long long>> side;
  double charge = 0;
  for (const Stage& s : stages) {
    stage_fwd(s, col, side);
    charge += s.kind == kStageGrid ? 144 : s.kind == kStageIntgrid ? 80 : 16;
  }
  double cost = scost(col.data(), col.size(), false);
  for (const Col& s : side) cost += scost(s.data(), s.size(), false);
  return cost + charge;
}

bool record_plan(const uint8_t* segment, size_t segment_len, const uint8_t* sample, size_t sample_len,
                 size_t width, RecPlan& plan) {
  if (width == 0 || sample_len < width) return false;
  // One record fewer than the sample holds, because a field starting at a late byte reads into the
  // following record. A sample of 513 records gives 512 rows.
  const size_t rows = (sample_len - width) / width;
  if (rows < 64) return false;
  const size_t n = std::min(rows, kMaxRows);

  // Indexed by start byte and then by field size; entry 0 is the byte coded without a field.
  mcvec<std::array<Opt, 9>> opts(width);
  Col column(n);
  for (size_t b = 0; b < width; ++b) {
    for (size_t r = 0; r < n; ++r) column[r] = sample[b + r * width];
    Opt& o = opts[b][0];
    o.cost = scost(column.data(), n, true);
    o.valid = true;
  }

  const double threshold = 2.5 * static_cast<double>(n) + 300;
  for (size_t b = 0; b < width; ++b)
    for (int size : {1, 2, 4, 8}) {
      if (static_cast<size_t>(size) > width) break;
      const Variant variants[] = {{size, 0, false}, {size, 1, false}, {size, 0, true}, {size, 1, true}};
      for (const Variant& v : variants) {
        if (v.order == 1 && size == 1) continue;
        if (v.is_float && size != 4 && size != 8) continue;
        if (v.is_float) {
          // The byte holding the sign and upper exponent bits should be cheap in a real float
          // column. In little-endian order it is the last one and may wrap: width 12, start 10 and
          // size 4 give byte 1.
          const size_t top = v.order == 0 ? (b + static_cast<size_t>(size) - 1) % width : b % width;
          if (opts[top][0].cost > threshold) continue;
        }
        for (size_t r = 0; r < n; ++r)
          column[r] = static_cast<long long>(read_value(sample + b + r * width, size, v.order));
        mcvec<Chain> chains;
        if (v.is_float) {
          if (!float_chains(column, size, chains)) continue;
        } else {
          integer_chains(column, size, chains);
        }
        size_t which = 0;
        const double best = best_chain(chains, column, &which);
        if (best >= 1e299) continue;
        Opt& o = opts[b][static_cast<size_t>(size)];
        // Every field pays 16 bits for its own description. The strict comparison lets the earlier
        // variant win a tie, so integers come before floats and little-endian before big-endian.
        if (best + 16 < o.cost) {
          o.cost = best + 16;
          o.type = v.is_float ? 2 : 0;
          o.order = v.order;
          o.stages = chains[which];
          o.valid = true;
        }
      }
    }

  double best_cost = kNone;
  mcvec<double> dist(width + 1);
  mcvec<std::pair<size_t, int>> from(width + 1);  // (position, option) that reached each position
  // Trying every lead lets a field cross the nominal record boundary. For one lead, dist[p] is the
  // lowest cost of covering the p bytes that follow it.
  for (size_t lead = 0; lead < width; ++lead) {
    std::fill(dist.begin(), dist.end(), kNone);
    dist[0] = 0;
    for (size_t p = 0; p < width; ++p) {
      if (!(dist[p] < 1e299)) continue;
      const std::array<Opt, 9>& here = opts[(lead + p) % width];
      for (int k : {0, 1, 2, 4, 8}) {
        const Opt& o = here[static_cast<size_t>(k)];
        const size_t len = k == 0 ? 1 : static_cast<size_t>(k);
        if (!o.valid || p + len > width) continue;
        // A field not aligned to its size, counted from the lead, is made dearer by 3 % and 32
        // bits: a 4-byte field at p = 2 costing 1000 counts as 1062.
        const double cost = k > 1 && p % len != 0 ? o.cost * 1.03 + 32 : o.cost;
        if (dist[p] + cost < dist[p + len]) {
          dist[p + len] = dist[p] + cost;
          from[p + len] = {p, k};
        }
      }
    }
    if (!(dist[width] < best_cost)) continue;
    best_cost = dist[width];
    plan.width = width;
    plan.lead = lead;
    plan.slots.clear();
    // Walks back from the end of the record along the chosen options, so the slots come out last
    // first and are reversed below. Bytes coded alone get no slot, and offsets are relative to the
    // lead.
    for (size_t at = width; at > 0; at = from[at].first) {
      const auto [p, k] = from[at];
      if (k == 0) continue;
      const Opt& o = opts[(lead + p) % width][static_cast<size_t>(k)];
      Slot s;
      s.offset = p;
      s.size = k;
      s.type = o.type;
      s.order = o.order;
      s.stages = o.stages;
      plan.slots.push_back(std::move(s));
    }
    std::reverse(plan.slots.begin(), plan.slots.end());
  }
  // This cost covers the sampled rows only and is not updated when a refit improves a step.
  plan.cost = best_cost;

  bool grids = false;
  for (const Slot& s : plan.slots) grids = grids || (!s.stages.empty() && s.stages[0].kind == kStageGrid);
  if (grids) {
    const mcvec<uint8_t> refit = refit_sample(segment, segment_len, width);
    for (Slot& s : plan.slots)
      if (!s.stages.empty() && s.stages[0].kind == kStageGrid) refit_grid(s, refit, width, plan.lead);
  }
  return true;
}

}  // namespace m2
