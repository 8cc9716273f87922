#include "cm/block_record.h"
#include "cm/driver.h"
#include "cm/max_drivers.h"

namespace qeldrive {

// The model sets of this build; a set whose models are not built yet answers
// null, and the codec names that select it are not offered.
std::unique_ptr<qelcoder::Coder> new_driver(qelcoder::ModelSet set, qelcoder::Content content, uint32_t level) {
  const bool text = content == qelcoder::Content::text;
  switch (set) {
    case qelcoder::ModelSet::bal:
      if (text) return std::make_unique<Driver<BalTextShape>>(level);
      return std::make_unique<Driver<BalBinaryShape>>(level);
    case qelcoder::ModelSet::max:
    case qelcoder::ModelSet::super:
      return new_max_driver(set, content, level);
  }
  return nullptr;
}

bool model_set_available(qelcoder::ModelSet set) {
  return new_driver(set, qelcoder::Content::text, 0) != nullptr &&
         new_driver(set, qelcoder::Content::binary, 0) != nullptr;
}

std::unique_ptr<qelcoder::Coder> BlockRecord::new_coder() const {
  if (!valid_) return nullptr;
  return new_driver(qelcoder::ModelSet(model_set_), qelcoder::Content(content_), level_);
}

}  // namespace qeldrive
