// Not a test: what the first steps of text discovery see in some files: whether markup
// re-lining applies (and in which mode), how many lines the text has, how much of it the line
// groups of the token and markup views cover, and what the first phases of the structure search
// make of each view (templates, classes and rows, records), with the time of each step per core.
//   text_discovery_survey [-v] PATH...   (folders are walked; each file up to 8 MiB, as one segment)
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

#include "mathcodec/discover/group_templates.h"
#include "mathcodec/discover/text_discovery.h"
#include "mathcodec/discover/line_templates.h"
#include "mathcodec/regions/markup_relining.h"
#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_state.h"
#include "tools/survey_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSegment = 8u << 20;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The share of the lines' bytes that the groups of one view cover.
double covered(const m2::dtx::TD& td) {
  mc::mcvec<m2::dtx::Grp> groups;
  m2::dtx::form(td.lines, td.keys, td.delim, td.min_support, nullptr, groups, td.markup);
  uint64_t in_groups = 0, all = 0;
  for (uint64_t i = 0; i < td.n_lines; ++i) all += td.lines.ends[i] - td.lines.starts[i] + 1;
  for (const m2::dtx::Grp& g : groups)
    for (uint32_t i : g.lines) in_groups += td.lines.ends[i] - td.lines.starts[i] + 1;
  return all ? static_cast<double>(in_groups) / static_cast<double>(all) : 0;
}

// The first phases of the structure search on one view, repeated without sampling when the
// sample was not representative: 0 when the view keeps its records, 1 when it has too many bytes
// outside its classes, -1 on an error. `classes` and `covered` (the share of the lines' bytes in
// template classes) describe the last attempt.
int search(m2::dtx::TD& td, size_t& classes, double& covered) {
  int result = -1;
  try {
    result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, true));
    if (result == 2) result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, false));
    result = m2::dtx::find_records(td);
  } catch (const std::exception&) {
    return -1;
  }
  uint64_t all = 0;
  for (uint64_t i = 0; i < td.n_lines; ++i) all += td.lines.ends[i] - td.lines.starts[i] + 1;
  classes = td.templates.size();
  covered = all ? 1 - static_cast<double>(td.misc_bytes) / static_cast<double>(all) : 0;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  SurveyPaths args;
  if (!read_survey_paths(argc, argv, args)) {
    std::fprintf(stderr, "usage: text_discovery_survey [-v] PATH...\n");
    return 1;
  }
  const bool verbose = args.verbose;
  const std::vector<fs::path>& paths = args.paths;
  uint64_t bytes = 0, relined[2] = {0, 0};
  double t_reline = 0, t_state = 0, t_groups = 0, t_search = 0, cover_token = 0, cover_markup = 0;
  double class_cover[2] = {0, 0};
  uint64_t results[2][3] = {};  // per view: kept, too little covered, error
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > kMaxSegment) data.resize(kMaxSegment);
    bytes += data.size();
    mc::mcvec<unsigned char> out;
    int substitute = -1, mode = -1;
    double t0 = Now();
    const bool re = m2::dtx::markup_transform(data.data(), data.size(), out, substitute, mode);
    t_reline += Now() - t0;
    if (re) ++relined[mode];
    const uint8_t* text = re ? out.data() : data.data();
    const size_t len = re ? out.size() : data.size();
    t0 = Now();
    m2::dtx::TD token = m2::dtx::make_state(text, len, false, 2);
    token.min_support = m2::dtx::min_support(token.n_lines, false);
    m2::dtx::TD markup = m2::dtx::make_state(text, len, true, 2);
    t_state += Now() - t0;
    t0 = Now();
    const double ct = covered(token), cm = covered(markup);
    t_groups += Now() - t0;
    cover_token += ct * static_cast<double>(data.size());
    cover_markup += cm * static_cast<double>(data.size());
    size_t classes[2] = {0, 0};
    double in_classes[2] = {0, 0};
    t0 = Now();
    const int result[2] = {search(token, classes[0], in_classes[0]), search(markup, classes[1], in_classes[1])};
    t_search += Now() - t0;
    for (int v = 0; v < 2; ++v) {
      ++results[v][result[v] < 0 ? 2 : result[v]];
      class_cover[v] += in_classes[v] * static_cast<double>(data.size());
    }
    if (verbose)
      std::printf("%-70s %9zu  reline %s  lines %8llu  delim %3d  token %5.1f %% %4zu classes %5.1f %% %2d"
                  "  markup %5.1f %% %4zu classes %5.1f %% %2d\n",
                  p.string().c_str(), data.size(), re ? (mode ? "cr  " : "join") : "-   ",
                  static_cast<unsigned long long>(token.n_lines), token.delim, 100 * ct, classes[0],
                  100 * in_classes[0], result[0], 100 * cm, classes[1], 100 * in_classes[1], result[1]);
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%zu files, %.1f MiB; re-lined: %llu joined, %llu bare carriage returns\n", paths.size(), mib,
              static_cast<unsigned long long>(relined[0]), static_cast<unsigned long long>(relined[1]));
  std::printf("covered by line groups (weighted by size): token view %.1f %%, markup view %.1f %%\n",
              bytes ? 100 * cover_token / static_cast<double>(bytes) : 0,
              bytes ? 100 * cover_markup / static_cast<double>(bytes) : 0);
  for (int v = 0; v < 2; ++v)
    std::printf("%s view: lines in template classes (weighted by size) %.1f %%; records kept %llu, too little "
                "covered %llu, errors %llu\n",
                v ? "markup" : "token", bytes ? 100 * class_cover[v] / static_cast<double>(bytes) : 0,
                static_cast<unsigned long long>(results[v][0]), static_cast<unsigned long long>(results[v][1]),
                static_cast<unsigned long long>(results[v][2]));
  std::printf("per core: re-lining %.1f MiB/s, both states %.1f MiB/s, both groupings %.1f MiB/s, "
              "both searches (templates, classes, records) %.1f MiB/s\n",
              t_reline > 0 ? mib / t_reline : 0, t_state > 0 ? mib / t_state : 0, t_groups > 0 ? mib / t_groups : 0,
              t_search > 0 ? mib / t_search : 0);
  return 0;
}
