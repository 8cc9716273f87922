// 7-Zip's AES-256 coder: its property bytes, the key derived from the password by SHA-256
// rounds, and the stream that decrypts one packed stream in CBC mode.
#pragma once

#include <mbedtls/aes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foreign/sevenzip_source.h"

namespace vorn::sevenzip {

// The AES coder's property bytes, parsed.
struct AesProps {
  unsigned power = 0;  // rounds exponent: 2^power hash rounds, 63 for none
  size_t salt_size = 0;
  uint8_t salt[16] = {};
  uint8_t iv[16] = {};  // the stored IV, zero-padded
};

// False when the bytes are malformed: none at all, or, with a salt or an IV, fewer than two or
// a size other than 2 + salt + IV.
bool ParseAesProps(const uint8_t* props, size_t size, AesProps* out);

// Derives the 32-byte key from the salt and the UTF-8 password (converted to UTF-16LE): 2^power
// SHA-256 rounds, or for power 63 the salt and password bytes themselves. 0 on success, -1 when
// memory or the hash fails.
int aes_7z_make_key(const uint8_t* salt, size_t salt_size, const char* password, unsigned power, uint8_t key[32]);

// The texts of a decrypting stream's failures, which differ by format.
struct CbcTexts {
  const char* stream_size;  // the ciphertext is no whole number of blocks
  const char* truncated;
  const char* failed;  // the cipher failed
};
extern const CbcTexts kSevenZipCbcTexts;

// Decrypts one packed stream: ciphertext from `input` (a whole number of 16-byte blocks), at
// most 64 KiB at a time; gives the first `plain_size` plaintext bytes, never the padding.
class AesSource : public Source {
 public:
  AesSource(Errors* errors, std::unique_ptr<Source> input, uint64_t cipher_size, const mbedtls_aes_context* ctx,
            const uint8_t iv[16], uint64_t plain_size, const CbcTexts& texts = kSevenZipCbcTexts);
  bool Read(uint8_t* out, size_t want, size_t* got) override;

  static constexpr size_t kBuffer = 65536;

 private:
  bool Refill();

  Errors* errors_;
  std::unique_ptr<Source> input_;
  uint64_t left_;  // ciphertext bytes not yet decrypted
  const mbedtls_aes_context* ctx_;
  uint8_t iv_[16];
  uint64_t plain_left_;
  const CbcTexts& texts_;
  std::basic_string<uint8_t> buf_;
  size_t pos_ = 0, fill_ = 0;
};

}  // namespace vorn::sevenzip
