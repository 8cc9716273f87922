// The reading side of an encrypted archive: finds the header, derives the key from the password
// and serves the plain archive by random access from authenticated chunks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/archive_keys.h"
#include "core/crypto/chunk_seal.h"
#include "core/failure.h"
#include "core/io.h"

namespace vorn {

extern const char* const kPasswordNeededError;  // "the archive is encrypted: it needs a password"
extern const char* const kWrongPasswordError;   // "wrong password"
extern const char* const kChunkCheckError;      // "the archive is damaged or was altered (a chunk failed its check)"

// The file holds an encrypted archive: its trailer or its start says so.
bool IsEncryptedArchive(ArchiveSource& source);
// True when a header of a layout this version reads is found; `*password` then tells whether a
// password protects the archive.
bool ReadProtection(ArchiveSource& source, bool* password);

class DecryptingSource : public ArchiveSource {
 public:
  explicit DecryptingSource(ArchiveSource* inner) : inner_(inner) {}
  ~DecryptingSource() override;
  DecryptingSource(const DecryptingSource&) = delete;
  DecryptingSource& operator=(const DecryptingSource&) = delete;

  bool Open(const std::string& password, Failure* error);
  bool Open(const std::string& password, std::string* error);
  uint64_t Size() const override { return plain_size_; }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override;
  // The last error a failed chunk left, empty when none failed.
  std::string error() const;
  // The same with its kind: damage for a chunk that failed its check, a read error for one
  // that could not be read; kNone when no chunk failed.
  Failure failure() const;

 private:
  struct Slot {
    int64_t chunk = -1;
    std::vector<uint8_t> plain;
  };
  bool Load(uint64_t k, Slot* slot);

  ArchiveSource* inner_;
  std::unique_ptr<ArchiveKeys> keys_;
  uint8_t header_[crypto::kHeaderSize] = {};
  bool opened_ = false;
  uint64_t chunk_size_ = 0;
  uint64_t chunks_ = 0;
  uint64_t last_length_ = 0;
  uint64_t plain_size_ = 0;
  Slot slots_[2];
  int next_ = 0;
  std::vector<uint8_t> sealed_;
  mutable std::mutex mutex_;
  std::string error_;
  FailureKind error_kind_ = FailureKind::kNone;
};

}  // namespace vorn
