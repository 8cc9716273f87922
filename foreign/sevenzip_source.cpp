/*
 * Fetches archive bytes with pread at explicit offsets, so the descriptor's own file position is
 * neither used nor moved.
 */
#include "foreign/sevenzip_source.h"

#include <unistd.h>

#include <algorithm>

namespace vorn::sevenzip {

bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool PackedSource::Read(uint8_t* out, size_t want, size_t* got) {
  *got = 0;
  want = static_cast<size_t>(std::min<uint64_t>(want, left_));
  while (*got < want) {
    const ssize_t n = pread(fd_, out + *got, want - *got, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors_->Set(ARCHIVE_FATAL, errno, "cannot read the archive"), false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
  }
  // End of file counts as an error only when this call got nothing; a shorter piece is handed on
  // first, and the next call, with left_ still above zero, reports the truncation.
  if (*got == 0 && want > 0) return errors_->Set(ARCHIVE_FATAL, kErrnoFormat, truncated_), false;
  return true;
}

}  // namespace vorn::sevenzip
