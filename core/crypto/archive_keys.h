// The keys of an encrypted archive: derived from a password, a salt and an iteration count by
// PBKDF2-HMAC-SHA256 and two HMAC-SHA256 steps, one giving the AES-256 key of every chunk and
// one giving the password check stored in the header.
#pragma once

#include <mbedtls/gcm.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// The two texts the HMAC steps run over; fixed for every archive ever written.
extern const char kChunkKeyLabel[];      // 24 bytes
extern const char kPasswordCheckLabel[];  // 27 bytes

// Fills `dst` from the operating system's entropy source.
bool RandomBytes(uint8_t* dst, size_t n);

class ArchiveKeys {
 public:
  static constexpr size_t kSaltSize = 16;
  static constexpr size_t kCheckSize = 8;

  // Derives the keys; `valid` tells whether every step succeeded. The intermediate secrets are
  // wiped before the constructor returns; only the GCM context keeps the key.
  ArchiveKeys(const std::string& password, const uint8_t* salt, uint32_t iterations);
  ~ArchiveKeys();
  ArchiveKeys(const ArchiveKeys&) = delete;
  ArchiveKeys& operator=(const ArchiveKeys&) = delete;

  bool valid() const { return valid_; }
  const uint8_t* check() const { return check_; }
  mbedtls_gcm_context* gcm() { return &gcm_; }

 private:
  mbedtls_gcm_context gcm_;
  uint8_t check_[kCheckSize] = {};
  bool valid_ = false;
};

}  // namespace vorn
