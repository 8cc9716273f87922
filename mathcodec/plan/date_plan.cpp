// Date slots: when the dates fall on some weekdays only, a weekday stage codes each as a count
// of the permitted weekdays. The slot keeps that pipeline when it is cheaper than its generic
// one; otherwise it is left to the pipeline picker, whose search offers more.
#include <cstdint>

#include "mathcodec/plan/class_plan_phases.h"

namespace m2::dtx {

namespace {

constexpr int kDate = 6;
constexpr double kPermitted = 0.02;  // share of the rows a permitted weekday has at least
constexpr double kRareMass = 0.01;   // share of the rows on other weekdays at most
constexpr int kWeekdayTag = 14;

// (v - 1) mod 7 as the weekday stage reckons it: 0..6, also before the day-number origin.
int weekday(long long v) {
  const auto e = static_cast<long long>(static_cast<uint64_t>(v) - 1);
  const long long r = e % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

}  // namespace

void plan_dates(ClassPlanState& st) {
  for (int s : st.numeric) {
    const mcvec<long long>& col = st.column(s);
    if (st.slot(s).kind != kDate || col.empty()) continue;
    uint64_t count[7] = {};
    for (long long v : col) ++count[weekday(v)];
    tv::TStage wd;
    wd.tag = kWeekdayTag;
    double rare = 0;
    for (int w = 0; w < 7; ++w) {
      const double share = static_cast<double>(count[w]) / static_cast<double>(col.size());
      if (share >= kPermitted)
        wd.vals.push_back(w);
      else
        rare += share;
    }
    if (wd.vals.size() > 6 || rare > kRareMass) continue;
    const Pipe generic = st.search(col, {}, nullptr);
    Pipe with = st.search(col, {wd}, nullptr);
    if (with.cost < generic.cost) st.plan.pipes[s] = std::move(with.stages);
  }
}

}  // namespace m2::dtx
