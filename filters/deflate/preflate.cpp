#include "filters/deflate/preflate.h"

#include <mutex>

#include "filters/deflate/engine/deflate_blocks.h"
#include "filters/deflate/engine/remake.h"

namespace vorn {
namespace {

constexpr size_t kShortStreamAllowance = 48;

// The engine keeps no threads; its one process-wide state is the fixed-block table, built
// here once before the first stream so that concurrent first calls find it ready.
void StartPreflatePool() {
  static std::once_flag once;
  std::call_once(once, [] { (void)remake::FixedLengths(); });
}

}  // namespace

bool PreflateSplit(const uint8_t* packed, size_t packed_size, const std::vector<uint8_t>& content,
                   std::vector<uint8_t>* diff) {
  StartPreflatePool();
  diff->clear();
  if (!remake::Split(packed, packed_size, content.data(), content.size(), diff) ||
      diff->size() > packed_size / 5 + kShortStreamAllowance) {
    diff->clear();
    return false;
  }
  return true;
}

bool PreflateMake(const std::vector<uint8_t>& content, const uint8_t* diff, size_t diff_size,
                  std::vector<uint8_t>* out) {
  StartPreflatePool();
  return remake::Make(content.data(), content.size(), diff, diff_size, out);
}

}  // namespace vorn
