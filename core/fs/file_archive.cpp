/*
 * Writes an archive under a partial name that a commit renames, and reads archives back through a
 * source that seeks only when it must. The sink's size_ is both the archive's length and the place
 * of the next Write, so operations that move the file position put it back there. The source
 * settles its visible size in its constructor, and ReadAt measures requests against it.
 */
#include "core/fs/file_archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/crypto/decrypting_source.h"
#include "core/format/container.h"

namespace vorn {

// FileArchiveSink

namespace {

// Names tried for the partial file before the sink gives up.
constexpr int kPartialNames = 100;

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path) : final_path_(ExtendedPath(PathFromUtf8(path))) {
  // The process id makes the name this run's own; the partial files of runs that died are removed
  // first, and a name still taken (by anything else) is left alone and the next one tried.
  const std::filesystem::path given = PathFromUtf8(path);
  RemoveStaleTemporaries(given.parent_path(), Utf8Name(given.filename()) + ".", ".partial", false);
  const std::string stem = path + "." + std::to_string(::getpid());
  for (int n = 0; n < kPartialNames && !created_; ++n) {
    partial_path_ = ExtendedPath(PathFromUtf8(stem + (n ? "-" + std::to_string(n) : "") + ".partial"));
    created_ = note_.Make(PathFromUtf8(partial_path_), false, [&] {
      const bool made = file.OpenNew(PathFromUtf8(partial_path_));
      open_errno_ = made ? 0 : errno;
      return made;
    });
    // Only a taken name leads to another try; success and any other error, such as a missing
    // folder, end the loop here.
    if (open_errno_ != EEXIST) break;
  }
}

FileArchiveSink::~FileArchiveSink() {
  file.Close();
  // Without the test of created_, this would delete a file that merely held the name.
  if (!committed_ && created_) RemovePath(PathFromUtf8(partial_path_), nullptr);
}

std::string FileArchiveSink::OpenFailure() const { return Reason(open_errno_); }

void FileArchiveSink::Count() {
  if (size_counter_) size_counter_->store(size_, std::memory_order_relaxed);
}

bool FileArchiveSink::Write(const uint8_t* data, size_t n) {
  if (!file.Write(data, n)) return false;
  size_ += n;
  Count();
  return true;
}

bool FileArchiveSink::WriteAt(uint64_t pos, const uint8_t* data, size_t n) {
  // The last Seek returns to the end; without it the next Write would overwrite bytes in the
  // middle.
  return InRange(pos, n) && file.Seek(pos) && file.Write(data, n) && file.Seek(size_);
}

bool FileArchiveSink::Truncate(uint64_t length) {
  if (length > size_ || !file.Truncate(length) || !file.Seek(length)) return false;
  size_ = length;
  Count();
  return true;
}

bool FileArchiveSink::ReadBack(uint64_t pos, uint8_t* dst, size_t n) {
  return InRange(pos, n) && file.Seek(pos) && file.Read(dst, n) && file.Seek(size_);
}

bool FileArchiveSink::Commit() {
  if (committed_) return true;
  // A partial file this sink did not make is never moved into place.
  if (!created_ || !file.is_open()) return false;
  // Closing before the rename means that a failed close leaves the final name untouched.
  if (!file.Close()) return false;
  if (!ReplaceableArchivePath(PathFromUtf8(final_path_))) return false;
  if (!RenamePath(PathFromUtf8(partial_path_), PathFromUtf8(final_path_), nullptr)) return false;
  committed_ = true;
  note_.Drop();
  return true;
}

bool ReplaceableArchivePath(const std::filesystem::path& path) {
  std::error_code ignored;
  // A type not listed below counts as not replaceable, so a name whose type cannot be told is
  // refused.
  const std::filesystem::file_type type = PathStatus(path, false, &ignored).type();
  return type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular ||
         type == std::filesystem::file_type::symlink;
}

// FileArchiveSource

FileArchiveSource::FileArchiveSource(const std::string& path, bool whole) {
  std::filesystem::path file_path = PathFromUtf8(ExtendedPath(PathFromUtf8(path)));
  uint64_t file_size = 0;
  if (!FileSize(file_path, &file_size, nullptr) || !file_.Open(file_path, "rb")) {
    file_.Close();
    return;
  }
  // ReadRecoveryEnd reads through this same object, whose ReadAt checks against size_, so the full
  // size has to be set before the call.
  size_ = file_size;
  uint64_t data_size = 0;
  int percent = 0;
  if (ReadRecoveryEnd(*this, file_size, &data_size, &percent) && data_size <= file_size) {
    recovery_percent_ = percent;
    if (!whole) size_ = data_size;
  }
}

bool FileArchiveSource::ReadAt(uint64_t pos, uint8_t* dst, size_t n) {
  // The subtraction cannot wrap, since pos is at most size_ by then. With a size of 100, 30 bytes
  // at 80 fail because only 20 remain.
  if (pos > size_ || n > size_ - pos) return false;
  // Reading on from the end of the last read needs no seek. After a failure the position is
  // unknown, so the next call seeks even when pos equals position_.
  if (!position_known_ || pos != position_) {
    if (!file_.Seek(pos)) {
      position_known_ = false;
      return false;
    }
  }
  if (!file_.Read(dst, n)) {
    position_known_ = false;
    return false;
  }
  position_ = pos + n;
  position_known_ = true;
  return true;
}

}  // namespace vorn

namespace vorn {

bool IsOwnArchiveFile(const std::string& path) {
  FileArchiveSource own(path, false);
  uint8_t start[sizeof kArchiveMagic];
  return own.recovery_percent() > 0 || IsEncryptedArchive(own) ||
         (own.Size() >= sizeof start && own.ReadAt(0, start, sizeof start) &&
          std::memcmp(start, kArchiveMagic, sizeof start) == 0);
}

}  // namespace vorn
