/*
 * Builds template part lists and wraps a finished list in a class. Literals merge as they are
 * appended, so the positions tpl_cls records hold only for the list as it stood at that call.
 */
#include "mathcodec/columns/template_parts.h"

namespace m2 {

void tpl_lit(mcvec<tv::Part>& parts, std::string_view text) {
  if (text.empty()) return;
  if (!parts.empty() && parts.back().lit) {
    parts.back().text.append(text);
    return;
  }
  tv::Part p;
  p.text.assign(text);
  parts.push_back(std::move(p));
}

void tpl_slot(mcvec<tv::Part>& parts, const tv::Fmt& fmt) {
  tv::Part p;
  p.lit = false;
  static_cast<tv::Fmt&>(p.slot) = fmt;
  parts.push_back(std::move(p));
}

tv::Cls tpl_cls(const mcvec<tv::Part>& parts) {
  tv::Cls c;
  c.coded = true;
  c.parts = parts;
  // Parts literal, slot, literal, slot give slot_parts {1, 3} and n_slots 2.
  for (size_t i = 0; i < parts.size(); ++i)
    if (!parts[i].lit) c.slot_parts.push_back(static_cast<int32_t>(i));
  c.n_slots = static_cast<int32_t>(c.slot_parts.size());
  return c;
}

}  // namespace m2
