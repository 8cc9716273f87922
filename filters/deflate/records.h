// Re-creation records: the byte strings stored beside a stream's content that turn it back
// into the stream's exact compressed bytes. Every record starts with its kind and the version
// 1; integers inside are unsigned LEB128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model.h"

namespace vorn {

enum RecordKind : uint8_t { kMszipRecord = 1, kZstdRecord = 2, kCompoundRecord = 3, kDeflateRecord = 4 };
constexpr uint8_t kRecordVersion = 1;

// Writers: one LEB128 value; a LEB128 length followed by that many bytes.
void Put(std::vector<uint8_t>& out, uint64_t value);
void Blob(std::vector<uint8_t>& out, const uint8_t* data, size_t size);

// Reads a record body; every read past the end or over a limit clears `ok` for good.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : pos(data), left(size) {}
  // One LEB128 value of up to 64 bits; 0 on failure.
  uint64_t Get();
  // A LEB128 length of at most `limit` and that many bytes; empty on failure.
  std::vector<uint8_t> ReadBlob(uint64_t limit);
  // One byte; 0 on failure.
  uint8_t Byte();

  const uint8_t* pos;
  uint64_t left;
  bool ok = true;
};

// The deflate record of one raw deflate stream: the kept content prefix and either zlib
// settings (`params`) or preflate difference data (`diff`, when `params` is null). Empty when
// the prefix is longer than 64 bytes, the settings carry a zlib wrapper, or there is neither.
std::vector<uint8_t> DeflateRebuildRecord(const DeflateParams* params, const std::vector<uint8_t>& diff,
                                          const uint8_t* prefix, size_t prefix_size);

}  // namespace vorn
