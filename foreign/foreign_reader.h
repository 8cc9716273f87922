// The one place where a libarchive read handle is made: the reader of archives of other
// programs (zip, 7z, rar, tar, cpio, cab, iso, lha, ar) and of single compressed files, its
// error texts, and the two quick questions asked before a foreign archive is read.
#pragma once

#include <archive.h>

#include <memory>
#include <string>

#include "core/failure.h"
#include "foreign/entry_checks.h"
#include "foreign/own_format.h"

namespace vorn {

// Owns one libarchive read handle with every filter and format this system reads enabled, or,
// for the archives that libarchive cannot decrypt (7-Zip and RAR5 with AES), this system's own
// reader.
class ForeignReader {
 public:
  // An empty password registers none.
  explicit ForeignReader(const std::string& password);
  ~ForeignReader();
  ForeignReader(const ForeignReader&) = delete;
  ForeignReader& operator=(const ForeignReader&) = delete;

  // Opens the file, read in blocks of 1 MiB.
  bool Open(const std::string& path);
  // Reads the next header, passing over the library's requests to try again.
  int Next(archive_entry** entry);
  // Reads the current entry's data: a count, 0 at its end, or a negative result code.
  la_ssize_t Read(void* buffer, size_t size);
  int Format() const;
  const char* FormatName() const;
  // The decompression filters in the reader's order ("none" for the plain source).
  int FilterCount() const;
  const char* FilterName(int index) const;
  // The text to show for the handle's last error: the two password texts stand for the
  // library's passphrase messages, any other text passes unchanged.
  std::string Error() const;
  // The same text with the kind of the failure (by the library's error number, and by its texts
  // for the passwords).
  Failure Failed() const;
  // The last error is the decrypting readers' "incorrect passphrase (or damaged data)": a wrong
  // password and damage cannot be told apart by it alone.
  bool PasswordOrDamage() const;
  // The format is the library's raw reader: the input is one compressed file, not an archive.
  bool RawFormat() const;
  // A zip: its password check is one byte (traditional encryption) or two (AES), which some wrong
  // passwords pass, so data that does not decode may well be a wrong password.
  bool WeakPasswordCheck() const;

  static constexpr size_t kBlock = 1u << 20;

 private:
  std::string password_;
  archive* handle_;
  std::unique_ptr<OwnFormatReader> own_;
  archive_entry* own_entry_ = nullptr;
  // The stored checksums that libarchive leaves unchecked, and why the current entry failed them.
  std::unique_ptr<EntryChecks> checks_;
  std::string check_error_;
};

// Enables on a libarchive read handle the decompression filters the foreign reader knows.
void EnableForeignFilters(archive* handle);

// Maps a library error text to the text shown (null counts as "cannot read it").
std::string ForeignErrorText(const char* library_text);

// The file is something the foreign reader handles: an archive whose first entry can be read,
// or whose first header needs a password, or a single file behind a real compression filter.
bool IsForeignArchive(const std::string& path);

// Why a file that IsForeignArchive refuses is no foreign archive, when the foreign reader knows
// its format or its compression, or cannot open the file: the reader's error ("Damaged Zip
// archive"), or what it found instead of an archive; empty for a file of no format it knows.
std::string ForeignRefusal(const std::string& path);

// True when `password` opens the first encrypted regular file (at most its first 1 MiB is
// read), or when nothing is encrypted; false with the reason otherwise.
bool CheckForeignPassword(const std::string& path, const std::string& password, Failure* error);
bool CheckForeignPassword(const std::string& path, const std::string& password, std::string* error);

}  // namespace vorn
