/*
 * Builds record programs and picks the cheapest way to code a region. Candidates are compared by
 * estimated cost, and a record candidate that wins by a modest margin is then checked by really
 * packing sample slices. That check reaches the choice as a callback, so its cost is paid only for
 * a candidate about to win.
 */
#include "mathcodec/discover/candidate_choice.h"

#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/stream_packer.h"

namespace m2 {

namespace {

// Packed bytes of a program over data[0..length), as the block would store them.
uint64_t packed_size(const Prog& prog, const unsigned char* data, uint64_t length) {
  const mcvec<mcvec<long long>> streams = forward_all(prog, data, length);
  return tv::pack_vec(write_prog(prog), streams, length, nullptr, nullptr, nullptr).size();
}

}  // namespace

Prog record_prog(const RecPlan& plan, uint64_t length) {
  Prog prog;
  if (plan.lead != 0) {
    Region lead;
    lead.length = plan.lead;
    lead.kind = 0;
    lead.params = mk_raw();
    prog.push_back(std::move(lead));
  }
  Frame f;
  f.tag = 1;
  f.width = plan.width;
  f.slots = plan.slots;
  Region r;
  r.length = length - plan.lead;
  r.kind = 1;
  r.params = make_f0(f);
  prog.push_back(std::move(r));
  return prog;
}

bool slices_win(const RecPlan& plan, const unsigned char* data, uint64_t length) {
  const uint64_t w = plan.width;
  uint64_t m = 0x8000 / w;
  if (m < 65) m = 64;
  const uint64_t rows = length / w;
  if (rows <= 16 * m) return true;
  int wins = 0;
  for (uint64_t j = 0; j < 16; ++j) {
    // Dividing before multiplying by the width keeps each slice on a record boundary. Slice 0
    // starts at row 0 and slice 15 at `rows - m`, so the last one ends with the last whole record.
    const unsigned char* slice = data + j * (rows - m) / 15 * w;
    const uint64_t record = packed_size(record_prog(plan, m * w), slice, m * w);
    const uint64_t raw = packed_size(raw_prog(m * w), slice, m * w);
    wins += static_cast<double>(record) < 0.98 * static_cast<double>(raw);
  }
  return wins >= 12;
}

void add_record_candidates(mcvec<Candidate>& candidates, double baseline, const mcvec<unsigned long>& widths,
                           const PriceWidth& price) {
  for (const Candidate& c : candidates)
    if (c.cost < 0.8 * baseline) return;
  for (unsigned long w : widths) {
    Candidate c;
    if (!price(w, c)) continue;
    // The candidate is stored before the stop test, so the one that ends the search still takes
    // part in the choice.
    candidates.push_back(std::move(c));
    if (candidates.back().cost < 0.85 * baseline) break;
  }
}

Prog choose_candidate(mcvec<Candidate> candidates, double baseline, const Prog& raw, const SliceTest& slices) {
  for (;;) {
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates)
      if (c.cost < 0.995 * baseline && (!best || c.cost < best->cost)) best = &c;
    if (!best) return raw;
    // Images (width 0) skip the slice test. With a baseline of 1000, records costing 400 are taken
    // at once, while records costing 600 must pass it.
    if (best->width == 0 || best->cost <= 0.5 * baseline || slices(*best)) return best->prog;
    // Each pass returns or removes one candidate, so the loop ends. Erasing invalidates `best`,
    // which the next pass sets afresh.
    candidates.erase(candidates.begin() + (best - candidates.data()));
  }
}

}  // namespace m2
