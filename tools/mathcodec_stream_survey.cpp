// Not a test: where the bytes of a mathcodec block go. Each file is coded as one segment: the
// program the region planner makes, each region's kind and length, and the streams it emits with
// their value count and their cost in the packer (before any stream is routed to bsc or qelcm),
// largest first; with -v also each text program's classes (slots: kind, token mode, stages).
//   mathcodec_stream_survey [-v] PATH...   (folders are walked)
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_packer.h"
#include "mathcodec/regions/fields.h"
#include "mathcodec/regions/nlmap.h"
#include "mathcodec/engine/region.h"
#include "mathcodec/regions/text.h"
#include "tools/survey_paths.h"

namespace {

using mc::mcvec;

constexpr size_t kShown = 12;  // streams listed per file

const tv::Frame* frame_of(const m2::Region& r) {
  switch (r.kind) {
    case 8:
      return &static_cast<const m2::FT&>(*r.params).frame;
    case 10:
      return &static_cast<const m2::FN&>(*r.params).frame;
    case 11:
      return &static_cast<const m2::FF&>(*r.params).frame;
    default:
      return nullptr;
  }
}

void print_frame(const tv::Frame& f) {
  for (const tv::Cls& cls : f.classes) {
    std::string s;
    for (const tv::Part& p : cls.parts) {
      if (p.lit) continue;
      s += " [" + std::to_string(p.slot.kind);
      if (p.slot.kind == 2) s += " t" + std::to_string(p.slot.tok_mode);
      for (const tv::TStage& st : p.slot.stages) s += " " + std::to_string(st.tag);
      s += "]";
    }
    std::printf("    class %-4s coded %d%s\n", cls.name.c_str(), cls.coded ? 1 : 0, s.c_str());
  }
}

void survey(const std::filesystem::path& path, bool verbose) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  if (data.empty()) return;
  mc::ResetState();
  m2::Prog prog = m2::discover(data.data(), data.size());
  mcvec<mcvec<long long>> streams;
  mcvec<int> owner;  // region index of each stream
  std::string kinds;
  uint64_t p = 0;
  for (size_t i = 0; i < prog.size(); ++i) {
    const m2::Region& r = prog[i];
    mcvec<mcvec<long long>> got;
    m2::kind_of(r.kind).forward(*r.params, data.data() + p, r.length, got);
    p += r.length;
    kinds += (kinds.empty() ? "" : "+") + std::string(m2::kind_name(r.kind)) + ":" + std::to_string(r.length);
    for (auto& s : got) {
      streams.push_back(std::move(s));
      owner.push_back(static_cast<int>(i));
    }
  }
  mcvec<unsigned long long> costs;
  const mcvec<unsigned char> payload = m2::pack2(prog, streams, nullptr, nullptr, &costs);
  mc::ResetState();
  std::printf("%s  %zu bytes -> %zu  %s\n", path.c_str(), data.size(), payload.size(), kinds.c_str());
  std::vector<size_t> order(streams.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  for (size_t j = 0; j < order.size() && j < kShown; ++j) {
    const size_t i = order[j];
    std::printf("  stream %3zu  region %d  values %8zu  bytes %8.0f\n", i, owner[i], streams[i].size(),
                static_cast<double>(costs[i]) / 65536.0 / 8.0);
  }
  if (verbose)
    for (const m2::Region& r : prog)
      if (const tv::Frame* f = frame_of(r)) print_frame(*f);
}

}  // namespace

int main(int argc, char** argv) {
  SurveyPaths paths;
  if (!read_survey_paths(argc, argv, paths)) {
    std::fprintf(stderr, "usage: mathcodec_stream_survey [-v] PATH...\n");
    return 1;
  }
  for (const auto& path : paths.paths) {
    try {
      survey(path, paths.verbose);
    } catch (const std::exception& e) {
      std::printf("%s  failed: %s\n", path.c_str(), e.what());
    }
  }
  return 0;
}
