// The one place where a libarchive read handle is made: the reader of archives of other
// programs (zip, 7z, rar, tar, cpio, cab, iso, lha, ar) and of single compressed files, its
// error texts, and the two quick questions asked before a foreign archive is read.
#pragma once

#include <string>

struct archive;
struct archive_entry;

namespace vorn {

// Owns one libarchive read handle with every filter and format this system reads enabled.
class ForeignReader {
 public:
  // An empty password registers none.
  explicit ForeignReader(const std::string& password);
  ~ForeignReader();
  ForeignReader(const ForeignReader&) = delete;
  ForeignReader& operator=(const ForeignReader&) = delete;

  // Opens the file, read in blocks of 1 MiB.
  bool Open(const std::string& path);
  archive* handle() const { return handle_; }
  // The text to show for the handle's last error: the two password texts stand for the
  // library's passphrase messages, any other text passes unchanged.
  std::string Error() const;
  // The format is the library's raw reader: the input is one compressed file, not an archive.
  bool RawFormat() const;

  static constexpr size_t kBlock = 1u << 20;

 private:
  archive* handle_;
};

// Maps a library error text to the text shown (null counts as "cannot read it").
std::string ForeignErrorText(const char* library_text);

// The file is something the foreign reader handles: an archive whose first entry can be read,
// or whose first header needs a password, or a single file behind a real compression filter.
// Reads the next header, passing over the library's requests to try again.
int NextHeader(archive* a, archive_entry** entry);

bool IsForeignArchive(const std::string& path);

// True when `password` opens the first encrypted regular file (at most its first 1 MiB is
// read), or when nothing is encrypted; false with the reason otherwise.
bool CheckForeignPassword(const std::string& path, const std::string& password, std::string* error);

}  // namespace vorn
