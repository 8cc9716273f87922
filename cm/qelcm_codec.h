// The context-mixing codec (id 7): frames each block with its record and coded
// length, connects the engine's flows to memory and to the core's streams, and
// gives the pipeline its memory, thread and speed figures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cm/coder.h"
#include "core/codec.h"

namespace vorn {

class QelcmCodec final : public Codec {
 public:
  QelcmCodec(std::string name, qelcoder::ModelSet set, int level) : name_(std::move(name)), set_(set), level_(level) {}

  uint8_t Id() const override { return kCodecQelcm; }
  std::string Name() const override { return name_; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override;
  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
              Progress* progress) const override;
  uint64_t MaxBlock() const override { return kUnlimitedBlock; }
  uint64_t EncodeMemory(uint64_t n) const override;
  uint64_t DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t raw_size) const override;
  int ThreadsFor(uint64_t n, int threads_per_core) const override;
  double Speed(bool text) const override;
  bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const override;
  bool DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                    Progress* progress) const override;

  // Blocks up to this size are coded in memory, larger ones while streaming.
  static constexpr uint64_t kInMemoryLimit = 0x2000000;
  // The highest level a codec name can give; stored records above it are refused.
  static constexpr int kMaxLevel = 11;

 private:
  std::string name_;
  qelcoder::ModelSet set_;
  int level_;
};

// "qelcm-bal", "qelcm-max", "qelcm-super", each optionally followed by one or two digits that
// form a level 0 to 11. Gives the model set (14, 15, 16) and the level (default 6, 6, 8).
bool ParseQelcmName(const std::string& name, int* model_set, int* level);

// The codec of a "qelcm-bal", "qelcm-max" or "qelcm-super" name (with an optional level); null
// for any other name.
std::unique_ptr<Codec> MakeQelcmCodec(const std::string& name);

}  // namespace vorn
