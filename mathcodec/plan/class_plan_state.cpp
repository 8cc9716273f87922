/*
 * Gives the planning phases one way to reach the sandbox's columns, to build keys and stages and
 * to run the pipeline search. Latent and side columns are handed out as references into the
 * decoder, so what a phase writes there stays in the sandbox that the later searches are given.
 * Columns passed to record_side wait in the state until order_chains copies those of the chain
 * candidates to the decoder.
 */
#include "mathcodec/plan/class_plan_state.h"

#include <bit>
#include <cmath>

#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"

namespace m2::dtx {

namespace {

// A negative number turns into an index of 2^31 or more (-1 into 4294967295), never into a small
// one that would hit a wrong entry.
size_t at(int v) { return static_cast<size_t>(static_cast<uint32_t>(v)); }

const mcvec<tv::TStage>& no_refs() {
  static const mcvec<tv::TStage> none;
  return none;
}

}  // namespace

LatP row_latent(int id, const mcvec<long long>& values) {
  static const char* const names[] = {"F", "den", "g"};
  LatP lat;
  lat.id = id;
  lat.values.assign(values.begin(), values.end());
  lat.name = names[at(id) % 3];
  return lat;
}

// klass refers into the sandbox's frame, so the frame's class list must not be reallocated while
// the state is in use.
ClassPlanState::ClassPlanState(Sand& sand_, int cls_, NumPlan& plan_, bool trace_)
    : sand(sand_), cls(cls_), plan(plan_), trace(trace_), klass(sand_.frame.classes[at(cls_)]) {}

const tv::Slot& ClassPlanState::slot(int s) const { return klass.parts[at(klass.slot_parts[at(s)])].slot; }

const mcvec<long long>& ClassPlanState::column(int s) const { return sand.fwd.dec.cols[at(cls)][at(s)]; }

mcvec<long long>& ClassPlanState::latent_column(int id) { return sand.fwd.dec.lat_cols[at(cls)][at(id)]; }

mcvec<long long>& ClassPlanState::side_column(int s) { return sand.fwd.dec.tapped[at(cls)][at(s)]; }

void ClassPlanState::sample_window(int s, size_t start, mcvec<double>& values, mcvec<double>& ulps) {
  // A slot without a print gets a zeroed one here, and its width 0 then takes the binary64 branch.
  const int width = fl[s].width;
  const mcvec<long long>& c = column(s);
  for (size_t row = start; row < start + 64; row += 5) {
    const long long cell = c[row];
    if (width == 32) {
      const float x = std::bit_cast<float>(static_cast<uint32_t>(cell));
      if (x == 0) continue;
      const float mag = std::fabs(x);
      values.push_back(x);
      // Both lists grow together, so ulps[i] belongs to values[i]; for 1.0 the gap is 2^-23. An
      // infinity gives NaN here, as infinity minus infinity.
      ulps.push_back(static_cast<double>(std::nextafter(mag, INFINITY) - mag));
    } else {
      const double x = std::bit_cast<double>(cell);
      if (x == 0) continue;
      const double mag = std::fabs(x);
      values.push_back(x);
      ulps.push_back(std::nextafter(mag, static_cast<double>(INFINITY)) - mag);
    }
  }
}

void ClassPlanState::record_side(int s, const mcvec<long long>& c) {
  // The test must come before the assignment below, which creates the entry and would make every
  // slot look registered.
  if (!side.count(s)) side_order.push_back(s);
  side[s] = c;
}

tv::Key ClassPlanState::latent_key(int id) const {
  tv::Key k;
  k.kind = 4;
  k.w1 = cls;
  k.w2 = id;
  return k;
}

tv::TStage ClassPlanState::level_stage() const {
  tv::TStage st;
  st.tag = 9;
  st.tap = 1;
  // q is copied as it stands at the call, so the stage must be built after the quanta group is
  // settled.
  st.a = q;
  st.keys.push_back(latent_key(kLatLevel));
  return st;
}

Pipe ClassPlanState::search(const mcvec<long long>& c, const mcvec<tv::TStage>& start, const ExtraStages* propose) {
  return search_pipeline_x(sand, c, start, no_refs(), propose, kPlanBudget);
}

}  // namespace m2::dtx
