/*
 * Streams one archive range through a refillable buffer, and lets a sink checksum and count bytes
 * on their way to another sink.
 */
#include "core/extract/range_source.h"

#include <algorithm>
#include <cstring>

#include "core/crc32c.h"

namespace vorn {

namespace {
constexpr uint64_t kRangeBuffer = 256 << 10;
}

RangeSource::RangeSource(ArchiveSource* archive, uint64_t position, uint64_t size)
    : archive_(archive), next_(position), left_(size) {}

size_t RangeSource::Read(uint8_t* dst, size_t n) {
  size_t delivered = 0;
  while (delivered < n && !failed_) {
    if (pos_ == filled_) {
      // The end of the range gives a short count, as a failed archive read does; only failed()
      // tells them apart.
      if (left_ == 0) break;
      // Large reads skip the buffer.
      if (n - delivered >= kRangeBuffer) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(n - delivered, left_));
        if (!archive_->ReadAt(next_, dst + delivered, k)) {
          failed_ = true;
          break;
        }
        next_ += k;
        left_ -= k;
        delivered += k;
        continue;
      }
      // A 300 KiB range read in small pieces loads 256 KiB first and 44 KiB second.
      size_t k = static_cast<size_t>(std::min<uint64_t>(kRangeBuffer, left_));
      buffer_.resize(k);
      if (!archive_->ReadAt(next_, buffer_.data(), k)) {
        failed_ = true;
        break;
      }
      next_ += k;
      left_ -= k;
      pos_ = 0;
      filled_ = k;
    }
    size_t k = std::min(filled_ - pos_, n - delivered);
    std::memcpy(dst + delivered, buffer_.data() + pos_, k);
    pos_ += k;
    delivered += k;
  }
  return delivered;
}

bool CrcSink::Write(const uint8_t* data, size_t n) {
  // Checksum and count include these bytes even if the inner sink then refuses them.
  crc_ = Crc32c(crc_, data, n);
  count_ += n;
  return inner_->Write(data, n);
}

}  // namespace vorn
