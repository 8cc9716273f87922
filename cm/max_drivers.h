// The drivers of the max and supermax model sets: the max shapes widen the
// balanced ones to twelve and eleven contexts with 16-lane weight sets; the
// supermax shapes add the wide contexts of the running streams and mix with
// the two-layer blend network.
#pragma once

#include <cstdint>
#include <memory>

#include "cm/coder.h"
#include "cm/driver.h"

namespace qeldrive {

using MaxTextShape = Shape<true, 2, false, 1, 2, 3, 4, 5, 20, 45, 53, 54, 21, 52, 51>;
using MaxBinaryShape = Shape<false, 2, false, 1, 6, 7, 8, 9, 10, 2, 3, 4, 35, 56>;
using SuperTextShape = Shape<true, 2, true, 1, 2, 3, 4, 5, 20, 45, 53, 54, 21, 52, 51, 22, 100, 101, 102, 103,
                             104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115>;
using SuperBinaryShape = Shape<false, 2, true, 1, 6, 7, 8, 9, 10, 2, 3, 4, 35, 56, 100, 101, 102, 103, 104, 105,
                               106, 107, 108, 109, 110, 111, 112, 113, 114, 115>;

// The coder of the max (15) or supermax (16) model set; null for other sets.
std::unique_ptr<qelcoder::Coder> new_max_driver(qelcoder::ModelSet set, qelcoder::Content content, uint32_t level);

}  // namespace qeldrive
