// The region planner: the program of one segment. Structure trials run first and the first that
// describes the segment is taken; printable text that none describes stays raw. Then image
// programs compete by estimated cost against the raw baseline R, the estimate of one raw region
// over the first 0x28000 bytes: the cheapest candidate below 0.995 R wins, the earlier one on a
// tie, and without one the segment is one raw region.
//
// Candidates, in order: the grids of 16-bit samples found from the data (image2 when its planner
// finds activity buckets worth their tables, else a plain image region with the best of the five
// predictors), then an image announced by a bitmap or TIFF header (which also catches 8-bit and
// multi-channel images), then fixed-width binary records found by their repetition (until the
// record trial takes their place). Costs are all taken on the baseline window so that they
// compare with R.
#include <atomic>
#include <string>

#include "mathcodec/discover/binary_records.h"
#include "mathcodec/discover/header_images.h"
#include "mathcodec/discover/image_plan.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/mathcodec.h"

namespace m2 {
namespace {

std::atomic<DiscoverFn> g_override{nullptr};

constexpr uint64_t kMinTrial = 0x4000;     // shorter segments stay raw without a trial
constexpr uint64_t kPrintable = 0x10000;   // bytes the printable test looks at
constexpr uint64_t kBaseline = 0x28000;    // the window every candidate is priced on

struct Candidate {
  double cost;
  Prog prog;
};

// One plain image region of 16-bit samples over `length` bytes.
Prog image_prog(int big_endian, uint64_t width, int predictor, uint64_t length) {
  Frame f;
  f.tag = 2;
  f.width = width;
  f.sample_size = 2;
  f.sample_type = 0;
  f.sample_order = big_endian;
  f.predictor = predictor;
  Prog prog;
  Region r;
  r.length = length;
  r.kind = 2;
  r.params = make_f0(f);
  prog.push_back(std::move(r));
  return prog;
}

Prog image2_prog(int big_endian, uint64_t width, const I2Plan& plan, uint64_t length) {
  auto f = std::make_shared<FI2>();
  f->width = width;
  f->sample_bytes = 2;
  f->is_signed = 0;
  f->big_endian = big_endian;
  f->predictor = plan.predictor;
  f->flags = plan.flags;
  f->edges = plan.edges;
  Prog prog;
  Region r;
  r.length = length;
  r.kind = 3;
  r.params = std::move(f);
  prog.push_back(std::move(r));
  return prog;
}

// Whether more than 97 % of the first bytes are printable text.
bool printable(const unsigned char* data, uint64_t length) {
  const uint64_t look = length < kPrintable ? length : kPrintable;
  uint64_t count = 0;
  for (uint64_t i = 0; i < look; ++i) {
    const unsigned char c = data[i];
    count += c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126);
  }
  return static_cast<double>(count) > 0.97 * static_cast<double>(look);
}

// The first `window` bytes of a program's regions.
Prog cut_prog(const Prog& prog, uint64_t window) {
  Prog out;
  uint64_t at = 0;
  for (const Region& r : prog) {
    if (at >= window) break;
    Region c = r;
    c.length = r.length < window - at ? r.length : window - at;
    at += c.length;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

void set_discover(DiscoverFn fn) { g_override.store(fn); }

Prog discover(const unsigned char* data, uint64_t length) {
  tv::g_fixup = false;
  if (DiscoverFn fn = g_override.load()) return fn(data, length);
  Prog raw = raw_prog(length);
  if (length < kMinTrial) return raw;
  if (printable(data, length)) return raw;

  const uint64_t window = length < kBaseline ? length : kBaseline;
  const double baseline = est_prog(raw_prog(window), data, window);
  mcvec<Candidate> candidates;
  mcvec<std::pair<int, uint64_t>> grids;
  image_candidates(data, length, grids);
  for (const auto& [big, width] : grids) {
    I2Plan plan;
    Candidate c;
    int predictor;
    if (image2_plan(data, length, big, width, plan)) {
      predictor = plan.predictor;
      c.prog = image2_prog(big, width, plan, length);
    } else {
      predictor = image_predictor(data, length, big, width);
      c.prog = image_prog(big, width, predictor, length);
    }
    c.cost = est_prog(image_prog(big, width, predictor, window), data, window);
    candidates.push_back(std::move(c));
  }
  Prog found;
  if (header_image(data, length, &found))
    candidates.push_back({est_prog(cut_prog(found, window), data, window), found});
  if (binary_records(data, length, &found))
    candidates.push_back({est_prog(cut_prog(found, window), data, window), found});

  const Candidate* best = nullptr;
  for (const Candidate& c : candidates)
    if (c.cost < 0.995 * baseline && (!best || c.cost < best->cost)) best = &c;
  return best ? best->prog : raw;
}

}  // namespace m2
