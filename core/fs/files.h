// The thin layer between the core and the file system: path conversions, queries, modes and
// nanosecond times, and the two file wrappers (a buffered stream and an unbuffered staged writer).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn {

// No single read or write call moves more than this.
constexpr uint64_t kMaxIoChunk = 16u << 20;
// The buffer of every stdio stream a File opens.
constexpr size_t kFileBufferSize = 1u << 20;

// Conversions: the bytes of a UTF-8 name and of a path are the same on this platform.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8Name(const std::filesystem::path& path);
// The long-path form of a path; the path's own string here.
std::string ExtendedPath(const std::filesystem::path& path);

// The system's reason for a failure, as " (reason)", for the end of a message; empty for no error.
std::string Reason(int error_number);
std::string Reason(const std::error_code& error);

// The status of `path`; with `follow` false, a final link's own status.
std::filesystem::file_status PathStatus(const std::filesystem::path& path, bool follow,
                                        std::error_code* error);
// Creates the folder and its missing parents; `created` becomes true only when a folder was made.
bool MakeFolders(const std::filesystem::path& path, std::error_code* error, bool* created = nullptr);
// Removes one file, link or empty folder; a missing path is no error.
bool RemovePath(const std::filesystem::path& path, std::error_code* error);
// Removes a folder and everything in it; errors are ignored.
void RemoveTree(const std::filesystem::path& path);
bool RenamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code* error);
// Size of the file, following links.
bool FileSize(const std::filesystem::path& path, uint64_t* size, std::error_code* error);
// Adds the owner-write bit; errors are ignored.
void MakeWritable(const std::filesystem::path& path);

// Modification time in nanoseconds since 1970, following links; 0 when it cannot be examined.
int64_t FileMTime(const std::filesystem::path& path);
// Sets the modification time (following links, access time untouched); 0 means none.
void SetFileMTime(const std::filesystem::path& path, int64_t ns);
// The permission bits of a status, masked with 07777.
int FileMode(const std::filesystem::file_status& status);
// Sets mode & 0777 less the process's umask, following links; a negative mode means none.
void SetFileMode(const std::filesystem::path& path, int mode);

// Whether symbolic links can be made.
bool CanMakeLinks();
// Download-zone marks: not kept on this platform.
std::string ZoneIdentifier(const std::filesystem::path& path);
void MarkZone(const std::filesystem::path& path, const std::string& zone);

// Reads exactly n bytes at offset; the file is closed in every case.
bool ReadFileRange(const std::filesystem::path& path, uint64_t offset, uint8_t* buf, uint64_t n);
// Creates or truncates the file and writes n bytes; true only when all went out and it closed.
bool WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, uint64_t n);

// A buffered stdio stream with a 1 MiB buffer; every operation fails while it is closed.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens with a stdio mode ("rb", "w+b", ...), closing a stream that is open.
  bool Open(const std::filesystem::path& path, const char* mode);
  // Creates the file for reading and writing; fails when anything, a link included, already
  // holds the name, so that it never writes through a link or into a file it did not make.
  bool OpenNew(const std::filesystem::path& path);
  // True when nothing was open or the close succeeded; closed afterwards in both cases.
  bool Close();
  bool is_open() const { return stream_ != nullptr; }
  // The system's error number of the last failed Open, Read, Write, Seek, Truncate, Flush or
  // Close; 0 when the last failure was a read that met the end of the file.
  int error() const { return error_; }

  bool Read(uint8_t* data, size_t n);
  bool Write(const uint8_t* data, size_t n);
  bool Seek(uint64_t offset);
  bool SeekEnd();
  // Flushes, then truncates the file through its descriptor.
  bool Truncate(uint64_t length);
  // Hands the buffered bytes to the system, so that another reader of the file sees them.
  bool Flush();

 private:
  bool Buffer();
  FILE* stream_ = nullptr;
  int error_ = 0;
  // glibc ignores the size asked for when it allocates the buffer itself, so the stream gets
  // this one, which outlives every stream opened on it.
  std::unique_ptr<char[]> buffer_;
};

// An unbuffered writer of one file of an extraction, later moved into place.
class StagedFile {
 public:
  // Results of Place and Make.
  static constexpr int kPlaced = 0;
  static constexpr int kTaken = 1;
  static constexpr int kFailed = 2;

  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Creates or truncates the file, write-only, 0666 before the umask; `size` is only a hint.
  bool Create(const std::filesystem::path& path, uint64_t size);
  bool Write(const uint8_t* data, size_t n);
  bool Close();
  // Moves the finished staged file to `final_path`: kPlaced, kTaken when anything already holds
  // the final name (nothing is moved), kFailed with the error.
  int Place(const std::filesystem::path& staged, const std::filesystem::path& final_path,
            const std::string& zone, int64_t mtime, int mode, std::error_code* error);
  // Writes a whole file from its pieces in one operation where the platform can; declines with
  // kFailed here and touches nothing.
  int Make(const std::filesystem::path& final_path,
           const std::vector<std::pair<const uint8_t*, size_t>>& pieces, const std::string& zone,
           int64_t mtime, std::atomic<bool>* cancel);

 private:
  int fd_ = -1;
};

}  // namespace vorn
