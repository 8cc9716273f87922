// The byte streams that a 7-Zip folder is decoded through: packed streams read from the archive
// file, decrypted streams and the coders' outputs, with one shared error record per reader.
#pragma once

#include <archive.h>
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::sevenzip {

// The reader's last error, with libarchive's result code and error number.
struct Errors {
  int code = ARCHIVE_OK;
  int number = 0;
  std::string text;
  int Set(int result, int error_number, std::string message) {
    code = result;
    number = error_number;
    text = std::move(message);
    return result;
  }
};

constexpr int kErrnoMisc = -1;         // libarchive's ARCHIVE_ERRNO_MISC
constexpr int kErrnoFormat = EILSEQ;   // libarchive's ARCHIVE_ERRNO_FILE_FORMAT on Linux

// Reads exactly `n` bytes of the file at `offset`; false when it cannot.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t n);

// A stream of bytes: Read gives up to `want` bytes (*got 0 at the end) or false with the error
// set in the reader's record.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Read(uint8_t* out, size_t want, size_t* got) = 0;
};

// `size` bytes of the archive file from `offset`; a file that ends sooner is truncated.
class PackedSource : public Source {
 public:
  PackedSource(Errors* errors, int fd, uint64_t offset, uint64_t size, const char* truncated = "Truncated 7-Zip file body")
      : errors_(errors), fd_(fd), offset_(offset), left_(size), truncated_(truncated) {}
  bool Read(uint8_t* out, size_t want, size_t* got) override;

 private:
  Errors* errors_;
  int fd_;
  uint64_t offset_, left_;
  const char* truncated_;
};

}  // namespace vorn::sevenzip
