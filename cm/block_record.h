// The 8-byte record at the start of every coded block: which model set, level
// and content kind code it, and whether a line-wrap layer stands in front.
#pragma once

#include <cstdint>
#include <memory>

#include "cm/coder.h"
#include "cm/flow.h"

namespace qeldrive {

class BlockRecord {
 public:
  // A record for a new block.
  BlockRecord(qelcoder::ModelSet set, unsigned level, qelcoder::Content content);
  // Reads the wire form; invalid when a byte is missing or a field is out of range.
  explicit BlockRecord(qelflow::Input* in);

  void store(qelflow::Output* out) const;
  // Small blocks of a super codec are coded by the max models.
  void fit_to_block(uint64_t n);

  // The coder of the record's model set, content and level; null when the
  // record is invalid or its model set is not available.
  std::unique_ptr<qelcoder::Coder> new_coder() const;
  // A line-wrap layer when the record asks for one, else null.
  std::unique_ptr<qelcoder::Layer> new_layer(qelflow::Input* in) const;
  std::unique_ptr<qelcoder::Layer> new_layer(qelflow::Output* out) const;

  uint8_t level() const { return level_; }
  uint8_t model_set() const { return model_set_; }
  uint8_t content() const { return content_; }
  bool line_wrap() const { return line_wrap_; }
  bool valid() const { return valid_; }

  static constexpr uint8_t kVersion = 1;
  static constexpr uint8_t kLineWrapFlag = 0x40;
  static constexpr uint64_t kLineWrapLimit = 0x2000000;

 private:
  uint8_t level_ = 0;
  uint8_t model_set_ = 0;
  uint8_t content_ = 0;
  bool line_wrap_ = false;
  bool valid_ = false;
};

}  // namespace qeldrive
