// Byte adapters of extraction's streamed blocks: a source over one range of an archive, and a
// sink that checksums and counts what it passes on.
#pragma once

#include <cstdint>
#include <vector>

#include "core/io.h"

namespace vorn {

// Reads the bytes [position, position + size) of an archive in order, through a buffer so that
// small reads of a codec do not each reach the archive.
class RangeSource : public ByteSource {
 public:
  RangeSource(ArchiveSource* archive, uint64_t position, uint64_t size);
  size_t Read(uint8_t* dst, size_t n) override;
  // A read of the archive failed; every later Read returns 0.
  bool failed() const { return failed_; }

 private:
  ArchiveSource* archive_;
  uint64_t next_;  // archive position of the next byte to load into the buffer
  uint64_t left_;  // bytes of the range not yet loaded
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t filled_ = 0;
  bool failed_ = false;
};

// Passes bytes on to another sink, keeping their CRC-32C and count.
class CrcSink : public ByteSink {
 public:
  explicit CrcSink(ByteSink* inner) : inner_(inner) {}
  bool Write(const uint8_t* data, size_t n) override;
  uint32_t crc() const { return crc_; }
  uint64_t count() const { return count_; }

 private:
  ByteSink* inner_;
  uint32_t crc_ = 0;
  uint64_t count_ = 0;
};

}  // namespace vorn
