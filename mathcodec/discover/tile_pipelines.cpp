#include "mathcodec/discover/tile_pipelines.h"

#include <bit>

#include "mathcodec/plan/pipeline_search.h"
#include "mathcodec/plan/stage_sandbox.h"
#include "mathcodec/plan/step_detect.h"

namespace m2 {
namespace {

using Col = mcvec<long long>;

Col tile_column(const mcvec<TRow>& sample, size_t e, const Tile& t) {
  Col col(sample.size());
  for (size_t i = 0; i < sample.size(); ++i) {
    const unsigned char* p = sample[i].body + sample[i].cells[e].first + t.offset;
    uint64_t v = 0;
    for (int b = t.size; b-- > 0;) v = v << 8 | p[b];
    col[i] = static_cast<long long>(v);
  }
  return col;
}

// The float of `size` bytes predicted from text slot `key`: the slot's value scaled down by its
// decimals, the difference taken between bit patterns.
tv::TStage text_float_stage(const std::pair<int32_t, int32_t>& key, const tv::Fmt& fmt, int size) {
  tv::TStage s;
  s.tag = 24;
  s.width = 8 * size;
  s.pow10 = fmt.kind == 1 ? fmt.dec : 0;
  tv::Key k;
  k.w1 = key.first;
  k.w2 = key.second;
  s.keys.push_back(k);
  return s;
}

// The share of rows the stage leaves at exactly 0, with `ref` as its key column.
double stage_match_share(const tv::TStage& stage, const Col& ref, const Col& column) {
  Sandbox& box = sandbox();
  box.ref(stage.keys[0].w1, stage.keys[0].w2, ref);
  Col x = column;
  tv::Streams side;
  box.fwd.forward(stage, x, x.size(), side);
  size_t zeros = 0;
  for (long long v : x) zeros += v == 0;
  return x.empty() ? 0 : static_cast<double>(zeros) / static_cast<double>(x.size());
}

// The text-float stages of the registry's slots that predict more than 90 % of the column.
mcvec<tv::TStage> text_matches(const Col& column, int size, const TextSlots& slots, bool first_only) {
  mcvec<tv::TStage> out;
  for (const auto& [key, values] : slots.values) {
    if (values.size() != column.size()) continue;
    tv::TStage s = text_float_stage(key, slots.fmts.at(key), size);
    if (stage_match_share(s, values, column) <= 0.9) continue;
    out.push_back(std::move(s));
    if (first_only) break;
  }
  return out;
}

// The first stages a float tile may start with, in the order they are tried.
mcvec<tv::TStage> float_seeds(const Col& column, int size, const TextSlots& slots) {
  mcvec<tv::TStage> seeds = text_matches(column, size, slots, false);
  tv::TStage bits;
  bits.tag = 22;
  bits.rec.kind = mc::kStageBits;
  bits.rec.float_size = size;
  seeds.push_back(bits);
  if (column.size() >= 32) {
    mcvec<double> values(column.size());
    for (size_t i = 0; i < column.size(); ++i)
      values[i] = size == 8 ? std::bit_cast<double>(column[i])
                            : static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(column[i])));
    const Detection d = detect(values, false, size == 4);
    if (d.found && d.step > 0) {
      tv::TStage grid;
      grid.tag = 23;
      grid.rec.kind = mc::kStageGrid;
      grid.rec.float_size = size;
      grid.rec.step = std::bit_cast<uint64_t>(d.step);
      grid.rec.origin = std::bit_cast<uint64_t>(d.offset);
      seeds.push_back(grid);
    }
  }
  return seeds;
}

// The cheapest chain over the seeds, each run with its key columns in the sandbox.
mcvec<tv::TStage> float_pipeline(const Col& column, const mcvec<tv::TStage>& seeds, const TextSlots& slots) {
  Pipe best;
  bool have = false;
  for (const tv::TStage& seed : seeds) {
    if (seed.tag == 24) {
      const tv::Key& k = seed.keys[0];
      sandbox().ref(k.w1, k.w2, slots.values.at({k.w1, k.w2}));
    }
    Pipe p = search_pipeline(column, {seed});
    if (!have || p.cost < best.cost) best = std::move(p);
    have = true;
  }
  return best.stages;
}

}  // namespace

void plan_tile_stages(const mcvec<TRow>& sample, mcvec<DSeg>& segs, const TextSlots& slots) {
  for (size_t e = 0; e < segs.size(); ++e) {
    DSeg& seg = segs[e];
    if (seg.kind != 0) continue;
    for (Tile& t : seg.tiles) {
      const Col column = tile_column(sample, e, t);
      const bool wide = t.size == 4 || t.size == 8;
      if (t.type == 0 && (!wide || text_matches(column, t.size, slots, true).empty())) {
        seg.stages.push_back(search_pipeline(column, {}).stages);
        continue;
      }
      seg.stages.push_back(float_pipeline(column, float_seeds(column, t.size, slots), slots));
      t.type = 2;
    }
  }
}

}  // namespace m2
