// Per-context lists of remembered values for the keyrank stage: every distinct 64-bit context
// hash gets a dense identifier in order of first sight (open addressing, Fibonacci hashing,
// linear probing, load at most one half), and each identifier a move-to-front list of `depth`
// values. Also the source tables that roll stages and table leaves name: none can be present.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace tv {

struct KRTable {
  int32_t depth;
  mcvec<uint64_t> slot_hash;
  mcvec<uint32_t> slot_id;  // kEmpty marks a free slot
  uint64_t mask;
  uint64_t count = 0;
  mcvec<long long> values;  // `depth` entries per identifier, front first
  mcvec<uint8_t> fill;      // entries in use per identifier

  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  explicit KRTable(int32_t depth);
  // The identifier of context h, handed out on first sight.
  uint32_t id(uint64_t h);

 private:
  void grow();
};

// Source tables are never present: fails naming the missing source file.
[[noreturn]] void table_of(int32_t index);

}  // namespace tv
