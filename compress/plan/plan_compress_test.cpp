// The planning phases inside a whole compression: duplicates stored once and extracted as
// copies, classes and content kinds in the report, groups sharing a stream, and failures.
#include <gtest/gtest.h>

#include <cstring>

#include "compress/compress.h"
#include "compress/plan/test_tar.h"
#include "core/code_detect.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/memory_io.h"
#include "tests/support/plan_test_reader.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using plantest::Files;
using plantest::Noise;

constexpr uint64_t kMiB = 1ull << 20;

Settings WithCodec(const std::string& codec, int threads) {
  Settings s;
  s.codec = codec;
  s.resources.threads = threads;
  return s;
}

bool CompressFiles(Files& f, const Settings& settings, MemoryArchive* archive, ArchiveInfo* info,
                   std::string* error) {
  MemoryReader reader(&f.bytes);
  return Compress(f.entries, reader, settings, *archive, info, error);
}

// Extracts the archive and compares every file with its input.
testing::AssertionResult ExtractsTo(MemoryArchive& archive, const Files& f) {
  MemoryCollector collector(1ull << 30);
  std::string error;
  if (!Decompress(archive, Resources{.threads = 2}, collector, nullptr, &error, nullptr, nullptr))
    return testing::AssertionFailure() << "extract: " << error;
  for (size_t i = 0; i < f.entries.size(); ++i) {
    if (f.entries[i].directory) continue;
    const std::vector<uint8_t> none;
    // A file the collector lacks is compared as empty, so it fails unless the input is empty too.
    const std::vector<uint8_t>& got = i < collector.files().size() ? collector.files()[i] : none;
    if (got != f.bytes[i]) return testing::AssertionFailure() << f.entries[i].name << " differs";
  }
  return testing::AssertionSuccess();
}

TEST(PlannedCompress, TenCopiesAreStoredOnceAndExtractedTenTimes) {
  Files f;
  const std::vector<uint8_t> original = Noise(300000, 1);
  // Entry 0 is other.bin, entries 1 to 10 are the copies and entry 11 is empty; the indexes below
  // rely on this order.
  f.Add("other.bin", Noise(300000, 2));
  for (int i = 0; i < 10; ++i) f.Add("copies/c" + std::to_string(i) + ".bin", original);
  f.Add("empty.bin", {});
  for (int threads : {1, 4}) {
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(CompressFiles(f, WithCodec("zstd-3", threads), &archive, &info, &error)) << error;
    // The first of the equal files is the original, and the nine later ones point to its index.
    for (int i = 2; i <= 10; ++i) EXPECT_EQ(f.entries[i].duplicate_of, 1u);
    EXPECT_FALSE(f.entries[1].IsDuplicate());
    // Even if nothing shrinks, two distinct contents take 600000 bytes, and the limit of 900000
    // leaves 300000 for everything else.
    EXPECT_LT(archive.Size(), 3 * original.size()) << "the copies are stored once";
    uint64_t stored = 0;
    for (const StreamReport& s : info.streams) stored += s.raw_size;
    // Exactly 600000 raw bytes: other.bin and one copy, with nothing from the other nine or the
    // empty file.
    EXPECT_EQ(stored, 2 * original.size());
    EXPECT_TRUE(ExtractsTo(archive, f));

    // Reading the archive back shows that the links are stored in it and not merely set in memory.
    Parsed parsed;
    ASSERT_TRUE(Parse(archive, &parsed, &error)) << error;
    for (int i = 2; i <= 10; ++i) EXPECT_EQ(parsed.entries[i].duplicate_of, 1u);
  }
}

using plantest::Tar;

TEST(PlannedCompress, ClassesAndKindsReachTheReportAndTheStreams) {
  const auto gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  const auto ls = testdata::ReadFile("/bin/ls");
  // The inputs come from the host. The GPL text has to be at least 9000 bytes long, since the tar
  // member b.h takes that many.
  ASSERT_FALSE(ls.empty());
  Files f;
  f.Add("notes.TXT", gpl);                                              // 0
  f.Add("bin/tool", ls);                                                // 1
  f.Add("src.tar", Tar({{"a.c", gpl}, {"b.h", std::vector<uint8_t>(gpl.begin(), gpl.begin() + 9000)}}));  // 2
  f.Add("data", Noise(50000, 3));                                       // 3
  f.Add("copy-of-tool", ls);                                            // 4
  f.Add("readme", testdata::Words(20000, 4));                           // 5
  f.Add("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4});             // 6
  std::vector<uint8_t> arm64(4096, 0);  // named as a library, kind by its header
  // The literal is in two parts because E is a hexadecimal digit and would otherwise become part
  // of the \x7f escape. The bytes 2 and 1 mark a 64-bit little-endian file.
  std::memcpy(arm64.data(), "\x7f" "ELF\x02\x01", 6);
  // In the ELF header the type starts at byte 16, where 3 is a shared object, and the machine at
  // byte 18, where 183 is AArch64.
  arm64[16] = 3, arm64[18] = 183;
  f.Add("lib/libarm.so", arm64);                                        // 7
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(CompressFiles(f, WithCodec("zstd-1", 2), &archive, &info, &error)) << error;
  // One row for each file, in the order added. bin/tool and its copy are both classed by content,
  // so a duplicate carries a class as well.
  const struct {
    FileClass file_class;
    ClassSource source;
  } expected[] = {
      {kClassText, kSourceExtension}, {kClassExecutable, kSourceMagic}, {kClassCode, kSourceMembers},
      {kClassBinary, kSourceScan},    {kClassExecutable, kSourceMagic}, {kClassText, kSourceScan},
      {kClassCompressed, kSourceExtension}, {kClassExecutable, kSourceExtension},
  };
  for (size_t i = 0; i < f.entries.size(); ++i) {
    EXPECT_EQ(f.entries[i].file_class, expected[i].file_class) << f.entries[i].name;
    EXPECT_EQ(f.entries[i].class_source, expected[i].source) << f.entries[i].name;
    EXPECT_EQ(info.entries[i].file_class, expected[i].file_class) << f.entries[i].name;
  }
  EXPECT_EQ(f.entries[4].duplicate_of, 1u);
  bool x64 = false, arm = false, jpeg = false;
  for (const StreamReport& s : info.streams) {
    // Needs /bin/ls to hold x86-64 code, so the test expects such a host.
    x64 |= s.file_class == kClassExecutable && s.kind == kCodeX64;
    arm |= s.file_class == kClassExecutable && s.kind == kCodeArm64 && s.files == std::vector<uint32_t>{7};
    jpeg |= s.file_class == kClassCompressed && s.kind == 1;
  }
  EXPECT_TRUE(x64);
  EXPECT_TRUE(arm);
  EXPECT_TRUE(jpeg);
  EXPECT_TRUE(ExtractsTo(archive, f));
}

TEST(PlannedCompress, TwoEightMiBFilesOneByteApartShareAStream) {
  Files f;
  auto a = Noise(8 * kMiB, 5);
  auto b = a;
  // Flips one bit: the files stay equal in size but are no longer duplicates, so only grouping can
  // bring them together.
  b[3 * kMiB] ^= 0x80;
  f.Add("images/a.img", a);
  f.Add("images/b.img", b);
  f.Add("images/c.img", Noise(8 * kMiB, 6));
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(CompressFiles(f, WithCodec("zstd-1", 2), &archive, &info, &error)) << error;
  // a.img and b.img share the first stream; c.img is unrelated noise of the same size and gets its
  // own, so equal size alone does not group files.
  ASSERT_EQ(info.streams.size(), 2u);
  EXPECT_EQ(info.streams[0].files, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(info.streams[1].files, (std::vector<uint32_t>{2}));
  EXPECT_GT(info.groups, 0.0);
}

TEST(PlannedCompress, PhaseFailuresStopTheCompression) {
  Files f;
  f.Add("a.bin", Noise(1000, 1));
  f.Add("b.bin", Noise(1000, 1));
  f.Add("c.dat", Noise(2000, 2));
  {
    // Each case works on a fresh copy, since Compress changes the entries.
    Files run = f;
    plantest::CountingReader reader(&run.bytes);
    // b.bin has the size and content of a.bin, so it has to be read to tell whether it is a
    // duplicate.
    reader.MakeUnreadable(1);
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(run.entries, reader, WithCodec("store", 2), archive, nullptr, &error));
    EXPECT_EQ(error, "cannot read b.bin");
  }
  {
    Files run = f;
    plantest::CountingReader reader(&run.bytes);
    reader.MakeUnreadable(2);  // no twin by size: found by the classes phase
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(run.entries, reader, WithCodec("store", 2), archive, nullptr, &error));
    EXPECT_EQ(error, "cannot read c.dat");
  }
}

}  // namespace
}  // namespace vorn
