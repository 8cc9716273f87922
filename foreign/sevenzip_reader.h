// This system's own reader of 7-Zip archives whose folders or header are encrypted with 7-Zip's
// AES-256 coder: folder checks, the key cache, decryption, decoding and entry data with its CRC.
#pragma once

#include <mbedtls/aes.h>

#include <memory>
#include <string>
#include <vector>

#include "foreign/own_format.h"
#include "foreign/sevenzip_aes.h"
#include "foreign/sevenzip_coders.h"
#include "foreign/sevenzip_header.h"

namespace vorn::sevenzip {

class SevenZipReader : public OwnFormatReader {
 public:
  // An empty password is none.
  explicit SevenZipReader(std::string password);
  ~SevenZipReader() override;
  SevenZipReader(const SevenZipReader&) = delete;
  SevenZipReader& operator=(const SevenZipReader&) = delete;

  enum class Opened { kUnreadable, kPlain, kEncrypted };
  // Reads the signature header and the header, decoding it unless it is encrypted. kPlain: no
  // folder is encrypted (libarchive reads such archives); kUnreadable: not a 7-Zip archive this
  // reader understands.
  Opened Open(const std::string& path);

  int NextHeader(archive_entry* entry) override;
  la_ssize_t ReadData(void* buffer, size_t size) override;
  const char* Error() const override { return errors_.text.empty() ? nullptr : errors_.text.c_str(); }
  int ErrorNumber() const override { return errors_.number; }
  int FormatCode() const override { return ARCHIVE_FORMAT_7ZIP; }
  const char* FormatName() const override { return "7-Zip"; }

  // The header's files in archive order, once Open has read it.
  const std::vector<File>& files() const { return archive_.files; }

  // How many times a key was derived from the password: once for all folders sharing a salt.
  int key_derivations() const { return key_derivations_; }

 private:
  // Sets up the decoder of one folder (the header's or a file's), with the key when encrypted.
  int SetupFolder(const Streams& streams, size_t folder, bool header);
  int SetupKey(const AesProps& props, int fail_code);
  // Reads the header stored in folder 0 of `streams`.
  int DecodeHeader(const Streams& streams, std::vector<uint8_t>* out);
  bool ParseDecoded(const uint8_t* data, size_t size, int depth);
  int ReadHeaderOnce();
  int Fail(int code, int number, const std::string& text) { return errors_.Set(code, number, text); }
  bool FolderEncrypted(const Folder& f) const;
  // Ends the entry's data after a failed decode: in an encrypted folder, with the passphrase text.
  int DataFailed();
  // Decodes up to `n` bytes of the current folder's output, false with the error set.
  bool Pull(uint8_t* out, size_t n, size_t* got);

  std::string password_;
  Errors errors_;
  int fd_ = -1;
  uint64_t base_ = 0;       // where the archive starts: after a self-extracting program, if any
  uint64_t file_size_ = 0;  // from there on
  Archive archive_;
  Streams header_streams_;  // the encrypted header's streams, until it is read
  bool header_pending_ = false, header_failed_ = false;
  size_t next_ = 0;  // next file to list
  long current_ = -1;

  // The folder being decoded.
  std::unique_ptr<FolderDecoder> decoder_;
  long decoder_folder_ = -1;
  uint64_t folder_pos_ = 0;
  bool aes_active_ = false, aes_header_ = false;

  // Entry data.
  bool data_started_ = false, data_done_ = false;
  uint64_t data_left_ = 0;
  uint32_t crc_ = 0;
  std::string crc_warning_;

  // Key cache.
  mbedtls_aes_context aes_ctx_;
  uint8_t aes_key_[32] = {};
  std::string aes_cached_pass_;
  bool cache_valid_ = false;
  unsigned aes_cached_power_ = 0;
  size_t aes_cached_salt_size_ = 0;
  uint8_t aes_cached_salt_[16] = {};
  int key_derivations_ = 0;
};

}  // namespace vorn::sevenzip
