// The filter and back-end ids a QBIN container names, one row per id: the twelve filters and the
// three back ends the driver runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exe/qbin.h"

namespace qelbin {

struct FilterRow {
  uint8_t id;
  const char* name;
  void (*encode)(uint8_t* data, size_t len);  // in place; null: the row does nothing
  void (*decode)(uint8_t* data, size_t len);
  uint8_t per_block;  // 1: runs on each block in the workers; 0: once over the whole input
  uint8_t checked;    // 1: the whole-input filter is kept only when it round-trips
};

struct CodecRow {
  uint8_t id;
  const char* name;
  // Appends the block's payload to `out`.
  void (*compress)(const uint8_t* data, size_t len, const QelCodecOptions& options, std::vector<uint8_t>& out);
  // Fills exactly `out_len` bytes or throws.
  void (*decompress)(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks* hooks);
};

constexpr size_t kFilterCount = 12;
constexpr size_t kCodecCount = 3;
constexpr uint8_t kFilterRowX86 = 1;
constexpr uint8_t kFilterRowX64 = 2;
constexpr uint8_t kFilterRowDotnet = 3;
constexpr uint8_t kCodecRowCm = 2;

extern const FilterRow kFilters[kFilterCount];
extern const CodecRow kCodecs[kCodecCount];

}  // namespace qelbin
