#include "foreign/foreign_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "core/crypto/decrypting_source.h"

namespace vorn {
namespace {

constexpr int kRawFamily = 0x90000;


}  // namespace

ForeignReader::ForeignReader(const std::string& password) : handle_(archive_read_new()) {
  if (!handle_) return;
  if (!password.empty()) archive_read_add_passphrase(handle_, password.c_str());
  archive_read_support_filter_gzip(handle_);
  archive_read_support_filter_bzip2(handle_);
  archive_read_support_filter_xz(handle_);
  archive_read_support_filter_lzma(handle_);
  archive_read_support_filter_lzip(handle_);
  archive_read_support_filter_zstd(handle_);
  archive_read_support_filter_compress(handle_);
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
}

bool ForeignReader::Open(const std::string& path) {
  return handle_ && archive_read_open_filename(handle_, path.c_str(), kBlock) == ARCHIVE_OK;
}

std::string ForeignErrorText(const char* library_text) {
  std::string text = library_text ? library_text : "cannot read it";
  if (text.find("Passphrase required") != std::string::npos) return kPasswordNeededError;
  if (text.find("Incorrect passphrase") != std::string::npos) return kWrongPasswordError;
  return text;
}

std::string ForeignReader::Error() const {
  return ForeignErrorText(handle_ ? archive_error_string(handle_) : nullptr);
}

bool ForeignReader::RawFormat() const { return (archive_format(handle_) & 0xFF0000) == kRawFamily; }

bool IsForeignArchive(const std::string& path) {
  ForeignReader reader("");
  if (!reader.Open(path)) return false;
  archive_entry* entry = nullptr;
  int r = NextHeader(reader.handle(), &entry);
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
    // A bare file is read by the raw format too: only a real filter in front makes it foreign.
    if (reader.RawFormat()) return archive_filter_count(reader.handle()) > 1;
    return true;
  }
  if (r == ARCHIVE_EOF) return false;
  return reader.Error() == kPasswordNeededError;
}

bool CheckForeignPassword(const std::string& path, const std::string& password, std::string* error) {
  ForeignReader reader(password);
  if (!reader.Open(path)) {
    *error = reader.Error();
    return false;
  }
  archive* a = reader.handle();
  std::vector<uint8_t> buffer(64u << 10);
  archive_entry* entry = nullptr;
  while (true) {
    int r = NextHeader(a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *error = reader.Error();
      return false;
    }
    if (!archive_entry_is_data_encrypted(entry) || archive_entry_hardlink(entry)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG && !reader.RawFormat()) continue;
    uint64_t total = 0;
    while (true) {
      la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0) {
        *error = reader.Error();
        return false;
      }
      if (n == 0) return true;
      total += static_cast<uint64_t>(n);
      if (total >= ForeignReader::kBlock) return true;
    }
  }
}

// Reads the next header, passing over the library's requests to try again.
int NextHeader(archive* a, archive_entry** entry) {
  int r;
  do {
    r = archive_read_next_header(a, entry);
  } while (r == ARCHIVE_RETRY);
  return r;
}

}  // namespace vorn
