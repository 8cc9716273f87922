// Encrypted 7-Zip archives made by 7zz with every kind of folder: listed, tested and extracted
// with the right password and compared with the source; refused with no or a wrong password.
#include <gtest/gtest.h>

#include "core/crypto/decrypting_source.h"
#include "core/disk/disk_writer.h"
#include "core/fs/temp_folder_test.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "foreign/sevenzip_reader.h"
#include "tests/foreign_fixtures.h"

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
};

TEST(SevenZipEncrypted, EveryKindReadsBackWithThePassword) {
  TempFolder root;
  MakeTree(root.path(), true);
  const auto expected = Describe(root / "src", false, true);
  int case_number = 0;
  for (const Kind& kind : kKinds) {
    for (bool header : {false, true}) {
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
        EXPECT_FALSE(ListForeign(archive, &entries, &report, &error, nullptr, "wrong"));
        EXPECT_EQ(error, std::string(kWrongPasswordError));
      } else {
        ASSERT_TRUE(ListForeign(archive, &entries, &report, &error, nullptr, "")) << error;
        EXPECT_EQ(report.encrypted, 5u);  // the empty file has no data to encrypt
        NullWriter discard;
        EXPECT_FALSE(ReadForeign(archive, discard, &entries, &report, &error, nullptr, ""));
        EXPECT_EQ(error, std::string(kPasswordNeededError));
      }
      EXPECT_FALSE(CheckForeignPassword(archive, "wrong", &error));
      EXPECT_EQ(error, std::string(kWrongPasswordError));
      EXPECT_TRUE(CheckForeignPassword(archive, kPassword, &error)) << error;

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
}

}  // namespace
}  // namespace vorn
