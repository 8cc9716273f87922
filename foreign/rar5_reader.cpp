/*
 * Finds the signature of a RAR5 archive, walks its chain of headers, turns file headers into
 * libarchive entries and delivers the files' bytes while computing their checksums. Open comes
 * first and sets the position of the first header; NextHeader then moves pos_ along the headers,
 * and ReadData serves the file it stopped at. Data flows from a packed source, through AES when
 * the file is encrypted and through the decoder when it is compressed. The list of files seen,
 * with decoder_next_, lets a solid file be reached by decoding those before it.
 */
#include "foreign/rar5_reader.h"

#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foreign/sevenzip_aes.h"

namespace vorn::rar5 {
namespace {

using sevenzip::kErrnoFormat;
using sevenzip::kErrnoMisc;
using sevenzip::ReadAt;

constexpr uint8_t kSignature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// 2 MiB, the largest size field ReadHeader accepts; it bounds the buffers allocated from a number
// read out of the archive.
constexpr uint64_t kMaxHeader = 2u << 20;
constexpr const char* kDamagedHeader = "Incorrect passphrase (or a damaged archive)";
const sevenzip::CbcTexts kRar5CbcTexts = {"Damaged RAR5 archive (encrypted data size)", "Truncated RAR5 archive",
                                          "RAR5 AES decryption failed"};

enum : uint64_t { kMain = 1, kFile = 2, kService = 3, kCrypt = 4, kEnd = 5 };

// Reads the fields of a header body.
class Cursor {
 public:
  Cursor(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  // Reads 7 bits a byte, lowest group first, while the top bit is set: E5 8E 26 gives 0x65 + (0x0E
  // << 7) + (0x26 << 14) = 624485. Fails at the end of the range or when a tenth byte still asks
  // for more.
  bool Vint(uint64_t* v) {
    *v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p_ >= end_) return false;
      const uint8_t b = *p_++;
      *v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // Little-endian number of n bytes, n at most 8. On failure neither the position nor *v changes.
  bool Fixed(int n, uint64_t* v) {
    if (end_ - p_ < n) return false;
    *v = 0;
    for (int i = 0; i < n; ++i) *v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += n;
    return true;
  }
  bool Bytes(size_t n, uint8_t* out) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  // All or nothing, like Bytes: a length beyond the range fails and leaves the position where it
  // was.
  bool Text(size_t n, std::string* out) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    out->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* at() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Bits 7 to 9 of comp_info hold the method, and 0 means stored: 0x180 gives 3, compressed, while
// 0x40 gives 0. Directories and files without packed data never reach the decoder, so they count
// as not compressed.
bool Compressed(const Rar5Reader::FileRecord& f) {
  return !f.directory && f.packed > 0 && ((f.comp_info >> 7) & 7) != 0;
}

// v must not exceed 2^63, or p would wrap to 0 and the loop would not end. The call in StartOne
// stays within 4 GiB plus 16 KiB.
uint64_t PowerOfTwoAtLeast(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

// One header as ReadHeader leaves it. The body holds the common fields, then the type's own fields
// from `fields` on, then extra_size bytes of extra records at its very end; ReadHeader has checked
// that these parts fit.
struct Rar5Reader::Header {
  uint64_t type = 0, flags = 0, extra_size = 0, data_size = 0, data_offset = 0;
  std::vector<uint8_t> body;  // from the type field to the header's end
  size_t fields = 0;           // where the type's own fields start in `body`
};

Rar5Reader::Rar5Reader(std::string password) : password_(std::move(password)) { mbedtls_aes_init(&aes_); }

Rar5Reader::~Rar5Reader() {
  // The source goes first, since an AesSource was given a pointer to aes_, which is freed next.
  packed_.reset();
  mbedtls_aes_free(&aes_);
  mbedtls_platform_zeroize(&keys_, sizeof keys_);
  mbedtls_platform_zeroize(header_key_, sizeof header_key_);
  mbedtls_platform_zeroize(file_hash_key_, sizeof file_hash_key_);
  mbedtls_platform_zeroize(cached_pass_.data(), cached_pass_.size());
  mbedtls_platform_zeroize(password_.data(), password_.size());
  if (fd_ >= 0) close(fd_);
}

namespace {

constexpr uint64_t kNoSignature = UINT64_MAX;

// Where the archive starts: its signature at the start of the file or after a self-extracting
// program; kNoSignature when there is none.
uint64_t FindSignature(int fd, uint64_t file_size) {
  uint8_t start[8];
  if (file_size < 8 || !ReadAt(fd, 0, start, 8)) return kNoSignature;
  if (std::memcmp(start, kSignature, 8) == 0) return 0;
  // A self-extracting archive: the program (Windows or ELF), then the archive, which starts on
  // a 16-byte boundary from 64 KiB on and below 1 MiB.
  if (std::memcmp(start, "MZ", 2) != 0 && std::memcmp(start, "\x7F" "ELF", 4) != 0) return kNoSignature;
  constexpr uint64_t kFrom = 0x10000, kTo = 0x100000;
  if (file_size < kFrom + 8) return kNoSignature;
  // The extra 8 bytes let a signature at the last boundary below 1 MiB be read whole. A file of
  // 0x10008 bytes gives a prefix of 8 bytes and one comparison.
  std::vector<uint8_t> prefix(static_cast<size_t>(std::min(file_size, kTo + 8) - kFrom));
  if (!ReadAt(fd, kFrom, prefix.data(), prefix.size())) return kNoSignature;
  for (size_t at = 0; at + 8 <= prefix.size() && kFrom + at < kTo; at += 16)
    if (std::memcmp(prefix.data() + at, kSignature, 8) == 0) return kFrom + at;
  return kNoSignature;
}

}  // namespace

// Opens the file and tells plain from encrypted archives without needing a password. The walk ends
// at the first sign of encryption, at the end header or at the end of the file; a header that
// cannot be read makes the whole archive unreadable.
Rar5Reader::Opened Rar5Reader::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Opened::kUnreadable;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Opened::kUnreadable;
  file_size_ = static_cast<uint64_t>(st.st_size);
  const uint64_t signature = FindSignature(fd_, file_size_);
  if (signature == kNoSignature) return Opened::kUnreadable;
  first_header_ = signature + 8;
  // A walk over the plain headers: an encryption header or record decides.
  pos_ = first_header_;
  Opened result = Opened::kPlain;
  for (;;) {
    Header h;
    if (pos_ >= file_size_) break;
    if (ReadHeader(&h) != ARCHIVE_OK) return Opened::kUnreadable;
    if (h.type == kCrypt) {
      result = Opened::kEncrypted;
      break;
    }
    if (h.type == kEnd) break;
    if (h.type == kFile) {
      archive_entry* scratch = archive_entry_new();
      FileRecord rec;
      const int r = ParseFile(h, scratch, &rec);
      archive_entry_free(scratch);
      if (r != ARCHIVE_OK) return Opened::kUnreadable;
      // Headers may be plain while a file's data is encrypted; the extra record found by ParseFile
      // shows it.
      if (rec.crypt.present) {
        result = Opened::kEncrypted;
        break;
      }
    }
  }
  errors_ = Errors();
  // Rewinds, so that the first NextHeader sees the archive from its beginning.
  pos_ = first_header_;
  return result;
}

// Lists name and record of the files by its own walk from the first header. Unlike Open, it stops
// quietly at a header it cannot read and returns what it has so far. It moves pos_ and clears
// errors_, so it must not run between calls of NextHeader.
std::vector<std::pair<std::string, Rar5Reader::FileRecord>> Rar5Reader::PlainFiles() {
  std::vector<std::pair<std::string, FileRecord>> files;
  archive_entry* scratch = archive_entry_new();
  if (!scratch) return files;
  for (pos_ = first_header_; pos_ < file_size_;) {
    Header h;
    if (ReadHeader(&h) != ARCHIVE_OK || h.type == kEnd || h.type == kCrypt) break;
    // ReadHeader has already moved pos_ past this header's data, so going on is enough.
    if (h.type != kFile) continue;
    FileRecord rec;
    archive_entry_clear(scratch);
    if (ParseFile(h, scratch, &rec) != ARCHIVE_OK) break;
    const char* name = archive_entry_pathname_utf8(scratch);
    files.emplace_back(name ? name : "", rec);
  }
  archive_entry_free(scratch);
  errors_ = Errors();
  pos_ = first_header_;
  return files;
}

// Reads the header at pos_, checks its CRC, splits off the common fields and leaves pos_ at the
// next header, past any data. Callers must make sure that pos_ is below file_size_, because the
// sizes left are found by unsigned subtraction.
int Rar5Reader::ReadHeader(Header* h) {
  std::vector<uint8_t> raw;
  size_t size_at = 4;
  if (headers_encrypted_) {
    // An encrypted header is a 16-byte IV and then whole AES blocks. Its length is inside the
    // encrypted part, so the first block is decrypted alone to learn it.
    uint8_t iv[16], first[16], plain[16];
    if (!ReadAt(fd_, pos_, iv, 16) || !ReadAt(fd_, pos_ + 16, first, 16))
      return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    if (mbedtls_aes_setkey_dec(&ctx, header_key_, 256) != 0) {
      mbedtls_aes_free(&ctx);
      return Fail(ARCHIVE_FATAL, kErrnoMisc, "Cannot set the RAR5 AES key");
    }
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_DECRYPT, 16, chain, first, plain);
    Cursor c(plain + 4, plain + 16);
    uint64_t size;
    // A wrong key turns the size into noise, which is why a bad size here is reported as a
    // passphrase problem.
    if (!c.Vint(&size) || size > kMaxHeader) {
      mbedtls_aes_free(&ctx);
      return Fail(ARCHIVE_FATAL, kErrnoMisc, kDamagedHeader);
    }
    const uint64_t total = 4 + static_cast<uint64_t>(c.at() - (plain + 4)) + size;
    // Size 100 takes one byte, so total is 4 + 1 + 100 = 105, padded is 112 and pos_ moves by 16 +
    // 112 = 128.
    const uint64_t padded = (total + 15) / 16 * 16;
    if (padded > file_size_ - std::min(file_size_, pos_ + 16)) {
      mbedtls_aes_free(&ctx);
      return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    }
    std::vector<uint8_t> cipher(static_cast<size_t>(padded));
    raw.resize(static_cast<size_t>(padded));
    // CBC decryption changes the chain value in place, so the IV is restored before decrypting
    // again from the first block.
    std::memcpy(chain, iv, 16);
    const bool ok = ReadAt(fd_, pos_ + 16, cipher.data(), cipher.size()) &&
                    mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_DECRYPT, cipher.size(), chain, cipher.data(), raw.data()) == 0;
    mbedtls_aes_free(&ctx);
    if (!ok) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    // Drops the padding, which the CRC does not cover.
    raw.resize(static_cast<size_t>(total));
    pos_ += 16 + padded;
  } else {
    uint8_t start[7] = {};
    // Seven bytes hold the CRC and up to three size bytes, enough for 2^21 - 1. Near the end of
    // the file fewer may be left, but a header needs at least five.
    const size_t have = static_cast<size_t>(std::min<uint64_t>(7, file_size_ - pos_));
    if (have < 5 || !ReadAt(fd_, pos_, start, have)) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    Cursor c(start + 4, start + have);
    uint64_t size;
    if (!c.Vint(&size) || size > kMaxHeader) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 header size");
    const uint64_t total = 4 + static_cast<uint64_t>(c.at() - (start + 4)) + size;
    if (total > file_size_ - pos_) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    raw.resize(static_cast<size_t>(total));
    if (!ReadAt(fd_, pos_, raw.data(), raw.size())) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    pos_ += total;
  }
  // The CRC covers the size field and the body.
  uint64_t stored = 0;
  Cursor head(raw.data(), raw.data() + raw.size());
  head.Fixed(4, &stored);
  uint64_t size;
  head.Vint(&size);
  const size_t body_at = static_cast<size_t>(head.at() - raw.data());
  if (crc32(0, raw.data() + size_at, static_cast<uInt>(raw.size() - size_at)) != stored)
    return headers_encrypted_ ? Fail(ARCHIVE_FATAL, kErrnoMisc, kDamagedHeader)
                              : Fail(ARCHIVE_FATAL, kErrnoFormat, "Header CRC error");
  h->body.assign(raw.begin() + static_cast<long>(body_at), raw.end());
  Cursor c(h->body.data(), h->body.data() + h->body.size());
  // The test of extra_size against what is left keeps the later subtraction of it from the body
  // size from reaching back before the type's own fields.
  if (!c.Vint(&h->type) || !c.Vint(&h->flags) || ((h->flags & 1) && !c.Vint(&h->extra_size)) ||
      ((h->flags & 2) && !c.Vint(&h->data_size)) || h->extra_size > c.Left())
    return Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 header");
  h->fields = static_cast<size_t>(c.at() - h->body.data());
  h->data_offset = pos_;
  if (h->data_size > file_size_ - pos_) {
    // Data cut off: only the last volume's last file may do so (it continues elsewhere).
    if (!(h->flags & 0x10)) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    // The data is clamped to what the file holds, so pos_ lands on the file's end and the walk
    // stops there.
    h->data_size = file_size_ - pos_;
  }
  pos_ += h->data_size;
  return ARCHIVE_OK;
}

// Gives the keys for one salt and iteration count, deriving them when the cache does not fit.
// *keys points into the cache, so what must outlive the next derivation has to be copied.
// fail_code is the severity for a missing or wrong password: fatal for headers, ARCHIVE_FAILED for
// a single file.
int Rar5Reader::Keys(const Crypt& c, int fail_code, rar5::Keys** keys) {
  // Up to 2^24 rounds are accepted; the count comes from the archive and sets how long the
  // derivation takes.
  if (c.log_count >= 25) {
    char text[80];
    std::snprintf(text, sizeof text, "Unsupported RAR5 key derivation (2^%d rounds)", static_cast<int>(c.log_count));
    return Fail(ARCHIVE_FATAL, kErrnoFormat, text);
  }
  if (password_.empty()) return Fail(fail_code, kErrnoMisc, "Passphrase required for this entry");
  if (!(cache_valid_ && cached_pass_ == password_ && cached_count_ == c.log_count &&
        std::memcmp(cached_salt_, c.salt, 16) == 0)) {
    mbedtls_platform_zeroize(cached_pass_.data(), cached_pass_.size());
    cached_pass_.clear();
    // The cache stays invalid until all its parts are replaced, so a failed derivation cannot be
    // taken for a hit.
    cache_valid_ = false;
    ++key_derivations_;
    if (!DeriveKeys(password_, c.salt, c.log_count, &keys_))
      return Fail(ARCHIVE_FATAL, kErrnoMisc, "RAR5 key derivation failed");
    cached_pass_ = password_;
    cached_count_ = c.log_count;
    std::memcpy(cached_salt_, c.salt, 16);
    cache_valid_ = true;
  }
  // The check value is compared when its own check sum holds. If that is damaged the password is
  // not refused here, and a wrong one shows later in the data or the header CRC.
  if (c.has_check && CheckSumMatches(c.check, c.sum) && std::memcmp(c.check, keys_.check, 8) != 0)
    return Fail(fail_code, kErrnoMisc, "Incorrect passphrase");
  *keys = &keys_;
  return ARCHIVE_OK;
}

// Fills both the libarchive entry and the record that the data methods use later. The fixed fields
// must all parse; of the extra records, a bad size, type or encryption record is an error, while a
// short time, hash or link record is passed over.
int Rar5Reader::ParseFile(Header& h, archive_entry* entry, FileRecord* rec) {
  Cursor c(h.body.data() + h.fields, h.body.data() + h.body.size() - h.extra_size);
  uint64_t file_flags, unpacked, attributes, mtime = 0, crc = 0, comp, host, name_size;
  std::string name;
  // Left() + 1 is one more than Text can give, so a name_size beyond the header fails there
  // instead of being cut to fit.
  if (!c.Vint(&file_flags) || !c.Vint(&unpacked) || !c.Vint(&attributes) ||
      ((file_flags & 2) && !c.Fixed(4, &mtime)) || ((file_flags & 4) && !c.Fixed(4, &crc)) || !c.Vint(&comp) ||
      !c.Vint(&host) || !c.Vint(&name_size) || !c.Text(static_cast<size_t>(std::min<uint64_t>(name_size, c.Left() + 1)), &name))
    return Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 file header");
  rec->data_offset = h.data_offset;
  rec->packed = h.data_size;
  rec->unpacked = unpacked;
  rec->unknown_size = file_flags & 8;
  rec->directory = file_flags & 1;
  rec->has_crc = file_flags & 4;
  rec->crc = static_cast<uint32_t>(crc);
  rec->comp_info = comp;
  // Either bit says that the file's data crosses a volume boundary; StartData refuses such a file.
  rec->split = h.flags & 0x18;
  bool have_time = file_flags & 2;
  int64_t seconds = static_cast<int64_t>(mtime);
  long nanos = 0;
  std::string link;
  uint64_t link_type = 0;
  // The extra records.
  Cursor extra(h.body.data() + h.body.size() - h.extra_size, h.body.data() + h.body.size());
  while (extra.Left() > 0) {
    uint64_t size, type;
    if (!extra.Vint(&size)) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 file header");
    if (size > extra.Left() || size == 0)
      return Fail(ARCHIVE_FATAL, kErrnoFormat, "RAR5 extra-field size exceeds remaining extra-field data");
    // r sees this record alone, and extra moves past it before its contents are read. A `continue`
    // below therefore goes on with the next record.
    Cursor r(extra.at(), extra.at() + size);
    Cursor skip = extra;
    uint8_t ignored[1];
    // One byte at a time lets a record of any size be skipped with a one-byte buffer.
    for (uint64_t i = 0; i < size; ++i) skip.Bytes(1, ignored);
    extra = skip;
    if (!r.Vint(&type)) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 file header");
    if (type == 1) {
      archive_entry_set_is_data_encrypted(entry, 1);
      rec->crypt.present = true;
      uint64_t version, flags;
      const bool ok = r.Vint(&version) && r.Vint(&flags);
      // 1 byte of count, 16 of salt and 16 of IV make 33; the check value of 8 and its sum of 4
      // make 45. With this tested first, the reads below cannot run short.
      const size_t need = (ok && (flags & 1)) ? 45 : 33;
      if (!ok || version != 0 || r.Left() < need) return Fail(ARCHIVE_FATAL, kErrnoFormat, "Unsupported RAR5 encryption");
      uint8_t count = 0;
      r.Bytes(1, &count);
      rec->crypt.log_count = count;
      rec->crypt.has_check = flags & 1;
      rec->crypt.keyed = flags & 2;
      r.Bytes(16, rec->crypt.salt);
      r.Bytes(16, rec->crypt.iv);
      if (flags & 1) r.Bytes(8, rec->crypt.check), r.Bytes(4, rec->crypt.sum);
    } else if (type == 2) {
      uint64_t hash_type;
      // Type 0 with a full 32 bytes is the one accepted form; anything else leaves the file
      // without a hash to compare.
      rec->has_hash = r.Vint(&hash_type) && hash_type == 0 && r.Bytes(32, rec->hash);
    } else if (type == 3) {
      uint64_t flags, v;
      if (!r.Vint(&flags)) continue;
      const bool unix_time = flags & 1;
      if (flags & 2) {
        if (!r.Fixed(unix_time ? 4 : 8, &v)) continue;
        have_time = true;
        if (unix_time) {
          seconds = static_cast<int64_t>(v);
        } else {
          // Windows time counts 100 ns ticks from 1601, and 11644473600 seconds lie between that
          // and 1970: 116444736000000001 gives second 0 and 100 ns.
          seconds = static_cast<int64_t>(v / 10000000) - 11644473600LL;
          nanos = static_cast<long>(v % 10000000) * 100;
        }
        if (unix_time && (flags & 0x10)) {
          // The nanoseconds stand after the seconds of all the times present, so the seconds of
          // the other two times are read and dropped first.
          for (uint64_t bit : {0x4, 0x8})
            if (flags & bit) r.Fixed(4, &v);
          if (r.Fixed(4, &v)) nanos = static_cast<long>(v % 1000000000);
        }
      }
    } else if (type == 5) {
      uint64_t flags, length;
      if (r.Vint(&link_type) && r.Vint(&flags) && r.Vint(&length)) r.Text(static_cast<size_t>(std::min<uint64_t>(length, r.Left())), &link);
    }
  }
  mode_t mode;
  if (host == 1) {
    // On this host the attributes are a Unix mode. The directory flag overrides its type bits, and
    // a mode without a type becomes a regular file.
    mode = static_cast<mode_t>(attributes & 0xFFFF);
    if (rec->directory) mode = (mode & ~AE_IFMT) | AE_IFDIR;
    if ((mode & AE_IFMT) == 0) mode |= AE_IFREG;
  } else {
    mode = rec->directory ? (AE_IFDIR | 0755) : (AE_IFREG | 0644);
    // Read-only takes away the write bits: 0644 becomes 0444, and 0755 becomes 0555.
    if (attributes & 1) mode &= ~0222u;
  }
  if ((link_type >= 1 && link_type <= 3) && !link.empty()) {
    mode = (mode & ~AE_IFMT) | AE_IFLNK;
    archive_entry_set_symlink_utf8(entry, link.c_str());
  } else if ((link_type == 4 || link_type == 5) && !link.empty()) {
    archive_entry_set_hardlink_utf8(entry, link.c_str());
  }
  archive_entry_set_pathname_utf8(entry, name.c_str());
  archive_entry_set_mode(entry, mode);
  if (have_time) archive_entry_set_mtime(entry, static_cast<time_t>(seconds), nanos);
  if (!rec->unknown_size) archive_entry_set_size(entry, rec->directory ? 0 : static_cast<la_int64_t>(unpacked));
  if (headers_encrypted_) archive_entry_set_is_metadata_encrypted(entry, 1);
  return ARCHIVE_OK;
}

// Advances to the next file header and makes it the current file. Main and service headers are
// passed over, and an encryption header switches on decryption for those after it. A failure is
// kept in failed_, so later calls return ARCHIVE_FATAL at once.
int Rar5Reader::NextHeader(archive_entry* entry) {
  archive_entry_clear(entry);
  if (failed_) return ARCHIVE_FATAL;
  for (;;) {
    if (ended_ || pos_ >= file_size_) return ARCHIVE_EOF;
    if (headers_encrypted_) {
      // The entry was cleared on entry to this call, so the marks are set again once the headers
      // are known to be encrypted.
      archive_entry_set_is_metadata_encrypted(entry, 1);
      archive_entry_set_is_data_encrypted(entry, 1);
    }
    Header h;
    int r = ReadHeader(&h);
    if (r != ARCHIVE_OK) return failed_ = true, r;
    switch (h.type) {
      case kCrypt: {
        archive_entry_set_is_metadata_encrypted(entry, 1);
        archive_entry_set_is_data_encrypted(entry, 1);
        Cursor c(h.body.data() + h.fields, h.body.data() + h.body.size() - h.extra_size);
        uint64_t version, flags;
        Crypt crypt;
        uint8_t count;
        if (!c.Vint(&version) || !c.Vint(&flags) || version != 0)
          return failed_ = true, Fail(ARCHIVE_FATAL, kErrnoFormat, "Unsupported RAR5 header encryption");
        crypt.has_check = flags & 1;
        if (!c.Bytes(1, &count) || !c.Bytes(16, crypt.salt) ||
            (crypt.has_check && (!c.Bytes(8, crypt.check) || !c.Bytes(4, crypt.sum))))
          return failed_ = true, Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 header");
        crypt.log_count = count;
        rar5::Keys* keys;
        if ((r = Keys(crypt, ARCHIVE_FATAL, &keys)) != ARCHIVE_OK) return failed_ = true, r;
        // Copied because a file with another salt replaces the cached keys, while the headers go
        // on needing this one.
        std::memcpy(header_key_, keys->aes, 32);
        headers_encrypted_ = true;
        continue;
      }
      case kFile: {
        FileRecord rec;
        if ((r = ParseFile(h, entry, &rec)) != ARCHIVE_OK) return failed_ = true, r;
        files_.push_back(rec);
        current_ = static_cast<long>(files_.size() - 1);
        data_started_ = data_done_ = false;
        return ARCHIVE_OK;
      }
      case kEnd: ended_ = true; return ARCHIVE_EOF;
      case kMain:
      case kService: continue;
      default:
        // An unknown type may be skipped if its header allows it by this flag; otherwise the walk
        // ends with an error.
        if (h.flags & 4) continue;
        return failed_ = true, Fail(ARCHIVE_FATAL, kErrnoFormat, "Header type error");
    }
  }
}

// Builds the source chain for one file and, if it is compressed, starts the decoder on it.
// StartData uses it for the requested file and for the solid files decoded before it, so packed_,
// aes_ and stored_ belong to the file started last.
bool Rar5Reader::StartOne(size_t index) {
  const FileRecord& f = files_[index];
  std::unique_ptr<sevenzip::Source> packed =
      std::make_unique<sevenzip::PackedSource>(&errors_, fd_, f.data_offset, f.packed, "Truncated RAR5 archive");
  if (f.crypt.present) {
    rar5::Keys* keys;
    if (Keys(f.crypt, ARCHIVE_FAILED, &keys) != ARCHIVE_OK) return false;
    std::memcpy(file_hash_key_, keys->hash, 32);
    mbedtls_aes_free(&aes_);
    mbedtls_aes_init(&aes_);
    if (mbedtls_aes_setkey_dec(&aes_, keys->aes, 256) != 0)
      return Fail(ARCHIVE_FATAL, kErrnoMisc, "Cannot set the RAR5 AES key"), false;
    // From here on ReadData may blame a failure of this file on the password.
    keys_ready_ = true;
    // Encrypted data is padded to whole blocks. A stored file of 20 bytes has 32 packed, and plain
    // is 20; a compressed one keeps the full length, as its decoder finds its own end.
    const uint64_t plain = Compressed(f) ? f.packed : std::min(f.packed, f.unpacked);
    packed = std::make_unique<sevenzip::AesSource>(&errors_, std::move(packed), f.packed, &aes_, f.crypt.iv, plain,
                                                   kRar5CbcTexts);
  }
  packed_ = std::move(packed);
  stored_ = !Compressed(f);
  // Stored files leave the decoder and decoder_next_ alone, so a solid run continues across them.
  if (stored_) return true;
  // The window: the dictionary, but no larger than the data of the solid run needs.
  const bool solid = (f.comp_info & 0x40) && decoder_next_ >= 0 && static_cast<size_t>(decoder_next_) <= index &&
                     std::none_of(files_.begin() + decoder_next_, files_.begin() + static_cast<long>(index),
                                  [](const FileRecord& r) { return Compressed(r); });
  uint64_t run = f.unknown_size ? (1ull << 30) : f.unpacked;
  // Walks back adding the unpacked sizes of the run, up to and including the compressed file
  // without the solid flag that began it.
  for (size_t j = index; solid && j-- > 0 && (files_[j].comp_info & 0x40 || Compressed(files_[j]));) {
    if (Compressed(files_[j])) run += files_[j].unpacked;
    if (!(files_[j].comp_info & 0x40) && Compressed(files_[j])) break;
  }
  const uint64_t dict = uint64_t{0x20000} << ((f.comp_info >> 10) & 0x0F);
  // With a 128 KiB dictionary, a run of 1000 bytes gives 1000 + 16384, rounded up to 32 KiB. A run
  // of 10 MiB takes the 4 MiB floor and, after the addition, 8 MiB.
  const uint64_t window = PowerOfTwoAtLeast(std::max(std::min(dict, run), std::min<uint64_t>(run, 0x400000)) + 0x4000);
  if (!decoder_.Start(packed_.get(), f.unknown_size ? UINT64_MAX : f.unpacked, window, solid))
    return Fail(ARCHIVE_FATAL, ENOMEM, decoder_.error()), false;
  decoder_next_ = static_cast<long>(index + 1);
  return true;
}

bool Rar5Reader::ReadPlain(uint8_t* out, size_t want, size_t* got) {
  if (stored_) return packed_->Read(out, want, got);
  if (decoder_.Read(out, want, got)) return true;
  // An error already recorded, such as one from the packed source, is closer to the cause and is
  // kept; the decoder's own reason is used when there is none.
  if (errors_.code == ARCHIVE_OK || errors_.text.empty())
    Fail(ARCHIVE_FATAL, kErrnoFormat, "Invalid RAR5 data (" + decoder_.error() + ")");
  return false;
}

// Checks that the file can be read, brings the decoder to it if it is solid, and starts it.
// Returns ARCHIVE_OK without a source for directories and empty files, whose data_left_ of 0 keeps
// ReadData from using one.
int Rar5Reader::StartData(size_t index) {
  const FileRecord& f = files_[index];
  errors_ = Errors();
  keys_ready_ = false;
  if (f.split) return Fail(ARCHIVE_FATAL, kErrnoFormat,
                           "Truncated RAR5 archive: file continues in a subsequent volume that is not available");
  if (f.directory || f.packed == 0) return ARCHIVE_OK;
  const uint64_t version = f.comp_info & 0x3F;
  if (Compressed(f) && version != 0) return Fail(ARCHIVE_FAILED, kErrnoFormat, "Unsupported RAR5 compression");
  if (Compressed(f) && (f.comp_info & 0x40)) {
    // A solid file needs the files of its run before it decoded: from where the decoder is, or
    // from the run's first file.
    const bool follows = decoder_next_ >= 0 && static_cast<size_t>(decoder_next_) <= index;
    // Say files 0 to 3 are compressed and 1 to 3 are solid. With decoder_next_ at 1, a request for
    // file 3 decodes and drops 1 and 2; with it at -1, the search goes back to 0 and drops 0, 1
    // and 2.
    size_t from = follows ? static_cast<size_t>(decoder_next_) : index;
    if (!follows) {
      while (from > 0 && !(Compressed(files_[from]) && !(files_[from].comp_info & 0x40))) --from;
    }
    std::vector<uint8_t> drop(1u << 16);
    for (size_t j = from; j < index; ++j) {
      if (!Compressed(files_[j])) continue;
      if (!StartOne(j)) return errors_.code;
      // Starts at 1 to enter the loop; a read that gives 0 bytes marks the end of the file.
      for (size_t got = 1; got > 0;)
        if (!ReadPlain(drop.data(), drop.size(), &got)) return decoder_next_ = -1, errors_.code;
    }
  }
  if (!StartOne(index)) return decoder_next_ = -1, errors_.code;
  return ARCHIVE_OK;
}

// Compares the checksums gathered by ReadData with the stored ones, in keyed form when the
// encryption record asks for it. The result is the return value of the read that meets the end, so
// a caller has to read until 0 or an error to learn it.
int Rar5Reader::FinishData() {
  data_done_ = true;
  const FileRecord& f = files_[static_cast<size_t>(current_)];
  if (f.directory) return 0;
  const bool keyed = f.crypt.present && f.crypt.keyed;
  if (f.has_crc && (keyed ? KeyedCrc(file_hash_key_, crc_) : crc_) != f.crc)
    return Fail(ARCHIVE_FAILED, kErrnoFormat, "Checksum error: CRC32");
  if (f.has_hash) {
    uint8_t digest[Blake2sp::kDigestSize];
    hash_.Final(digest);
    if (keyed) KeyedHash(file_hash_key_, digest);
    if (std::memcmp(digest, f.hash, sizeof digest) != 0)
      return Fail(ARCHIVE_FAILED, kErrnoFormat, "Checksum error: BLAKE2");
  }
  return 0;
}

// Returns the next bytes of the current file, 0 at its end or an error code. After an end or an
// error data_done_ is set and further calls return 0.
la_ssize_t Rar5Reader::ReadData(void* buffer, size_t size) {
  if (current_ < 0 || data_done_) return 0;
  const FileRecord& f = files_[static_cast<size_t>(current_)];
  auto failed = [&](int code) -> la_ssize_t {
    data_done_ = true;
    // Decoding failures of an encrypted file are what a wrong password gives; the failures of the
    // key set-up keep their own texts.
    if (f.crypt.present && keys_ready_ && (code == ARCHIVE_FAILED || code == ARCHIVE_FATAL) &&
        errors_.text.find("assphrase") == std::string::npos)
      Fail(code, kErrnoMisc, "Incorrect passphrase (or damaged data)");
    return code;
  };
  // Set-up waits for the first read, so an entry that the caller skips costs no key derivation and
  // no decoding.
  if (!data_started_) {
    data_started_ = true;
    crc_ = 0;
    hash_ = Blake2sp();
    // With an unknown size the count stays at UINT64_MAX and the end is found by a read of 0
    // bytes; with a known size such a read means missing data.
    data_left_ = f.directory || f.packed == 0 ? 0 : f.unknown_size ? UINT64_MAX : f.unpacked;
    if (const int r = StartData(static_cast<size_t>(current_)); r != ARCHIVE_OK) return failed(r);
  }
  if (data_left_ == 0) return FinishData();
  size_t got = 0;
  if (!ReadPlain(static_cast<uint8_t*>(buffer), static_cast<size_t>(std::min<uint64_t>(size, data_left_)), &got))
    return failed(errors_.code == ARCHIVE_OK ? ARCHIVE_FATAL : errors_.code);
  if (got == 0) {
    if (f.unknown_size) return FinishData();
    Fail(ARCHIVE_FATAL, kErrnoFormat, "Truncated RAR5 archive");
    return failed(ARCHIVE_FATAL);
  }
  // Both checksums run over the final output, after decryption and decompression.
  crc_ = static_cast<uint32_t>(crc32(crc_, static_cast<const uint8_t*>(buffer), static_cast<uInt>(got)));
  if (f.has_hash) hash_.Update(static_cast<const uint8_t*>(buffer), got);
  if (!f.unknown_size) data_left_ -= got;
  return static_cast<la_ssize_t>(got);
}

}  // namespace vorn::rar5
