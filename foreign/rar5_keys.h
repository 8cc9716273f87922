// RAR5's keys: PBKDF2-HMAC-SHA256 of the password gives the AES-256 key, the key of the keyed
// checksums and the password check value, all from one chain of iterations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::rar5 {

struct Keys {
  uint8_t aes[32];
  uint8_t hash[32];
  uint8_t check[8];
};

// 2^log_count iterations (then 16 and 32 more for the other two values); false when a hash step
// fails. Every intermediate value is wiped.
bool DeriveKeys(const std::string& password, const uint8_t salt[16], unsigned log_count, Keys* out);

// The stored check value is trustworthy: its check sum (the first 4 bytes of its SHA-256) matches.
bool CheckSumMatches(const uint8_t check[8], const uint8_t sum[4]);

// The keyed forms of the checksums: the CRC-32 folded from an HMAC of its 4 bytes.
uint32_t KeyedCrc(const uint8_t hash_key[32], uint32_t crc);
// ... and the BLAKE2sp digest replaced by its HMAC.
void KeyedHash(const uint8_t hash_key[32], uint8_t digest[32]);

}  // namespace vorn::rar5
