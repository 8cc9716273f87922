// Window quanta: integer columns whose 64-row windows are multiples of steps that divide one
// another (whole hundreds for a while, then tens, then units). The slot with the longest such
// chain, and every slot with exactly the same chain, form the quanta group.
#include <algorithm>
#include <map>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/quantum_ticks.h"

namespace m2::dtx {

namespace {

constexpr int kFloat = 4;
constexpr size_t kRowsPerSupport = 2560;  // rows per window a step must be seen in, beyond 4

bool integer_like(int kind) { return kind == 0 || kind == 1 || kind == 5; }

}  // namespace

void find_window_quanta(ClassPlanState& st) {
  for (int s : st.numeric) {
    const int kind = st.slot(s).kind;
    const mcvec<long long>& col = st.column(s);
    if (col.size() != st.n) continue;  // the phases after this one read one value per row
    if (integer_like(kind) && std::any_of(col.begin(), col.end(), [](long long v) { return v != 0; }))
      st.ints.push_back(s);
    else if (kind == kFloat)
      st.floats.push_back(s);
  }
  const uint64_t support = std::max<uint64_t>(4, st.n / kRowsPerSupport);
  for (int s : st.ints) {
    mcvec<long long> gcds;
    window_gcds(st.column(s), kQuantumWindow, gcds);
    std::map<long long, uint64_t> seen;
    for (long long g : gcds)
      if (g > 0) ++seen[g];
    mcvec<long long> chain;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->second >= support && (chain.empty() || chain.back() % it->first == 0)) chain.push_back(it->first);
    if (chain.size() < 2) continue;
    const long long q = chain.back();
    mcvec<long long> ratios;
    for (long long c : chain) ratios.push_back(c / q);
    if (!st.quanta_found || ratios.size() > st.R.size()) {
      st.q = q;
      st.R = std::move(ratios);
      st.group = {s};
      st.quanta_found = true;
    } else if (q == st.q && ratios == st.R) {
      st.group.push_back(s);
    }
  }
}

}  // namespace m2::dtx
