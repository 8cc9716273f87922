/*
 * Turns a password into the key and check value of an archive, and supplies random bytes. PBKDF2
 * stretches password and salt into a 32-byte base, which then keys two HMACs over different
 * labels. One result is loaded into the GCM context, the other is cut to the 8 bytes that check()
 * returns.
 */
#include "core/crypto/archive_keys.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vorn {

// Changing one letter here changes the derived values, and existing archives no longer open.
const char kChunkKeyLabel[] = "Avelor AES-256 chunk key";
const char kPasswordCheckLabel[] = "Avelor password check value";
// The terminating zero is not part of the HMAC input, hence the minus one here and in the
// constructor.
static_assert(sizeof(kChunkKeyLabel) - 1 == 24);
static_assert(sizeof(kPasswordCheckLabel) - 1 == 27);

bool RandomBytes(uint8_t* dst, size_t n) {
  while (n > 0) {
    // getentropy refuses more than 256 bytes per call, so 600 bytes are fetched as 256, 256 and
    // 88.
    size_t step = std::min<size_t>(n, 256);
    if (getentropy(dst, step) != 0) return false;
    dst += step;
    n -= step;
  }
  return true;
}

namespace {

constexpr size_t kDigestSize = 32;

bool Pbkdf2(const std::string& password, const uint8_t* salt, uint32_t iterations, uint8_t* out) {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!sha256) return false;
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // The last argument of the setup asks for HMAC buffers, which PBKDF2 needs.
  bool ok = mbedtls_md_setup(&md, sha256, 1) == 0 &&
            mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                      salt, ArchiveKeys::kSaltSize, iterations, kDigestSize, out) == 0;
  mbedtls_md_free(&md);  // wipes the HMAC state, which holds the password's pads
  return ok;
}

// `key` must hold 32 bytes and `out` has room for 32.
bool Hmac(const uint8_t* key, const char* label, size_t label_size, uint8_t* out) {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  return sha256 && mbedtls_md_hmac(sha256, key, kDigestSize, reinterpret_cast<const unsigned char*>(label),
                                   label_size, out) == 0;
}

}  // namespace

ArchiveKeys::ArchiveKeys(const std::string& password, const uint8_t* salt, uint32_t iterations) {
  // Comes before any step that can fail, since the destructor frees the context whatever happened.
  mbedtls_gcm_init(&gcm_);
  uint8_t base[kDigestSize];
  uint8_t key[kDigestSize];
  uint8_t check[kDigestSize];
  // Each step needs the output of an earlier one, so the chain stops at the first failure. Zero
  // iterations are refused before any work.
  valid_ = iterations > 0 && Pbkdf2(password, salt, iterations, base) &&
           Hmac(base, kChunkKeyLabel, sizeof(kChunkKeyLabel) - 1, key) &&
           Hmac(base, kPasswordCheckLabel, sizeof(kPasswordCheckLabel) - 1, check) &&
           mbedtls_gcm_setkey(&gcm_, MBEDTLS_CIPHER_ID_AES, key, 256) == 0;
  if (valid_) memcpy(check_, check, kCheckSize);
  // Runs after failures too. Unlike a plain memset, this wipe is not dropped by the optimizer.
  mbedtls_platform_zeroize(base, sizeof base);
  mbedtls_platform_zeroize(key, sizeof key);
  mbedtls_platform_zeroize(check, sizeof check);
}

ArchiveKeys::~ArchiveKeys() {
  mbedtls_gcm_free(&gcm_);
  mbedtls_platform_zeroize(check_, sizeof check_);
}

}  // namespace vorn
