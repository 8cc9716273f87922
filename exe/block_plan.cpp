/*
 * Splits an input into blocks and picks the context kind for it. When the config fixes no block
 * count, the input size and thread count propose one, and a rolling hash over 64-byte windows
 * estimates how much content repeats across the proposed segments; a high ratio lowers the count
 * to two or one. The context kind comes from the config first, then the filter, then code
 * detection.
 */
#include "exe/block_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/code_detect.h"
#include "exe/container_rows.h"

namespace qelbin {
namespace {

constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kHashOut = 0x993FCCC463C4CCFFull;  // -kHashMul^64: takes the leaving byte out
constexpr uint64_t kMix = 0xBF58476D1CE4E5B9ull;
constexpr size_t kWindow = 64;
constexpr size_t kDetectBytes = 4096;
constexpr size_t kBlockDetectBytes = 4u << 20;

int ClampLevel(int level) { return std::clamp(level, 0, 2); }

// Sampled windows keyed by their mixed hash, with the block that saw each last.
class RepeatTable {
 public:
  explicit RepeatTable(uint64_t cap)
      : cap_(cap), keys_(new uint64_t[cap]()), owners_(new uint8_t[cap]()) {}

  // Counts one sampled window of block `block`.
  void Sample(uint64_t x, uint8_t block) {
    // Zero marks an empty slot, so the low bit is forced on to keep a key from being zero.
    const uint64_t key = x | 1;
    uint64_t slot = (x >> 3) & (cap_ - 1);
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & (cap_ - 1);
    if (keys_[slot] == key) {
      if (owners_[slot] != block) {
        ++repeats;
        ++counted;
        owners_[slot] = block;
      }
      return;
    }
    // A full table stops taking keys; one slot always stays empty so that probes end.
    if (used_ + 1 < cap_) {
      keys_[slot] = key;
      owners_[slot] = block;
      ++used_;
    }
    // A window new to the table counts only outside block 0, since no earlier block exists that
    // block 0 could repeat.
    if (block != 0) ++counted;
  }

  uint64_t repeats = 0;
  uint64_t counted = 0;

 private:
  uint64_t cap_;
  std::unique_ptr<uint64_t[]> keys_;
  std::unique_ptr<uint8_t[]> owners_;
  uint64_t used_ = 0;
};

}  // namespace

double repeat_ratio(const uint8_t* data, size_t len, uint64_t count) {
  if (len < kWindow || count == 0) return 0;
  // Sampling thins out as the input grows: 64 MiB gives k = 5, about 2,097,152 expected samples
  // and a table of 4,194,304 slots, so the table is expected to be at most half full.
  unsigned k = 4;
  while ((len >> k) > 2097152) ++k;
  uint64_t cap = 1024;
  while (cap < 2 * (uint64_t{len} >> k)) cap <<= 1;
  RepeatTable table(cap);
  const uint64_t seg = len / count;
  const uint64_t sample_mask = (uint64_t{1} << k) - 1;
  uint64_t h = 0;
  for (size_t j = 0; j < kWindow; ++j) h = h * kHashMul + data[j];
  for (size_t i = 0;; ++i) {
    const uint64_t x = (h ^ (h >> 29)) * kMix;
    if (((x >> 40) & sample_mask) == 0) {
      const uint64_t block = std::min<uint64_t>(seg ? i / seg : count - 1, count - 1);
      table.Sample(x, static_cast<uint8_t>(block));
    }
    // The window at len - 64 is the last; rolling further would read past the input.
    if (i + kWindow >= len) break;
    h = h * kHashMul + data[i + kWindow] + data[i] * kHashOut;
  }
  return table.counted ? static_cast<double>(table.repeats) / static_cast<double>(table.counted) : 0.0;
}

void stream_profile_of(const uint8_t* data, size_t len, uint8_t filter, const QelBinConfig& config, int* context,
                       int* code32) {
  *code32 = filter == kFilterRowX86 ? 1 : 0;
  if (config.context == 1) {
    *context = 0;
  } else if (config.context == 2) {
    *context = 1;
  } else if (filter == kFilterRowX86 || filter == kFilterRowX64) {
    *context = 0;
  } else if (filter >= kFilterRowDotnet && filter < kFilterCount) {
    *context = 1;
  } else {
    auto read = [data, len](uint64_t offset, uint8_t* buffer, size_t n) {
      // Testing offset first keeps len - offset from wrapping below zero.
      if (offset > len || n > len - offset) return false;
      std::memcpy(buffer, data + offset, n);
      return true;
    };
    switch (vorn::DetectCode(data, std::min(len, kDetectBytes), read)) {
      case vorn::kCodeUnknown: *context = -1; break;
      case vorn::kCodeX86:
        *context = 0;
        *code32 = 1;
        break;
      case vorn::kCodeX64: *context = 0; break;
      default: *context = 1; break;
    }
  }
  // Applied last, so a configured width overrides both the filter and the detected code.
  if (config.x86_width == 1) *code32 = 1;
  if (config.x86_width == 2) *code32 = 0;
}

int block_context(const uint8_t* data, size_t len) {
  return vorn::LooksLikeX86Code(data, std::min(len, kBlockDetectBytes)) ? 0 : 1;
}

BlockPlan plan_blocks(const uint8_t* data, size_t len, uint8_t filter, const QelBinConfig& config) {
  BlockPlan plan;
  uint64_t count = 1;
  if (config.blocks > 0) {
    count = static_cast<uint64_t>(config.blocks);
  } else {
    // Level 0, 1 or 2 asks for at least 1, 2 or 4 MiB per block: 10 MiB at level 1 with 8 threads
    // proposes 5 blocks, and a repeat ratio of 0.05 then cuts that to 2.
    const int shift = 20 + ClampLevel(config.level);
    const uint64_t threads = static_cast<uint64_t>(std::max(config.threads, 1));
    count = std::max<uint64_t>(std::min<uint64_t>(uint64_t{len} >> shift, threads), 1);
    if (count > 1) {
      const auto start = std::chrono::steady_clock::now();
      const uint64_t before = count;
      const double ratio = len >= 4096 ? repeat_ratio(data, len, count) : 0.0;
      if (ratio >= 0.09) {
        count = 1;
      } else if (ratio >= 0.045) {
        count = 2;
      }
      char name[96];
      std::snprintf(name, sizeof name, "analysis:repeats %.3f (%d -> %d blocks)", ratio, static_cast<int>(before),
                    static_cast<int>(count));
      plan.analysed = true;
      plan.analysis.name = name;
      plan.analysis.in_bytes = plan.analysis.out_bytes = len;
      plan.analysis.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  }
  count = std::clamp<uint64_t>(count, 1, kMaxBlocks);
  // Sizes round down to multiples of 16 and the last block takes the rest: 100 bytes in 3 blocks
  // become 32, 32 and 36.
  const uint64_t each = (uint64_t{len} / count) & ~uint64_t{15};
  plan.sizes.assign(count, each);
  plan.sizes.back() = len - each * (count - 1);
  stream_profile_of(data, len, filter, config, &plan.context, &plan.code32);
  return plan;
}

}  // namespace qelbin
