/*
 * Reads a 7z archive: finds its start header, parses the header behind it, then gives out the
 * entries in order and streams the bytes of the current one. Open comes first, then NextHeader for
 * an entry, then ReadData until it returns 0. Encoded headers and file contents go through the
 * same path: SetupFolder builds a decoder for one folder and Pull draws bytes from it. There is
 * one decoder at a time, and decoder_folder_ and folder_pos_ say where it stands, so files that
 * follow each other in a folder are decoded in one pass. Failures from the layers below arrive in
 * errors_, which Pull resets before it reads.
 */
#include "foreign/sevenzip_reader.h"

#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foreign/sevenzip_aes.h"

namespace vorn::sevenzip {
namespace {

constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint8_t kHeaderId = 0x01, kEncodedHeaderId = 0x17;
// A decoded header larger than this is taken for damage.
constexpr uint64_t kMaxHeader = 1ull << 30;
// Step in which bytes before the wanted file are decoded and dropped.
constexpr size_t kSkipChunk = 1u << 16;

// Little-endian value of n bytes, n at most 8: the bytes 01 02 give 0x0201, which is 513.
uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The pattern must hold exactly one %s; a result over 127 characters is cut.
std::string Format(const char* pattern, const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, what);
  return text;
}

// Tells whether the error already asks for a passphrase, so that a vaguer message does not replace
// it. The capital P matters: "Passphrase required" matches, "Incorrect passphrase" does not.
bool HasPassphraseWord(const std::string& text) { return text.find("Passphrase") != std::string::npos; }

// A start header: the signature, major version 0 and its own CRC.
bool StartHeader(const uint8_t* p) {
  // The CRC stored at bytes 8 to 11 covers the 20 bytes after it: the header's offset, size and
  // CRC.
  return std::memcmp(p, kSignature, 6) == 0 && p[6] == 0 && crc32(0, p + 12, 20) == Le(p + 8, 4);
}

// Offset 0 is a valid start, so failure needs a value no file offset takes.
constexpr uint64_t kNoStart = UINT64_MAX;

// Where the archive starts: at the start of the file, or after a self-extracting program
// (Windows or ELF), from 156 KiB on with its start header wholly inside the first MiB.
uint64_t FindStart(int fd, uint64_t file_size) {
  uint8_t first[32];
  if (file_size < 32 || !ReadAt(fd, 0, first, 32)) return kNoStart;
  if (StartHeader(first)) return 0;
  if (std::memcmp(first, "MZ", 2) != 0 && std::memcmp(first, "\x7F" "ELF", 4) != 0) return kNoStart;
  constexpr uint64_t kFrom = 0x27000, kTo = 0x100000;
  // Without this check the subtraction below could wrap for a short file. A file of 300000 bytes
  // gives a window of 300000 - 159744 = 140256 bytes.
  if (file_size < kFrom + 32) return kNoStart;
  std::vector<uint8_t> window(static_cast<size_t>(std::min(file_size, kTo) - kFrom));
  if (!ReadAt(fd, kFrom, window.data(), window.size())) return kNoStart;
  for (size_t at = 0; at + 32 <= window.size() && kFrom + at + 32 < kTo; ++at)
    if (window[at] == kSignature[0] && StartHeader(window.data() + at)) return kFrom + at;
  return kNoStart;
}

}  // namespace

SevenZipReader::SevenZipReader(std::string password) : password_(std::move(password)) {
  // Done here so that the destructor may free the context even when no key was ever set.
  mbedtls_aes_init(&aes_ctx_);
}

SevenZipReader::~SevenZipReader() {
  // The decoder goes first: its AES sources were given a pointer to aes_ctx_, and its packed
  // sources read from fd_.
  decoder_.reset();
  mbedtls_aes_free(&aes_ctx_);
  mbedtls_platform_zeroize(aes_key_, sizeof aes_key_);
  mbedtls_platform_zeroize(aes_cached_pass_.data(), aes_cached_pass_.size());
  mbedtls_platform_zeroize(password_.data(), password_.size());
  if (fd_ >= 0) close(fd_);
}

// One cipher coder is enough. The two other ciphers count as well, so Open reports such an archive
// as encrypted although SetupFolder later refuses it.
bool SevenZipReader::FolderEncrypted(const Folder& f) const {
  return std::any_of(f.coders.begin(), f.coders.end(), [](const Coder& c) {
    return c.id == kIdAes || c.id == kIdOtherCipher1 || c.id == kIdOtherCipher2;
  });
}

// Needs no right password: an encrypted header is left for NextHeader to decode. On failure the
// descriptor stays in fd_ for the destructor to close.
SevenZipReader::Opened SevenZipReader::Open(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Opened::kUnreadable;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Opened::kUnreadable;
  base_ = FindStart(fd_, static_cast<uint64_t>(st.st_size));
  if (base_ == kNoStart) return Opened::kUnreadable;
  file_size_ = static_cast<uint64_t>(st.st_size) - base_;
  uint8_t start[32];
  if (!ReadAt(fd_, base_, start, 32)) return Opened::kUnreadable;
  const uint64_t offset = Le(start + 12, 8), size = Le(start + 20, 8);
  // Subtracts instead of adding, so a huge offset or size cannot wrap; FindStart has ensured at
  // least 32 bytes. With file_size_ 1000, offset 900 leaves room for a header of up to 68 bytes.
  if (offset > file_size_ - 32 || size > file_size_ - 32 - offset) return Opened::kUnreadable;
  // No header means no entries: the first NextHeader returns ARCHIVE_EOF.
  if (size == 0) return Opened::kPlain;
  std::vector<uint8_t> header(static_cast<size_t>(size));
  if (!ReadAt(fd_, base_ + 32 + offset, header.data(), header.size())) return Opened::kUnreadable;
  if (crc32(0, header.data(), static_cast<uInt>(header.size())) != Le(start + 28, 4)) return Opened::kUnreadable;
  if (!ParseDecoded(header.data(), header.size(), 0)) return Opened::kUnreadable;
  if (header_pending_) return Opened::kEncrypted;
  const auto& folders = archive_.streams.folders;
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) { return FolderEncrypted(f); })
             ? Opened::kEncrypted
             : Opened::kPlain;
}

// A header as stored: plain, or encoded in a folder (decoded now unless it is encrypted).
bool SevenZipReader::ParseDecoded(const uint8_t* data, size_t size, int depth) {
  HeaderParser parser(data, size);
  uint8_t id;
  if (!parser.ReadByte(&id)) return false;
  std::string error;
  if (id == kHeaderId) {
    Archive parsed;
    if (!parser.ParseHeader(&parsed) || !PlaceStreams(&parsed.streams, base_, file_size_, &error) ||
        !PlaceFiles(&parsed, &error))
      return false;
    // Replaced only once the header is parsed and its streams and files are placed.
    archive_ = std::move(parsed);
    return true;
  }
  // An encoded header may decode to another encoded one; the depth limit ends such a chain.
  if (id != kEncodedHeaderId || depth > 3) return false;
  Streams streams;
  if (!parser.ParseStreams(&streams) || !PlaceStreams(&streams, base_, file_size_, &error) || streams.folders.empty())
    return false;
  if (FolderEncrypted(streams.folders[0])) {
    // Kept for ReadHeaderOnce. NextHeader also takes a non-empty header_streams_ as the sign that
    // the header was encrypted.
    header_streams_ = std::move(streams);
    header_pending_ = true;
    return true;
  }
  std::vector<uint8_t> decoded;
  if (DecodeHeader(streams, &decoded) != ARCHIVE_OK) return false;
  return ParseDecoded(decoded.data(), decoded.size(), depth + 1);
}

// Decodes folder 0 of the given streams whole into `out` and checks its CRC when one is stored.
int SevenZipReader::DecodeHeader(const Streams& streams, std::vector<uint8_t>* out) {
  int r = SetupFolder(streams, 0, true);
  if (r != ARCHIVE_OK) return r;
  const Folder& f = streams.folders[0];
  const uint64_t size = f.UnpackSize();
  if (size > kMaxHeader) return Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  out->clear();
  // Grows with the bytes decoded, never by the declared size alone.
  while (out->size() < size) {
    const size_t at = out->size();
    // At most 1 MiB a round: a header of 2.5 MiB takes rounds of 1, 1 and 0.5 MiB.
    out->resize(at + static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 20)));
    size_t got = 0;
    if (!Pull(out->data() + at, out->size() - at, &got)) return errors_.code;
    // Pull may stop short at the end of the stream, so the part it did not fill is cut off again.
    out->resize(at + got);
    if (got == 0) return Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  }
  if (f.crc && crc32(0, out->data(), static_cast<uInt>(out->size())) != *f.crc)
    return Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  decoder_.reset();
  decoder_folder_ = -1;
  return ARCHIVE_OK;
}

// Ends the current entry after a failed read. A stream that merely ended early leaves no error
// code, so one is set here. Under AES a wrong key shows up as broken data, so the message names
// the passphrase but keeps the code. Clearing decoder_folder_ makes the next file start with a new
// decoder.
int SevenZipReader::DataFailed() {
  if (errors_.code == ARCHIVE_OK) Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  if (aes_active_ && !HasPassphraseWord(errors_.text))
    Fail(errors_.code, kErrnoMisc, "Incorrect passphrase (or damaged data)");
  data_done_ = true;
  decoder_folder_ = -1;
  return errors_.code;
}

// Fills `out` until it has n bytes or the stream ends, so true with *got below n means the end,
// not an error.
bool SevenZipReader::Pull(uint8_t* out, size_t n, size_t* got) {
  *got = 0;
  // Cleared so that the check below can tell whether a lower layer reported its own error.
  errors_.code = ARCHIVE_OK;
  while (*got < n) {
    size_t part = 0;
    if (!decoder_->output()->Read(out + *got, n - *got, &part)) {
      if (errors_.code == ARCHIVE_OK) Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
      return false;
    }
    if (part == 0) break;
    *got += part;
    folder_pos_ += part;
  }
  return true;
}

// Prepares aes_ctx_ for decryption. `fail_code` is used when the password is missing; later
// failures are fatal.
int SevenZipReader::SetupKey(const AesProps& props, int fail_code) {
  if (password_.empty()) return Fail(fail_code, kErrnoMisc, "Passphrase required for this entry");
  // Derivation takes up to 2^power rounds, so the key is reused while password, power and salt are
  // unchanged. The sizes are compared before memcmp, which reads salt_size bytes of both salts.
  const bool cached = cache_valid_ && aes_cached_pass_ == password_ && aes_cached_power_ == props.power &&
                      aes_cached_salt_size_ == props.salt_size &&
                      std::memcmp(aes_cached_salt_, props.salt, props.salt_size) == 0;
  if (!cached) {
    mbedtls_platform_zeroize(aes_cached_pass_.data(), aes_cached_pass_.size());
    aes_cached_pass_.clear();
    // Invalid until the new key is complete, so a failed derivation cannot leave a half-made key
    // in use.
    cache_valid_ = false;
    ++key_derivations_;
    if (aes_7z_make_key(props.salt, props.salt_size, password_.c_str(), props.power, aes_key_) != 0)
      return Fail(ARCHIVE_FATAL, ENOMEM, "No memory for 7-Zip decryption");
    aes_cached_pass_ = password_;
    aes_cached_power_ = props.power;
    aes_cached_salt_size_ = props.salt_size;
    std::memcpy(aes_cached_salt_, props.salt, props.salt_size);
    cache_valid_ = true;
  }
  mbedtls_aes_free(&aes_ctx_);
  mbedtls_aes_init(&aes_ctx_);
  if (mbedtls_aes_setkey_dec(&aes_ctx_, aes_key_, 256) != 0)
    return Fail(ARCHIVE_FATAL, kErrnoMisc, "Cannot set the 7-Zip AES key");
  return ARCHIVE_OK;
}

// Builds the decoder for one folder, standing at its first byte. Checks come before the key
// derivation, so an unsupported folder costs none.
int SevenZipReader::SetupFolder(const Streams& streams, size_t index, bool header) {
  aes_active_ = aes_header_ = false;
  // The old decoder must be gone before SetupKey frees the AES context it points to.
  decoder_.reset();
  decoder_folder_ = -1;
  folder_pos_ = 0;
  const Folder& f = streams.folders[index];
  const char* what = header ? "archive header" : "file content";
  // A header that cannot be read ends the archive; a file that cannot be read leaves the other
  // entries usable.
  const int fail_code = header ? ARCHIVE_FATAL : ARCHIVE_FAILED;
  std::vector<bool> aes(f.coders.size(), false);
  size_t aes_count = 0, bcj2 = 0;
  for (size_t c = 0; c < f.coders.size(); ++c) {
    const uint64_t id = f.coders[c].id;
    if (id == kIdBcj2) ++bcj2;
    if (id == kIdOtherCipher1 || id == kIdOtherCipher2)
      return Fail(fail_code, kErrnoMisc, Format("The %s is encrypted, but currently not supported", what));
    if (id == kIdAes) aes[c] = true, ++aes_count;
  }
  std::vector<AesProps> slots;
  std::vector<uint64_t> plain_sizes;
  if (aes_count > 0) {
    const std::string not_supported = Format("The %s is encrypted in a form not supported", what);
    if (f.coders.size() > 8 || f.in_total > 64 || f.out_total > 64 || f.packed.empty())
      return Fail(fail_code, kErrnoMisc, not_supported);
    for (size_t k = 0; k < f.packed.size(); ++k) {
      // The AES coder reading this packed stream (the last one when several claim it).
      long coder = -1;
      uint32_t coder_out = 0;
      // `in` and `out` are the running numbers of each coder's first streams: coders with 1, 4 and
      // 1 inputs start at inputs 0, 1 and 5.
      for (uint32_t c = 0, in = 0, out = 0; c < f.coders.size(); ++c) {
        if (aes[c] && in == f.packed[k]) coder = c, coder_out = out;
        in += f.coders[c].in_streams;
        out += f.coders[c].out_streams;
      }
      if (coder < 0) return Fail(fail_code, kErrnoMisc, not_supported);
      const Coder& c = f.coders[static_cast<size_t>(coder)];
      // The AES coder must have one input and one output, and that output must feed another coder.
      if (c.in_streams != 1 || c.out_streams != 1 ||
          std::none_of(f.binds.begin(), f.binds.end(), [&](const BindPair& b) { return b.out == coder_out; }))
        return Fail(fail_code, kErrnoMisc, not_supported);
      AesProps props;
      if (!ParseAesProps(c.props.data(), c.props.size(), &props))
        return Fail(ARCHIVE_FATAL, kErrnoMisc, "Malformed 7-Zip AES properties");
      // One key serves the whole folder, so all its AES coders must agree on power and salt. Their
      // IVs may differ and are kept per packed stream.
      if (k > 0 && (props.power != slots[0].power || props.salt_size != slots[0].salt_size ||
                    std::memcmp(props.salt, slots[0].salt, props.salt_size) != 0))
        return Fail(fail_code, kErrnoMisc, not_supported);
      slots.push_back(props);
      plain_sizes.push_back(f.unpack_sizes[coder_out]);
    }
    // An AES coder that reads no packed stream directly makes the counts differ.
    if (aes_count != f.packed.size()) return Fail(fail_code, kErrnoMisc, not_supported);
    if (slots[0].power > 24 && slots[0].power != 63) {
      char text[96];
      std::snprintf(text, sizeof text, "Unsupported 7-Zip AES key derivation (2^%u rounds)", slots[0].power);
      return Fail(ARCHIVE_FATAL, kErrnoMisc, text);
    }
    // A coder this reader lacks is said as such, not taken for a wrong password later.
    for (const Coder& c : f.coders)
      if (c.id != kIdAes && !CheckDecodable(&errors_, c, fail_code)) return errors_.code;
    if (int r = SetupKey(slots[0], fail_code); r != ARCHIVE_OK) return r;
    // Set after SetupKey, so a missing password is not later reported as a wrong one.
    aes_active_ = true;
    aes_header_ = header;
  }
  // AES coders are not counted: LZMA, BCJ and AES make 3 - 1 = 2 and pass, while one more filter
  // is refused unless there is a BCJ2.
  if ((f.coders.size() - aes_count > 2 && bcj2 == 0) || bcj2 > 1)
    return Fail(fail_code, kErrnoMisc, Format("The %s is encoded with many filters, but currently not supported", what));
  std::vector<std::unique_ptr<Source>> inputs;
  for (size_t k = 0; k < f.packed.size(); ++k) {
    // Packed streams are numbered across the archive; first_pack is this folder's first.
    const uint64_t p = f.first_pack + k;
    auto packed = std::make_unique<PackedSource>(&errors_, fd_, streams.pack_offsets[p], streams.pack_sizes[p]);
    if (aes_count == 0) {
      inputs.push_back(std::move(packed));
    } else {
      inputs.push_back(std::make_unique<AesSource>(&errors_, std::move(packed), streams.pack_sizes[p], &aes_ctx_,
                                                   slots[k].iv, plain_sizes[k]));
    }
  }
  errors_.code = ARCHIVE_OK;
  decoder_ = FolderDecoder::Make(&errors_, f, aes, std::move(inputs));
  if (!decoder_) return errors_.code;
  // A header decoder is not given its index, or ReadData could take it for file folder 0.
  decoder_folder_ = header ? -1 : static_cast<long>(index);
  return ARCHIVE_OK;
}

// Decodes the encrypted header that Open put off. A wrong password can show as a decoding error, a
// bad CRC or an unparsable header, so these get the passphrase message.
int SevenZipReader::ReadHeaderOnce() {
  header_pending_ = false;
  std::vector<uint8_t> decoded;
  int r = DecodeHeader(header_streams_, &decoded);
  if (r == ARCHIVE_OK && !ParseDecoded(decoded.data(), decoded.size(), 1))
    r = Fail(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  if (r != ARCHIVE_OK && aes_header_ && !HasPassphraseWord(errors_.text))
    Fail(ARCHIVE_FATAL, kErrnoMisc, "Incorrect passphrase (or a damaged archive)");
  aes_active_ = aes_header_ = false;
  decoder_.reset();
  return r;
}

int SevenZipReader::NextHeader(archive_entry* entry) {
  archive_entry_clear(entry);
  if (header_failed_) return ARCHIVE_FATAL;
  const bool header_encrypted = !header_streams_.folders.empty();
  if (header_pending_) {
    // Set before decoding, so the caller learns of the encryption even when the password fails.
    archive_entry_set_is_metadata_encrypted(entry, 1);
    archive_entry_set_is_data_encrypted(entry, 1);
    if (int r = ReadHeaderOnce(); r != ARCHIVE_OK) {
      header_failed_ = true;
      return r;
    }
  }
  if (next_ >= archive_.files.size()) return ARCHIVE_EOF;
  current_ = static_cast<long>(next_++);
  data_started_ = data_done_ = false;
  crc_warning_.clear();
  const File& file = archive_.files[static_cast<size_t>(current_)];
  mode_t mode;
  // Bit 0x8000 says the upper 16 bits hold a Unix mode: 0x81A48000 gives 0x81A4, octal 100644, a
  // regular file with mode 644.
  if (file.attributes && (*file.attributes & 0x8000)) {
    mode = static_cast<mode_t>(*file.attributes >> 16);
    if ((mode & AE_IFMT) == 0) mode |= file.directory ? AE_IFDIR : AE_IFREG;
  } else {
    mode = file.directory ? (AE_IFDIR | 0777) : (AE_IFREG | 0666);
    // The read-only attribute takes the write bits away: 0666 becomes 0444.
    if (file.attributes && (*file.attributes & 0x01)) mode &= ~0222u;
  }
  // The header's directory flag overrides the type in the Unix mode.
  if (file.directory) mode = (mode & ~AE_IFMT) | AE_IFDIR;
  // Folder names end in a separator, as libarchive gives them.
  const bool slash = (mode & AE_IFMT) == AE_IFDIR && !file.name.empty() && file.name.back() != '/';
  archive_entry_set_pathname_utf8(entry, (file.name + (slash ? "/" : "")).c_str());
  archive_entry_set_mode(entry, mode);
  if (file.mtime) {
    const uint64_t ticks = *file.mtime;
    // Ticks are 100 ns counted from 1601, and 11644473600 is the seconds from then to 1970:
    // 116444736000000000 ticks give time 0. A remainder of 5 ticks is 500 ns.
    archive_entry_set_mtime(entry, static_cast<time_t>(ticks / 10000000) - 11644473600LL,
                            static_cast<long>(ticks % 10000000) * 100);
  }
  const bool encrypted =
      file.folder >= 0 && FolderEncrypted(archive_.streams.folders[static_cast<size_t>(file.folder)]);
  if (encrypted) archive_entry_set_is_data_encrypted(entry, 1);
  if (header_encrypted) archive_entry_set_is_metadata_encrypted(entry, 1);
  if ((mode & AE_IFMT) == AE_IFLNK) {
    // The link's target is its data; when it cannot be read the link is given without one.
    std::string target(static_cast<size_t>(std::min<uint64_t>(file.size, 4096)), '\0');
    size_t have = 0;
    while (have < target.size()) {
      const la_ssize_t n = ReadData(target.data() + have, target.size() - have);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    // Given only when complete; a target above 4096 bytes is left out, not cut.
    if (have == target.size() && file.size <= 4096) archive_entry_set_symlink_utf8(entry, target.c_str());
    // A failed target read must not count against the entry, which is still returned as
    // ARCHIVE_OK.
    errors_ = Errors();
    archive_entry_set_size(entry, 0);
    data_done_ = true;
    return ARCHIVE_OK;
  }
  archive_entry_set_size(entry, static_cast<la_int64_t>(file.directory ? 0 : file.size));
  return ARCHIVE_OK;
}

// Returns the bytes read, 0 at the end, or a negative libarchive code. `size` must be above 0
// while data is left, since a read that gives nothing counts as failure.
la_ssize_t SevenZipReader::ReadData(void* buffer, size_t size) {
  if (current_ < 0 || data_done_) return 0;
  const File& file = archive_.files[static_cast<size_t>(current_)];
  if (!data_started_) {
    data_started_ = true;
    data_left_ = file.folder < 0 || file.directory ? 0 : file.size;
    crc_ = 0;
    if (data_left_ > 0) {
      // The folder's decoder, positioned at the file's first byte: a new one when it is another
      // folder or already past it, the files before it decoded and dropped.
      if (decoder_folder_ != file.folder || folder_pos_ > file.offset) {
        const int r = SetupFolder(archive_.streams, static_cast<size_t>(file.folder), false);
        if (r != ARCHIVE_OK) {
          if (aes_active_ && !HasPassphraseWord(errors_.text))
            Fail(r, kErrnoMisc, "Incorrect passphrase (or damaged data)");
          data_done_ = true;
          return r;
        }
      }
      std::vector<uint8_t> drop;
      // With the decoder at 100000 and the file at 300000, three chunks of 65536 and one of 3392
      // are dropped.
      while (folder_pos_ < file.offset) {
        drop.resize(kSkipChunk);
        size_t got = 0;
        if (!Pull(drop.data(), static_cast<size_t>(std::min<uint64_t>(kSkipChunk, file.offset - folder_pos_)), &got) ||
            got == 0)
          return DataFailed();
      }
    }
  }
  // The CRC is checked on the call after the last byte, so a caller must read on to the end to get
  // the warning. data_done_ is set first, so the warning comes once.
  if (data_left_ == 0) {
    data_done_ = true;
    if (file.crc && file.folder >= 0 && !file.directory && crc_ != *file.crc) {
      if (aes_active_) return Fail(ARCHIVE_WARN, kErrnoMisc, "Incorrect passphrase (or damaged data)");
      char text[96];
      std::snprintf(text, sizeof text, "7-Zip bad CRC: 0x%lx should be 0x%lx", static_cast<unsigned long>(crc_),
                    static_cast<unsigned long>(*file.crc));
      return Fail(ARCHIVE_WARN, kErrnoMisc, text);
    }
    return 0;
  }
  size_t got = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, data_left_));
  if (!Pull(static_cast<uint8_t*>(buffer), want, &got) || got == 0) return DataFailed();
  // The CRC runs on across calls, whatever buffer sizes the caller uses.
  crc_ = static_cast<uint32_t>(crc32(crc_, static_cast<const uint8_t*>(buffer), static_cast<uInt>(got)));
  data_left_ -= got;
  return static_cast<la_ssize_t>(got);
}

}  // namespace vorn::sevenzip
