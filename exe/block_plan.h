// Planning of one compression: how many blocks (at most 16), their sizes, and the context kind
// the back end gets (x86 or word contexts, and whether x86 code is 32-bit). An automatic block
// count is checked by a sampled repeat analysis: content that recurs across block boundaries
// would be lost to the split, so much of it takes the parallelism back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exe/qbin.h"

namespace qelbin {

constexpr int kMaxBlocks = 16;

struct BlockPlan {
  std::vector<uint64_t> sizes;  // 1 to 16 blocks, adding up to the input length
  int context = -1;             // 0 x86 contexts, 1 word contexts, -1 decided per block
  int code32 = 0;               // 1: treat x86 code as 32-bit
  bool analysed = false;        // the count was chosen automatically and `analysis` holds its stage
  QelBinStageMetric analysis;
};

// Cross-block repeats over counted samples of 64-byte windows, for `count` equal segments.
double repeat_ratio(const uint8_t* data, size_t len, uint64_t count);

// The whole input's context kind and 32-bit flag from the config, the filter row actually
// applied, and the executable header at the input's start.
void stream_profile_of(const uint8_t* data, size_t len, uint8_t filter, const QelBinConfig& config, int* context,
                       int* code32);

// A block's own context kind when the whole input has none: 0 when its start looks like x86
// code, else 1.
int block_context(const uint8_t* data, size_t len);

// The whole plan for `len` bytes after the whole-input filter `filter`.
BlockPlan plan_blocks(const uint8_t* data, size_t len, uint8_t filter, const QelBinConfig& config);

}  // namespace qelbin
