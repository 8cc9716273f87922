/*
 * Turns a block's coding settings into eight header bytes and back. Both constructors keep the
 * fields even when the check fails, so valid() must be asked before they are used. fit_to_block
 * changes the model set in place, so it has to run before store for the change to reach the
 * stream.
 */
#include "cm/block_record.h"

#include "cm/line_wrap.h"

namespace qeldrive {
namespace {

bool known_set(unsigned set) { return set >= 14 && set <= 16; }

}  // namespace

BlockRecord::BlockRecord(qelcoder::ModelSet set, unsigned level, qelcoder::Content content)
    : level_(uint8_t(level)),
      model_set_(uint8_t(set)),
      content_(uint8_t(content)),
      line_wrap_(content == qelcoder::Content::text),
      valid_(level < 15 && content_ < 2 && known_set(model_set_)) {}

BlockRecord::BlockRecord(qelflow::Input* in) {
  uint8_t bytes[5] = {};  // a missing byte reads 0
  size_t got = 0;
  while (got < 5 && in->read(&bytes[got], 1) == 1) ++got;
  level_ = bytes[0];
  model_set_ = bytes[1];
  content_ = bytes[4];
  line_wrap_ = (bytes[3] & kLineWrapFlag) != 0;
  uint64_t unused = 0;
  // The trailing varint must be present and readable, but its value is ignored. Returning here
  // leaves valid_ at its default, false.
  if (got < 5 || !qelflow::read_varint(*in, &unused)) return;
  // Bit 7 of the flags is not examined.
  valid_ = known_set(model_set_) && content_ < 2 && bytes[2] == kVersion && (bytes[3] & 0x3F) == 0 &&
           level_ < 15;
}

void BlockRecord::store(qelflow::Output* out) const {
  const uint8_t fields[5] = {level_, model_set_, kVersion, uint8_t(line_wrap_ ? kLineWrapFlag : 0), content_};
  for (const uint8_t& b : fields) out->write(&b, 1);
  static const uint8_t kTail[3] = {0xA0, 0xC2, 0x1E};  // varint 500000
  out->write(kTail, 3);
}

void BlockRecord::fit_to_block(uint64_t n) {
  // The limit is inclusive: 4194303 bytes switches super to max, 4194304 keeps super. Other sets
  // pass unchanged.
  if (n <= 0x3FFFFF && model_set_ == uint8_t(qelcoder::ModelSet::super))
    model_set_ = uint8_t(qelcoder::ModelSet::max);
}

std::unique_ptr<qelcoder::Layer> BlockRecord::new_layer(qelflow::Input* in) const {
  if (!line_wrap_) return nullptr;
  return std::make_unique<LineWrapFilter>(in, kLineWrapLimit);
}

std::unique_ptr<qelcoder::Layer> BlockRecord::new_layer(qelflow::Output* out) const {
  if (!line_wrap_) return nullptr;
  return std::make_unique<LineWrapFilter>(out);
}

}  // namespace qeldrive
