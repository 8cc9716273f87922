/*
 * Derives a 7-Zip key from a password and decrypts AES-CBC data as a stream. ParseAesProps unpacks
 * the power, salt and IV; power and salt then go with the password into aes_7z_make_key, which
 * gives 32 key bytes. AesSource needs an mbedtls context already set up for decryption, and its
 * Read hands out plain bytes from a buffer that Refill fills from the input source.
 */
#include "foreign/sevenzip_aes.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorn::sevenzip {

bool ParseAesProps(const uint8_t* props, size_t size, AesProps* out) {
  *out = AesProps();
  if (size < 1) return false;
  out->power = props[0] & 0x3F;
  if (props[0] < 0x40) return true;
  if (size < 2) return false;
  // Each size is a nibble plus one top bit of the first byte, so 0 to 16. Bytes 0x53 0x07 give
  // power 19, no salt and an 8-byte IV, and the size must then be exactly 10.
  out->salt_size = (props[1] >> 4) + (props[0] >> 7);
  const size_t iv_size = (props[1] & 0x0F) + ((props[0] >> 6) & 1);
  if (size != 2 + out->salt_size + iv_size) return false;
  std::memcpy(out->salt, props + 2, out->salt_size);
  std::memcpy(out->iv, props + 2 + out->salt_size, iv_size);
  return true;
}

namespace {

// Appends the UTF-16LE code units of a UTF-8 text; malformed sequences as 7-Zip reads them.
size_t AppendUtf16(const char* text, uint8_t* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  auto put = [&](uint32_t unit) {
    out[n++] = static_cast<uint8_t>(unit);
    out[n++] = static_cast<uint8_t>(unit >> 8);
  };
  while (*p) {
    const uint8_t b = *p++;
    uint32_t cp;
    int more;
    if (b < 0x80) {
      put(b);
      continue;
    } else if (b >= 0xC0 && b <= 0xDF) {
      cp = b & 0x1F, more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, more = 2;
    } else if (b >= 0xF0 && b <= 0xF7) {
      cp = b & 0x07, more = 3;
    } else {
      put(0xFFFD);
      continue;
    }
    // A sequence cut short keeps the bits read so far, and the byte that broke it is read again as
    // a new start. The closing zero stops this loop too.
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) cp = (cp << 6) | (*p++ & 0x3F);
    if (cp > 0xFFFF) {
      // U+1F600 becomes D83D DE00.
      put(0xD800 | ((cp - 0x10000) >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return n;
}

}  // namespace

int aes_7z_make_key(const uint8_t* salt, size_t salt_size, const char* password, unsigned power, uint8_t key[32]) {
  const size_t capacity = 4 * std::strlen(password) + salt_size + 8;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[capacity]);
  if (!work) return -1;
  std::memcpy(work.get(), salt, salt_size);
  const size_t n = salt_size + AppendUtf16(password, work.get() + salt_size);
  int result = 0;
  // Here the key is salt and password themselves, unhashed, cut or zero-padded to 32 bytes.
  if (power == 63) {
    std::memset(key, 0, 32);
    std::memcpy(key, work.get(), std::min<size_t>(n, 32));
  } else {
    // Rounds are hashed in batches: the bytes fed are the same as one update per round.
    const size_t unit = n + 8;
    const uint64_t rounds = uint64_t{1} << power;
    // With no salt and "abc", n is 6 and a unit 14 bytes, so a batch holds 4681 rounds; power 19
    // then takes 112 full batches and one of 16 rounds. A unit above 64 KiB still gets one round
    // per batch.
    const size_t per_batch = std::max<size_t>(1, std::min<uint64_t>(rounds, (64u << 10) / unit));
    std::vector<uint8_t> batch(per_batch * unit);
    for (size_t i = 0; i < per_batch; ++i) std::memcpy(batch.data() + i * unit, work.get(), n);
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    result = mbedtls_sha256_starts_ret(&sha, 0) ? -1 : 0;
    for (uint64_t counter = 0; result == 0 && counter < rounds;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(per_batch, rounds - counter));
      for (size_t i = 0; i < count; ++i, ++counter)
        for (int b = 0; b < 8; ++b) batch[i * unit + n + b] = static_cast<uint8_t>(counter >> (8 * b));
      if (mbedtls_sha256_update_ret(&sha, batch.data(), count * unit)) result = -1;
    }
    if (result == 0 && mbedtls_sha256_finish_ret(&sha, key)) result = -1;
    mbedtls_sha256_free(&sha);
    // Every unit of the batch holds a copy of the password.
    mbedtls_platform_zeroize(batch.data(), batch.size());
  }
  mbedtls_platform_zeroize(work.get(), n + 8 <= capacity ? n + 8 : capacity);
  return result;
}

const CbcTexts kSevenZipCbcTexts = {"Damaged 7-Zip archive (encrypted stream size)", "Truncated 7-Zip file body",
                                    "7-Zip AES decryption failed"};

// The context and errors stay the caller's and must outlive this source; the IV is copied because
// decryption changes it.
AesSource::AesSource(Errors* errors, std::unique_ptr<Source> input, uint64_t cipher_size, const mbedtls_aes_context* ctx,
                     const uint8_t iv[16], uint64_t plain_size, const CbcTexts& texts)
    : errors_(errors),
      input_(std::move(input)),
      left_(cipher_size),
      ctx_(ctx),
      plain_left_(plain_size),
      texts_(texts),
      buf_(kBuffer, 0) {
  std::memcpy(iv_, iv, 16);
}

bool AesSource::Refill() {
  pos_ = fill_ = 0;
  if (left_ == 0) return true;
  if (left_ % 16 != 0)
    return errors_->Set(ARCHIVE_FATAL, kErrnoMisc, texts_.stream_size), false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(kBuffer, left_));
  uint8_t cipher[kBuffer];
  size_t have = 0;
  while (have < want) {
    size_t got = 0;
    if (!input_->Read(cipher + have, want - have, &got)) return false;
    if (got == 0) break;
    have += got;
  }
  if (have < 16) return errors_->Set(ARCHIVE_FATAL, kErrnoFormat, texts_.truncated), false;
  // CBC needs whole blocks: if the input ends after 40 bytes, 32 are decrypted and the other 8
  // dropped. left_ stays above zero, so the next Refill reports the truncation.
  const size_t m = have & ~size_t{15};
  // mbedtls leaves the last cipher block in iv_, which chains the next Refill to this one.
  if (mbedtls_aes_crypt_cbc(const_cast<mbedtls_aes_context*>(ctx_), MBEDTLS_AES_DECRYPT, m, iv_, cipher, buf_.data()))
    return errors_->Set(ARCHIVE_FATAL, kErrnoMisc, texts_.failed), false;
  left_ -= m;
  fill_ = m;
  return true;
}

bool AesSource::Read(uint8_t* out, size_t want, size_t* got) {
  *got = 0;
  if (plain_left_ == 0) return true;
  if (pos_ == fill_ && !Refill()) return false;
  // The plain size cuts off the padding: a 5-byte file in one 16-byte block yields 5 bytes, then
  // zero.
  const size_t n = static_cast<size_t>(std::min<uint64_t>({want, fill_ - pos_, plain_left_}));
  std::memcpy(out, buf_.data() + pos_, n);
  pos_ += n;
  plain_left_ -= n;
  *got = n;
  return true;
}

}  // namespace vorn::sevenzip
