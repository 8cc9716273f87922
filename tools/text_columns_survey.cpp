// Not a test: what the whole text structure search, column planning included, makes of some
// files in the token view: whether it finds a program, the time of column planning per core,
// and the size of the block coded with that program as one text region (through the real
// encoder and its check decode, then decoded again and compared) against the block the region
// planner makes of the same bytes (0: it makes none). Re-lined texts are coded as re-lined.
//   text_columns_survey [-v] PATH...   (folders are walked; each file up to 1 MiB, as one segment)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/discover/text_discovery.h"
#include "mathcodec/regions/markup_relining.h"
#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_columns.h"
#include "mathcodec/engine/mathcodec.h"
#include "tools/survey_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSegment = 1u << 20;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The program and hints the search left; the thread's own hints do not outlive the encoder's
// per-thread reset.
m2::Prog g_program;
tv::Hints g_given_hints;

m2::Prog given_program(const unsigned char*, uint64_t) {
  m2::g_hints = &g_given_hints;
  return g_program;
}

// The block of the data coded by the discover function now set; 0 when it cannot be coded or
// does not decode to the data.
size_t block_size(const std::vector<uint8_t>& data) {
  std::vector<unsigned char> block;
  vorn::mathcodec::EncodeReport report;
  if (!vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &block, &report, nullptr)) {
    return 0;
  }
  std::vector<unsigned char> back(data.size());
  if (!vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()) || back != data) return 0;
  return block.size();
}

}  // namespace

int main(int argc, char** argv) {
  SurveyPaths args;
  if (!read_survey_paths(argc, argv, args)) {
    std::fprintf(stderr, "usage: text_columns_survey [-v] PATH...\n");
    return 1;
  }
  const bool verbose = args.verbose;
  const std::vector<fs::path>& paths = args.paths;
  uint64_t files = 0, programs = 0, unreadable = 0, failed = 0, compared = 0, compared_text = 0, bytes = 0, planned_bytes = 0, text_blocks = 0, planner_blocks = 0;
  double t_plan = 0;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > kMaxSegment) data.resize(kMaxSegment);
    if (data.empty()) continue;
    ++files;
    bytes += data.size();
    mc::mcvec<unsigned char> relined;
    int substitute = -1, mode = -1;
    if (m2::dtx::markup_transform(data.data(), data.size(), relined, substitute, mode))
      data.assign(relined.begin(), relined.end());
    m2::dtx::TD td = m2::dtx::make_state(data.data(), data.size(), false, 2);
    td.min_support = m2::dtx::min_support(td.n_lines, false);
    int result = -1;
    double t = 0;
    try {
      result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, true));
      if (result == 2) result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, false));
      if (result == 0) result = m2::dtx::find_records(td);
      if (result == 0) {
        const double t0 = Now();
        result = m2::dtx::plan_columns(td);
        t = Now() - t0;
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", p.string().c_str(), e.what());
      continue;
    }
    if (result != 0) continue;
    ++programs;
    planned_bytes += data.size();
    t_plan += t;
    m2::Region r;
    r.length = data.size();
    r.kind = 8;
    const mc::mcvec<unsigned char> body = m2::dtx::wr_text_body(td.sand->frame);
    mc::Rd rd{body.data(), body.data() + body.size()};
    try {
      r.params = m2::kind_of(8).read(rd, data.size());
    } catch (const std::exception& e) {
      ++unreadable;
      std::printf("%s: the program does not read back: %s\n", p.string().c_str(), e.what());
      continue;
    }
    r.body.assign(body.begin(), body.end());
    g_program = {r};
    g_given_hints = m2::text_hints();
    m2::set_discover(given_program);
    const size_t text_block = block_size(data);
    m2::set_discover(nullptr);
    const size_t planner_block = block_size(data);
    if (!text_block) ++failed;
    text_blocks += text_block;
    if (text_block && planner_block) {
      ++compared;
      compared_text += text_block;
      planner_blocks += planner_block;
    }
    if (verbose)
      std::printf("%-70s %8zu  %4zu classes  planning %7.3f s  text region %8zu  planner %8zu\n", p.string().c_str(),
                  data.size(), td.templates.size(), t, text_block, planner_block);
  }
  const double mib = static_cast<double>(planned_bytes) / (1 << 20);
  std::printf("%llu files, %.1f MiB; %llu with a program (%.1f MiB); %llu of those not read back, %llu not coded or "
              "not decoded back\n",
              static_cast<unsigned long long>(files), static_cast<double>(bytes) / (1 << 20),
              static_cast<unsigned long long>(programs), mib, static_cast<unsigned long long>(unreadable),
              static_cast<unsigned long long>(failed));
  std::printf("text region blocks %llu bytes (%.1f %% of their input); column planning %.2f MiB/s per core\n",
              static_cast<unsigned long long>(text_blocks),
              planned_bytes ? 100.0 * static_cast<double>(text_blocks) / static_cast<double>(planned_bytes) : 0,
              t_plan > 0 ? mib / t_plan : 0);
  std::printf("%llu with a planner's block too: text region blocks %llu bytes, the planner's blocks %llu bytes\n",
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(compared_text),
              static_cast<unsigned long long>(planner_blocks));
  return 0;
}
