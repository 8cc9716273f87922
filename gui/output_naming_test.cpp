/*
 * Checks the proposed names in three steps: a table of whole archive paths, the clash with files
 * already on disk, and the small path helpers by themselves. Only the clash test creates files, in
 * a folder of its own that it removes afterwards.
 */
#include "gui/output_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/plat.h"

namespace {

// Case is folded for comparing only, so "A.ZIP" loses its extension but keeps the capital A. The
// row with bytes above 0x7F also shows that a name survives the trip to wide text and back.
TEST(OutputNaming, ExtractFolderOfEachKindOfName) {
  struct Case {
    const char* archive;
    const char* folder;
  } const cases[] = {
      {"/in/photos.zip", "/in/photos"},
      {"/in/backup.qel", "/in/backup"},
      {"/in/backup.VORN", "/in/backup"},
      {"/in/x.Qel", "/in/x"},
      {"/in/notes.TXT", "/in/notes.TXT files"},   // nothing comes off: the archive's own name
      {"/in/set.tar.xz", "/in/set"},
      {"/in/set.tar.gz", "/in/set"},
      {"/in/set.tgz", "/in/set"},
      {"/in/a.tar.gz.zip", "/in/a.tar.gz"},       // the compression list is tried first, then one archive extension
      {"/in/A.ZIP", "/in/A"},
      {"/in/.zip", "/in/.zip files"},             // a name that is only an extension keeps it
      {"/in/.qel", "/in/.qel files"},
      {"/in/pkg.nupkg", "/in/pkg"},
      {"/in/data.bin", "/in/data.bin files"},
      {"/in/f.Z", "/in/f"},
      {"/in/\xC3\x89T\xC3\x89.ZIP", "/in/\xC3\x89T\xC3\x89"},
      {"photos.zip", "./photos"},
      {"c:\\in\\photos.7z", "c:\\in\\photos"},
      {"/in/photos.zip/", "/in/photos.zip/photos"},  // the name ignores the slash, the folder keeps it
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractFolder(c.archive), c.folder) << c.archive;
}

TEST(OutputNaming, AFileOfTheProposedNameIsAvoidedAFolderIsNot) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "naming";
  // Clears what an interrupted earlier run may have left, which could change the names proposed
  // below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "album");
  // The temporary stream closes at the end of this statement, so the file exists before the
  // checks.
  std::ofstream(dir / "photos") << "x";
  EXPECT_EQ(ExtractFolder((dir / "photos.zip").string()), (dir / "photos files").string());
  // The folder "album" exists too, but FileExists is false for folders, so no suffix is added.
  EXPECT_EQ(ExtractFolder((dir / "album.zip").string()), (dir / "album").string());
  std::filesystem::remove_all(dir);
}

TEST(OutputNaming, PathHelpers) {
  EXPECT_EQ(StripSlashes("/a/b//"), "/a/b");
  EXPECT_EQ(StripSlashes("c:\\x\\"), "c:\\x");
  EXPECT_EQ(StripSlashes("///"), "");
  EXPECT_EQ(DirOf("/home/u/a.qel"), "/home/u/");
  EXPECT_EQ(DirOf("a.qel"), ".");
  EXPECT_EQ(DirOf("d\\a.qel"), "d\\");
  EXPECT_EQ(shellmenu::BaseName(L"/a/b//"), L"b");
  EXPECT_EQ(shellmenu::BaseName(L"/"), L"");
  EXPECT_EQ(shellmenu::BaseName(L"plain"), L"plain");
  EXPECT_EQ(shellmenu::ConvertedPath(L"/in/photos.tar.gz"), L"/in/photos.qel");
  EXPECT_EQ(shellmenu::ConvertedPath(L"/in/data.bin"), L"/in/data.bin.qel");
  EXPECT_EQ(shellmenu::ConvertedPath(L"x.gz"), L"x.qel");
  // The name is nothing but an extension, so it is kept and ".qel" is added after it.
  EXPECT_EQ(shellmenu::ConvertedPath(L"/in/.gz"), L"/in/.gz.qel");
  EXPECT_TRUE(shellmenu::EndsWithIgnoreCase(L"A.ZiP", L".zip"));
  EXPECT_FALSE(shellmenu::EndsWithIgnoreCase(L"ip", L".zip"));
  // The two letters differ only in case but lie outside ASCII, so they count as different.
  EXPECT_FALSE(shellmenu::EqualsIgnoreCase(L"\u00C9", L"\u00E9"));
}

}  // namespace
