// The table trial's pipeline memo: per shape of column (one value slot, its format and the
// literal text around it), a pipeline that leans on another column and how much it saved. A later
// column of the same shape tries that pipeline re-aimed at itself, at the same distance in
// columns or a small shift of it, before the costly pipeline search.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// Key -> (class of the column whose pipeline is kept, its planned cost / its baseline cost).
using PipeMemo = std::map<std::string, std::pair<int32_t, double>>;
extern MC_TLS PipeMemo* g_fam_p;
// The thread's memo; the table trial empties it when it starts.
PipeMemo& pipe_memo();

// The memo key of a column class: its slot's format numbers and its literal texts. False for a
// class that does not hold exactly one slot.
bool memo_key(const tv::Cls& column, std::string& key);

// Whether slot `slot` of class `cls` is planned already.
using PlannedFn = std::function<bool(int cls, int slot)>;

// The remembered pipeline of the key re-aimed at slot `slot` of column class `cls` (its values,
// its baseline cost), when some re-aimed variant costs at most ratio × slack × baseline + 64.
// The stage lists and slots are read from the sandbox's frame.
bool memo_lookup(Sand& sand, const std::string& key, const PlannedFn& planned, int cls, int slot,
                 const mcvec<long long>& values, double baseline, double slack, mcvec<tv::TStage>& out);

// Remembers column class `cls`'s final stages when they save at least half its baseline and lean
// on another column.
void memo_store(const std::string& key, int cls, double planned_cost, double baseline,
                const mcvec<tv::TStage>& stages);

}  // namespace m2::dtx
