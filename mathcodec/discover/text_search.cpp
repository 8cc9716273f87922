/*
 * Chains the four search phases over one shared state, each building on what the earlier ones left
 * there, and stops at the first failure.
 */
#include "mathcodec/discover/text_search.h"

#include "mathcodec/discover/group_templates.h"
#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_columns.h"

namespace m2::dtx {

int run(TD& td, bool sample) {
  const GroupFit fit = fit_groups(td, sample);
  if (make_classes(td, fit) == 2) return 2;
  if (find_records(td) != 0) return 1;
  return plan_columns(td);
}

}  // namespace m2::dtx
