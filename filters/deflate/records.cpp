/*
 * Writes and reads the parts records are built from: integers in groups of seven bits, lowest
 * first, and byte strings behind their length. The Reader moves `pos` and `left` together and
 * keeps `ok` false after a failure, so callers may do several reads and test once.
 * DeflateRebuildRecord joins these parts in the order the decoder reads them.
 */
#include "filters/deflate/records.h"

#include "filters/deflate/deflate_stream.h"

namespace vorn {

void Put(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 128) {
    // The high bit says that more follows: 300 becomes 0xAC, 0x02.
    out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void Blob(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  Put(out, size);
  out.insert(out.end(), data, data + size);
}

uint64_t Reader::Get() {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (!ok || left == 0) {
      ok = false;
      return 0;
    }
    const uint8_t b = *pos++;
    --left;
    // Nine bytes fill bits 0 to 62, so the tenth may add only bit 63.
    if (i == 9) {
      if (b > 1) {
        ok = false;
        return 0;
      }
      return value | (static_cast<uint64_t>(b) << 63);
    }
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return value;
}

std::vector<uint8_t> Reader::ReadBlob(uint64_t limit) {
  const uint64_t n = Get();
  // Both bounds are tested before anything is allocated.
  if (!ok || n > limit || n > left) {
    ok = false;
    return {};
  }
  std::vector<uint8_t> bytes(pos, pos + n);
  pos += n;
  left -= n;
  return bytes;
}

uint8_t Reader::Byte() {
  if (!ok || left == 0) {
    ok = false;
    return 0;
  }
  --left;
  return *pos++;
}

std::vector<uint8_t> DeflateRebuildRecord(const DeflateParams* params, const std::vector<uint8_t>& diff,
                                          const uint8_t* prefix, size_t prefix_size) {
  if (prefix_size > kMaxRecordPrefix || (params && params->zlib == 1) || (!params && diff.empty())) return {};
  std::vector<uint8_t> record{kDeflateRecord, kRecordVersion};
  Put(record, prefix_size);
  record.insert(record.end(), prefix, prefix + prefix_size);
  record.push_back(params ? 0 : 1);
  if (params) {
    record.push_back(static_cast<uint8_t>(params->mem_level << 4 | params->level));
    record.push_back(params->window_bits);
  } else {
    Blob(record, diff.data(), diff.size());
  }
  return record;
}

}  // namespace vorn
