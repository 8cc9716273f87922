/*
 * Feeds fixed names and error texts to the functions that rename foreign entries and reword
 * library errors, and compares each result with the exact string expected. The table-driven cases
 * print their input when they fail. No archive is opened, so the name and text rules are checked
 * apart from the reader.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "foreign/foreign_names.h"
#include "foreign/foreign_reader.h"

namespace vorn {
namespace {

// Backslashes count as slashes, and leading slashes, empty parts and "." parts drop out. A ".."
// part or a drive-like "C:" gives an empty string, never a repaired path, while "..." and "..c"
// are ordinary names.
TEST(ForeignNames, SafeName) {
  const struct {
    const char* name;
    const char* stored;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},     {"/etc/passwd", "etc/passwd"}, {"a\\b", "a/b"},   {"./a//b", "a/b"},
      {"/a\\b//./c", "a/b/c"},    {"../x", ""},                  {"a/../b", ""},    {"a/..", ""},
      {"..\\x", ""},              {"C:x", ""},                   {"dir/c:x", ""},   {"", ""},
      {"./", ""},                 {"ctl\x01", "ctl\x01"},               {"tab\there", "tab\there"}, {"...", "..."},
      {"a..b/..c", "a..b/..c"},   {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.name), c.stored) << c.name;
  EXPECT_EQ(SafeName(nullptr), "");
}

// An archive ending is also removed from under a compression ending, so photos.tar.gz loses both;
// x.gz.zip loses only .zip.
TEST(ForeignNames, ConvertedArchivePath) {
  const struct {
    const char* source;
    const char* converted;
  } cases[] = {
      {"dl/photos.tar.gz", "dl/photos.qel"},
      {"Backup.ZIP", "Backup.qel"},
      {"data.tgz", "data.qel"},
      {"disk.7z.001", "disk.7z.001.qel"},
      {".zip", ".zip.qel"},
      {"a\\b\\c.rar", "a\\b\\c.qel"},
      {"notes.txt.gz", "notes.txt.qel"},
      {"x.gz.zip", "x.gz.qel"},
      {"lib.a", "lib.qel"},
      {"/abs/dir/pkg.nupkg", "/abs/dir/pkg.qel"},
      {"plain", "plain.qel"},
      {"dir.d/", "dir.d/.qel"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertedArchivePath(c.source), c.converted) << c.source;
}

TEST(ForeignNames, StripExtensionLooksAtTheLastOnly) {
  std::string name = "a.tar.gz";
  EXPECT_TRUE(StripExtension(&name, kArchiveExtensions, std::size(kArchiveExtensions)) == false);
  EXPECT_TRUE(StripExtension(&name, kCompressionExtensions, std::size(kCompressionExtensions)));
  EXPECT_EQ(name, "a.tar");
  // Nothing would be left of the name, so it is refused.
  name = ".gz";
  EXPECT_FALSE(StripExtension(&name, kCompressionExtensions, std::size(kCompressionExtensions)));
  EXPECT_EQ(FileName("a/b\\c"), "c");
  EXPECT_EQ(FileName("dir/"), "");
}

TEST(ForeignNames, ErrorTexts) {
  EXPECT_EQ(ForeignErrorText(nullptr), "cannot read it");
  EXPECT_EQ(ForeignErrorText("Passphrase required for this entry"), "the archive is encrypted: it needs a password");
  EXPECT_EQ(ForeignErrorText("Incorrect passphrase (or damaged data)"), "wrong password");
  EXPECT_EQ(ForeignErrorText("Incorrect passphrase"), "wrong password");
  // Only the library's exact phrases are mapped; the word "passphrase" alone is not enough.
  EXPECT_EQ(ForeignErrorText("bad passphrase given"), "bad passphrase given");
  EXPECT_EQ(ForeignErrorText("Truncated input"), "Truncated input");
}

}  // namespace
}  // namespace vorn
