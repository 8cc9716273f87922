/*
 * Seals and opens single chunks with AES-GCM and builds the trailer. Both directions derive nonce
 * and additional data through the same ChunkContext, so a chunk opens only with the header, index
 * and last flag it was sealed with. The seal counter travels in front of the ciphertext.
 */
#include "core/crypto/chunk_seal.h"

#include <cstring>

#include "core/crc32c.h"

namespace vorn::crypto {
namespace {

// Lowest byte first: 0x0102 in 4 bytes becomes 02 01 00 00.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Nonce: the chunk's index and its seal counter. Additional data: the header, the index and
// whether the chunk is the last, so a chunk cannot be moved, swapped or cut off unnoticed.
struct ChunkContext {
  // Under one key a nonce must not repeat, or GCM loses its protection. Whoever reseals chunk `k`
  // has to pass a counter not yet used for it.
  uint8_t nonce[12];
  uint8_t aad[kHeaderSize + 9];
  ChunkContext(const uint8_t* header, uint64_t k, uint32_t counter, bool last) {
    Put(nonce, k, 8);
    Put(nonce + 8, counter, 4);
    memcpy(aad, header, kHeaderSize);
    Put(aad + kHeaderSize, k, 8);
    aad[kHeaderSize + 8] = last ? 1 : 0;
  }
};

}  // namespace

bool SealChunk(ArchiveKeys& keys, const uint8_t* header, uint64_t k, uint32_t counter, bool last,
               const uint8_t* plain, size_t n, uint8_t* out) {
  ChunkContext c(header, k, counter, last);
  // Stored in the clear because OpenChunk needs it to rebuild the nonce. A changed counter gives
  // another nonce, and the tag fails.
  Put(out, counter, 4);
  return mbedtls_gcm_crypt_and_tag(keys.gcm(), MBEDTLS_GCM_ENCRYPT, n, c.nonce, sizeof c.nonce, c.aad, sizeof c.aad,
                                   plain, out + 4, kTagSize, out + 4 + n) == 0;
}

bool OpenChunk(ArchiveKeys& keys, const uint8_t* header, uint64_t k, bool last, const uint8_t* sealed, size_t n,
               uint8_t* plain) {
  // Read before anything is verified, so `sealed` must really hold n + 20 bytes.
  uint32_t counter = static_cast<uint32_t>(sealed[0]) | static_cast<uint32_t>(sealed[1]) << 8 |
                     static_cast<uint32_t>(sealed[2]) << 16 | static_cast<uint32_t>(sealed[3]) << 24;
  ChunkContext c(header, k, counter, last);
  return mbedtls_gcm_auth_decrypt(keys.gcm(), n, c.nonce, sizeof c.nonce, c.aad, sizeof c.aad, sealed + 4 + n,
                                  kTagSize, sealed + 4, plain) == 0;
}

void MakeTrailer(const uint8_t* header, uint8_t* trailer) {
  memcpy(trailer, header, kHeaderSize);
  Put(trailer + kHeaderSize, Crc32c(header, kHeaderSize), 4);
  // 37 header bytes, 4 of checksum, this size byte and the 4-byte mark make up the 46.
  trailer[kHeaderSize + 4] = static_cast<uint8_t>(kHeaderSize);
  memcpy(trailer + kHeaderSize + 5, "VONR", 4);
}

}  // namespace vorn::crypto
