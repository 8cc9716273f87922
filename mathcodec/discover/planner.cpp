// The region planner: the program of one segment. Structure trials run first and the first that
// describes the segment is taken: a run of tagged records (XML elements, JSON objects) becomes a
// fields region between raw regions; a delimited text table (CSV, TSV) becomes a raw first line
// and a table region; line-structured text becomes one text (or newline-map) region; the table
// and text regions' streams are kept for their forward. Printable text that none describes stays
// raw. A chain of length-prefixed records becomes a tuple region when its records in the first
// 0x20000 bytes estimate below 0.9 of raw and pack and decode back exactly. Then image programs
// compete by estimated cost against the raw baseline R, the estimate of one raw region over the
// first 0x28000 bytes: the cheapest candidate below 0.995 R wins, the earlier one on a tie, and
// without one the segment is one raw region.
//
// Candidates, in order: the grids of 16-bit samples found from the data (image2 when its planner
// finds activity buckets worth their tables, else a plain image region with the best of the five
// predictors), then an image announced by a bitmap or TIFF header (which also catches 8-bit and
// multi-channel images), then fixed-width records of up to three widths (skipped when an image
// already costs below 0.8 R). Image costs are taken on the baseline window; a record program is
// priced on a sample of whole records against a raw region over the same sample, scaled to R.
// A record winner above 0.5 R must also beat raw on 12 of 16 slices coded for real, or it makes
// way for the next candidate.
#include <algorithm>
#include <atomic>
#include <string>

#include "mathcodec/discover/candidate_choice.h"
#include "mathcodec/discover/fields_discovery.h"
#include "mathcodec/discover/header_images.h"
#include "mathcodec/discover/image_plan.h"
#include "mathcodec/discover/record_plan.h"
#include "mathcodec/discover/record_widths.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/table_discovery.h"
#include "mathcodec/discover/text_discovery.h"
#include "mathcodec/discover/trial_decode.h"
#include "mathcodec/discover/tuple_discover.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_packer.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/regions/text.h"
#include "mathcodec/regions/tuple.h"

namespace m2 {
namespace {

std::atomic<DiscoverFn> g_override{nullptr};

constexpr uint64_t kMinTrial = 0x4000;     // shorter segments stay raw without a trial
constexpr uint64_t kPrintable = 0x10000;   // bytes the printable test looks at
constexpr uint64_t kBaseline = 0x28000;    // the window every candidate is priced on
constexpr uint64_t kTupleTrial = 0x20000;  // bytes of records a tuple trial codes for real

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

// Whole records of the segment for planning: the first 513, or 8 slices of 64 spread over it.
mcvec<unsigned char> record_sample(const unsigned char* data, uint64_t length, uint64_t width) {
  const uint64_t rows = length / width;
  mcvec<unsigned char> out;
  if (rows <= 520) {
    out.assign(data, data + std::min<uint64_t>(length, 513 * width));
    return out;
  }
  for (uint64_t k = 0; k < 8; ++k) {
    const unsigned char* p = data + (k == 0 ? 0 : k * (rows - 64) / 7) * width;
    out.insert(out.end(), p, p + 64 * width);
  }
  return out;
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

// The fields program of a run of tagged records. A trial that throws (a value its format does not
// fit) is a failed trial.
bool fields_trial(const unsigned char* data, uint64_t length, Prog& out) {
  try {
    Prog fields;
    if (!dtx::discover_fields_impl(data, length, fields)) return false;
    out = std::move(fields);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The table program of a delimited text table (a raw first line, then a table region), its
// streams left in the thread's cache for the region's forward. A trial that throws (a final emit
// that fails, a planning routine that refuses) is a failed trial; the fix-up switch it may have
// left set is cleared.
bool table_trial(const unsigned char* data, uint64_t length, Prog& out) {
  try {
    Prog table;
    if (!dtx::discover_table_impl(data, length, table)) return false;
    out = std::move(table);
    return true;
  } catch (const std::exception&) {
    tv::g_fixup = false;
    return false;
  }
}

// The text program of line-structured text, its streams left in the thread's cache for the
// region's forward. A trial that throws (a group that cannot be fitted, a transform that fails)
// is a failed trial.
bool text_trial(const unsigned char* data, uint64_t length, Prog& out) {
  // Streams an earlier trial on this thread left unused must not stand in for this one's forward.
  g_text_streams_ready = false;
  try {
    Prog text;
    if (!discover_text(data, length, text)) return false;
    mcvec<mcvec<long long>> streams = forward_all(text, data, length);
    text_stream_cache() = std::move(streams);
    g_text_streams_ready = true;
    out = std::move(text);
    return true;
  } catch (const std::exception&) {
    g_hints = nullptr;
    return false;
  }
}

// The tuple program of a chain of length-prefixed records, when its records within the first
// 0x20000 bytes estimate below 0.9 of raw and pack and decode back exactly.
bool tuple_trial(const unsigned char* data, uint64_t length, Prog& out) {
  TupleFound found;
  if (!discover_tuple_body(data, length, found)) return false;
  const uint64_t start = found.start;
  const Prog first = make_tuple_prog(found.prog, start, found.end - start, length);
  const FTu& tu = static_cast<const FTu&>(*first[start != 0 ? 1 : 0].params);
  mcvec<KindTuple::Rec> recs;
  uint64_t covered = 0;
  KindTuple::records(tu, data + start, length - start, recs, covered);
  if (recs.empty() || recs[0].end > kTupleTrial) return false;
  uint64_t s = 0;
  for (const KindTuple::Rec& r : recs) {
    if (r.end > kTupleTrial) break;
    s = r.end;
  }
  if (s == 0) return false;
  const Prog trial = make_tuple_prog(found.prog, start, s, start + s);
  const mcvec<mcvec<long long>> streams = forward_all(trial, data, start + s);
  const mcvec<unsigned char> prog_bytes = write_prog(trial);
  double cost = 8.0 * static_cast<double>(prog_bytes.size());
  for (const auto& st : streams) cost += scost(st.data(), st.size(), false);
  if (!(cost / est_prog(raw_prog(start + s), data, start + s) < 0.9)) return false;
  const mcvec<unsigned char> packed = tv::pack_vec(prog_bytes, streams, start + s, nullptr, nullptr, nullptr);
  const mcvec<unsigned char> back = trial_decode(packed.data(), packed.size());
  if (back.size() != start + s || !std::equal(back.begin(), back.end(), data)) return false;
  out = make_tuple_prog(found.prog, start, covered, length);
  return true;
}

}  // namespace

void set_discover(DiscoverFn fn) { g_override.store(fn); }

Prog discover(const unsigned char* data, uint64_t length) {
  tv::g_fixup = false;
  if (DiscoverFn fn = g_override.load()) return fn(data, length);
  Prog raw = raw_prog(length);
  if (length < kMinTrial) return raw;
  Prog fields;
  if (fields_trial(data, length, fields)) return fields;
  Prog table;
  if (table_trial(data, length, table)) return table;
  Prog text;
  if (text_trial(data, length, text)) return text;
  if (printable(data, length)) return raw;
  // A tuple trial that throws (a body its reader refuses, a failing transform) is a failed trial.
  try {
    Prog tuples;
    if (tuple_trial(data, length, tuples)) return tuples;
  } catch (const std::exception&) {
  }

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
  if (header_image(data, length, &found)) {
    Candidate c;
    c.cost = est_prog(cut_prog(found, window), data, window);
    c.prog = found;
    candidates.push_back(std::move(c));
  }

  add_record_candidates(candidates, baseline, width_candidates(data, length), [&](uint64_t w, Candidate& c) {
    const mcvec<unsigned char> sample = record_sample(data, length, w);
    RecPlan plan;
    if (!record_plan(data, length, sample.data(), sample.size(), w, plan)) return false;
    const double rec = est_prog(record_prog(plan, sample.size()), sample.data(), sample.size());
    const double raw_bits = est_prog(raw_prog(sample.size()), sample.data(), sample.size());
    c.cost = rec / raw_bits * baseline;
    c.prog = record_prog(plan, length);
    c.width = w;
    c.plan = std::move(plan);
    return true;
  });
  return choose_candidate(std::move(candidates), baseline, raw,
                          [&](const Candidate& c) { return slices_win(c.plan, data, length); });
}

}  // namespace m2
