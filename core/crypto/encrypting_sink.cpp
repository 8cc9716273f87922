/*
 * Collects plain bytes in plain_ and seals them as a chunk as soon as 1 MiB is there, so position_
 * equals current_ * kChunk + plain_.size() between successful calls. Changes to sealed chunks go
 * through Reopen and Seal, while the current chunk is edited in memory. Finish must come last, and
 * a failed seal or inner write makes the sink unusable for good.
 */
#include "core/crypto/encrypting_sink.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

namespace vorn {

using namespace crypto;

EncryptingSink::EncryptingSink(ArchiveSink* inner, const std::string& password, uint32_t iterations)
    : inner_(inner) {
  memcpy(header_, "VORN", 4);
  header_[4] = kLayerMark;
  header_[5] = kLayoutVersion;
  header_[6] = kKeyMethod;
  header_[7] = kPasswordFlag;
  for (int i = 0; i < 4; ++i) header_[kIterationsAt + i] = static_cast<uint8_t>(iterations >> (8 * i));
  header_[kExponentAt] = kWriterChunkExponent;
  // Every early return leaves usable_ false. The salt must be in the header before the key is
  // derived from it.
  if (iterations == 0 || password.empty() || !RandomBytes(header_ + kSaltAt, ArchiveKeys::kSaltSize)) return;
  keys_ = std::make_unique<ArchiveKeys>(password, header_ + kSaltAt, iterations);
  if (!keys_->valid()) return;
  memcpy(header_ + kCheckAt, keys_->check(), ArchiveKeys::kCheckSize);
  // Reserving the full chunk keeps plain_ from reallocating, which would leave unwiped plain bytes
  // in freed memory.
  plain_.reserve(kChunk);
  sealed_.resize(kChunk + kChunkOverhead);
  usable_ = inner_->Write(header_, kHeaderSize);
}

EncryptingSink::~EncryptingSink() {
  mbedtls_platform_zeroize(plain_.data(), plain_.capacity());
}

bool EncryptingSink::Seal(uint64_t k, const uint8_t* plain, size_t n, bool last) {
  if (counters_.size() <= k) counters_.resize(k + 1, 0);
  if (counters_[k] == UINT32_MAX) return false;
  // Each sealing of chunk k takes a new counter, so a rewrite never repeats the pair of chunk and
  // counter. Truncate leaves counters_ alone for the same reason, and a used-up counter fails
  // instead of wrapping.
  uint32_t counter = counters_[k]++;
  if (!SealChunk(*keys_, header_, k, counter, last, plain, n, sealed_.data())) return false;
  uint64_t place = ChunkPlace(k, kChunk);
  // A chunk at the inner sink's end is appended; an earlier one is overwritten in place, its
  // sealed length being the same.
  return place == inner_->Tell() ? inner_->Write(sealed_.data(), n + kChunkOverhead)
                                 : inner_->WriteAt(place, sealed_.data(), n + kChunkOverhead);
}

bool EncryptingSink::Reopen(uint64_t k, uint8_t* plain) {
  return inner_->ReadBack(ChunkPlace(k, kChunk), sealed_.data(), kChunk + kChunkOverhead) &&
         OpenChunk(*keys_, header_, k, false, sealed_.data(), kChunk, plain);
}

bool EncryptingSink::Write(const uint8_t* data, size_t n) {
  if (!usable_ || finished_) return false;
  while (n > 0) {
    size_t step = std::min(n, kChunk - plain_.size());
    plain_.insert(plain_.end(), data, data + step);
    position_ += step;
    data += step;
    n -= step;
    if (plain_.size() == kChunk) {
      // Sealed as not last even if no more data follows; Finish then seals an empty last chunk.
      if (!Seal(current_, plain_.data(), kChunk, false)) return Fail();
      ++current_;
      plain_.clear();
    }
  }
  return true;
}

bool EncryptingSink::WriteAt(uint64_t pos, const uint8_t* data, size_t n) {
  if (!usable_ || finished_ || pos > position_ || n > position_ - pos) return false;
  std::vector<uint8_t> copy;
  while (n > 0) {
    uint64_t k = pos / kChunk;
    size_t at = static_cast<size_t>(pos % kChunk);
    size_t step = std::min(n, kChunk - at);
    if (k == current_) {
      memcpy(plain_.data() + at, data, step);
    } else {
      copy.resize(kChunk);
      bool ok = Reopen(k, copy.data());
      if (ok) {
        memcpy(copy.data() + at, data, step);
        ok = Seal(k, copy.data(), kChunk, false);
      }
      mbedtls_platform_zeroize(copy.data(), copy.size());
      if (!ok) return Fail();
    }
    pos += step;
    data += step;
    n -= step;
  }
  return true;
}

bool EncryptingSink::Truncate(uint64_t pos) {
  if (!usable_ || finished_ || pos > position_) return false;
  uint64_t b = pos / kChunk;
  size_t d = static_cast<size_t>(pos % kChunk);
  if (b != current_) {
    if (d > 0) {
      // The kept part must be back in memory before the inner sink is cut. Going from 2.5 MiB to
      // 1.25 MiB gives b = 1 and d = 262144: chunk 1 is reopened, its sealed form cut off and its
      // first 262144 bytes kept.
      plain_.resize(kChunk);
      if (!Reopen(b, plain_.data())) return Fail();
    }
    if (!inner_->Truncate(ChunkPlace(b, kChunk))) return Fail();
    current_ = b;
  }
  plain_.resize(d);
  position_ = pos;
  return true;
}

bool EncryptingSink::Finish() {
  if (!usable_ || finished_) return false;
  // Set before sealing, so a failed Finish cannot be tried again.
  finished_ = true;
  if (!Seal(current_, plain_.data(), plain_.size(), true)) return Fail();
  uint8_t trailer[kTrailerSize];
  MakeTrailer(header_, trailer);
  return inner_->Write(trailer, kTrailerSize) || Fail();
}

}  // namespace vorn
