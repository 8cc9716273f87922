#include "filters/deflate/preflate.h"

namespace vorn {

bool PreflateSplit(const uint8_t*, size_t, const std::vector<uint8_t>&, std::vector<uint8_t>* diff) {
  diff->clear();
  return false;
}

bool PreflateMake(const std::vector<uint8_t>&, const uint8_t*, size_t, std::vector<uint8_t>* out) {
  out->clear();
  return false;
}

}  // namespace vorn
