// One flipped byte in a file's data fails that file, in every format that stores a checksum of
// it, whether libarchive compares the checksum or this system does (or both): damaged data never
// reads as good.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "tests/support/foreign_fixtures.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using namespace foreigntest;

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  return std::string(root ? root : ".") + "/foreign/testdata/" + name;
}

struct Reading {
  bool ok = false;
  std::string error;
};

Reading ReadAll(const fs::path& archive) {
  MemoryCollector collected(1u << 26);
  std::vector<Entry> entries;
  ForeignReport report;
  Reading r;
  r.ok = ReadForeign(archive.string(), collected, &entries, &report, &r.error, nullptr, "");
  return r;
}

// Flips one bit of the byte at `at`, or, when `at` is negative, of the middle byte of the first
// place where `marker` is found.
void Flip(const fs::path& path, long at, const std::string& marker) {
  std::string bytes = testfiles::Slurp(path);
  if (at < 0) {
    const size_t found = bytes.find(marker);
    ASSERT_NE(found, std::string::npos) << path;
    at = static_cast<long>(found + marker.size() / 2);
  }
  ASSERT_LT(static_cast<size_t>(at), bytes.size());
  bytes[static_cast<size_t>(at)] ^= 0x10;
  testfiles::Spill(path, bytes);
}

TEST(ForeignChecksums, OneFlippedDataByteFailsTheFile) {
  TempFolder root;
  const std::vector<uint8_t> random = testdata::Random(40000, 9);
  testfiles::Spill(root / "src/data.bin", random);
  testfiles::Spill(root / "src/notes.txt", Text(testdata::Words(30000, 4)));
  // Stored data holds the file's bytes as they are: the flip lands in them.
  const std::string marker(random.begin() + 20000, random.begin() + 20032);
  const struct {
    const char* name;
    const char* line;  // run in src; empty for a fixture
    long at;           // the byte to flip; negative: in the stored copy of the marker
    const char* error;
  } cases[] = {
      {"plain.rar", "", 14000, "src/sub/random.bin: Checksum error: CRC32"},
      {"stored.zip", "zip -q -0 ../stored.zip data.bin notes.txt", -1, "data.bin: ZIP bad CRC"},
      {"deflated.zip", "zip -q -9 ../deflated.zip notes.txt", 400, "notes.txt: "},
      {"stored.7z", "7zz a -bd -mx0 ../stored.7z data.bin notes.txt", -1, "data.bin: 7-Zip bad CRC"},
      {"crc.cpio", "ls data.bin notes.txt | cpio -o -H crc --quiet > ../crc.cpio", -1,
       "data.bin: cpio checksum error"},
      {"crc.cpio.gz", "ls data.bin notes.txt | cpio -o -H crc --quiet > ../inner.cpio", -1,
       "data.bin: cpio checksum error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root / c.name;
    if (*c.line) {
      ASSERT_TRUE(Shell(root / "src", c.line));
    } else {
      fs::copy_file(Fixture(c.name), archive);
    }
    const bool gzipped = std::string(c.name).ends_with(".gz");
    const fs::path flipped = gzipped ? root / "inner.cpio" : archive;
    const Reading whole = ReadAll(gzipped ? flipped : archive);
    EXPECT_TRUE(whole.ok) << whole.error;
    Flip(flipped, c.at, marker);
    if (gzipped) {
      ASSERT_TRUE(Shell(root.path(), "gzip -c inner.cpio > crc.cpio.gz"));
    }
    const Reading damaged = ReadAll(archive);
    EXPECT_FALSE(damaged.ok);
    EXPECT_EQ(damaged.error.rfind(c.error, 0), 0u) << damaged.error;
  }
}

// A zip stores each CRC twice, before the data and in the central directory; libarchive compares
// the data with the first only. The second is compared too: damage to either fails the file.
TEST(ForeignChecksums, ZipCentralDirectoryCrcIsCompared) {
  TempFolder root;
  testfiles::Spill(root / "src/notes.txt", Text(testdata::Words(3000, 2)));
  ASSERT_TRUE(Shell(root / "src", "zip -q -0 ../a.zip notes.txt"));
  std::string bytes = testfiles::Slurp(root / "a.zip");
  const size_t directory = bytes.rfind("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  bytes[directory + 16] ^= 1;
  testfiles::Spill(root / "a.zip", bytes);
  const Reading r = ReadAll(root / "a.zip");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "notes.txt: ZIP bad CRC");
}

// libarchive reads past the CRC-32 at the end of a gzip stream; a stream whose data does not
// match it fails, whatever it holds.
TEST(ForeignChecksums, GzipCrcIsCompared) {
  TempFolder root;
  testfiles::Spill(root / "src/notes.txt", Text(testdata::Words(30000, 6)));
  ASSERT_TRUE(Shell(root / "src", "gzip -k notes.txt && mv notes.txt.gz .. && tar czf ../a.tar.gz notes.txt"));
  for (const char* name : {"notes.txt.gz", "a.tar.gz"}) {
    SCOPED_TRACE(name);
    const Reading whole = ReadAll(root / name);
    EXPECT_TRUE(whole.ok) << whole.error;
    // The trailer: the CRC-32, then the length.
    Flip(root / name, static_cast<long>(fs::file_size(root / name)) - 6, "");
    const Reading damaged = ReadAll(root / name);
    EXPECT_FALSE(damaged.ok);
    EXPECT_EQ(damaged.error, "notes.txt: gzip data does not match its CRC");
  }
}

}  // namespace
}  // namespace vorn
