// For tests that write archives piece by piece: one stream's bytes cut into blocks, each
// coded and appended as a block record, with the reports the end record is built from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/model.h"

namespace vorn::testarchive {

// Appends the blocks of stream `stream` (`bytes`, `block_size` raw bytes a block, the last
// one shorter) coded with `codec`, and their reports to `blocks`. With `padded` the packed
// sizes take the nine-byte form.
inline bool AppendStreamBlocks(const std::vector<uint8_t>& bytes, uint64_t stream, Codec& codec,
                               uint64_t block_size, bool padded, std::vector<uint8_t>* archive,
                               std::vector<BlockReport>* blocks, std::string* error) {
  for (uint64_t at = 0; at < bytes.size(); at += block_size) {
    BlockReport b;
    b.stream = stream;
    b.offset = at;
    b.raw_size = std::min<uint64_t>(block_size, bytes.size() - at);
    b.codec_id = codec.Id();
    b.crc = Crc32c(bytes.data() + at, b.raw_size);
    std::vector<uint8_t> packed;
    if (!codec.Encode(bytes.data() + at, b.raw_size, BlockHint{}, &packed)) {
      *error = "cannot encode";
      return false;
    }
    b.packed_size = packed.size();
    if (!PutBlockHead(archive, b.codec_id, stream, b.raw_size, b.packed_size, b.crc, padded, error)) return false;
    b.position = archive->size();
    archive->insert(archive->end(), packed.begin(), packed.end());
    blocks->push_back(b);
  }
  return true;
}

}  // namespace vorn::testarchive
