// The pieces of the archive reader, shared by the opening of an archive and by the writers,
// which check what they wrote against the reader's own rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/format/archive_reader.h"
#include "core/io.h"

namespace vorn {

extern const char* const kBadBlockTableError;    // "bad block table"
extern const char* const kBlocksDoNotAddUpError;  // "blocks do not add up to their stream"

// Whether a reader lets `coded` bytes of coded tables decode to `decoded` bytes: at most
// 4 GiB, and at most 1024 times the coded length plus 1 MiB.
bool TablesLengthAccepted(uint64_t decoded, uint64_t coded);

// An ArchiveSource over bytes held by someone else.
class SpanSource : public ArchiveSource {
 public:
  SpanSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A buffered reader of untrusted bytes over an archive source, never reading at or past
// `limit`. A read that runs out of bytes, finds a malformed LEB128 or whose ReadAt fails
// yields zeros and clears the ok flag; every later read fails too.
class Reader {
 public:
  Reader(ArchiveSource* source, uint64_t limit, uint64_t start = 0);

  uint8_t U8();
  uint64_t Leb128();
  uint32_t U32();
  uint64_t U64();
  // Fails at once, reading nothing, when fewer than n bytes remain before the limit.
  std::string String(uint64_t n);
  // Moves the position on by n bytes without reading them; fails like String.
  void Skip(uint64_t n);

  uint64_t Position() const { return pos_; }
  uint64_t Left() const { return ok_ ? limit_ - pos_ : 0; }
  bool ok() const { return ok_; }
  // Whether the source refused a read within the limit (an input/output error, not a short
  // archive).
  bool read_failed() const { return read_failed_; }
  // "cannot read the archive" and the source's reason.
  std::string ReadFailure() const;

 private:
  // Makes at least min(want, limit - pos) bytes available at pos; false when it cannot.
  bool Fill(size_t want);
  void Fail() { ok_ = false; }
  uint64_t Fixed(int bytes);

  ArchiveSource* source_;
  uint64_t limit_;
  uint64_t pos_;
  bool read_failed_ = false;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_start_ = 0;  // archive position of buffer_[0]
  size_t buffer_length_ = 0;
  bool ok_ = true;
};

// Reads the 7 header bytes: magic, version, flags and tier. On success `*packed` tells
// whether the flags announce packed tables.
bool ParseTables(Reader& reader, uint8_t* tier, bool* packed, Failure* error);

// Reads the three header tables into out's entries, recipes, streams and input_bytes,
// checking every rule of the format.
bool ParseTablesBody(Reader& reader, Parsed* out, Failure* error);

// The two ways of opening an archive that Parse tries in turn: from the front (the header
// and the block records), and from the copy in the end record.
bool ParseFront(ArchiveSource& source, Parsed* out, Failure* error);
bool ParseCopy(ArchiveSource& source, Parsed* out, Failure* error);
bool ParseFront(ArchiveSource& source, Parsed* out, std::string* error);
bool ParseCopy(ArchiveSource& source, Parsed* out, std::string* error);

// Checks the blocks of an archive, one after the other, against its streams.
class RecordList {
 public:
  explicit RecordList(const std::vector<StreamReport>& streams);
  // Checks one block and gives it its offset within its stream.
  bool Add(Record* record, Failure* error);
  // Checks that every stream's blocks add up to its raw size.
  bool Complete(Failure* error) const;

 private:
  const std::vector<StreamReport>& streams_;
  std::vector<uint64_t> filled_;
  uint64_t last_stream_ = 0;
};

}  // namespace vorn
