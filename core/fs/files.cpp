/*
 * Carries out path queries, folder changes, mode and time changes and file transfers through
 * std::filesystem and POSIX calls, and reports system failures through return values. The path
 * functions that take an error pointer fill it on success as well, which clears an old error. File
 * keeps a stdio stream, its buffer and an error number, while StagedFile keeps a bare descriptor.
 * A staged file goes through Create, Write and Place, and Place closes it, renames it and then
 * sets mode and time.
 */
#include "core/fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace vorn {

namespace fs = std::filesystem;

namespace {

// The process's file-creation mask, read once.
mode_t Umask() {
  static const mode_t mask = [] {
    // The mask can be read only by setting it, so it is 0 for a moment and then put back. The
    // static does this on the first call alone; later changes of the mask go unnoticed here.
    mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
}

size_t Chunk(uint64_t left) { return static_cast<size_t>(left < kMaxIoChunk ? left : kMaxIoChunk); }

}  // namespace

std::string Reason(int error_number) {
  return error_number ? " (" + std::error_code(error_number, std::generic_category()).message() + ")" : std::string();
}

std::string Reason(const std::error_code& error) { return error ? " (" + error.message() + ")" : std::string(); }

fs::path PathFromUtf8(const std::string& utf8) { return fs::path(utf8); }

std::string Utf8Name(const fs::path& path) { return path.native(); }

std::string ExtendedPath(const fs::path& path) { return path.native(); }

fs::file_status PathStatus(const fs::path& path, bool follow, std::error_code* error) {
  std::error_code ec;
  fs::file_status status = follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (error) *error = ec;
  return status;
}

bool MakeFolders(const fs::path& path, std::error_code* error, bool* created) {
  std::error_code ec;
  bool made = fs::create_directories(path, ec);
  if (error) *error = ec;
  if (created) *created = made && !ec;
  return !ec;
}

bool RemovePath(const fs::path& path, std::error_code* error) {
  std::error_code ec;
  fs::remove(path, ec);
  if (error) *error = ec;
  return !ec;
}

void RemoveTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool RenamePath(const fs::path& from, const fs::path& to, std::error_code* error) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (error) *error = ec;
  return !ec;
}

bool FileSize(const fs::path& path, uint64_t* size, std::error_code* error) {
  std::error_code ec;
  uint64_t n = fs::file_size(path, ec);
  if (error) *error = ec;
  if (ec) return false;
  *size = n;
  return true;
}

void MakeWritable(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

int64_t FileMTime(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  int64_t ns = 0;
  // An int64_t of nanoseconds reaches about 292 years either side of 1970; a time beyond that
  // gives 0, as a failed stat does.
  if (__builtin_mul_overflow(static_cast<int64_t>(st.st_mtim.tv_sec), int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return 0;
  }
  return ns;
}

void SetFileMTime(const fs::path& path, int64_t ns) {
  if (ns == 0) return;
  // The system takes the nanoseconds in 0..999999999, so a time before 1970 borrows a second.
  int64_t sec = ns / 1000000000;
  // Division rounds toward zero: -1500000000 gives -1 s and -500000000 ns, which the borrow turns
  // into -2 s and 500000000 ns.
  int64_t nsec = ns % 1000000000;
  if (nsec < 0) {
    sec -= 1;
    nsec += 1000000000;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int FileMode(const fs::file_status& status) { return static_cast<int>(status.permissions()) & 07777; }

// chmod does not apply the umask by itself, so it is taken off here. Mode 04755 under mask 022
// becomes 0755.
void SetFileMode(const fs::path& path, int mode) {
  if (mode < 0) return;
  (void)::chmod(path.c_str(), static_cast<mode_t>(mode & 0777) & ~Umask());
}

bool CanMakeLinks() { return true; }

std::string ZoneIdentifier(const fs::path&) { return std::string(); }

void MarkZone(const fs::path&, const std::string&) {}

bool ReadFileRange(const fs::path& path, uint64_t offset, uint8_t* buf, uint64_t n) {
  File file;
  if (!file.Open(path, "rb")) return false;
  if (offset != 0 && !file.Seek(offset)) return false;
  return file.Read(buf, n);
}

bool WriteWholeFile(const fs::path& path, const uint8_t* data, uint64_t n) {
  File file;
  if (!file.Open(path, "wb")) return false;
  bool ok = file.Write(data, n);
  // Close stands first so that it runs after a failed write too. Its result counts because the
  // last buffered bytes may go out only then.
  return file.Close() && ok;
}

// File

File::~File() { Close(); }

// setvbuf must come before any other use of a stream, so Open and OpenNew call this straight after
// opening. The buffer is allocated once and reused; a failure closes the stream.
bool File::Buffer() {
  if (!buffer_) buffer_.reset(new char[kFileBufferSize]);
  if (::setvbuf(stream_, buffer_.get(), _IOFBF, kFileBufferSize) == 0) return true;
  Close();
  return false;
}

bool File::Open(const fs::path& path, const char* mode) {
  Close();
  stream_ = std::fopen(path.c_str(), mode);
  error_ = stream_ ? 0 : errno;
  return stream_ && Buffer();
}

bool File::OpenNew(const fs::path& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  stream_ = ::fdopen(fd, "w+b");
  // Without a stream the descriptor would leak and an empty file would hold the name, so both are
  // undone. O_EXCL ensures that the file was created by this call.
  if (!stream_) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  return Buffer();
}

bool File::Close() {
  if (!stream_) return true;
  int r = std::fclose(stream_);
  stream_ = nullptr;
  if (r != 0) error_ = errno;
  return r == 0;
}

bool File::Read(uint8_t* data, size_t n) {
  if (!stream_) return false;
  while (n > 0) {
    size_t part = Chunk(n);
    if (std::fread(data, 1, part, stream_) != part) {
      error_ = std::ferror(stream_) ? errno : 0;
      return false;
    }
    data += part;
    n -= part;
  }
  return true;
}

bool File::Write(const uint8_t* data, size_t n) {
  if (!stream_) return false;
  while (n > 0) {
    size_t part = Chunk(n);
    if (std::fwrite(data, 1, part, stream_) != part) {
      error_ = errno;
      return false;
    }
    data += part;
    n -= part;
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  // A larger offset would not fit the signed off_t that fseeko takes.
  if (!stream_ || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (::fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) == 0) return true;
  error_ = errno;
  return false;
}

bool File::SeekEnd() { return stream_ && ::fseeko(stream_, 0, SEEK_END) == 0; }

bool File::Truncate(uint64_t length) {
  if (!stream_ || length > static_cast<uint64_t>(INT64_MAX)) return false;
  // Without the flush, buffered bytes could be written after the cut and lengthen the file again.
  // The stream's position does not move, so after shortening, a Write needs a Seek first or may
  // leave a gap.
  if (std::fflush(stream_) != 0 || ::ftruncate(::fileno(stream_), static_cast<off_t>(length)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::Flush() {
  if (!stream_) return false;
  if (std::fflush(stream_) == 0) return true;
  error_ = errno;
  return false;
}

// StagedFile

StagedFile::~StagedFile() { Close(); }

bool StagedFile::Create(const fs::path& path, uint64_t) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool StagedFile::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) return false;
  while (n > 0) {
    ssize_t r = ::write(fd_, data, Chunk(n));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = ENOSPC;  // a write that takes nothing: the disk is full
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool StagedFile::Close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  // Linux frees the descriptor even when close reports an error, and a second close could hit a
  // file opened since under the same number.
  fd_ = -1;
  return r == 0;
}

int StagedFile::Place(const fs::path& staged, const fs::path& final_path, const std::string&,
                      int64_t mtime, int mode, std::error_code* error) {
  std::error_code ec;
  if (!Close()) {
    ec.assign(errno, std::generic_category());
    if (error) *error = ec;
    return kFailed;
  }
  struct stat st;
  // lstat looks at a link itself, so a dangling link counts as taken too. If it fails for some
  // reason other than a free name, the rename below meets the problem and reports it.
  if (::lstat(final_path.c_str(), &st) == 0) return kTaken;
  // The rename itself refuses a name taken since the look, where the file system can say so.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST) return kTaken;
    // EINVAL and ENOSYS can mean that the file system or the kernel lacks the no-replace flag.
    // Only then is a plain rename tried, which relies on the lstat above.
    if (err != EINVAL && err != ENOSYS) {
      ec.assign(err, std::generic_category());
      if (error) *error = ec;
      return kFailed;
    }
    if (!RenamePath(staged, final_path, &ec)) {
      if (error) *error = ec;
      return kFailed;
    }
  }
  if (error) error->clear();
  // The file has its final name by now, so a mode or time that cannot be set does not change the
  // result.
  SetFileMode(final_path, mode);
  SetFileMTime(final_path, mtime);
  return kPlaced;
}

int StagedFile::Make(const fs::path&, const std::vector<std::pair<const uint8_t*, size_t>>&,
                     const std::string&, int64_t, std::atomic<bool>*) {
  return kFailed;
}

}  // namespace vorn
