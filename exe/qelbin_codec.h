// The executables codec as the archive core sees it (codec id 5): "qelbin-f", "qelbin-b" and
// "qelbin-m" code a block into one QBIN container with the context-mixing back end at level 0,
// 1 or 2. What the pipeline knows of the block (the filter it applied, the code it detected)
// chooses the contexts; every engine failure becomes a plain false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"

namespace vorn {

class QelbinCodec final : public Codec {
 public:
  QelbinCodec(std::string name, int level) : name_(std::move(name)), level_(level) {}

  uint8_t Id() const override { return kCodecQelbin; }
  std::string Name() const override { return name_; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override;
  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
              Progress* progress) const override;
  uint64_t MaxBlock() const override { return 64ull << 20; }
  // The models of the sub-blocks that run at once (measured peaks, see QelbinMemory) and the
  // driver's copies of the block.
  uint64_t EncodeMemory(uint64_t n) const override;
  // Any level's encoding of a block of this size decodes within this figure.
  uint64_t DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t raw_size) const override;
  int Threads() const override;
  double Speed(bool) const override { return 12.0; }

 private:
  std::string name_;
  int level_;
};

// Peak memory of coding `n` bytes at `level` with `threads` block workers: the largest sum of
// the models that can be alive at once over every block count the driver may choose, plus the
// copies of the input, the payloads and the container.
uint64_t QelbinMemory(uint64_t n, int level, int threads);

// How many block workers may decode this container at once: at most `threads`, and no more than
// keep the models of the largest blocks decoding together within `budget` (at least one). A
// container whose headers ask for larger models than the codec's own levels make is decoded
// with fewer workers rather than beyond the memory the pipeline granted. Throws what the
// container check throws.
int QelbinDecodeThreads(const uint8_t* packed, size_t packed_size, uint64_t raw_size, int threads, uint64_t budget);

// "qelbin-" and one of m, f, b: levels 2, 0, 1.
bool ParseQelbinName(const std::string& name, int* level);

// The codec of a "qelbin-f", "qelbin-b" or "qelbin-m" name; null for any other name.
std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name);

}  // namespace vorn
