#include "foreign/foreign_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/crypto/decrypting_source.h"
#include "foreign/rar5_reader.h"
#include "foreign/sevenzip_reader.h"

namespace vorn {
namespace {

constexpr int kRawFamily = 0x90000;

// The first bytes of the file, as many as there are up to `n`.
std::string FileStart(const std::string& path, size_t n) {
  std::string start(n, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = read(fd, start.data(), n);
  close(fd);
  start.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return start;
}

// This system's own reader, when the archive is one that it reads in libarchive's place.
std::unique_ptr<OwnFormatReader> OwnReaderFor(const std::string& path, const std::string& password) {
  const std::string start = FileStart(path, 8);
  // A program may carry either (a self-extracting archive).
  const bool program = start.compare(0, 2, "MZ") == 0 || start.compare(0, 4, "\x7F" "ELF") == 0;
  if (start.compare(0, 6, "7z\xBC\xAF\x27\x1C", 6) == 0 || program) {
    auto reader = std::make_unique<sevenzip::SevenZipReader>(password);
    if (reader->Open(path) == sevenzip::SevenZipReader::Opened::kEncrypted) return reader;
  }
  if (start == std::string("Rar!\x1A\x07\x01\x00", 8) || program) {
    auto reader = std::make_unique<rar5::Rar5Reader>(password);
    if (reader->Open(path) == rar5::Rar5Reader::Opened::kEncrypted) return reader;
  }
  return nullptr;
}

}  // namespace

void EnableForeignFilters(archive* handle) {
  archive_read_support_filter_gzip(handle);
  archive_read_support_filter_bzip2(handle);
  archive_read_support_filter_xz(handle);
  archive_read_support_filter_lzma(handle);
  archive_read_support_filter_lzip(handle);
  archive_read_support_filter_zstd(handle);
  archive_read_support_filter_compress(handle);
}

ForeignReader::ForeignReader(const std::string& password) : password_(password), handle_(archive_read_new()) {
  if (!handle_) return;
  if (!password.empty()) archive_read_add_passphrase(handle_, password.c_str());
  EnableForeignFilters(handle_);
  archive_read_support_format_zip_seekable(handle_);
  archive_read_support_format_7zip(handle_);
  archive_read_support_format_rar(handle_);
  archive_read_support_format_rar5(handle_);
  archive_read_support_format_tar(handle_);
  archive_read_support_format_cpio(handle_);
  archive_read_support_format_cab(handle_);
  archive_read_support_format_iso9660(handle_);
  archive_read_support_format_lha(handle_);
  archive_read_support_format_ar(handle_);
  archive_read_support_format_raw(handle_);
}

ForeignReader::~ForeignReader() {
  if (handle_) archive_read_free(handle_);
  if (own_entry_) archive_entry_free(own_entry_);
  mbedtls_platform_zeroize(password_.data(), password_.size());
}

bool ForeignReader::Open(const std::string& path) {
  if (!handle_) return false;
  own_ = OwnReaderFor(path, password_);
  if (own_) {
    own_entry_ = archive_entry_new();
    return own_entry_ != nullptr;
  }
  checks_ = std::make_unique<EntryChecks>(path);
  return archive_read_open_filename(handle_, path.c_str(), kBlock) == ARCHIVE_OK;
}

int ForeignReader::Next(archive_entry** entry) {
  if (own_) {
    *entry = own_entry_;
    return own_->NextHeader(own_entry_);
  }
  int r;
  do {
    r = archive_read_next_header(handle_, entry);
  } while (r == ARCHIVE_RETRY);
  check_error_.clear();
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN)
    checks_->Enter(archive_format(handle_),
                   archive_filter_count(handle_) == 2 && archive_filter_code(handle_, 0) == ARCHIVE_FILTER_GZIP, *entry);
  return r;
}

la_ssize_t ForeignReader::Read(void* buffer, size_t size) {
  if (own_) return own_->ReadData(buffer, size);
  const la_ssize_t n = archive_read_data(handle_, buffer, size);
  if (n > 0) checks_->Update(buffer, static_cast<size_t>(n));
  if (n == 0 && !checks_->Finish(&check_error_)) return ARCHIVE_FAILED;
  return n;
}

int ForeignReader::Format() const { return own_ ? own_->FormatCode() : archive_format(handle_); }

const char* ForeignReader::FormatName() const { return own_ ? own_->FormatName() : archive_format_name(handle_); }

int ForeignReader::FilterCount() const { return own_ ? 1 : archive_filter_count(handle_); }

const char* ForeignReader::FilterName(int index) const {
  return own_ ? "none" : archive_filter_name(handle_, index);
}

std::string ForeignErrorText(const char* library_text) {
  std::string text = library_text ? library_text : "cannot read it";
  if (text.find("Passphrase required") != std::string::npos) return kPasswordNeededError;
  if (text.find("Incorrect passphrase") != std::string::npos) return kWrongPasswordError;
  return text;
}

std::string ForeignReader::Error() const {
  if (own_) return ForeignErrorText(own_->Error());
  if (!check_error_.empty()) return check_error_;
  return ForeignErrorText(handle_ ? archive_error_string(handle_) : nullptr);
}

Failure ForeignReader::Failed() const {
  if (!check_error_.empty()) return Failure{FailureKind::kDamage, check_error_};  // a stored checksum differs
  const std::string text = Error();
  const int number = own_ ? own_->ErrorNumber() : handle_ ? archive_errno(handle_) : ENOMEM;
  // The library tells the passwords' failures by their texts alone, which Error() maps.
  FailureKind kind = FailureKind::kDamage;
  if (text == kPasswordNeededError) {
    kind = FailureKind::kPasswordNeeded;
  } else if (text == kWrongPasswordError) {
    kind = FailureKind::kWrongPassword;
  } else if (number == ENOMEM) {
    kind = FailureKind::kMemory;
  } else if (number > 0 && number != EILSEQ && number != EINVAL) {
    // A system error, not the library's file-format (EILSEQ) or misuse (EINVAL) numbers: the
    // file could not be opened or read.
    kind = FailureKind::kRead;
  } else if (!own_ && handle_ && archive_format(handle_) == 0) {
    kind = FailureKind::kNotArchive;  // no format took the file
  }
  return Failure{kind, text};
}

bool ForeignReader::PasswordOrDamage() const {
  const char* text = own_ ? own_->Error() : handle_ ? archive_error_string(handle_) : nullptr;
  return text && std::strstr(text, "Incorrect passphrase (or") != nullptr;
}

bool ForeignReader::RawFormat() const { return (Format() & 0xFF0000) == kRawFamily; }

bool ForeignReader::WeakPasswordCheck() const { return (Format() & 0xFF0000) == ARCHIVE_FORMAT_ZIP; }

bool IsForeignArchive(const std::string& path) {
  ForeignReader reader("");
  if (!reader.Open(path)) return false;
  archive_entry* entry = nullptr;
  int r = reader.Next(&entry);
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    // A bare file is read by the raw format too: only a real filter in front makes it foreign.
    if (reader.RawFormat()) return reader.FilterCount() > 1;
    return true;
  }
  if (r == ARCHIVE_EOF) return false;
  return reader.Failed().kind == FailureKind::kPasswordNeeded;
}

std::string ForeignRefusal(const std::string& path) {
  ForeignReader reader("");
  if (!reader.Open(path)) return reader.Error();
  archive_entry* entry = nullptr;
  const int r = reader.Next(&entry);
  const bool filtered = reader.FilterCount() > 1;
  if (r == ARCHIVE_EOF) {
    // Zeros read as the end of a tar archive: a compressed file of them holds no entry at all.
    if (!filtered) return "";
    const char* filter = reader.FilterName(0);
    return std::string("a ") + (filter ? filter : "compressed") + " file that holds no archive entries";
  }
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return reader.Error();
  // The seekable zip reader needs the directory at the end; a file that starts as a zip and does
  // not end as one was cut short or damaged.
  if (reader.RawFormat() && !filtered && FileStart(path, 4) == std::string("PK\x03\x04", 4))
    return "a zip archive whose end (its central directory) is missing or damaged";
  return "";
}

bool CheckForeignPassword(const std::string& path, const std::string& password, Failure* error) {
  ForeignReader reader(password);
  if (!reader.Open(path)) {
    *error = reader.Failed();
    return false;
  }
  std::vector<uint8_t> buffer(64u << 10);
  archive_entry* entry = nullptr;
  while (true) {
    int r = reader.Next(&entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *error = reader.Failed();
      return false;
    }
    if (!archive_entry_is_data_encrypted(entry) || archive_entry_hardlink(entry)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG && !reader.RawFormat()) continue;
    uint64_t total = 0;
    while (true) {
      la_ssize_t n = reader.Read(buffer.data(), buffer.size());
      if (n < 0) {
        // The first encrypted data does not decode: a zip's one-byte password check lets one
        // wrong password in 256 through, and what it decrypts is garbage.
        *error = reader.Failed();
        if (error->kind == FailureKind::kDamage && reader.WeakPasswordCheck())
          error->Set(FailureKind::kWrongPassword, kWrongPasswordError);
        return false;
      }
      if (n == 0) return true;
      total += static_cast<uint64_t>(n);
      if (total >= ForeignReader::kBlock) return true;
    }
  }
}

bool CheckForeignPassword(const std::string& path, const std::string& password, std::string* error) {
  Failure failure;
  return Told(CheckForeignPassword(path, password, &failure), failure, error);
}

}  // namespace vorn
