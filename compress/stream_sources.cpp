#include "compress/stream_sources.h"

#include <algorithm>
#include <cstring>

namespace vorn {

uint32_t Joined::Blame(uint32_t e) const {
  uint64_t size = entries_[e].size;
  uint8_t probe = 0;
  bool opens = reader_.ReadAt(e, 0, &probe, 0);
  bool shrank = opens && size > 0 && !reader_.ReadAt(e, size - 1, &probe, 1);
  return shrank ? kNoFailedEntry : e;
}

size_t Joined::Read(uint8_t* data, size_t n) {
  size_t delivered = 0;
  while (delivered < n && index_ < files_.size()) {
    uint32_t e = files_[index_];
    uint64_t size = entries_[e].size;
    if (offset_ >= size) {
      ++index_;
      offset_ = 0;
      continue;
    }
    uint64_t k = std::min<uint64_t>(size - offset_, n - delivered);
    bool ok = random_access_ ? reader_.ReadAt(e, offset_, data + delivered, k)
                             : reader_.Read(e, offset_, data + delivered, k);
    if (!ok) {
      if (failed_ == kNoFailedEntry) failed_ = Blame(e);
      index_ = files_.size();
      break;
    }
    offset_ += k;
    delivered += static_cast<size_t>(k);
  }
  return delivered;
}

bool Joined::ReadAt(uint64_t offset, uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < files_.size() && offset >= entries_[files_[i]].size) offset -= entries_[files_[i++]].size;
  size_t done = 0;
  for (; done < n && i < files_.size(); ++i, offset = 0) {
    uint32_t e = files_[i];
    uint64_t k = std::min<uint64_t>(entries_[e].size - offset, n - done);
    if (k == 0) continue;
    if (!reader_.ReadAt(e, offset, data + done, k)) {
      if (failed_ == kNoFailedEntry) failed_ = Blame(e);
      return false;
    }
    done += static_cast<size_t>(k);
  }
  return done == n;
}

size_t MemorySource::Read(uint8_t* dst, size_t n) {
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  if (k) std::memcpy(dst, data_, k);
  data_ += k;
  remaining_ -= k;
  total_ += k;
  return k;
}

bool VectorSink::Write(const uint8_t* data, size_t n) {
  out_->insert(out_->end(), data, data + n);
  return true;
}

}  // namespace vorn
