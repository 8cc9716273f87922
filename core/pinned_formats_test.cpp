// Known answers: fixed inputs and the exact bytes (their size and CRC-32C) that the stored
// formats give for them. A change that alters what is written fails here even when the writing
// and the reading side change together, since archives already written must stay readable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crc32c.h"
#include "core/crypto/archive_keys.h"
#include "core/crypto/chunk_seal.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

struct Pin {
  size_t size;
  uint32_t crc;
};

std::string Shown(const std::vector<uint8_t>& bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "{%zu, 0x%08X}", bytes.size(), Crc32c(bytes.data(), bytes.size()));
  return text;
}

void ExpectPinned(const std::vector<uint8_t>& bytes, const Pin& pin, const std::string& what) {
  EXPECT_EQ(bytes.size(), pin.size) << what << ": now " << Shown(bytes);
  EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), pin.crc) << what << ": now " << Shown(bytes);
}

// Words, a run of zeros and random bytes: text, a long match and incompressible data in one.
std::vector<uint8_t> Mixed() {
  std::vector<uint8_t> v = testdata::Words(30000, 7);
  v.insert(v.end(), 5000, 0);
  std::vector<uint8_t> noise = testdata::Random(3000, 9);
  v.insert(v.end(), noise.begin(), noise.end());
  return v;
}

TEST(PinnedFormats, BlockSortingCoderLevels) {
  const struct {
    const char* name;
    Pin pin;
  } cases[] = {{"bsc-e0", {5585, 0xFB5BD905}}, {"bsc-e1", {5493, 0x91AB44EE}}, {"bsc-e2", {5401, 0xAA0DB3EF}}};
  const std::vector<uint8_t> input = Mixed();
  for (const auto& c : cases) {
    std::unique_ptr<Codec> codec = MakeCodec(c.name);
    ASSERT_NE(codec, nullptr) << c.name;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(codec->Encode(input.data(), input.size(), BlockHint{}, &packed)) << c.name;
    ExpectPinned(packed, c.pin, c.name);
  }
}

// A fixed password and salt give fixed keys and password check; a fixed header, chunk number
// and seal counter give the chunk's nonce, so the sealed bytes are fixed too.
TEST(PinnedFormats, EncryptionKeysAndChunks) {
  uint8_t salt[ArchiveKeys::kSaltSize];
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(i * 17 + 3);
  ArchiveKeys keys("correct horse battery staple", salt, 1000);
  ASSERT_TRUE(keys.valid());
  ExpectPinned(std::vector<uint8_t>(keys.check(), keys.check() + ArchiveKeys::kCheckSize), {8, 0x3494DA27},
               "password check");
  uint8_t header[crypto::kHeaderSize];
  for (size_t i = 0; i < sizeof header; ++i) header[i] = static_cast<uint8_t>(0xA0 ^ i);
  const std::vector<uint8_t> plain = testdata::Words(5000, 3);
  std::vector<uint8_t> sealed(plain.size() + crypto::kChunkOverhead);
  ASSERT_TRUE(crypto::SealChunk(keys, header, 2, 5, true, plain.data(), plain.size(), sealed.data()));
  ExpectPinned(sealed, {5020, 0xF58C4C2F}, "sealed chunk");
  std::vector<uint8_t> back(plain.size());
  ASSERT_TRUE(crypto::OpenChunk(keys, header, 2, true, sealed.data(), plain.size(), back.data()));
  EXPECT_EQ(back, plain);
}

// A small archive of fixed files at every level, with its recovery record. Its header tables and
// end record are packed by the tables codec, so their bytes are pinned here too.
TEST(PinnedFormats, ContainerTablesAndRecoveryRecord) {
  std::vector<uint8_t> mixed = Mixed();
  mixed.resize(12000);
  const std::vector<std::vector<uint8_t>> files = {testdata::Words(9000, 1), mixed, {}, testdata::Random(700, 4)};
  const char* names[] = {"docs/a.txt", "data/mixed.bin", "empty", "noise.raw"};
  const struct {
    const char* level;
    Pin archive;
    Pin with_record;
  } cases[] = {{"fast", {2600, 0x97C84742}, {3272, 0x3685EF44}},
               {"balanced", {2574, 0x829CA9BE}, {3246, 0x64B58E30}},
               {"max", {2449, 0x2F062D4A}, {3033, 0x363C73EA}},
               {"supermax", {2449, 0x9581C056}, {3033, 0x38DB6F43}}};
  for (const auto& c : cases) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < files.size(); ++i) {
      Entry e;
      e.name = names[i];
      e.size = files[i].size();
      e.mtime = 1700000000 + static_cast<int64_t>(i);
      e.mode = 0644;
      entries.push_back(e);
    }
    MemoryReader reader(&files);
    Settings settings;
    settings.tier = FindTier(c.level);
    settings.resources.threads = 2;
    settings.resources.memory = 1ull << 30;
    MemoryArchive archive;
    std::string error;
    ASSERT_TRUE(Compress(entries, reader, settings, archive, nullptr, &error)) << c.level << ": " << error;
    ExpectPinned(archive.bytes(), c.archive, c.level);
    ASSERT_TRUE(recovery::Append(archive, 5, &error)) << error;
    ExpectPinned(archive.bytes(), c.with_record, std::string(c.level) + " with a 5 % record");
  }
}

}  // namespace
}  // namespace vorn
