// A format reader of this system's own, used in place of libarchive's for the archives it
// handles (encrypted 7-Zip and RAR5). It speaks libarchive's result codes and fills libarchive
// entries, so that the walk over entries reads both kinds alike.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>

namespace vorn {

class OwnFormatReader {
 public:
  virtual ~OwnFormatReader() = default;
  // The next entry into `entry`: ARCHIVE_OK, ARCHIVE_WARN, ARCHIVE_EOF, or a failure code.
  virtual int NextHeader(archive_entry* entry) = 0;
  // Entry data as archive_read_data gives it: a count, 0 at the end, or a negative code.
  virtual la_ssize_t ReadData(void* buffer, size_t size) = 0;
  // The last error text, null when there is none.
  virtual const char* Error() const = 0;
  // The last error's number, as archive_errno gives it.
  virtual int ErrorNumber() const = 0;
  virtual int FormatCode() const = 0;
  virtual const char* FormatName() const = 0;
};

}  // namespace vorn
