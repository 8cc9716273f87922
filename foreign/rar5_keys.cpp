/*
 * Runs one chain of HMAC-SHA256 steps over a password and salt and takes three values from it at
 * growing iteration counts, then offers the checks and keyed checksums that go with them.
 * DeriveKeys fills a Keys, whose hash part is the key that KeyedCrc and KeyedHash expect. No state
 * is kept between calls.
 */
#include "foreign/rar5_keys.h"

#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <cstring>

namespace vorn::rar5 {
namespace {

bool Hmac(mbedtls_md_context_t* md, const uint8_t* data, size_t n, uint8_t out[32]) {
  return mbedtls_md_hmac_reset(md) == 0 && mbedtls_md_hmac_update(md, data, n) == 0 &&
         mbedtls_md_hmac_finish(md, out) == 0;
}

}  // namespace

bool DeriveKeys(const std::string& password, const uint8_t salt[16], unsigned log_count, Keys* out) {
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  uint8_t block[20], u[32], acc[32];
  bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
            mbedtls_md_hmac_starts(&md, reinterpret_cast<const uint8_t*>(password.data()), password.size()) == 0;
  std::memcpy(block, salt, 16);
  // The salt is followed by block number 1 in big-endian form. One block is enough, as no value
  // needs more than 32 bytes.
  block[16] = block[17] = block[18] = 0;
  block[19] = 1;
  ok = ok && Hmac(&md, block, sizeof block, u);
  std::memcpy(acc, u, 32);
  const uint64_t first = uint64_t{1} << log_count;
  // For log_count 15 the values are taken at 32768, 32784 and 32800 iterations; done starts at 1
  // because u already holds the first.
  const uint64_t stops[3] = {first, first + 16, first + 32};
  uint8_t* targets[2] = {out->aes, out->hash};
  uint64_t done = 1;
  for (int stage = 0; ok && stage < 3; ++stage) {
    for (; ok && done < stops[stage]; ++done) {
      ok = Hmac(&md, u, 32, u);
      for (int i = 0; i < 32; ++i) acc[i] ^= u[i];
    }
    if (stage < 2) {
      std::memcpy(targets[stage], acc, 32);
    } else {
      // The check value folds the 32 bytes to 8 by XOR.
      for (int i = 0; i < 8; ++i) out->check[i] = acc[i] ^ acc[i + 8] ^ acc[i + 16] ^ acc[i + 24];
    }
  }
  mbedtls_md_free(&md);
  mbedtls_platform_zeroize(u, sizeof u);
  mbedtls_platform_zeroize(acc, sizeof acc);
  if (!ok) mbedtls_platform_zeroize(out, sizeof *out);
  return ok;
}

bool CheckSumMatches(const uint8_t check[8], const uint8_t sum[4]) {
  uint8_t digest[32];
  mbedtls_sha256_ret(check, 8, digest, 0);
  return std::memcmp(digest, sum, 4) == 0;
}

uint32_t KeyedCrc(const uint8_t hash_key[32], uint32_t crc) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 24)};
  uint8_t digest[32];
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), hash_key, 32, bytes, 4, digest);
  uint32_t folded = 0;
  // Bytes 0, 4, 8 and so on to 28 meet in the low byte, so this XORs the digest's eight
  // little-endian words.
  for (int i = 0; i < 32; ++i) folded ^= static_cast<uint32_t>(digest[i]) << (8 * (i % 4));
  mbedtls_platform_zeroize(digest, sizeof digest);
  return folded;
}

void KeyedHash(const uint8_t hash_key[32], uint8_t digest[32]) {
  uint8_t keyed[32];
  mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), hash_key, 32, digest, 32, keyed);
  std::memcpy(digest, keyed, 32);
  mbedtls_platform_zeroize(keyed, sizeof keyed);
}

}  // namespace vorn::rar5
