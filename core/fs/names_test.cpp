/*
 * Checks the rules for stored names, link targets, terminal output and proposed archive names.
 * Most tests walk a table of inputs with expected results and print the input on failure, so one
 * wrong row does not hide the rows after it. The first five tests only compare strings. The
 * DefaultNames tests change the working folder of the whole process, because the proposal depends
 * on whether an input is a real folder.
 */
#include "core/fs/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

TEST(NameRules, SafeArchiveName) {
  const std::string long_component(kMaxNameComponent, 'n');
  // The loop stops at 4094 bytes, since another "d/" would make 4096, and the final "x" brings the
  // name to 4095. The last row adds one more byte and must fail.
  std::string deep;
  while (deep.size() + 2 <= kMaxStoredName) deep += "d/";
  deep += "x";  // exactly at the whole-name limit
  struct Case {
    // A std::string, because two rows hold a NUL byte and need an explicit length; a plain literal
    // would end at the NUL.
    std::string name;
    bool safe;
  } cases[] = {
      {"a/b", true},
      {"", false},
      {"/a", false},
      {"a//b", false},
      {"a/", false},
      {"a/./b", false},
      {"../a", false},
      {"a/..", false},
      {"..", false},
      {".", false},
      {"a\\b", true},
      {"C:x", true},
      {"q:*?\"<>|", true},
      {"...", true},
      {".a", true},
      {"a..", true},
      {"dir/Été.txt", true},
      {std::string("a\0b", 3), false},
      {std::string("a/\0", 3), false},
      {"a\nb", true},
      {"a/\x1f", true},
      {"tab\there", true},
      {"a/\r/..", false},
      {"\x7f", true},
      {long_component, true},
      {long_component + "n", false},
      {"a/" + long_component + "n" + "/b", false},
      {deep, true},
      {deep + "x", false},
  };
  for (const Case& c : cases) {
    // The length is printed too, as a name may be thousands of bytes long or hold a NUL.
    EXPECT_EQ(SafeArchiveName(c.name), c.safe) << "name of " << c.name.size() << " bytes: " << c.name;
  }
}

// Names reach a terminal only through Printable: no byte that can drive a terminal gets through.
TEST(NameRules, PrintableEscapesControls) {
  // A backslash passes through unchanged, while the lone lead byte 0xC3 at the end of a name is
  // escaped because no continuation byte follows it.
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"plain/Été.txt", "plain/Été.txt"},
      {"a\nb", "a\\nb"},
      {"tab\there\r", "tab\\there\\r"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\u009b"},   // a UTF-8 control of the second range
      {"bad\xff\xc3", "bad\\xff\\xc3"},  // bytes that are no UTF-8
      {"back\\slash:*?", "back\\slash:*?"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.name), c.shown) << c.name;
}

TEST(NameRules, SafeLinkTarget) {
  // The link's depth is the number of folders above it: "d/e/x" may climb twice, "x" not at all. A
  // "." does not end the leading run of "..", but a name does, so "f/../y" is refused even where
  // it would stay inside. Unlike stored names, targets may have empty components and a trailing
  // slash.
  struct Case {
    const char* name;
    std::string target;
    bool safe;
  } cases[] = {
      {"x", "y", true},
      {"x", "../y", false},
      {"d/x", "../y", true},
      {"d/x", "../../y", false},
      {"d/e/x", "./../y", true},
      {"d/e/x", "../../y", true},
      {"d/e/x", "f/../y", false},
      {"d/x", "/etc", false},
      {"x", "", false},
      {"d/x", "..\\y", false},
      {"d/x", std::string("y\0/../..", 8), false},
      {"x", "a//b/./c/", true},
      {"d/x", "..", true},
      {"x", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeLinkTarget(c.name, c.target), c.safe) << c.name << " -> " << c.target;
  }
}

TEST(NameRules, FoldedName) {
  EXPECT_EQ(FoldedName("A/B.TXT"), "a/b.txt");
  // The whole component collapses to one byte, its ASCII letters included.
  EXPECT_EQ(FoldedName("Été/x"), "\x80/x");
  EXPECT_EQ(FoldedName("a/"), "a/");
  EXPECT_EQ(FoldedName("Docs/Read.ME"), "docs/read.me");
  // Different non-ASCII names share a key, so equal keys do not prove equal names.
  EXPECT_EQ(FoldedName("x/\xc3\xa9t\xc3\xa9/Y"), FoldedName("X/\xe4\xb8\xad/y"));
  EXPECT_EQ(FoldedName(""), "");
}

TEST(NameRules, HasArchiveExtension) {
  EXPECT_TRUE(HasArchiveExtension("A.QEL"));
  EXPECT_TRUE(HasArchiveExtension("b.Vorn"));
  // A bare extension counts, while "qel" without the dot does not.
  EXPECT_TRUE(HasArchiveExtension(".qel"));
  EXPECT_FALSE(HasArchiveExtension("qel"));
  EXPECT_FALSE(HasArchiveExtension("a.qel.partial"));
  EXPECT_FALSE(HasArchiveExtension("a.vor"));
}

// Runs inside a fresh temporary folder so that relative inputs can be real files and folders.
class DefaultNames : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // Saved before the change of folder, so that TearDown can go back.
    old_ = fs::current_path();
    for (const char* folder : {"photos", "photos.2024", "docs"}) fs::create_directories(root_ / folder);
    fs::current_path(root_.path());
  }
  // Runs before root_ is destroyed, so the process has left the temporary folder by then.
  void TearDown() override { std::filesystem::current_path(old_); }
  std::filesystem::path old_;
  TempFolder root_;
};

TEST_F(DefaultNames, OneInput) {
  // "photos.2024" is a real folder and keeps its dot, while "report.tar" does not exist as one and
  // loses its extension. An input already ending in ".qel" gains a second one, so the proposal
  // differs from the input.
  struct Case {
    const char* input;
    const char* archive;
  } cases[] = {
      {"photos/", "photos.qel"},
      {"photos", "photos.qel"},
      {"photos.2024", "photos.2024.qel"},
      {"photos.2024/", "photos.2024.qel"},
      {"report.tar", "report.qel"},
      {".bashrc", ".bashrc.qel"},
      {"x.qel", "x.qel.qel"},
      {"X.QEL", "X.QEL.qel"},
      {"/", "/archive.qel"},
      {"C:", "archive.qel"},
      {"C:\\", "archive.qel"},
      {"a/b/c.txt", "a/b/c.qel"},
      {"a\\b.d\\c", "a\\b.d\\c.qel"},
      {"", "archive.qel"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultArchivePath(std::string(c.input)), c.archive) << c.input;
}

TEST_F(DefaultNames, SeveralInputs) {
  using List = std::vector<std::string>;
  // The first input's parent gives both folder and name. A proposal that matches an input,
  // ignoring case, gains another ".qel" until it is free: "docs/docs.qel" meets "DOCS/DOCS.QEL",
  // then "docs/docs.qel.qel" meets the third input, leaving "docs/docs.qel.qel.qel".
  struct Case {
    List inputs;
    const char* archive;
  } cases[] = {
      {{"docs/a.txt", "docs/b.txt"}, "docs/docs.qel"},
      {{"a.txt", "b.txt"}, "archive.qel"},
      {{"/a", "/b"}, "/archive.qel"},
      {{}, "archive.qel"},
      {{"docs/a.txt", "docs/docs.qel"}, "docs/docs.qel.qel"},
      {{"docs/a.txt", "DOCS/DOCS.QEL", "docs/docs.qel.qel"}, "docs/docs.qel.qel.qel"},
      {{"photos/"}, "photos.qel"},
      {{"x/y/", "z"}, "x/x.qel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultArchivePath(c.inputs), c.archive) << (c.inputs.empty() ? "" : c.inputs[0]);
  }
}

}  // namespace
}  // namespace vorn
