// This system's own reader of RAR 5.0 archives with AES-256 encryption, of file data only or of
// the headers too: headers, keys with the password check, decryption, decompression, and the
// plain or keyed checksums.
#pragma once

#include <mbedtls/aes.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foreign/blake2sp.h"
#include "foreign/own_format.h"
#include "foreign/rar5_decoder.h"
#include "foreign/rar5_keys.h"
#include "foreign/sevenzip_source.h"

namespace vorn::rar5 {

using sevenzip::Errors;

class Rar5Reader : public OwnFormatReader {
 public:
  explicit Rar5Reader(std::string password);
  ~Rar5Reader() override;
  Rar5Reader(const Rar5Reader&) = delete;
  Rar5Reader& operator=(const Rar5Reader&) = delete;

  enum class Opened { kUnreadable, kPlain, kEncrypted };
  // Reads the headers as far as needed to know whether anything is encrypted (libarchive reads
  // the archives where nothing is).
  Opened Open(const std::string& path);

  int NextHeader(archive_entry* entry) override;
  la_ssize_t ReadData(void* buffer, size_t size) override;
  const char* Error() const override { return errors_.text.empty() ? nullptr : errors_.text.c_str(); }
  int ErrorNumber() const override { return errors_.number; }
  int FormatCode() const override { return ARCHIVE_FORMAT_RAR_V5; }
  const char* FormatName() const override { return "RAR5"; }

  int key_derivations() const { return key_derivations_; }

  // A file header's encryption record.
  struct Crypt {
    bool present = false, has_check = false, keyed = false;
    unsigned log_count = 0;
    uint8_t salt[16] = {}, iv[16] = {}, check[8] = {}, sum[4] = {};
  };
  struct FileRecord {
    uint64_t data_offset = 0, packed = 0, unpacked = 0;
    bool unknown_size = false, directory = false, has_crc = false, has_hash = false, split = false;
    uint32_t crc = 0;
    uint8_t hash[32] = {};  // BLAKE2sp, when has_hash
    uint64_t comp_info = 0;
    Crypt crypt;
  };
  // After an Open that found nothing encrypted: every file header's name and record in archive
  // order, as far as the headers can be read.
  std::vector<std::pair<std::string, FileRecord>> PlainFiles();

 private:
  struct Header;
  int ReadHeader(Header* h);
  int ParseFile(Header& h, archive_entry* entry, FileRecord* rec);
  int Keys(const Crypt& c, int fail_code, rar5::Keys** keys);
  int Fail(int code, int number, const std::string& text) { return errors_.Set(code, number, text); }
  // Sets up the current file's data: the decoder of its solid run, positioned at it.
  int StartData(size_t index);
  bool StartOne(size_t index);
  bool ReadPlain(uint8_t* out, size_t want, size_t* got);
  int FinishData();

  std::string password_;
  Errors errors_;
  int fd_ = -1;
  uint64_t file_size_ = 0, pos_ = 0;
  uint64_t first_header_ = 0;  // after the signature, which may follow a self-extracting program
  bool headers_encrypted_ = false, failed_ = false, ended_ = false;
  uint8_t header_key_[32] = {};
  mbedtls_aes_context aes_;

  std::vector<FileRecord> files_;
  long current_ = -1;
  bool data_started_ = false, data_done_ = false;
  uint64_t data_left_ = 0;
  uint32_t crc_ = 0;
  Blake2sp hash_;

  // The packed data being read, decrypted when encrypted, and the decoder of its solid run.
  std::unique_ptr<sevenzip::Source> packed_;
  Decoder decoder_;
  long decoder_next_ = -1;  // the file the decoder expects next in its solid run
  bool stored_ = false;
  bool keys_ready_ = false;  // the current file's keys are set: failures from here on are decoding

  // Key cache.
  std::string cached_pass_;
  bool cache_valid_ = false;
  unsigned cached_count_ = 0;
  uint8_t cached_salt_[16] = {};
  rar5::Keys keys_{};
  uint8_t file_hash_key_[32] = {};
  int key_derivations_ = 0;
};

}  // namespace vorn::rar5
