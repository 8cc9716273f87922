#include "mathcodec/discover/text_search.h"

#include "mathcodec/discover/group_templates.h"
#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"

namespace m2 {

namespace {

MC_TLS tv::Hints* g_text_hints_p = nullptr;

}  // namespace

tv::Hints& text_hints() { return mc_tls_obj(g_text_hints_p); }

namespace dtx {

int run(TD& td, bool sample) {
  const GroupFit fit = fit_groups(td, sample);
  if (make_classes(td, fit) == 2) return 2;
  if (find_records(td) != 0) return 1;
  // Without column planning no class can be coded yet.
  return 1;
}

}  // namespace dtx
}  // namespace m2
