// The checksums that foreign archives store for their files' data, read from the archive's own
// headers and compared with the bytes libarchive gives, so that damaged data never passes as
// good: RAR5 (libarchive leaves files stored uncompressed unchecked) and cpio's crc format (it
// checks none), the CRCs of a gzip stream around the archive (it reads past them), and the CRCs
// of 7-Zip and of a zip's central directory, which libarchive compares too or instead takes from
// the header before the data.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foreign/blake2sp.h"

namespace vorn {

// What one header of the archive stores about its data.
struct StoredCheck {
  std::string name;
  bool has_crc = false;  // RAR5, 7-Zip or zip CRC-32
  uint32_t crc = 0;
  bool has_hash = false;  // RAR5 BLAKE2sp
  uint8_t hash[32] = {};
  bool has_sum = false;  // cpio crc format: the sum of the data bytes
  uint32_t sum = 0;
};

// Follows one libarchive reading of the archive at `path`: every header that it reads, the data
// bytes it gives, and the end of each entry's data.
class EntryChecks {
 public:
  explicit EntryChecks(const std::string& path) : path_(path) {}

  // A header was read; `format` is the reader's format code for it, `gzip` tells that the
  // archive is read through gzip alone.
  void Enter(int format, bool gzip, archive_entry* entry);
  void Update(const void* data, size_t size);
  // At the end of the entry's data: true when it matches what is stored (or nothing is), else
  // false with the reason.
  bool Finish(std::string* error);

 private:
  // The stored record of the current header, loaded at the first need; null when the headers
  // read here do not reach it or disagree with libarchive's.
  const StoredCheck* Current();

  const std::string path_;
  int family_ = 0;  // the archive's format family, known at its first header
  bool loaded_ = false;
  std::vector<StoredCheck> stored_;
  bool started_ = false;
  size_t next_ = 0;  // the record where the current header's is looked for
  bool looked_up_ = false;
  const StoredCheck* current_ = nullptr;
  bool needed_ = false;    // the current header's stored record is compared when it is found
  bool required_ = false;  // and it must be found
  std::string name_;
  uint32_t crc_ = 0, sum_ = 0;
  rar5::Blake2sp hash_;
  bool finished_ = false;
  std::string result_;  // the reason the current entry failed, once finished
  // The gzip stream around the archive, checked whole at the end of the first entry read.
  bool gzip_ = false, gzip_checked_ = false, gzip_intact_ = false;
};

}  // namespace vorn
