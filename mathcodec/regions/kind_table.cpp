/*
 * Ties region kind numbers to their names and shared kind objects, and serialises a program
 * through that mapping. Three places must agree on the set of numbers: defined_kind, the name
 * array and the switch in kind_of.
 */
#include "mathcodec/engine/region.h"

#include <string>

#include "mathcodec/regions/fields.h"
#include "mathcodec/regions/image2.h"
#include "mathcodec/regions/nlmap.h"
#include "mathcodec/regions/region_kind0.h"
#include "mathcodec/regions/table.h"
#include "mathcodec/regions/text.h"
#include "mathcodec/regions/tuple.h"

namespace m2 {

bool defined_kind(int32_t id) { return (id >= 0 && id <= 3) || (id >= 8 && id <= 12); }

const char* kind_name(int32_t id) {
  // Indexed by id, so the gap 4 to 7 needs its placeholders.
  static const char* const kNames[13] = {"raw", "record", "image", "image2", "?",     "?",     "?",
                                         "?",   "text",   "tuple", "nlmap",  "fields", "table"};
  return defined_kind(id) ? kNames[id] : "?";
}

const Kind& kind_of(int32_t id) {
  switch (id) {
    case 0:
      return K_RAW;
    case 1:
      return K_RECORD;
    case 2:
      return K_IMAGE;
    case 3:
      return K_IMAGE2;
    case 8:
      return K_TEXT;
    case 9:
      return K_TUPLE;
    case 10:
      return K_NLMAP;
    case 11:
      return K_FIELDS;
    case 12:
      return K_TABLE;
    default:
      fail("unknown frame kind " + std::to_string(id));
  }
}

mcvec<unsigned char> write_prog(const Prog& prog) {
  mcvec<unsigned char> out = {'M', 'C', 'P', '2'};
  put_uv(out, prog.size());
  for (const Region& r : prog) {
    put_uv(out, r.length);
    out.push_back(static_cast<unsigned char>(r.kind));
    // A kept body is copied as it stands and the kind's own write is skipped; nlmap regions depend
    // on this, since their write refuses to run.
    if (!r.body.empty())
      out.insert(out.end(), r.body.begin(), r.body.end());
    else
      kind_of(r.kind).write(*r.params, out);
  }
  return out;
}

}  // namespace m2
