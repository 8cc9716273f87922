// Extraction remakes compressed streams stored as parts only with the re-creation operations
// registered: test programs that decode such archives without having written one first call
// this once before they do.
#pragma once

#include "filters/deflate/remake_table.h"

namespace vorn::testing {

inline void UseStreamRemake() { RegisterDeflateRemake(); }

}  // namespace vorn::testing
