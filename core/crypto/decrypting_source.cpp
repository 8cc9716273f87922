/*
 * Maps positions in the plain archive to sealed chunks of the inner source, opens those chunks and
 * copies the wanted bytes out. Open must succeed before ReadAt: it checks header and password,
 * then works out the chunk count and plain length from the chunk exponent and the file's size.
 * ReadAt fetches through Load into two slots that hold the chunks used last. One mutex guards the
 * slots, the sealed buffer and the stored error.
 */
#include "core/crypto/decrypting_source.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

#include "core/crc32c.h"
#include "core/varint.h"

namespace vorn {

using namespace crypto;

const char* const kPasswordNeededError = "the archive is encrypted: it needs a password";
const char* const kWrongPasswordError = "wrong password";
const char* const kChunkCheckError = "the archive is damaged or was altered (a chunk failed its check)";

namespace {

bool Marked(const uint8_t* header) { return memcmp(header, "VORN", 4) == 0 && header[4] == kLayerMark; }

// The header: the trailer's copy when it is intact, else the file's first bytes. `trailer` gets
// the trailer's length, 46 or 0.
bool FindHeader(ArchiveSource& source, uint8_t* header, uint64_t* trailer) {
  *trailer = 0;
  uint64_t size = source.Size();
  if (size > kTrailerSize - 1) {
    uint8_t tail[kTrailerSize];
    // The tail counts as a trailer only if end mark, length byte, checksum and header mark all
    // agree; a failed read or a mismatch falls through to the copy at the start.
    if (source.ReadAt(size - kTrailerSize, tail, kTrailerSize) && memcmp(tail + kTrailerSize - 4, "VONR", 4) == 0 &&
        tail[kHeaderSize + 4] == kHeaderSize && GetFixed(tail + kHeaderSize, 4) == Crc32c(tail, kHeaderSize) &&
        Marked(tail)) {
      memcpy(header, tail, kHeaderSize);
      *trailer = kTrailerSize;
      return true;
    }
  }
  // `*trailer` stays 0 here, so Open counts whatever stands at the end of the file as chunk bytes.
  return size > kHeaderSize - 1 && source.ReadAt(0, header, kHeaderSize) && Marked(header);
}

}  // namespace

bool IsEncryptedArchive(ArchiveSource& source) {
  uint8_t header[kHeaderSize];
  uint64_t trailer = 0;
  if (FindHeader(source, header, &trailer)) return true;
  uint8_t start[5];
  return source.Size() >= 5 && source.ReadAt(0, start, 5) && Marked(start);
}

bool ReadProtection(ArchiveSource& source, bool* password) {
  uint8_t header[kHeaderSize];
  uint64_t trailer = 0;
  if (!FindHeader(source, header, &trailer) || header[5] != kLayoutVersion || header[6] != kKeyMethod ||
      header[7] != kPasswordFlag)
    return false;
  *password = true;
  return true;
}

DecryptingSource::~DecryptingSource() {
  // A plain memset just before the buffers are freed could be optimised away.
  for (Slot& s : slots_) mbedtls_platform_zeroize(s.plain.data(), s.plain.size());
}

bool DecryptingSource::Open(const std::string& password, std::string* error) {
  Failure failure;
  return Told(Open(password, &failure), failure, error);
}

bool DecryptingSource::Open(const std::string& password, Failure* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_ = false;
  plain_size_ = 0;
  uint64_t trailer = 0;
  if (!FindHeader(*inner_, header_, &trailer)) return error->Set(FailureKind::kNotArchive, "not an encrypted archive");
  if (header_[5] != kLayoutVersion || header_[6] != kKeyMethod || header_[7] != kPasswordFlag)
    return error->Set(FailureKind::kUnsupported, "an encrypted archive of a newer version (update Avelor)");
  int exponent = header_[kExponentAt];
  uint32_t iterations = static_cast<uint32_t>(GetFixed(header_ + kIterationsAt, 4));
  // Checked before use: the exponent becomes a shift count, and the iteration count sets how long
  // the key derivation runs.
  if (exponent < kMinChunkExponent || exponent > kMaxChunkExponent || iterations == 0 ||
      iterations > kMaxIterations)
    return error->Set(FailureKind::kDamage, "a damaged archive (its header)");
  if (password.empty()) return error->Set(FailureKind::kPasswordNeeded, kPasswordNeededError);
  keys_ = std::make_unique<ArchiveKeys>(password, header_ + kSaltAt, iterations);
  if (!keys_->valid()) return error->Set(FailureKind::kMemory, "cannot derive the key");
  if (memcmp(keys_->check(), header_ + kCheckAt, ArchiveKeys::kCheckSize) != 0) {
    keys_.reset();
    return error->Set(FailureKind::kWrongPassword, kWrongPasswordError);
  }
  chunk_size_ = uint64_t{1} << exponent;
  uint64_t size = inner_->Size();
  // The header may come from the trailer alone, so the file can be shorter than both together; the
  // subtraction below would then wrap.
  if (size < kHeaderSize + trailer) return error->Set(FailureKind::kDamage, "a damaged archive (cut short)");
  uint64_t body = size - kHeaderSize - trailer;
  uint64_t full = body / (chunk_size_ + kChunkOverhead);
  uint64_t rest = body % (chunk_size_ + kChunkOverhead);
  if (rest < kChunkOverhead) return error->Set(FailureKind::kDamage, "a damaged archive (cut short)");
  // A last chunk follows the full ones even when it is empty. With 1 MiB chunks, a body of two
  // full sealed chunks plus the overhead and 5 bytes gives chunks_ = 3, last_length_ = 5 and a
  // plain size of 2097157.
  chunks_ = full + 1;
  last_length_ = rest - kChunkOverhead;
  plain_size_ = full * chunk_size_ + last_length_;
  for (Slot& s : slots_) s.chunk = -1;
  next_ = 0;
  opened_ = true;
  // The last chunk is tried first, as it shows whether the archive's end is intact. If it fails, a
  // good chunk 0 is enough to open, so the undamaged part stays readable.
  if (Load(chunks_ - 1, &slots_[0]) || (chunks_ > 1 && Load(0, &slots_[0]))) {
    next_ = 1;
    error_.clear();
    error_kind_ = FailureKind::kNone;
    return true;
  }
  opened_ = false;
  plain_size_ = 0;
  return error->Set(error_kind_, error_);
}

bool DecryptingSource::Load(uint64_t k, Slot* slot) {
  bool last = k + 1 == chunks_;
  size_t length = static_cast<size_t>(last ? last_length_ : chunk_size_);
  // Callers hold mutex_. The slot counts as empty until the chunk passes, or a failed load would
  // leave changed bytes under the old number.
  slot->chunk = -1;
  sealed_.resize(length + kChunkOverhead);
  slot->plain.resize(length);
  if (!inner_->ReadAt(ChunkPlace(k, chunk_size_), sealed_.data(), sealed_.size())) {
    error_ = "cannot read the archive";
    error_kind_ = FailureKind::kRead;
    return false;
  }
  if (!OpenChunk(*keys_, header_, k, last, sealed_.data(), length, slot->plain.data())) {
    mbedtls_platform_zeroize(slot->plain.data(), slot->plain.size());
    error_ = kChunkCheckError;
    error_kind_ = FailureKind::kDamage;
    return false;
  }
  slot->chunk = static_cast<int64_t>(k);
  return true;
}

bool DecryptingSource::ReadAt(uint64_t pos, uint8_t* dst, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comparing n with the remainder avoids an overflow in pos + n; reading 0 bytes at the very end
  // succeeds.
  if (!opened_ || pos > plain_size_ || n > plain_size_ - pos) return false;
  while (n > 0) {
    uint64_t k = pos / chunk_size_;
    size_t at = static_cast<size_t>(pos % chunk_size_);
    Slot* slot = nullptr;
    for (int i = 0; i < 2; ++i)
      if (slots_[i].chunk == static_cast<int64_t>(k)) {
        slot = &slots_[i];
        // The other slot is now the older one and is replaced next, so reads alternating between
        // two chunks need not open them again.
        next_ = 1 - i;
      }
    if (!slot) {
      slot = &slots_[next_];
      next_ = 1 - next_;
      // Bytes from earlier chunks are already in `dst` when a later one fails.
      if (!Load(k, slot)) return false;
    }
    size_t step = std::min(n, slot->plain.size() - at);
    memcpy(dst, slot->plain.data() + at, step);
    dst += step;
    pos += step;
    n -= step;
  }
  return true;
}

std::string DecryptingSource::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

Failure DecryptingSource::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Failure{error_kind_, error_};
}

}  // namespace vorn
