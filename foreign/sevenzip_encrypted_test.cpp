// Encrypted 7-Zip archives made by 7zz with every kind of folder: listed, tested and extracted
// with the right password and compared with the source; refused with no or a wrong password.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "foreign/sevenzip_reader.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

constexpr const char* kPassword = "p\xC3\xA4ss w\xF0\x9F\x94\x91rd";  // with a two-byte and a four-byte character

struct Kind {
  const char* name;
  const char* switches;
};

const Kind kKinds[] = {
    {"copy", "-m0=Copy"},
    {"lzma", "-m0=LZMA"},
    {"lzma2 solid", "-m0=LZMA2 -ms=on"},
    {"lzma2 folder per file", "-m0=LZMA2 -ms=off"},
    {"bzip2", "-m0=BZip2"},
    {"deflate", "-m0=Deflate"},
    {"bcj", "-mf=BCJ -m0=LZMA2"},
    {"arm", "-mf=ARM -m0=LZMA"},
    {"bcj2", "-mf=BCJ2"},
    {"delta over deflate", "-mf=Delta:4 -m0=Deflate"},
    {"ppmd", "-m0=PPMd:o=8:mem=4m"},
};

TEST(SevenZipEncrypted, EveryKindReadsBackWithThePassword) {
  TempFolder root;
  MakeTree(root.path(), true);
  const auto expected = Describe(root / "src", false, true);
  int case_number = 0;
  for (const Kind& kind : kKinds) {
    // Every other kind with its names encrypted too; each key derivation costs a fifth of a
    // second here, so the password checks run on the first two only.
    const bool header = case_number % 2 == 1, checks = case_number < 2;
    SCOPED_TRACE(std::string(kind.name) + (header ? " encrypted header" : ""));
    const std::string name = "e" + std::to_string(case_number++) + ".7z";
    ASSERT_TRUE(Shell(root / "src", std::string("7zz a -bd -snl -p'") + kPassword + "' " + kind.switches +
                                         (header ? " -mhe=on" : "") + " ../" + name + " ."));
    const std::string archive = (root / name).string();
    EXPECT_TRUE(IsForeignArchive(archive));

    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    if (header) {
      EXPECT_FALSE(ListForeign(archive, &entries, &report, &error, nullptr, ""));
      EXPECT_EQ(error, std::string(kPasswordNeededError));
    } else {
      ASSERT_TRUE(ListForeign(archive, &entries, &report, &error, nullptr, "")) << error;
      EXPECT_EQ(report.encrypted, 5u);  // the empty file has no data to encrypt
      NullWriter discard;
      EXPECT_FALSE(ReadForeign(archive, discard, &entries, &report, &error, nullptr, ""));
      EXPECT_EQ(error, std::string(kPasswordNeededError));
    }
    if (checks) {
      EXPECT_FALSE(CheckForeignPassword(archive, "wrong", &error));
      EXPECT_EQ(error, std::string(kWrongPasswordError));
      EXPECT_TRUE(CheckForeignPassword(archive, kPassword, &error)) << error;
    }

    const fs::path out = root / ("out-" + name);
    {
      DiskWriter disk(out.string(), false);
      ASSERT_TRUE(ReadForeign(archive, disk, &entries, &report, &error, nullptr, kPassword)) << error;
      EXPECT_TRUE(report.skipped.empty()) << report.skipped[0];
      EXPECT_EQ(report.format, "7-Zip");
    }
    EXPECT_EQ(Describe(out, false, true), expected);
  }
}

// A self-extracting archive: a Windows or ELF program, then the archive from 156 KiB on, its
// start header wholly inside the first MiB; elsewhere it is not looked for.
TEST(SevenZipEncrypted, SelfExtractingArchives) {
  TempFolder root;
  testfiles::Spill(root / "src/a.txt", Text(testdata::Words(3000, 8)));
  testfiles::Spill(root / "src/b.bin", Text(testdata::Random(500, 9)));
  ASSERT_TRUE(Shell(root / "src", "7zz a -bd -pk -mhe=on ../e.7z ."));
  const std::string archive = testfiles::Slurp(root / "e.7z");
  struct Case {
    const char* program;
    size_t archive_at;
    bool found;
  } cases[] = {
      {"MZ", 0x27000, true},
      {"\x7F" "ELF", 0x100000 - 33, true},
      {"MZ", 0x27000 - 1, false},
      {"MZ", 0x100000 - 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.archive_at));
    std::string sfx(c.archive_at, '\0');
    sfx.replace(0, std::strlen(c.program), c.program);
    testfiles::Spill(root / "sfx.exe", sfx + archive);
    MemoryCollector collected(1u << 20);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    const bool ok = ReadForeign((root / "sfx.exe").string(), collected, &entries, &report, &error, nullptr, "k");
    if (!c.found) {
      EXPECT_NE(report.format, "7-Zip");
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(report.format, "7-Zip");
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(Text(collected.files()[i]), testfiles::Slurp(root / "src" / entries[i].name));
  }
}

// Everything an entry tells, data included, as one line per entry.
std::string Entries(const std::string& path, sevenzip::SevenZipReader* own) {
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  if (own) {
    entry = archive_entry_new();
  } else {
    a = archive_read_new();
    archive_read_support_format_7zip(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 20) != ARCHIVE_OK) return "cannot open";
  }
  std::string all;
  for (;;) {
    const int r = own ? own->NextHeader(entry) : archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      all += "header failed";
      break;
    }
    const char* link = archive_entry_symlink(entry);
    all += std::string(archive_entry_pathname(entry)) + " type " + std::to_string(archive_entry_filetype(entry)) +
           " perm " + std::to_string(archive_entry_perm(entry)) + " size " + std::to_string(archive_entry_size(entry)) +
           " time " + std::to_string(archive_entry_mtime(entry)) + "." + std::to_string(archive_entry_mtime_nsec(entry)) +
           " link " + (link ? link : "-") + " data ";
    std::string data;
    char buf[8192];
    la_ssize_t n;
    while ((n = own ? own->ReadData(buf, sizeof buf) : archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    all += std::to_string(std::hash<std::string>()(data)) + (n < 0 ? " failed" : "") + "\n";
  }
  if (a) archive_read_free(a);
  if (own) archive_entry_free(entry);
  return all;
}

// On plain archives this reader gives what libarchive gives, entry by entry and byte by byte.
TEST(SevenZipEncrypted, PlainArchivesReadAsLibarchiveReadsThem) {
  TempFolder root;
  MakeTree(root.path(), true);
  testfiles::Spill(root / "src/readonly.txt", "fixed\n");
  fs::permissions(root / "src/readonly.txt", fs::perms(0444));
  int case_number = 0;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string name = "p" + std::to_string(case_number++) + ".7z";
    ASSERT_TRUE(Shell(root / "src", std::string("7zz a -bd -snl ") + kind.switches + " ../" + name + " ."));
    const std::string archive = (root / name).string();
    sevenzip::SevenZipReader own("");
    ASSERT_EQ(own.Open(archive), sevenzip::SevenZipReader::Opened::kPlain);
    const std::string ours = Entries(archive, &own);
    EXPECT_EQ(ours.find("failed"), std::string::npos) << ours;
    // libarchive 3.6.2 loses the last bytes of an LZMA folder behind a branch filter (it
    // fails that file, and the header after it): only the lines it read whole are compared.
    std::istringstream theirs(Entries(archive, nullptr)), mine(ours);
    for (std::string a, b; std::getline(theirs, a) && std::getline(mine, b);)
      if (a.find("failed") == std::string::npos) {
        EXPECT_EQ(b, a);
      }
  }
}

// Damaged encrypted archives, read with the right password: a clean result or a clean error,
// never a crash, a hang or wrong bytes reported good.
TEST(SevenZipEncrypted, DamagedArchivesFailCleanly) {
  TempFolder root;
  testfiles::Spill(root / "src/a.txt", Text(testdata::Words(20000, 5)));
  testfiles::Spill(root / "src/b.bin", Text(testdata::Random(3000, 6)));
  testfiles::Spill(root / "src/c.txt", "short\n");
  ASSERT_TRUE(Shell(root / "src", "7zz a -bd -pk -mhe=on -ms=on ../solid.7z . && "
                                  "7zz a -bd -pk -ms=off -mf=BCJ2 ../bcj2.7z . && "
                                  "7zz a -bd -pk -m0=Copy ../copy.7z . && "
                                  "7zz a -bd -pk -m0=PPMd ../ppmd.7z ."));
  std::mt19937_64 rng(77);
  int read = 0;
  for (const char* name : {"solid.7z", "bcj2.7z", "copy.7z", "ppmd.7z"}) {
    const std::string bytes = testfiles::Slurp(root / name);
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      std::vector<uint8_t> damaged(bytes.begin(), bytes.end());
      testarchive::MutateArchive(&damaged, rng, 1);
      testfiles::Spill(root / "d.7z", std::string(damaged.begin(), damaged.end()));
      MemoryCollector collected(1u << 24);
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      if (ReadForeign((root / "d.7z").string(), collected, &entries, &report, &error, nullptr, "k")) {
        ++read;
        // A copy no reader takes for 7-Zip is read whole by libarchive's raw format.
        if (report.format != "7-Zip") continue;
        // Whatever reads cleanly is what was stored: damage the checks let through is none.
        for (size_t i = 0; i < entries.size(); ++i)
          if (!entries[i].directory && entries[i].link.empty()) {
            EXPECT_EQ(Text(collected.files()[i]), testfiles::Slurp(root / "src" / entries[i].name));
          }
      } else {
        EXPECT_FALSE(error.empty());
      }
    }
  }
  EXPECT_LT(read, 32);
}

}  // namespace
}  // namespace vorn
