// The 7-Zip AES pieces on their own: key derivation, property bytes, and archives crafted here
// with folders that 7zz does not make (rounds exponents, salts, coder counts, foreign ciphers).
#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/sha256.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "foreign/sevenzip_aes.h"
#include "foreign/sevenzip_reader.h"
#include "tests/support/test_data.h"

namespace vorn::sevenzip {
namespace {

// Two lowercase digits per byte, high half first, so 0xA1 gives "a1"; a failed comparison then
// prints keys that can be read.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

TEST(SevenZipAes, KeyDerivation) {
  const uint8_t salt[3] = {0xA1, 0xB2, 0xC3};
  struct Case {
    const char* password;
    size_t salt_size;
    unsigned power;
    // Null means that the loop computes the expected key itself instead of taking it from the
    // table.
    const char* key;
  } cases[] = {
      // 63: salt and UTF-16LE password bytes, cut or padded to 32 bytes.
      {"ab", 3, 63, "a1b2c3610062000000000000000000000000000000000000000000000000000000"},
      {"0123456789abcdefghij", 0, 63, "300031003200330034003500360037003800390061006200630064006500660000"},
      // A character above U+FFFF is a surrogate pair; a stray continuation byte is U+FFFD; a
      // sequence cut short gives the bits gathered so far.
      {"\xF0\x9F\x94\x91", 0, 63, "3dd811dd00000000000000000000000000000000000000000000000000000000"},
      {"\x80" "a", 0, 63, "fdff610000000000000000000000000000000000000000000000000000000000"},
      {"\xC3" "a", 0, 63, "0300610000000000000000000000000000000000000000000000000000000000"},
      // 0: one hash of the salt, the password and an 8-byte zero counter.
      {"ab", 3, 0, nullptr},
      {"ab", 0, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    uint8_t key[32];
    ASSERT_EQ(aes_7z_make_key(salt, c.salt_size, c.password, c.power, key), 0);
    if (c.key) {
      // Only the first 64 digits of a literal are compared, two for each of the key's 32 bytes, so
      // surplus zeros at the end of a row do not matter.
      EXPECT_EQ(Hex(key, 32), std::string(c.key).substr(0, 64));
      continue;
    }
    // The same bytes hashed in one go by hand.
    std::vector<uint8_t> data;
    // Fixed to "ab" in UTF-16LE, so a row without a literal key has to use that password.
    const uint8_t units[4] = {'a', 0, 'b', 0};
    // Each round adds salt, password and counter to one long message that is hashed once at the
    // end. Exponent 0 with three salt bytes makes 3 + 4 + 8 = 15 bytes; exponent 4 without salt
    // makes 16 rounds of 12, so 192 bytes.
    for (uint64_t round = 0; round < (uint64_t{1} << c.power); ++round) {
      data.insert(data.end(), salt, salt + c.salt_size);
      data.insert(data.end(), units, units + 4);
      // The round number goes in as eight bytes, lowest first: round 5 is 05 followed by seven
      // zeros.
      for (int b = 0; b < 8; ++b) data.push_back(static_cast<uint8_t>(round >> (8 * b)));
    }
    uint8_t expected[32];
    mbedtls_sha256_ret(data.data(), data.size(), expected, 0);
    EXPECT_EQ(Hex(key, 32), Hex(expected, 32));
  }
}

// The first byte holds the exponent in its low six bits, 0x80 for a salt and 0x40 for an IV; each
// half of the second byte adds to the length its flag began. 0xD3 0x10 is thus exponent 19, a salt
// of 1 + 1 = 2 bytes and an IV of 1 + 0 = 1 byte, which is why three more bytes must follow.
TEST(SevenZipAes, PropertyBytes) {
  struct Case {
    std::vector<uint8_t> props;
    bool ok;
    unsigned power;
    size_t salt_size;
  } cases[] = {
      {{}, false, 0, 0},
      {{0x13}, true, 19, 0},              // no salt, no IV; further bytes ignored
      {{0x13, 0xFF, 0xFF}, true, 19, 0},
      {{0x53}, false, 0, 0},              // an IV announced, one byte only
      {{0x53, 0x00, 1}, true, 19, 0},     // one IV byte
      {{0x53, 0x01, 1}, false, 0, 0},     // two IV bytes announced, one there
      {{0xD3, 0x10, 1, 2, 3}, true, 19, 2},
      {{0xFF, 0xFF}, false, 0, 0},        // 17 bytes of salt and IV announced, none there
  };
  for (const Case& c : cases) {
    AesProps props;
    EXPECT_EQ(ParseAesProps(c.props.data(), c.props.size(), &props), c.ok) << Hex(c.props.data(), c.props.size());
    // For refused rows the exponent and salt size in the table are mere fillers and are not
    // compared.
    if (!c.ok) continue;
    EXPECT_EQ(props.power, c.power);
    EXPECT_EQ(props.salt_size, c.salt_size);
  }
  AesProps props;
  ASSERT_TRUE(ParseAesProps(std::vector<uint8_t>{0x53, 0x00, 0x77}.data(), 3, &props));
  // An IV shorter than a block is filled up with zeros at its end, since CBC needs all 16 bytes.
  EXPECT_EQ(Hex(props.iv, 16), "77000000000000000000000000000000");
}

// ---- Archives crafted byte by byte -------------------------------------------------------

void Number(std::string* out, uint64_t v) {
  // Values below 2^56 in the 7-Zip number form.
  int extra = 0;
  while (extra < 8 && v >= (uint64_t{1} << (7 * (extra + 1)))) ++extra;
  // The count of leading one bits tells how many bytes follow, and the bits left below them carry
  // the top of the value. For 300, one byte follows: 0x80 takes in 300 >> 8 = 1 and becomes 0x81,
  // then 0x2C is appended.
  uint8_t first = static_cast<uint8_t>(0xFF00 >> extra);
  first |= static_cast<uint8_t>(v >> (8 * extra));
  out->push_back(static_cast<char>(extra == 0 ? v : first));
  for (int i = 0; i < extra; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Defaults describe a simple coder with one input and one output; Craft writes the stream counts
// only when either differs from 1.
struct CraftCoder {
  uint64_t id;
  uint32_t in = 1, out = 1;
  std::vector<uint8_t> props = {};
};

// Inputs and outputs are numbered through the whole folder in coder order, not per coder. A coder
// with four inputs in first place takes inputs 0 to 3, so the next coder's input is 4 while its
// output is 1.
struct CraftFolder {
  std::vector<CraftCoder> coders;
  std::vector<std::pair<uint32_t, uint32_t>> binds;  // in, out
  // Inputs fed straight from the file, in the order of pack_data; both lists need the same length.
  std::vector<uint32_t> packed;
  // One size per output, in output order, including the outputs that only feed another coder.
  std::vector<uint64_t> unpack;
  std::vector<std::string> pack_data;  // one per packed stream
  // Left empty, Craft still stores a checksum, of value 0, so the decoded data is checked against
  // that.
  std::optional<uint32_t> crc;
};

// Builds the header and the packed data side by side, then puts the signature header in front once
// both sizes are known. Every folder gets one file, named f0, f1 and so on, with a single digit.
// Nothing is checked for consistency, so a test can describe folders that a reader must refuse.
std::vector<uint8_t> Craft(const std::vector<CraftFolder>& folders) {
  std::string h, data;
  h += '\x01';
  h += '\x04';
  h += '\x06';
  Number(&h, 0);
  size_t packs = 0;
  for (const auto& f : folders) packs += f.pack_data.size();
  Number(&h, packs);
  h += '\x09';
  for (const auto& f : folders)
    for (const auto& p : f.pack_data) {
      // Size and bytes are added in the same pass, because the reader finds each packed stream by
      // summing the sizes before it.
      Number(&h, p.size());
      data += p;
    }
  h += '\x00';
  h += '\x07';
  h += '\x0B';
  Number(&h, folders.size());
  h += '\x00';
  for (const auto& f : folders) {
    Number(&h, f.coders.size());
    for (const auto& c : f.coders) {
      std::string id;
      // The id is stored highest byte first and without leading zeros: 0x040109 becomes 04 01 09.
      for (uint64_t v = c.id; v; v >>= 8) id.insert(id.begin(), static_cast<char>(v & 0xFF));
      // An id of zero leaves the loop without any bytes, yet it has to take up one.
      if (id.empty()) id = std::string(1, '\0');
      const bool complex = c.in != 1 || c.out != 1;
      // The low bits give the id's length, 0x10 announces stream counts and 0x20 properties. A
      // three-byte id with one input, one output and no properties gives 0x03; with properties it
      // would be 0x23.
      h += static_cast<char>(id.size() | (complex ? 0x10 : 0) | (c.props.empty() ? 0 : 0x20));
      h += id;
      if (complex) Number(&h, c.in), Number(&h, c.out);
      if (!c.props.empty()) {
        Number(&h, c.props.size());
        h.append(c.props.begin(), c.props.end());
      }
    }
    for (auto [in, out] : f.binds) Number(&h, in), Number(&h, out);
    // A lone packed stream is not listed: its input is the one that no bind names.
    if (f.packed.size() > 1)
      for (uint32_t p : f.packed) Number(&h, p);
  }
  h += '\x0C';
  for (const auto& f : folders)
    for (uint64_t u : f.unpack) Number(&h, u);
  h += '\x0A';
  h += '\x01';
  for (const auto& f : folders) {
    const uint32_t crc = f.crc.value_or(0);
    h.append(reinterpret_cast<const char*>(&crc), 4);
  }
  h += '\x00';
  h += '\x00';  // end of streams
  h += '\x05';
  Number(&h, folders.size());
  h += '\x11';
  std::string names = std::string(1, '\0');
  // Names are UTF-16LE with a two-byte terminator, six bytes each; with the zero byte in front,
  // two folders make 1 + 2 * 6 = 13 bytes.
  for (size_t i = 0; i < folders.size(); ++i) names += std::string("f") + '\0' + static_cast<char>('0' + i) + '\0' + '\0' + '\0';
  Number(&h, names.size());
  h += names;
  h += '\x00';
  h += '\x00';
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end after six characters.
  std::string out = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  std::string tail(20, '\0');
  // The header's offset counts from the end of the 32-byte signature header, where the packed data
  // begins, so it equals the data's size.
  const uint64_t offset = data.size(), size = h.size();
  const uint32_t hcrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(h.data()), static_cast<uInt>(h.size())));
  std::memcpy(&tail[0], &offset, 8);
  std::memcpy(&tail[8], &size, 8);
  std::memcpy(&tail[16], &hcrc, 4);
  // Covers the 20 bytes of offset, size and header CRC, so it can only be computed once all three
  // are in place.
  const uint32_t scrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tail.data()), 20));
  out.append(reinterpret_cast<const char*>(&scrc), 4);
  out += tail + data + h;
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Lengths are stored less one because the flag bit already counts for one byte, which allows 1 to
// 16 bytes each. Exponent 2 with a 4-byte salt and a 16-byte IV gives 0xC2 0x3F and then 20 bytes.
std::vector<uint8_t> AesProperties(unsigned power, const std::string& salt, const std::string& iv) {
  std::string p(1, static_cast<char>(power | (salt.empty() ? 0 : 0x80) | (iv.empty() ? 0 : 0x40)));
  if (!salt.empty() || !iv.empty()) {
    p += static_cast<char>(((salt.empty() ? 0 : salt.size() - 1) << 4) | (iv.empty() ? 0 : iv.size() - 1));
    p += salt + iv;
  }
  return std::vector<uint8_t>(p.begin(), p.end());
}

// Copy behind AES: `plain` encrypted with the key of `password`, the properties given.
CraftFolder CopyBehindAes(const std::string& plain, const char* password, const std::vector<uint8_t>& props) {
  AesProps parsed;  // malformed properties keep a zero key: the reader refuses them first
  ParseAesProps(props.data(), props.size(), &parsed);
  uint8_t key[32] = {};
  // Exponents 25 to 62 leave the key at zero: the tests using them expect a refusal, and deriving
  // would take at least 2^25 rounds.
  if (parsed.power <= 24 || parsed.power == 63) aes_7z_make_key(parsed.salt, parsed.salt_size, password, parsed.power, key);
  std::string padded = plain;
  // CBC works on whole blocks, so the five bytes of "hello" are padded to 16.
  padded.resize((plain.size() + 15) / 16 * 16, '\0');
  std::string cipher(padded.size(), '\0');
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  mbedtls_aes_setkey_enc(&ctx, key, 256);
  // mbedTLS overwrites the IV it is given while encrypting; here that is only the local parsed
  // copy.
  mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_ENCRYPT, padded.size(), parsed.iv, reinterpret_cast<const uint8_t*>(padded.data()),
                        reinterpret_cast<uint8_t*>(cipher.data()));
  mbedtls_aes_free(&ctx);
  CraftFolder f;
  // The copy coder comes first, so its output 0 is the folder's result; its input 0 takes output 1
  // of the AES coder, which reads the packed stream as input 1.
  f.coders = {{kIdCopy}, {kIdAes, 1, 1, props}};
  f.binds = {{0, 1}};
  f.packed = {1};
  // Both sizes are those of the unpadded text, so the padding that decryption brings back must not
  // reach the entry's data.
  f.unpack = {plain.size(), plain.size()};
  f.pack_data = {cipher};
  f.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
  return f;
}

struct Outcome {
  int code = ARCHIVE_OK;  // of the first failing call, or ARCHIVE_OK
  std::string text;
  std::string data;  // of every entry, one after another
  int derivations = 0;
};

Outcome ReadAll(const TempFolder& root, const std::vector<uint8_t>& bytes, const std::string& password) {
  const std::string path = (root / "crafted.7z").string();
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before Open reads it. Each call replaces the previous archive under the same name.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Outcome o;
  SevenZipReader reader(password);
  // Archives without encryption go on as well: the reader decodes them itself here, which the PPMd
  // memory test needs.
  if (reader.Open(path) == SevenZipReader::Opened::kUnreadable) {
    o.code = ARCHIVE_FATAL;
    o.text = "unreadable";
    return o;
  }
  archive_entry* entry = archive_entry_new();
  for (;;) {
    int r = reader.NextHeader(entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      o.code = r;
      break;
    }
    char buf[4096];
    la_ssize_t n;
    while ((n = reader.ReadData(buf, sizeof buf)) > 0) o.data.append(buf, static_cast<size_t>(n));
    // Data delivered before the failing call stays in the outcome. With a wrong password over
    // copied data, all the bytes arrive first and the CRC warning follows.
    if (n < 0) {
      o.code = static_cast<int>(n);
      break;
    }
  }
  // Taken only after a failure, so rows that succeed compare with an empty text.
  if (o.code != ARCHIVE_OK && reader.Error()) o.text = reader.Error();
  o.derivations = reader.key_derivations();
  archive_entry_free(entry);
  return o;
}

TEST(SevenZipCrafted, FolderChecksAndTheirTexts) {
  TempFolder root;
  const std::string plain = "hello";
  const auto salt = std::string("\x01\x02\x03\x04", 4), iv = std::string(16, '\x05');
  auto with = [&](std::vector<uint8_t> props) { return std::vector<CraftFolder>{CopyBehindAes(plain, "pw", props)}; };
  // Four AES coders feeding a BCJ2 coder, the last one with another salt or exponent.
  auto four = [&](const std::vector<uint8_t>& last) {
    CraftFolder f;
    f.coders = {{kIdBcj2, 4, 1, {}}};
    for (int i = 0; i < 4; ++i) f.coders.push_back({kIdAes, 1, 1, i < 3 ? AesProperties(2, salt, iv) : last});
    // BCJ2's inputs 0 to 3 take outputs 1 to 4, one from each AES coder, whose own inputs 4 to 7
    // read the packed streams.
    f.binds = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    f.packed = {4, 5, 6, 7};
    f.unpack = {5, 16, 16, 16, 16};
    f.pack_data = std::vector<std::string>(4, std::string(16, '\0'));
    return std::vector<CraftFolder>{f};
  };
  auto plain_stream = [&]() {
    auto folders = four(AesProperties(2, salt, iv));
    // Without the last AES coder and its bind, BCJ2's input 3 reads a packed stream directly. The
    // three AES inputs left are 4 to 6, and there are still four packed streams.
    folders[0].coders.pop_back();
    folders[0].binds.pop_back();
    folders[0].packed = {3, 4, 5, 6};
    folders[0].unpack.pop_back();
    return folders;
  };
  auto coders = [&](std::vector<CraftCoder> list) {
    auto folders = with(AesProperties(2, salt, iv));
    // Copied before the list replaces the coders, then put back at the end of the chain, where it
    // reads the packed stream.
    auto aes = folders[0].coders.back();
    folders[0].coders = list;
    folders[0].coders.push_back(aes);
    folders[0].binds.clear();
    // Chains the coders so that each input takes the next coder's output. Three filters and the
    // AES coder give the binds 0-1, 1-2 and 2-3, with the packed stream at input 3.
    for (uint32_t i = 0; i + 1 < folders[0].coders.size(); ++i) folders[0].binds.push_back({i, i + 1});
    folders[0].packed = {static_cast<uint32_t>(folders[0].coders.size() - 1)};
    folders[0].unpack.assign(folders[0].coders.size(), plain.size());
    return folders;
  };
  struct Case {
    const char* name;
    std::vector<CraftFolder> folders;
    const char* password;
    int code;
    const char* text;
    // Null where the bytes depend on a wrong key; then only their number is compared.
    const char* data;
  } cases[] = {
      {"exponent 2 with salt and IV", with(AesProperties(2, salt, iv)), "pw", ARCHIVE_OK, "", "hello"},
      {"exponent 63, no salt, zero IV", with({63}), "pw", ARCHIVE_OK, "", "hello"},
      {"exponent 25", with(AesProperties(25, salt, iv)), "pw", ARCHIVE_FATAL,
       "Unsupported 7-Zip AES key derivation (2^25 rounds)", ""},
      {"exponent 62", with({62}), "pw", ARCHIVE_FATAL, "Unsupported 7-Zip AES key derivation (2^62 rounds)", ""},
      {"no property bytes", with({}), "pw", ARCHIVE_FATAL, "Malformed 7-Zip AES properties", ""},
      {"IV announced, one byte", with({0x42}), "pw", ARCHIVE_FATAL, "Malformed 7-Zip AES properties", ""},
      {"size not 2 + salt + IV", with({0xC2, 0x00, 1, 2, 3}), "pw", ARCHIVE_FATAL, "Malformed 7-Zip AES properties", ""},
      {"no password", with(AesProperties(2, salt, iv)), "", ARCHIVE_FAILED, "Passphrase required for this entry", ""},
      // A wrong key over copied data: the bytes come out as it decrypts them, the CRC tells.
      {"wrong password", with(AesProperties(2, salt, iv)), "pW", ARCHIVE_WARN, "Incorrect passphrase (or damaged data)", nullptr},
      {"mixed salts", four(AesProperties(2, "\x09\x02\x03\x04", iv)), "pw", ARCHIVE_FAILED,
       "The file content is encrypted in a form not supported", ""},
      {"mixed exponents", four(AesProperties(3, salt, iv)), "pw", ARCHIVE_FAILED,
       "The file content is encrypted in a form not supported", ""},
      {"one plain packed stream", plain_stream(), "pw", ARCHIVE_FAILED,
       "The file content is encrypted in a form not supported", ""},
      {"AES output feeding nothing", [&] {
         auto f = with(AesProperties(2, salt, iv));
         f[0].coders.erase(f[0].coders.begin());
         f[0].binds.clear();
         // With the copy coder gone, the AES coder is number 0, so its input and its one size have
         // to be renumbered to match.
         f[0].packed = {0};
         f[0].unpack = {5};
         return f;
       }(), "pw", ARCHIVE_FAILED, "The file content is encrypted in a form not supported", ""},
      {"another cipher", [&] {
         auto f = with(AesProperties(2, salt, iv));
         // Replaces the AES coder's id alone; its properties, the bind and the packed bytes stay.
         f[0].coders[1].id = kIdOtherCipher1;
         return f;
       }(), "pw", ARCHIVE_FAILED, "The file content is encrypted, but currently not supported", ""},
      // Checked once the folder is reduced and decryption is on: its text becomes the passphrase one.
      {"three filters", coders({{kIdBcj}, {kIdDelta, 1, 1, {0}}, {kIdLzma2, 1, 1, {16}}}), "pw", ARCHIVE_FAILED,
       "Incorrect passphrase (or damaged data)", ""},
      {"a coder not decoded here", coders({{0x040109}}), "pw", ARCHIVE_FAILED, "Unsupported 7-Zip coder (0x40109)", ""},
      // PPMd properties out of range, told before the key is made: order 2 to 64, memory 2 KiB
      // to 4 GiB less 36 bytes.
      {"PPMd properties cut short", coders({{kIdPpmd, 1, 1, {6, 0, 0, 16}}}), "pw", ARCHIVE_FAILED,
       "Malformed 7-Zip PPMd properties", ""},
      {"PPMd order 1", coders({{kIdPpmd, 1, 1, {1, 0, 0, 16, 0}}}), "pw", ARCHIVE_FAILED,
       "Malformed 7-Zip PPMd properties", ""},
      {"PPMd order 65", coders({{kIdPpmd, 1, 1, {65, 0, 0, 16, 0}}}), "pw", ARCHIVE_FAILED,
       "Malformed 7-Zip PPMd properties", ""},
      {"PPMd memory below 2 KiB", coders({{kIdPpmd, 1, 1, {6, 0xFF, 0x07, 0, 0}}}), "pw", ARCHIVE_FAILED,
       "Malformed 7-Zip PPMd properties", ""},
      {"PPMd memory above the most", coders({{kIdPpmd, 1, 1, {6, 0xDC, 0xFF, 0xFF, 0xFF}}}), "pw", ARCHIVE_FAILED,
       "Malformed 7-Zip PPMd properties", ""},
      // In range, over bytes that are no PPMd stream: the decoder fails, taken for a wrong key.
      {"PPMd over other bytes", coders({{kIdPpmd, 1, 1, {64, 0xDB, 0xFF, 0xFF, 0xFF}}}), "pw", ARCHIVE_FATAL,
       "Incorrect passphrase (or damaged data)", ""},
      {"nine coders", coders(std::vector<CraftCoder>(8, CraftCoder{kIdCopy})), "pw", ARCHIVE_FATAL, "unreadable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = ReadAll(root, Craft(c.folders), c.password);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.text, c.text);
    if (c.data) {
      EXPECT_EQ(o.data, c.data);
    } else {
      EXPECT_EQ(o.data.size(), plain.size());
    }
  }
}

TEST(SevenZipCrafted, KeyDerivedOncePerSalt) {
  TempFolder root;
  const auto iv = std::string(16, '\x07');
  // The two differ in the salt only, and exponent 3 keeps each derivation at eight rounds.
  const auto a = AesProperties(3, "salt", iv), b = AesProperties(3, "pepper", iv);
  // ReadAll uses one reader for both folders, so the count covers the whole archive.
  const Outcome same = ReadAll(root, Craft({CopyBehindAes("one", "pw", a), CopyBehindAes("two", "pw", a)}), "pw");
  EXPECT_EQ(same.code, ARCHIVE_OK) << same.text;
  EXPECT_EQ(same.data, "onetwo");
  EXPECT_EQ(same.derivations, 1);
  const Outcome other = ReadAll(root, Craft({CopyBehindAes("one", "pw", a), CopyBehindAes("two", "pw", b)}), "pw");
  // A key kept from the first folder would turn "two" into other bytes, so this also shows that
  // the second salt was used.
  EXPECT_EQ(other.data, "onetwo");
  EXPECT_EQ(other.derivations, 2);
}

// A PPMd coder that declares the largest model over a few kilobytes: the model takes memory as
// it grows with what is decoded, not the four gigabytes it names.
TEST(SevenZipCrafted, PpmdMemoryFollowsTheData) {
  TempFolder root;
  const auto noise = testdata::Random(4096, 21);
  CraftFolder f;
  // Order 64 and a memory size, lowest byte first, of 0xFFFFFFDB, one below the value refused in
  // the folder checks.
  f.coders = {{kIdPpmd, 1, 1, {64, 0xDB, 0xFF, 0xFF, 0xFF}}};
  f.packed = {0};
  // Asks for 65536 bytes from 4097 packed ones.
  f.unpack = {1u << 16};
  // 7-Zip's PPMd range decoder refuses a stream that does not begin with a zero byte, so without
  // it the model would never be put to work.
  f.pack_data = {std::string(1, '\0') + std::string(noise.begin(), noise.end())};
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const Outcome o = ReadAll(root, Craft({f}), "");
  getrusage(RUSAGE_SELF, &after);
  // Noise decodes to something or fails; either way cleanly, and a wrong CRC says so.
  EXPECT_TRUE(o.code == ARCHIVE_WARN || o.code == ARCHIVE_FATAL) << o.code << " " << o.text;
  // On Linux ru_maxrss is the process's peak in kilobytes and never falls, so the difference is
  // how far this read raised it; the bound is 256 MiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
}

}  // namespace
}  // namespace vorn::sevenzip
