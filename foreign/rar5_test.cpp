// RAR5 archives made by rar (kept as small fixtures: rar is not free software and not in every
// Debian): plain ones read as libarchive reads them, encrypted ones with data-only and header
// encryption, solid or not, read back with the password and refused without it or with a wrong one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "core/crypto/decrypting_source.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "foreign/rar5_reader.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  return std::string(root ? root : ".") + "/foreign/testdata/" + name;
}

// Every entry with its data, one line each; `own` reads with this system's reader.
std::string Entries(const std::string& path, const std::string& password, bool own) {
  rar5::Rar5Reader reader(password);
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  if (own) {
    if (reader.Open(path) == rar5::Rar5Reader::Opened::kUnreadable) return "unreadable";
    entry = archive_entry_new();
  } else {
    a = archive_read_new();
    archive_read_support_format_rar5(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 20) != ARCHIVE_OK) return "cannot open";
  }
  std::string all;
  for (;;) {
    const int r = own ? reader.NextHeader(entry) : archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      all += std::string("header failed: ") + (own ? reader.Error() : archive_error_string(a));
      break;
    }
    const char* link = archive_entry_symlink(entry);
    all += std::string(archive_entry_pathname(entry)) + " type " + std::to_string(archive_entry_filetype(entry)) +
           " perm " + std::to_string(archive_entry_perm(entry)) + " size " + std::to_string(archive_entry_size(entry)) +
           " time " + std::to_string(archive_entry_mtime(entry)) + " link " + (link ? link : "-") + " data ";
    std::string data;
    char buf[8192];
    la_ssize_t n = 0;
    // libarchive refuses to read a folder's data; the walk never asks.
    while (archive_entry_filetype(entry) != AE_IFDIR && (n = own ? reader.ReadData(buf, sizeof buf) : archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    all += std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>()(data));
    if (n < 0) all += std::string(" failed: ") + (own ? reader.Error() : archive_error_string(a));
    all += "\n";
  }
  if (a) archive_read_free(a);
  if (entry && own) archive_entry_free(entry);
  return all;
}

TEST(Rar5, PlainArchiveReadsAsLibarchiveReadsIt) {
  const std::string plain = Fixture("plain.rar");
  const std::string expected = Entries(plain, "", false);
  EXPECT_EQ(expected.find("failed"), std::string::npos) << expected;
  EXPECT_EQ(Entries(plain, "", true), expected);
}

// The lines in name order: a solid archive orders its files by extension.
std::string Sorted(const std::string& lines) {
  std::vector<std::string> v;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& line : v) out += line + "\n";
  return out;
}

TEST(Rar5, EncryptedArchivesReadWithThePassword) {
  const std::string expected = Sorted(Entries(Fixture("plain.rar"), "", false));
  for (const char* name : {"data.rar", "headers.rar", "solid.rar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sorted(Entries(Fixture(name), "abc", true)), expected);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

std::vector<uint8_t> Bytes(const std::string& name) { return testdata::ReadFile(Fixture(name)); }


void PutVint(std::vector<uint8_t>* out, uint64_t v) {
  while (v >= 0x80) out->push_back(static_cast<uint8_t>(v | 0x80)), v >>= 7;
  out->push_back(static_cast<uint8_t>(v));
}

// Reads the variable-length number at `*at` of well-formed test bytes and steps past it.
uint64_t GetVint(const std::vector<uint8_t>& bytes, size_t* at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    v |= static_cast<uint64_t>(bytes[*at] & 0x7F) << shift;
    if (!(bytes[(*at)++] & 0x80)) return v;
  }
}

// Walks the plain headers of a RAR5 archive and lets `edit` change each header's body (from its
// type field on); sizes and CRCs are made right again. Stops at the first encrypted header.
std::vector<uint8_t> EditHeaders(const std::vector<uint8_t>& in,
                                 const std::function<void(uint64_t type, std::vector<uint8_t>* body)>& edit) {
  std::vector<uint8_t> out(in.begin(), in.begin() + 8);
  size_t pos = 8;
  bool encrypted = false;
  while (pos + 5 < in.size() && !encrypted) {
    size_t p = pos + 4;
    const uint64_t size = GetVint(in, &p);
    std::vector<uint8_t> body(in.begin() + static_cast<long>(p), in.begin() + static_cast<long>(p + size));
    // Data size: after type, flags and the extra size when there is one.
    size_t q = 0;
    auto vint = [&] { return GetVint(body, &q); };
    const uint64_t type = vint(), flags = vint();
    if (flags & 1) vint();
    const uint64_t data = (flags & 2) ? vint() : 0;
    encrypted = type == 4;
    edit(type, &body);
    std::vector<uint8_t> header;
    PutVint(&header, body.size());
    header.insert(header.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, header.data(), static_cast<uInt>(header.size())));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    out.insert(out.end(), header.begin(), header.end());
    const size_t next = p + size + (encrypted ? 0 : data);
    out.insert(out.end(), in.begin() + static_cast<long>(p + size), in.begin() + static_cast<long>(next));
    pos = next;
  }
  out.insert(out.end(), in.begin() + static_cast<long>(pos), in.end());
  return out;
}

// The encryption record in a file header's body (type 1, version 0, flags, then the KDF count),
// or none (a folder's header has none).
size_t CryptRecord(const std::vector<uint8_t>& body) {
  for (size_t i = 0; i + 3 < body.size(); ++i)
    if (body[i] == 1 && body[i + 1] == 0 && body[i + 2] <= 3 && body[i + 3] == 15) return i;
  return SIZE_MAX;
}

struct Read {
  bool ok;
  std::string error, format;
  std::vector<std::vector<uint8_t>> files;
};

Read Extract(const TempFolder& root, const std::vector<uint8_t>& bytes, const std::string& password) {
  const std::string path = (root / "t.rar").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  MemoryCollector collected(1u << 26);
  std::vector<Entry> entries;
  ForeignReport report;
  Read r;
  r.ok = ReadForeign(path, collected, &entries, &report, &r.error, nullptr, password);
  r.files = collected.files();
  r.format = report.format;
  return r;
}

TEST(Rar5, PasswordsAndTheirTexts) {
  TempFolder root;
  const auto data = Bytes("data.rar"), headers = Bytes("headers.rar");
  // Without the check data of the encryption header, or with a check sum that does not match
  // its check value, a wrong password shows only when the headers or data do not make sense.
  const auto headers_no_check = EditHeaders(headers, [](uint64_t type, std::vector<uint8_t>* body) {
    if (type != 4) return;
    (*body)[3] = 0;  // type, flags, version, then the encryption flags
    body->resize(body->size() - 12);
  });
  const auto data_bad_sum = EditHeaders(data, [](uint64_t type, std::vector<uint8_t>* body) {
    if (type == 2 && CryptRecord(*body) != SIZE_MAX) (*body)[CryptRecord(*body) + 3 + 16 + 16 + 8] ^= 1;
  });
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* password;
    const char* error;
  } cases[] = {
      {"data, no password", data, "", "the archive is encrypted: it needs a password"},
      {"data, wrong password", data, "abd", "src/code.bin: wrong password"},
      {"data, check disabled", data_bad_sum, "abd", "src/code.bin: wrong password"},
      {"data, right password", data, "abc", ""},
      {"headers, no password", headers, "", "the archive is encrypted: it needs a password"},
      {"headers, wrong password", headers, "abd", "wrong password"},
      {"headers without check data, wrong password", headers_no_check, "abd", "wrong password"},
      {"headers without check data, right password", headers_no_check, "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = Extract(root, c.bytes, c.password);
    EXPECT_EQ(r.ok, *c.error == 0);
    EXPECT_EQ(r.error, c.error);
  }
}

// The fixture's files carry keyed checksums: their stored CRC-32s are none of the plain CRC-32s
// of what is extracted, which reads whole with the right password only through the keyed check.
TEST(Rar5, KeyedChecksumsPassWithTheRightPassword) {
  TempFolder root;
  std::vector<uint32_t> stored;
  int keyed = 0;
  EditHeaders(Bytes("data.rar"), [&](uint64_t type, std::vector<uint8_t>* body) {
    const size_t record = CryptRecord(*body);
    if (type != 2 || record == SIZE_MAX) return;
    keyed += ((*body)[record + 2] & 2) != 0;
    size_t q = 0;
    auto vint = [&] { return GetVint(*body, &q); };
    vint();
    const uint64_t flags = vint();
    if (flags & 1) vint();
    if (flags & 2) vint();
    const uint64_t file_flags = vint();
    vint();
    vint();
    if (file_flags & 2) q += 4;
    if (!(file_flags & 4)) return;
    uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) crc |= static_cast<uint32_t>((*body)[q + i]) << (8 * i);
    stored.push_back(crc);
  });
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(keyed, static_cast<int>(stored.size()));
  const Read r = Extract(root, Bytes("data.rar"), "abc");
  ASSERT_TRUE(r.ok) << r.error;
  for (const auto& file : r.files) {
    const uint32_t plain = static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size())));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), plain), 0);
  }
}

TEST(Rar5, KeyDerivationLimitsAndCache) {
  TempFolder root;
  auto with_count = [](uint8_t count) {
    return EditHeaders(Bytes("data.rar"), [count](uint64_t type, std::vector<uint8_t>* body) {
      if (type == 2 && CryptRecord(*body) != SIZE_MAX) (*body)[CryptRecord(*body) + 3] = count;
    });
  };
  // The limit is checked before the password is looked at: without one, 24 passes the limit and
  // stops at the missing password (a derivation of 2^24 rounds would take seconds).
  auto first_data_error = [&](const std::vector<uint8_t>& bytes) {
    const std::string path = (root / "k.rar").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    rar5::Rar5Reader reader("");
    EXPECT_EQ(reader.Open(path), rar5::Rar5Reader::Opened::kEncrypted);
    archive_entry* entry = archive_entry_new();
    std::string error = "read";
    char buf[4096];
    for (int r; (r = reader.NextHeader(entry)) != ARCHIVE_EOF;) {
      if (r != ARCHIVE_OK || (archive_entry_filetype(entry) == AE_IFREG && reader.ReadData(buf, sizeof buf) < 0)) {
        error = reader.Error();
        break;
      }
    }
    archive_entry_free(entry);
    return error;
  };
  EXPECT_EQ(first_data_error(with_count(24)), "Passphrase required for this entry");
  EXPECT_EQ(first_data_error(with_count(25)), "Unsupported RAR5 key derivation (2^25 rounds)");
  EXPECT_EQ(Extract(root, with_count(25), "abc").error, "src/code.bin: Unsupported RAR5 key derivation (2^25 rounds)");
  // The same for the archive encryption header: type, flags, version, encryption flags, count.
  auto headers_with_count = [](uint8_t count) {
    return EditHeaders(Bytes("headers.rar"), [count](uint64_t type, std::vector<uint8_t>* body) {
      if (type == 4) (*body)[4] = count;
    });
  };
  EXPECT_EQ(first_data_error(headers_with_count(24)), "Passphrase required for this entry");
  EXPECT_EQ(first_data_error(headers_with_count(25)), "Unsupported RAR5 key derivation (2^25 rounds)");

  // All files share one salt: the key is derived once for the reader.
  rar5::Rar5Reader reader("abc");
  ASSERT_EQ(reader.Open(Fixture("solid.rar")), rar5::Rar5Reader::Opened::kEncrypted);
  archive_entry* entry = archive_entry_new();
  char buf[4096];
  while (reader.NextHeader(entry) == ARCHIVE_OK)
    while (reader.ReadData(buf, sizeof buf) > 0) {
    }
  archive_entry_free(entry);
  EXPECT_EQ(reader.key_derivations(), 1);
}

TEST(Rar5, StoredFileOfFiveBytes) {
  TempFolder root;
  const Read r = Extract(root, Bytes("stored.rar"), "abc");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(std::string(r.files[0].begin(), r.files[0].end()), "hello");
}

// Sets a file header's compression information (method, version, dictionary) through `change`.
void EditCompression(std::vector<uint8_t>* body, const std::function<uint64_t(uint64_t)>& change) {
  size_t q = 0;
  auto vint = [&] { return GetVint(*body, &q); };
  vint();  // type
  const uint64_t flags = vint();
  if (flags & 1) vint();
  if (flags & 2) vint();
  const uint64_t file_flags = vint();
  vint();  // unpacked size
  vint();  // attributes
  q += (file_flags & 2 ? 4 : 0) + (file_flags & 4 ? 4 : 0);
  const size_t at = q;
  const uint64_t info = vint();
  std::vector<uint8_t> encoded;
  PutVint(&encoded, change(info));
  body->erase(body->begin() + static_cast<long>(at), body->begin() + static_cast<long>(q));
  body->insert(body->begin() + static_cast<long>(at), encoded.begin(), encoded.end());
}

// RAR 7 keeps this format for dictionaries up to 4 GiB and marks its larger ones with version 1
// of the compression: a 4 GiB dictionary takes no more than the data needs, version 1 is refused.
TEST(Rar5, CompressionVersionAndDictionary) {
  TempFolder root;
  const Read plain = Extract(root, Bytes("data.rar"), "abc");
  ASSERT_TRUE(plain.ok) << plain.error;
  auto with = [&](const std::function<uint64_t(uint64_t)>& change) {
    return EditHeaders(Bytes("data.rar"), [&](uint64_t type, std::vector<uint8_t>* body) {
      if (type == 2) EditCompression(body, change);
    });
  };
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const Read large = Extract(root, with([](uint64_t info) { return (info & ~uint64_t{0x3C00}) | (15u << 10); }), "abc");
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(large.ok) << large.error;
  EXPECT_EQ(large.files, plain.files);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
  const Read newer = Extract(root, with([](uint64_t info) { return (info & ~uint64_t{0x3F}) | 1; }), "abc");
  EXPECT_FALSE(newer.ok);
  EXPECT_EQ(newer.error, "src/code.bin: Unsupported RAR5 compression");
}

// Only the named volume is read: a file that goes on in the next volume fails with its text, the
// files before it read.
TEST(Rar5, FileContinuedInAnotherVolume) {
  TempFolder root;
  int files = 0;
  const auto split = EditHeaders(Bytes("data.rar"), [&](uint64_t type, std::vector<uint8_t>* body) {
    if (type == 2 && ++files == 2) (*body)[1] |= 0x10;  // the header flags, one byte here
  });
  const Read r = Extract(root, split, "abc");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Truncated RAR5 archive: file continues in a subsequent volume that is not available"),
            std::string::npos)
      << r.error;
  const Read plain = Extract(root, Bytes("data.rar"), "abc");
  ASSERT_FALSE(r.files.empty());
  EXPECT_EQ(r.files[0], plain.files[0]);
}

// A self-extracting archive: a Windows or ELF program, then the archive on a 16-byte boundary
// from 64 KiB on and below 1 MiB; elsewhere the signature is not looked for.
TEST(Rar5, SelfExtractingArchives) {
  TempFolder root;
  struct Case {
    const char* program;
    size_t archive_at;
    bool found;
  } cases[] = {
      {"\x7F" "ELF", 0x10000, true}, {"MZ", 0x100000 - 16, true},     {"MZ", 70008, false},
      {"MZ", 0x10000 - 16, false},    {"\x7F" "ELF", 0x100000, false}, {"PK", 0x10000, false},
  };
  for (const char* name : {"data.rar", "headers.rar"}) {
    const Read plain = Extract(root, Bytes(name), "abc");
    ASSERT_TRUE(plain.ok) << plain.error;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.program + " " + std::to_string(c.archive_at));
      std::vector<uint8_t> sfx(c.archive_at, 0);
      std::memcpy(sfx.data(), c.program, std::strlen(c.program));
      const auto archive = Bytes(name);
      sfx.insert(sfx.end(), archive.begin(), archive.end());
      const Read r = Extract(root, sfx, "abc");
      if (c.found) {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.format, "RAR5");
        EXPECT_EQ(r.files, plain.files);
      } else {
        EXPECT_NE(r.format, "RAR5");
      }
    }
  }
}

// The older RAR format is not decrypted: libarchive's reader says so.
TEST(Rar5, EncryptedOlderRarIsRefused) {
  TempFolder root;
  // Marker block, then a main header with the encrypted-headers flag (0x0080), then zeros.
  const std::string main("\x73\x80\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 11);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(main.data()), 11));
  const std::string text = std::string("Rar!\x1A\x07\x00", 7) + static_cast<char>(crc & 0xFF) +
                           static_cast<char>((crc >> 8) & 0xFF) + main + std::string(64, '\0');
  const std::vector<uint8_t> old(text.begin(), text.end());
  const std::string path = (root / "old.rar").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeign(path, &entries, &report, &error, nullptr, "abc"));
  EXPECT_EQ(error, "RAR encryption support unavailable.");
  EXPECT_FALSE(IsForeignArchive(path));
}

// Damaged encrypted archives read with the password: clean results or clean errors, and what
// reads cleanly is what was stored.
TEST(Rar5, DamagedEncryptedArchivesFailCleanly) {
  TempFolder root;
  const Read good = Extract(root, Bytes("data.rar"), "abc");
  ASSERT_TRUE(good.ok) << good.error;
  std::mt19937_64 rng(5);
  int read = 0;
  for (const char* name : {"data.rar", "headers.rar", "solid.rar", "hash.rar"}) {
    const auto bytes = Bytes(name);
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      auto damaged = bytes;
      testarchive::MutateArchive(&damaged, rng, 1);
      const Read r = Extract(root, damaged, "abc");
      if (!r.ok) {
        EXPECT_FALSE(r.error.empty());
        continue;
      }
      ++read;
      // A copy no reader takes for RAR5 is read whole by libarchive's raw format.
      if (r.format != "RAR5") continue;
      std::set<std::string> want;
      for (const auto& f : good.files) want.insert(std::string(f.begin(), f.end()));
      for (const auto& f : r.files) EXPECT_TRUE(f.empty() || want.count(std::string(f.begin(), f.end()))) << f.size();
    }
  }
  EXPECT_LT(read, 32);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Files hashed with BLAKE2sp instead of CRC-32: plain, and encrypted with the keyed digest (one
// file stored, so damage to its cipher text changes its bytes and only the digest shows it).
TEST(Rar5, Blake2Checksums) {
  TempFolder root;
  const std::string plain = Fixture("hash_plain.rar");
  const std::string expected = Entries(plain, "", false);
  EXPECT_EQ(expected.find("failed"), std::string::npos) << expected;
  EXPECT_EQ(Entries(plain, "", true), expected);
  const std::string encrypted = Entries(Fixture("hash.rar"), "abc", true);
  EXPECT_EQ(encrypted.find("failed"), std::string::npos) << encrypted;
  std::istringstream lines(expected);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(encrypted.find(line), std::string::npos) << line;

  auto flip_digest = [](const std::vector<uint8_t>& in) {
    return EditHeaders(in, [](uint64_t type, std::vector<uint8_t>* body) {
      if (type == 2 && body->size() > 40) body->back() ^= 1;  // the hash record comes last
    });
  };
  auto flip_tail = Bytes("hash.rar");
  flip_tail[flip_tail.size() - 8 - 32 + 3] ^= 0x10;  // the stored file's last cipher blocks, before the end header
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* password;
    const char* error;
  } cases[] = {
      // five.txt is stored: its digest is compared although libarchive compares only those of
      // compressed files.
      {"plain, digest changed", flip_digest(Bytes("hash_plain.rar")), "", "src/five.txt: Checksum error: BLAKE2"},
      {"encrypted, digest changed", flip_digest(Bytes("hash.rar")), "abc", "src/five.txt: Checksum error: BLAKE2"},
      {"encrypted, stored data changed", flip_tail, "abc", "src/sub/random.bin: Checksum error: BLAKE2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (root / "h.rar").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    const std::string own = Entries(path, c.password, true);
    EXPECT_NE(own.find(std::string("failed: ") + (std::strchr(c.error, ' ') + 1)), std::string::npos) << own;
    EXPECT_EQ(Extract(root, c.bytes, c.password).error, c.error);
  }
}

// The decompressor itself, fed damaged data without a cipher in front (which would scatter the
// damage): every read ends, with data or with a clean error.
TEST(Rar5, DamagedPlainDataThroughTheDecompressor) {
  TempFolder root;
  const auto bytes = Bytes("plain.rar");
  const std::string path = (root / "p.rar").string();
  std::mt19937_64 rng(11);
  for (int round = 0; round < 60; ++round) {
    auto damaged = bytes;
    testarchive::MutateArchive(&damaged, rng, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    rar5::Rar5Reader reader("");
    if (reader.Open(path) == rar5::Rar5Reader::Opened::kUnreadable) continue;
    archive_entry* entry = archive_entry_new();
    std::vector<char> buf(1 << 16);
    while (reader.NextHeader(entry) == ARCHIVE_OK) {
      la_ssize_t n;
      while ((n = reader.ReadData(buf.data(), buf.size())) > 0) {
      }
    }
    archive_entry_free(entry);
  }
}

}  // namespace
}  // namespace vorn
