// The writing side of an encrypted archive: receives the plain archive and passes a header,
// sealed chunks of 1 MiB and a trailer on to the sink below.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/crypto/archive_keys.h"
#include "core/crypto/chunk_seal.h"
#include "core/io.h"

namespace vorn {

class EncryptingSink : public ArchiveSink {
 public:
  // Writes the header to `inner` at once; `usable` tells whether that worked. The password must
  // not be empty.
  EncryptingSink(ArchiveSink* inner, const std::string& password, uint32_t iterations);
  ~EncryptingSink() override;
  EncryptingSink(const EncryptingSink&) = delete;
  EncryptingSink& operator=(const EncryptingSink&) = delete;

  bool Write(const uint8_t* data, size_t n) override;
  uint64_t Tell() const override { return position_; }
  bool WriteAt(uint64_t pos, const uint8_t* data, size_t n) override;
  bool Truncate(uint64_t pos) override;
  bool ReadBack(uint64_t, uint8_t*, size_t) override { return false; }
  // Seals the last chunk (possibly empty) and writes the trailer; nothing succeeds afterwards.
  bool Finish();

  bool usable() const { return usable_; }

 private:
  static constexpr size_t kChunk = size_t{1} << crypto::kWriterChunkExponent;

  bool Seal(uint64_t k, const uint8_t* plain, size_t n, bool last);
  // Reads full chunk k back from the inner sink and opens it into `plain`.
  bool Reopen(uint64_t k, uint8_t* plain);
  bool Fail() { return usable_ = false; }

  ArchiveSink* inner_;
  std::unique_ptr<ArchiveKeys> keys_;
  uint8_t header_[crypto::kHeaderSize] = {};
  std::vector<uint8_t> plain_;  // the current chunk
  uint64_t current_ = 0;
  uint64_t position_ = 0;
  std::vector<uint32_t> counters_;
  std::vector<uint8_t> sealed_;
  bool usable_ = false;
  bool finished_ = false;
};

}  // namespace vorn
