#include "foreign/entry_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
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

uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The central directory of a zip archive: every entry's CRC-32, in the order of the entries'
// data in the file, which is the order libarchive reads them in. An entry encrypted in the AE-2
// way stores no CRC (its data is authenticated instead).
std::vector<StoredCheck> ZipChecks(const std::string& path) {
  std::vector<StoredCheck> checks;
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  auto read = [&](uint64_t at, size_t n) {
    std::vector<uint8_t> bytes(n);
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (at > size || n > size - at || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n)))
      bytes.clear();
    return bytes;
  };
  // The end record: its signature within the last 64 KiB and 22 bytes.
  const uint64_t tail_at = size - std::min<uint64_t>(size, 65557);
  const std::vector<uint8_t> tail = read(tail_at, static_cast<size_t>(size - tail_at));
  size_t end = tail.size() < 22 ? SIZE_MAX : tail.size() - 22;
  while (end != SIZE_MAX && Le(tail.data() + end, 4) != 0x06054b50) end = end == 0 ? SIZE_MAX : end - 1;
  if (end == SIZE_MAX) return checks;
  uint64_t count = Le(tail.data() + end + 10, 2), cd_size = Le(tail.data() + end + 12, 4);
  const uint64_t end_at = tail_at + end;
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF) {
    const std::vector<uint8_t> locator = end_at >= 20 ? read(end_at - 20, 20) : std::vector<uint8_t>();
    if (locator.empty() || Le(locator.data(), 4) != 0x07064b50) return checks;
    const std::vector<uint8_t> end64 = read(Le(locator.data() + 8, 8), 56);
    if (end64.empty() || Le(end64.data(), 4) != 0x06064b50) return checks;
    count = Le(end64.data() + 32, 8);
    cd_size = Le(end64.data() + 40, 8);
  }
  // The directory ends where the end records start (data before the archive moves it all).
  if (cd_size > end_at || cd_size > (64u << 20)) return checks;
  const std::vector<uint8_t> cd = read(end_at - cd_size, static_cast<size_t>(cd_size));
  std::vector<std::pair<uint64_t, StoredCheck>> placed;
  for (size_t at = 0; placed.size() < count && at + 46 <= cd.size() && Le(cd.data() + at, 4) == 0x02014b50;) {
    const uint8_t* e = cd.data() + at;
    const size_t name = Le(e + 28, 2), extra = Le(e + 30, 2), comment = Le(e + 32, 2);
    if (at + 46 + name + extra + comment > cd.size()) break;
    StoredCheck c;
    c.name = Slashed(std::string(reinterpret_cast<const char*>(e + 46), name).c_str());
    c.has_crc = true;
    c.crc = static_cast<uint32_t>(Le(e + 16, 4));
    uint64_t offset = Le(e + 42, 4);
    for (size_t x = 46 + name; x + 4 <= 46 + name + extra;) {
      const uint64_t id = Le(e + x, 2), length = Le(e + x + 2, 2);
      if (x + 4 + length > 46 + name + extra) break;
      const uint8_t* d = e + x + 4;
      if (id == 0x9901 && length >= 2 && Le(d, 2) == 2) c.has_crc = false;
      if (id == 0x0001) {
        // Only the fields whose short forms are full are present, in this order.
        size_t k = 0;
        for (uint64_t field : {Le(e + 24, 4), Le(e + 20, 4)})
          if (field == 0xFFFFFFFF) k += 8;
        if (offset == 0xFFFFFFFF && k + 8 <= length) offset = Le(d + k, 8);
      }
      x += 4 + length;
    }
    placed.emplace_back(offset, std::move(c));
    at += 46 + name + extra + comment;
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [offset, c] : placed) checks.push_back(std::move(c));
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
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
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

// The gzip file decompresses whole, every member's data matching its CRC-32 and length, which
// libarchive reads past unchecked. Bytes after the last member that start no other are ignored,
// as libarchive ignores them.
bool GzipIntact(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  std::vector<uint8_t> input(1u << 16), output(1u << 18);
  bool intact = false, member_ended = false;
  for (;;) {
    if (z.avail_in == 0) {
      in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(in.gcount());
      if (z.avail_in == 0) {
        intact = member_ended;
        break;
      }
    }
    if (member_ended) {
      // Another member follows only where its magic does (a lone byte left counts as none).
      if (z.avail_in < 2 && in.peek() != EOF) {
        input[0] = *z.next_in;
        in.read(reinterpret_cast<char*>(input.data() + 1), static_cast<std::streamsize>(input.size() - 1));
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(1 + in.gcount());
      }
      if (z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B) {
        intact = true;
        break;
      }
      if (inflateReset(&z) != Z_OK) break;
      member_ended = false;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      member_ended = true;
    } else if (r != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  return intact;
}

}  // namespace

void EntryChecks::Enter(int format, bool gzip, archive_entry* entry) {
  gzip_ = gzip;
  if (!started_) family_ = format & kFamilyMask;
  // The record after the last one found, or after the previous header's place.
  next_ = started_ ? next_ + 1 : 0;
  started_ = true;
  looked_up_ = false;
  // libarchive compares none of these sums: an entry of such a format whose record cannot be
  // found fails. It compares 7-Zip's itself: those are compared again where they are found.
  required_ = family_ == ARCHIVE_FORMAT_RAR_V5 || format == ARCHIVE_FORMAT_CPIO_SVR4_CRC;
  needed_ = required_ || family_ == ARCHIVE_FORMAT_7ZIP || family_ == ARCHIVE_FORMAT_ZIP;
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
              : family_ == ARCHIVE_FORMAT_ZIP   ? ZipChecks(path_)
                                                : CpioChecks(path_);
  }
  if (!looked_up_) {
    looked_up_ = true;
    current_ = nullptr;
    // libarchive reads a zip's entries in order but takes some into others (the resource forks
    // of macOS): its next entry may be a few records on.
    const size_t ahead = family_ == ARCHIVE_FORMAT_ZIP ? 16 : 1;
    for (size_t i = next_; i < stored_.size() && i < next_ + ahead; ++i) {
      if (stored_[i].name != name_) continue;
      current_ = &stored_[i];
      next_ = i;
      break;
    }
  }
  return current_;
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
  if (gzip_ && !gzip_checked_) {
    gzip_checked_ = true;
    gzip_intact_ = GzipIntact(path_);
  }
  if (gzip_ && !gzip_intact_) {
    *error = "gzip data does not match its CRC";
    return false;
  }
  if (!needed_) return true;
  if (!finished_) {
    finished_ = true;
    const StoredCheck* c = Current();
    if (!c) {
      if (required_) result_ = "its stored checksum cannot be read";
    } else if (c->has_crc && crc_ != c->crc) {
      result_ = family_ == ARCHIVE_FORMAT_7ZIP  ? "7-Zip bad CRC"
                : family_ == ARCHIVE_FORMAT_ZIP ? "ZIP bad CRC"
                                                : "Checksum error: CRC32";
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
