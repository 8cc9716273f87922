// The builders every template of the text program is made with: literal parts that merge with
// a literal before them, slot parts of a value format, and the class over a finished part list.
#pragma once

#include <string_view>

#include "mathcodec/columns/text_program.h"

namespace m2 {

// Appends a literal, or extends the list's last part when that is a literal; an empty text
// changes nothing.
void tpl_lit(mcvec<tv::Part>& parts, std::string_view text);
// Appends a slot of the format with the slot defaults otherwise.
void tpl_slot(mcvec<tv::Part>& parts, const tv::Fmt& fmt);
// A coded class of the parts with the positions of its slots; nothing else is set.
tv::Cls tpl_cls(const mcvec<tv::Part>& parts);

}  // namespace m2
