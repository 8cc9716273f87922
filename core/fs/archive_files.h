// The archive files of the front ends, each in the order of its steps. Reading: the file, the
// check for encryption and a password, the decrypting layer, and the reason of a failure.
// Writing: the partial file and the encrypting layer, then, once the caller has compressed into
// the sink, the end of the encryption, the recovery record and the flush, and last the commit
// that puts the archive in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/crypto/decrypting_source.h"
#include "core/crypto/encrypting_sink.h"
#include "core/failure.h"
#include "core/fs/file_archive.h"

namespace vorn {

// The key-derivation iterations (PBKDF2-HMAC-SHA256) of a newly encrypted archive.
inline constexpr uint32_t kKeyIterations = 600000;

// The file can be sized and opened for reading, as an archive source needs.
bool ArchiveFileReadable(const std::string& path);

class ArchiveFileInput {
 public:
  // Opens the file, its size without a recovery record at the end; false with a read failure,
  // "cannot read it", when the file cannot be sized or opened.
  bool Open(const std::string& path, Failure* error);
  // The archive is encrypted; a password protects it (a header of a layout this version reads
  // says so).
  bool encrypted() const { return encrypted_; }
  bool locked() const { return locked_; }
  // Opens the decrypting layer of an encrypted archive with `password` (empty when none was
  // given); true at once for a plain archive.
  bool Unlock(const std::string& password, Failure* error);

  // What the archive is read through: the decrypting layer when there is one, else the file.
  ArchiveSource& source();
  FileArchiveSource& file() { return *file_; }
  // The decrypting layer's own failure (a chunk that failed its check or could not be read) when
  // it has one, else `failure`: it explains a failed read through the layer better.
  Failure Why(const Failure& failure) const;

 private:
  std::unique_ptr<FileArchiveSource> file_;
  std::unique_ptr<DecryptingSource> decrypted_;  // destroyed before the file it reads
  bool encrypted_ = false;
  bool locked_ = false;
};

class ArchiveFileOutput {
 public:
  // Makes the partial file of `path` and, with a non-empty password, the encrypting layer over
  // it, which writes its header at once. Failures are "cannot write <path>" with the system's
  // reason.
  bool Open(const std::string& path, const std::string& password, Failure* error);

  // Where the compression writes: the encrypting layer when there is one, else the file.
  ArchiveSink& sink();
  FileArchiveSink& file() { return *file_; }
  // The failure of a compression into sink() that failed with `message`: "cannot write <path>"
  // with the system's reason when a write to the file failed, else the message as it is.
  Failure CompressionFailed(const std::string& message) const;
  // Ends the encryption, appends a recovery record of `recovery_percent` (none below 1; it
  // follows the encryption's trailer, so that it covers the bytes as stored) and hands every
  // byte to the system.
  bool Finish(int recovery_percent, Failure* error);
  // Puts the archive in place under its name.
  bool Commit(Failure* error);

 private:
  bool CannotWrite(Failure* error) const;

  std::string path_;
  std::unique_ptr<FileArchiveSink> file_;
  std::unique_ptr<EncryptingSink> sealed_;  // destroyed before the file it writes
};

}  // namespace vorn
