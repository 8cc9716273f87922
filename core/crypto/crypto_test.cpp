/*
 * Tests encrypted archives from end to end, in memory. Encrypt writes plain bytes through an
 * EncryptingSink and Decrypt reads them back through a DecryptingSource; the tests look at the
 * file bytes in between or damage them. They cover layout, random access, patching and truncating
 * with fresh seal counters, and the errors that opening and reading report. Offsets into a file
 * come from ChunkPlace with 1 MiB chunks, so they hold only while the sink writes chunks of that
 * size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/crc32c.h"
#include "core/crypto/decrypting_source.h"
#include "core/crypto/encrypting_sink.h"
#include "core/memory_io.h"
#include "core/varint.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using namespace crypto;

constexpr uint32_t kFewIterations = 1000;  // the format's writers use 600,000; tests need speed
// Also the chunk size of the sink, 2 to the power kWriterChunkExponent.
constexpr size_t kMiB = size_t{1} << 20;

std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, const std::string& password = "secret") {
  MemoryArchive file;
  EncryptingSink sink(&file, password, kFewIterations);
  EXPECT_TRUE(sink.usable());
  // Uneven pieces, so that chunk borders fall inside writes.
  size_t pos = 0, step = 1;
  // The pieces grow as 1, 10, 73, 514, 3601 and so on, which do not line up with the 1 MiB chunks.
  while (pos < plain.size()) {
    size_t n = std::min(step, plain.size() - pos);
    EXPECT_TRUE(sink.Write(plain.data() + pos, n));
    pos += n;
    step = step * 7 + 3;
  }
  // Tell counts plain bytes, without header, tags or counters.
  EXPECT_EQ(sink.Tell(), plain.size());
  EXPECT_TRUE(sink.Finish());
  // A finished sink refuses even an empty write.
  EXPECT_FALSE(sink.Write(plain.data(), 0));
  return file.bytes();
}

// Opens an encrypted file and reads it all; the error of the first failure otherwise.
bool Decrypt(const std::vector<uint8_t>& file, const std::string& password, std::vector<uint8_t>* plain,
             std::string* error) {
  MemoryArchive inner(file);
  DecryptingSource source(&inner);
  if (!source.Open(password, error)) return false;
  // Size() is the plain size and is known once Open has succeeded.
  plain->assign(source.Size(), 0);
  if (!source.ReadAt(0, plain->data(), plain->size())) {
    *error = source.error();
    return false;
  }
  return true;
}

// The seal counter is the first 4 bytes of a chunk. Chunk 1 starts at 37 + 1048576 + 20 = 1048633.
uint32_t Counter(const std::vector<uint8_t>& file, uint64_t k) {
  return static_cast<uint32_t>(GetFixed(file.data() + ChunkPlace(k, kMiB), 4));
}

TEST(EncryptedArchive, RoundTripsAndLayout) {
  struct Case {
    const char* what;
    std::vector<uint8_t> plain;
    // 0 for an input that ends on a chunk border: an empty last chunk follows the full ones.
    size_t last_chunk;  // plain bytes of the last chunk
  } cases[] = {
      {"empty", {}, 0},
      {"one byte", {7}, 1},
      {"text", testdata::Words(kMiB - 1), kMiB - 1},
      {"exactly 1 MiB", testdata::Random(kMiB, 2), 0},
      {"exactly 2 MiB", testdata::Words(2 * kMiB, 3), 0},
      {"binary and more", [] {
         auto v = testdata::ReadFile("/bin/ls");
         // Fills up to 2 MiB + 12345 bytes in total, so the program file read above must be
         // smaller than that.
         auto r = testdata::Random(2 * kMiB + 12345 - v.size(), 4);
         v.insert(v.end(), r.begin(), r.end());
         return v;
       }(), 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = Encrypt(c.plain);
    size_t full = c.plain.size() / kMiB;
    // For exactly 2 MiB this is 37 + 2 * 1048596 + 0 + 20 + 46 = 2097295 bytes.
    EXPECT_EQ(file.size(), kHeaderSize + full * (kMiB + kChunkOverhead) + c.last_chunk + kChunkOverhead + kTrailerSize);
    // The magic, then the layer mark, layout version, key method and password flag, one byte each.
    EXPECT_EQ(memcmp(file.data(), "VORN\xEE\x01\x01\x01", 8), 0);
    EXPECT_EQ(GetFixed(file.data() + kIterationsAt, 4), kFewIterations);
    // The trailer opens with an exact copy of the header, which is what lets it stand in for a
    // damaged start.
    EXPECT_EQ(memcmp(file.data(), file.data() + file.size() - kTrailerSize, kHeaderSize), 0);
    EXPECT_EQ(memcmp(file.data() + file.size() - 4, "VONR", 4), 0);
    // No plain run of the input survives in the file.
    if (c.plain.size() >= 64) {
      // Looks for 32 plain bytes, too many to turn up by chance in the ciphertext.
      EXPECT_EQ(std::search(file.begin(), file.end(), c.plain.begin() + 16, c.plain.begin() + 48), file.end());
    }
    MemoryArchive plain_file(c.plain);
    EXPECT_TRUE(IsEncryptedArchive(*std::make_unique<MemoryArchive>(file)));
    EXPECT_FALSE(IsEncryptedArchive(plain_file));
    std::vector<uint8_t> back;
    std::string error;
    ASSERT_TRUE(Decrypt(file, "secret", &back, &error)) << error;
    EXPECT_TRUE(back == c.plain);
  }
}

TEST(EncryptedArchive, EverySaltIsNew) {
  std::vector<uint8_t> a = Encrypt({1, 2, 3}), b = Encrypt({1, 2, 3});
  // Same password and same plain bytes, so the salt is what makes the two files differ.
  EXPECT_NE(memcmp(a.data() + kSaltAt, b.data() + kSaltAt, 16), 0);
  EXPECT_NE(a, b);
}

TEST(EncryptedArchive, RandomReadsAcrossChunks) {
  std::vector<uint8_t> plain = testdata::Random(3 * kMiB + 999, 9);
  MemoryArchive inner(Encrypt(plain));
  DecryptingSource source(&inner);
  std::string error;
  ASSERT_TRUE(source.Open("secret", &error)) << error;
  ASSERT_EQ(source.Size(), plain.size());
  std::mt19937_64 rng(5);
  std::vector<uint8_t> got;
  for (int i = 0; i < 200; ++i) {
    uint64_t pos = rng() % plain.size();
    // The length runs from 0 up to what is left, and stays below 1.5 MiB. A long read that starts
    // just before a border touches three chunks.
    size_t n = static_cast<size_t>(rng() % std::min<uint64_t>(plain.size() - pos + 1, 3 * kMiB / 2));
    got.assign(n, 0);
    ASSERT_TRUE(source.ReadAt(pos, got.data(), n));
    ASSERT_EQ(memcmp(got.data(), plain.data() + pos, n), 0) << pos << " " << n;
  }
  uint8_t byte;
  EXPECT_FALSE(source.ReadAt(plain.size(), &byte, 1));
  // An empty read at the very end is fine, while one byte there is already outside.
  EXPECT_TRUE(source.ReadAt(plain.size(), &byte, 0));
}

// Patching sealed chunks reseals them with a new counter; truncating back and writing again
// never repeats a (chunk, counter) pair.
TEST(EncryptedArchive, PatchesAndTruncationReseal) {
  std::vector<uint8_t> plain = testdata::Words(2 * kMiB + 100, 6);
  MemoryArchive file;
  EncryptingSink sink(&file, "pw", kFewIterations);
  // Chunks 0 and 1 are full and sealed with counter 0; the last 100 bytes wait in the sink as the
  // current chunk.
  ASSERT_TRUE(sink.Write(plain.data(), plain.size()));
  const uint8_t patch[] = {'P', 'A', 'T', 'C', 'H'};
  ASSERT_TRUE(sink.WriteAt(10, patch, 5));
  EXPECT_EQ(Counter(file.bytes(), 0), 1u);
  // Two bytes land in chunk 0 and three in chunk 1, so both are resealed and each counter goes up
  // by one.
  ASSERT_TRUE(sink.WriteAt(kMiB - 2, patch, 5));  // across chunks 0 and 1
  EXPECT_EQ(Counter(file.bytes(), 0), 2u);
  EXPECT_EQ(Counter(file.bytes(), 1), 1u);
  ASSERT_TRUE(sink.WriteAt(2 * kMiB + 50, patch, 5));  // the current chunk: no sealing
  // The same patches go into the expected bytes; they do not overlap, so their order does not
  // matter.
  memcpy(plain.data() + 10, patch, 5);
  memcpy(plain.data() + kMiB - 2, patch, 5);
  memcpy(plain.data() + 2 * kMiB + 50, patch, 5);
  // Starts 2 bytes before the end and would run 3 past it. A patch may not make the archive
  // longer.
  EXPECT_FALSE(sink.WriteAt(plain.size() - 2, patch, 5));

  // Back into chunk 1, then on again: chunk 1 is sealed a third time.
  ASSERT_TRUE(sink.Truncate(kMiB + 300));
  EXPECT_EQ(sink.Tell(), kMiB + 300);
  // The file now stops where chunk 1 begins: its first 300 bytes are back in the sink, waiting to
  // be sealed again.
  EXPECT_EQ(file.bytes().size(), ChunkPlace(1, kMiB));
  plain.resize(kMiB + 300);
  std::vector<uint8_t> more = testdata::Random(kMiB, 8);
  plain.insert(plain.end(), more.begin(), more.end());
  ASSERT_TRUE(sink.Write(more.data(), more.size()));
  // The 300 kept bytes and the new 1 MiB fill chunk 1 once more. Its counter goes on from 1 to 2,
  // though the sealed chunk had been cut from the file.
  EXPECT_EQ(Counter(file.bytes(), 1), 2u);
  // Back to a chunk border: nothing is read back.
  ASSERT_TRUE(sink.Truncate(kMiB));
  plain.resize(kMiB);
  // Truncate only shortens, and the archive is at 1 MiB now.
  EXPECT_FALSE(sink.Truncate(kMiB + 1));
  // Seals an empty chunk 1 as the last one, since the data ends on a border.
  ASSERT_TRUE(sink.Finish());
  EXPECT_FALSE(sink.Truncate(0));
  std::vector<uint8_t> back;
  std::string error;
  ASSERT_TRUE(Decrypt(file.bytes(), "pw", &back, &error)) << error;
  EXPECT_TRUE(back == plain);
  // The counter survived the second truncation as well. Starting over would have used a nonce
  // twice with different contents.
  EXPECT_EQ(Counter(file.bytes(), 1), 3u);
}

// Reads of the source beyond the header and trailer.
class CountingSource : public MemoryArchive {
 public:
  using MemoryArchive::MemoryArchive;
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override {
    // Counts only reads that lie wholly between header and trailer, so reading either of those
    // leaves the count alone.
    if (pos >= kHeaderSize && pos + n <= Size() - kTrailerSize) ++chunk_reads;
    return MemoryArchive::ReadAt(pos, dst, n);
  }
  int chunk_reads = 0;
};

// Rewrites a header field in both copies and keeps the trailer's checksum right.
std::vector<uint8_t> WithHeaderByte(std::vector<uint8_t> file, size_t at, uint8_t value) {
  size_t trailer = file.size() - kTrailerSize;
  file[at] = value;
  file[trailer + at] = value;
  uint32_t crc = Crc32c(file.data() + trailer, kHeaderSize);
  // Lowest byte first, as MakeTrailer stores it. With a stale checksum the trailer would not match
  // its header, and the tests would not reach the field they changed.
  for (int i = 0; i < 4; ++i) file[trailer + kHeaderSize + i] = static_cast<uint8_t>(crc >> (8 * i));
  return file;
}

TEST(EncryptedArchive, OpenRefusals) {
  const std::vector<uint8_t> plain = testdata::Words(kMiB + 5000, 11);
  const std::vector<uint8_t> file = Encrypt(plain);
  // Sets the top byte of the count: 1000 becomes 16,778,216, above the limit of 10,000,000.
  std::vector<uint8_t> big_count = WithHeaderByte(file, kIterationsAt + 3, 0x01);  // 16.7 million and more
  // The header cases change both copies, or the intact one would be used. For the count of zero,
  // bytes 8 to 10 are cleared; byte 11 is already zero because 1000 fits in two bytes.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string password;
    std::string error;
  } cases[] = {
      {"wrong password", file, "Secret", "wrong password"},
      {"no password", file, "", "the archive is encrypted: it needs a password"},
      {"plain archive", plain, "secret", "not an encrypted archive"},
      {"too short", {'V', 'O', 'R', 'N', 0xEE}, "secret", "not an encrypted archive"},
      {"newer layout", WithHeaderByte(file, 5, 2), "secret", "an encrypted archive of a newer version (update Avelor)"},
      {"other method", WithHeaderByte(file, 6, 2), "secret", "an encrypted archive of a newer version (update Avelor)"},
      {"no iterations", WithHeaderByte(WithHeaderByte(WithHeaderByte(file, 8, 0), 9, 0), 10, 0), "secret",
       "a damaged archive (its header)"},
      {"crafted iteration count", big_count, "secret", "a damaged archive (its header)"},
      {"chunk exponent 11", WithHeaderByte(file, kExponentAt, 11), "secret", "a damaged archive (its header)"},
      {"chunk exponent 27", WithHeaderByte(file, kExponentAt, 27), "secret", "a damaged archive (its header)"},
      {"cut inside a chunk's frame",
       std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(ChunkPlace(1, kMiB) + 10)), "secret",
       "a damaged archive (cut short)"},
      {"last chunk altered, first too",
       [&] {
         // The file has two chunks, and Open is content when either the first or the last passes,
         // so both are altered.
         auto f = file;
         f[ChunkPlace(0, kMiB) + 100] ^= 1;
         f[ChunkPlace(1, kMiB) + 100] ^= 1;
         return f;
       }(),
       "secret", "the archive is damaged or was altered (a chunk failed its check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingSource inner(c.bytes);
    DecryptingSource source(&inner);
    std::string error;
    EXPECT_FALSE(source.Open(c.password, &error));
    EXPECT_EQ(error, c.error);
    // A failed Open leaves an empty source that refuses to read.
    EXPECT_EQ(source.Size(), 0u);
    uint8_t byte;
    EXPECT_FALSE(source.ReadAt(0, &byte, 1));
    // A wrong password shows in the check value stored in the header, and bad fields show there
    // too, so neither may cost a read of chunk data.
    if (c.error == "wrong password" || c.error.find("header") != std::string::npos) {
      EXPECT_EQ(inner.chunk_reads, 0);
    }
  }
}

// Damage to chunks is caught when the reads reach it; an intact trailer stands in for a damaged
// start; an archive whose last chunk fails still opens through chunk 0.
TEST(EncryptedArchive, DamagedChunksFailTheirCheck) {
  // Chunks 0 to 2 are full and chunk 3 holds 777 bytes.
  const std::vector<uint8_t> plain = testdata::Random(3 * kMiB + 777, 12);
  const std::vector<uint8_t> file = Encrypt(plain);
  const size_t sealed = kMiB + kChunkOverhead;
  auto swapped = file;
  // Both chunks are intact but sit at the wrong index. The index is part of nonce and additional
  // data, so neither opens.
  std::swap_ranges(swapped.begin() + static_cast<long>(ChunkPlace(0, kMiB)),
                   swapped.begin() + static_cast<long>(ChunkPlace(1, kMiB)),
                   swapped.begin() + static_cast<long>(ChunkPlace(1, kMiB)));
  auto removed_last = file;  // the body ends on a chunk border: no room for a last chunk
  removed_last.erase(removed_last.begin() + static_cast<long>(ChunkPlace(3, kMiB)),
                     removed_last.end() - static_cast<long>(kTrailerSize));
  auto removed = file;  // the last chunk moves into the place of chunk 2
  // The 777-byte chunk was sealed as number 3 and now lies at number 2, so it fails there. Chunks
  // 0 and 1 stay readable.
  removed.erase(removed.begin() + static_cast<long>(ChunkPlace(2, kMiB)),
                removed.begin() + static_cast<long>(ChunkPlace(3, kMiB)));
  auto altered = file;
  // Skips the 4 counter bytes and flips a bit 5000 bytes into the ciphertext.
  altered[ChunkPlace(2, kMiB) + 4 + 5000] ^= 0x20;
  auto counter = file;
  counter[ChunkPlace(1, kMiB)] ^= 1;
  auto tag = file;
  tag[ChunkPlace(1, kMiB) + sealed - 1] ^= 0x80;
  auto last = file;
  // The byte just before the trailer is the end of the last chunk's tag.
  last[file.size() - kTrailerSize - 1] ^= 1;
  struct Case {
    const char* what;
    // Refers to the vectors above and copies nothing, so they have to outlive the table.
    const std::vector<uint8_t>& bytes;
    std::vector<uint64_t> bad;  // chunks whose reads fail
    std::string open_error;
  } cases[] = {
      {"swapped chunks", swapped, {0, 1}, ""},
      {"removed last chunk", removed_last, {}, "a damaged archive (cut short)"},
      {"removed chunk", removed, {2}, ""},
      {"altered ciphertext", altered, {2}, ""},
      {"altered counter", counter, {1}, ""},
      {"altered tag", tag, {1}, ""},
      {"altered last chunk", last, {3}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive inner(c.bytes);
    DecryptingSource source(&inner);
    std::string error;
    // Success is expected exactly where no open error is listed. Damage to the last chunk alone
    // does not stop Open, because chunk 0 still proves the key.
    ASSERT_EQ(source.Open("secret", &error), c.open_error.empty()) << error;
    if (!c.open_error.empty()) {
      EXPECT_EQ(error, c.open_error);
      continue;
    }
    std::vector<uint8_t> got(kMiB);
    // Reads one chunk at a time, so that a failure can be pinned to its chunk and is seen not to
    // spoil the reads after it.
    for (uint64_t k = 0; k * kMiB < source.Size(); ++k) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kMiB, source.Size() - k * kMiB));
      bool ok = source.ReadAt(k * kMiB, got.data(), n);
      EXPECT_EQ(ok, std::find(c.bad.begin(), c.bad.end(), k) == c.bad.end()) << k;
      if (ok) {
        EXPECT_EQ(memcmp(got.data(), plain.data() + k * kMiB, n), 0);
      } else {
        EXPECT_EQ(source.error(), kChunkCheckError);
      }
    }
  }

  auto start = file;
  // Destroys the magic and the fields behind it at the start only; the header is then taken from
  // the trailer.
  for (size_t i = 0; i < 16; ++i) start[i] ^= 0xFF;
  std::vector<uint8_t> back;
  std::string error;
  ASSERT_TRUE(Decrypt(start, "secret", &back, &error)) << error;
  EXPECT_TRUE(back == plain);
}

// Random damage anywhere: opening and reading either fail cleanly or give the original bytes.
TEST(EncryptedArchive, MutationsNeverGiveWrongBytes) {
  const std::vector<uint8_t> plain = testdata::Words(kMiB + 3000, 13);
  const std::vector<uint8_t> file = Encrypt(plain);
  std::mt19937_64 rng(14);
  std::vector<uint8_t> back;
  for (int trial = 0; trial < 60; ++trial) {
    auto bad = file;
    int hits = 1 + static_cast<int>(rng() % 3);
    // The xor value runs from 1 to 255, so a hit does change its byte.
    for (int h = 0; h < hits; ++h) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // Every fifth trial also cuts the file at a random length, possibly down to nothing.
    if (trial % 5 == 0) bad.resize(rng() % bad.size());
    std::string error;
    if (Decrypt(bad, "secret", &back, &error)) {
      // Success is allowed, for example when only one of the two header copies was hit, but then
      // the bytes must be exact.
      EXPECT_TRUE(back == plain) << trial;
    } else {
      // A refusal has to come with a message.
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace vorn
