// Archives as files on disk: the sink that writes a new archive under a temporary name and moves
// it into place on commit, and the source that reads an existing one.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "core/fs/files.h"
#include "core/fs/temporaries.h"
#include "core/io.h"

namespace vorn {

// Writes `<path>.<process id>.partial` (or, when that name is taken, the same with "-1", "-2" ...
// after the id), which only this sink creates (never through a link, never over a file that is
// there), and renames it to `<path>` on Commit. Destroyed uncommitted, it removes the partial file
// it made; until then the file is noted as a temporary of the process. The partial files of
// `<path>` that processes now gone left behind are removed when the sink is made.
class FileArchiveSink : public ArchiveSink {
 public:
  // A failed open is not reported here: `file` stays closed and every operation fails.
  explicit FileArchiveSink(const std::string& path);
  ~FileArchiveSink() override;
  FileArchiveSink(const FileArchiveSink&) = delete;
  FileArchiveSink& operator=(const FileArchiveSink&) = delete;

  bool Write(const uint8_t* data, size_t n) override;
  uint64_t Tell() const override { return size_; }
  // Overwrites bytes already written; the size does not change.
  bool WriteAt(uint64_t pos, const uint8_t* data, size_t n) override;
  // Shortens the archive to `length`, never beyond its size.
  bool Truncate(uint64_t length) override;
  // Reads bytes already written.
  bool ReadBack(uint64_t pos, uint8_t* dst, size_t n) override;
  // Makes the archive appear under its final name, replacing a file or a link that is there;
  // false, leaving both in place, when anything else holds the name.
  bool Commit();

  // Receives the size after every change; owned by the caller.
  void set_size_counter(std::atomic<uint64_t>* counter) { size_counter_ = counter; }
  const std::string& partial_path() const { return partial_path_; }
  // Why the partial file could not be made, as " (reason)"; empty when it was made.
  std::string OpenFailure() const;
  // Why the last write, flush or close of the partial file failed, as " (reason)"; empty when
  // the system gave no reason.
  std::string WriteFailure() const { return Reason(file.error()); }

  // Open on the partial file; the front ends test it before they start writing.
  File file;

 private:
  bool InRange(uint64_t pos, uint64_t n) const { return pos <= size_ && n <= size_ - pos; }
  void Count();

  std::string final_path_;
  std::string partial_path_;
  uint64_t size_ = 0;
  std::atomic<uint64_t>* size_counter_ = nullptr;
  bool created_ = false;
  bool committed_ = false;
  int open_errno_ = 0;
  TemporaryNote note_;
};

// Whether an archive may be written under `path`: nothing is there, or a file, or a link (the
// link itself is replaced, nothing is written through it). A folder, a device, a pipe or a socket
// is never replaced by an archive.
bool ReplaceableArchivePath(const std::filesystem::path& path);

// Reads an archive file. A recovery record at the end of the file is hidden unless `whole`.
class FileArchiveSource : public ArchiveSource {
 public:
  FileArchiveSource(const std::string& path, bool whole);
  FileArchiveSource(const FileArchiveSource&) = delete;
  FileArchiveSource& operator=(const FileArchiveSource&) = delete;

  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override;
  std::string ReadFailure() const override { return Reason(file_.error()); }
  // The percentage of the recovery record that ends the file; 0 when there is none.
  int recovery_percent() const { return recovery_percent_; }

 private:
  File file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  bool position_known_ = true;
  int recovery_percent_ = 0;
};

// Whether the file is an archive of our own by what can be told without reading it whole: it
// starts like one, is sealed like one, or ends in our recovery record (also when its start is
// damaged). Guessing detectors of other formats must never claim such a file.
bool IsOwnArchiveFile(const std::string& path);

// Whether a recovery record ends a file of `file_size` bytes read through `source`: true with the
// length of the archive in front of the record and the record's percentage.
bool ReadRecoveryEnd(ArchiveSource& source, uint64_t file_size, uint64_t* data_size, int* percent);

}  // namespace vorn
