#pragma once
// The frame a whole-file filter writes around each file: 01 and the encoded form, or 00 and the file
// as it is when the encoded form was not kept.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// `encoded` is null when the filter did not keep its encoded form (the caller has checked that a
// kept one decodes back to the file exactly).
inline void WriteWholeFileFrame(const uint8_t* data, size_t length, const std::vector<uint8_t>* encoded,
                                std::vector<uint8_t>* out) {
  out->clear();
  if (encoded) {
    out->reserve(encoded->size() + 1);
    out->push_back(1);
    out->insert(out->end(), encoded->begin(), encoded->end());
    return;
  }
  out->reserve(length + 1);
  out->push_back(0);
  out->insert(out->end(), data, data + length);
}

// Undoes the frame into `size` bytes; `decode(payload, payload_length, size, out)` undoes frame 01.
template <typename Decode>
bool ReadWholeFileFrame(const uint8_t* data, size_t length, uint64_t size, Decode decode,
                        std::vector<uint8_t>* out) {
  out->clear();
  if (length == 0) return false;
  if (data[0] == 1) return decode(data + 1, length - 1, size, out) && out->size() == size;
  if (data[0] != 0 || length - 1 != size) return false;
  out->assign(data + 1, data + length);
  return true;
}

}  // namespace vorn
