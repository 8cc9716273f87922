#include "foreign/entry_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foreign/foreign_reader.h"
#include "foreign/rar5_reader.h"
#include "foreign/sevenzip_reader.h"

namespace vorn {
namespace {

constexpr int kFamilyMask = 0xFF0000;

// Names compared with either separator, without a folder's final one.
std::string Slashed(const char* name) {
  std::string s = name ? name : "";
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<StoredCheck> SevenZipChecks(const std::string& path) {
  std::vector<StoredCheck> checks;
  sevenzip::SevenZipReader reader("");
  if (reader.Open(path) != sevenzip::SevenZipReader::Opened::kPlain) return checks;
  for (const sevenzip::File& f : reader.files()) {
    StoredCheck& c = checks.emplace_back();
    c.name = Slashed(f.name.c_str());
    c.has_crc = f.crc && f.folder >= 0 && !f.directory;
    c.crc = f.crc.value_or(0);
  }
  return checks;
}

std::vector<StoredCheck> Rar5Checks(const std::string& path) {
  std::vector<StoredCheck> checks;
  rar5::Rar5Reader reader("");
  if (reader.Open(path) == rar5::Rar5Reader::Opened::kEncrypted) return checks;
  for (const auto& [name, rec] : reader.PlainFiles()) {
    StoredCheck& c = checks.emplace_back();
    c.name = Slashed(name.c_str());
    c.has_crc = rec.has_crc;
    c.crc = rec.crc;
    c.has_hash = rec.has_hash;
    std::memcpy(c.hash, rec.hash, sizeof c.hash);
  }
  return checks;
}

// The decompressed bytes of a file behind any of the filters the foreign reader knows.
class RawStream {
 public:
  explicit RawStream(const std::string& path) : handle_(archive_read_new()) {
    if (!handle_) return;
    EnableForeignFilters(handle_);
    archive_read_support_format_raw(handle_);
    archive_entry* entry = nullptr;
    ok_ = archive_read_open_filename(handle_, path.c_str(), 1u << 20) == ARCHIVE_OK &&
          archive_read_next_header(handle_, &entry) == ARCHIVE_OK;
  }
  ~RawStream() {
    if (handle_) archive_read_free(handle_);
  }
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;

  // The next `n` bytes into `out` (null to pass over them); false when the stream ends first.
  bool Take(uint64_t n, char* out) {
    while (n > 0) {
      if (at_ == size_) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        if (!ok_ || archive_read_data_block(handle_, &block, &size, &offset) != ARCHIVE_OK) return false;
        data_ = static_cast<const char*>(block);
        size_ = size;
        at_ = 0;
        continue;
      }
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, size_ - at_));
      if (out) std::memcpy(out, data_ + at_, step), out += step;
      at_ += step;
      n -= step;
    }
    return true;
  }

 private:
  archive* handle_;
  bool ok_ = false;
  const char* data_ = nullptr;
  size_t size_ = 0, at_ = 0;
};

bool Hex(const char* p, uint64_t* v) {
  *v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = p[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    *v = *v << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

uint64_t Pad4(uint64_t n) { return (4 - n % 4) % 4; }

// The headers of a cpio archive in the new ASCII formats (with or without the crc sum) up to its
// trailer, or up to the first header that is of another kind or cannot be read.
std::vector<StoredCheck> CpioChecks(const std::string& path) {
  std::vector<StoredCheck> checks;
  RawStream stream(path);
  for (;;) {
    char header[110];
    if (!stream.Take(sizeof header, header)) break;
    const bool crc = std::memcmp(header, "070702", 6) == 0;
    if (!crc && std::memcmp(header, "070701", 6) != 0) break;
    uint64_t file_size, name_size, sum;
    if (!Hex(header + 54, &file_size) || !Hex(header + 94, &name_size) || !Hex(header + 102, &sum) ||
        name_size == 0 || name_size > 1u << 20)
      break;
    std::string name(static_cast<size_t>(name_size), '\0');
    if (!stream.Take(name_size, name.data()) || !stream.Take(Pad4(sizeof header + name_size), nullptr)) break;
    name.resize(name_size - 1);
    if (name == "TRAILER!!!") break;
    StoredCheck& c = checks.emplace_back();
    c.name = name;
    c.has_sum = crc;
    c.sum = static_cast<uint32_t>(sum);
    if (!stream.Take(file_size + Pad4(file_size), nullptr)) break;
  }
  return checks;
}

}  // namespace

void EntryChecks::Enter(int format, archive_entry* entry) {
  if (ordinal_ == 0) family_ = format & kFamilyMask;
  ++ordinal_;
  // libarchive compares none of these sums: an entry of such a format whose record cannot be
  // found fails. It compares 7-Zip's itself: those are compared again where they are found.
  required_ = family_ == ARCHIVE_FORMAT_RAR_V5 || format == ARCHIVE_FORMAT_CPIO_SVR4_CRC;
  needed_ = required_ || family_ == ARCHIVE_FORMAT_7ZIP;
  const char* name = family_ != ARCHIVE_FORMAT_CPIO ? archive_entry_pathname_utf8(entry) : nullptr;
  name_ = Slashed(name ? name : archive_entry_pathname(entry));
  crc_ = sum_ = 0;
  hash_ = rar5::Blake2sp();
  finished_ = false;
  result_.clear();
}

const StoredCheck* EntryChecks::Current() {
  if (!loaded_) {
    loaded_ = true;
    stored_ = family_ == ARCHIVE_FORMAT_RAR_V5 ? Rar5Checks(path_)
              : family_ == ARCHIVE_FORMAT_7ZIP  ? SevenZipChecks(path_)
                                                : CpioChecks(path_);
  }
  if (ordinal_ == 0 || ordinal_ > stored_.size()) return nullptr;
  const StoredCheck& c = stored_[ordinal_ - 1];
  return c.name == name_ ? &c : nullptr;
}

void EntryChecks::Update(const void* data, size_t size) {
  if (!needed_ || finished_) return;
  const StoredCheck* c = Current();
  if (!c) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (c->has_crc) crc_ = static_cast<uint32_t>(crc32(crc_, bytes, static_cast<uInt>(size)));
  if (c->has_hash) hash_.Update(bytes, size);
  if (c->has_sum)
    for (size_t i = 0; i < size; ++i) sum_ += bytes[i];
}

bool EntryChecks::Finish(std::string* error) {
  if (!needed_) return true;
  if (!finished_) {
    finished_ = true;
    const StoredCheck* c = Current();
    if (!c) {
      if (required_) result_ = "its stored checksum cannot be read";
    } else if (c->has_crc && crc_ != c->crc) {
      result_ = family_ == ARCHIVE_FORMAT_7ZIP ? "7-Zip bad CRC" : "Checksum error: CRC32";
    } else if (c->has_sum && sum_ != c->sum) {
      result_ = "cpio checksum error";
    } else if (c->has_hash) {
      uint8_t digest[rar5::Blake2sp::kDigestSize];
      hash_.Final(digest);
      if (std::memcmp(digest, c->hash, sizeof digest) != 0) result_ = "Checksum error: BLAKE2";
    }
  }
  if (result_.empty()) return true;
  *error = result_;
  return false;
}

}  // namespace vorn
