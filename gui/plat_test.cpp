#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/plat.h"
#include "gui/post_queue.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Plat, FileUrlsEscapeEveryByteOutsideTheSafeSet) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"/tmp/a b/\xC3\xA9", "file:///tmp/a%20b/%C3%A9"},
      {"", "file://"},
      {"/x/A-z_0.9~", "file:///x/A-z_0.9~"},
      // Characters with a meaning in URLs or to the D-Bus argument syntax never pass through.
      {"/a,b?c#d%e'f\"g", "file:///a%2Cb%3Fc%23d%25e%27f%22g"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::FileUrl(c.path), c.url) << c.path;
}

TEST(Plat, RevealFallsBackToTheFolderOfThePath) {
  EXPECT_EQ(plat::ParentFolder("/x/y/z.qel"), "/x/y");
  EXPECT_EQ(plat::ParentFolder("z.qel"), ".");
  EXPECT_EQ(plat::ParentFolder("/z.qel"), "/");
  EXPECT_EQ(plat::ParentFolder("a/b/"), "a/b");
}

TEST(Plat, ReadListKeepsNonEmptyLinesAndDeletesOnlyItsOwnListFiles) {
  vorn::TempFolder dir;
  // A list file of the program's own, in the temporary folder, is used once.
  const std::string own = plat::WriteList({"a", "  spaced ", "c"});
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(plat::IsOwnListFile(own));
  Write(own, "a\n\nb\r\n  spaced \nc");
  EXPECT_EQ(plat::ReadList(own), (std::vector<std::string>{"a", "b", "  spaced ", "c"}));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(plat::ReadList(plat::WriteList({})).empty());

  // Any other file is read and left in place: a user's file elsewhere, a file of the prefix
  // outside the temporary folder, a link of the prefix in it.
  const std::string users = dir / "list.txt";
  Write(users, "x\ny\n");
  const std::string prefixed = dir / "vorn-list-abc";
  Write(prefixed, "z");
  const std::string link = "/tmp/vorn-list-link-" + std::to_string(getpid());
  fs::create_symlink(users, link);
  EXPECT_EQ(plat::ReadList(users), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(plat::ReadList(prefixed), (std::vector<std::string>{"z"}));
  EXPECT_EQ(plat::ReadList(link), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(prefixed));
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove(link);

  // A missing list gives nothing; a folder cannot be read as a list and is left in place.
  EXPECT_TRUE(plat::ReadList(dir / "missing").empty());
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(plat::ReadList(dir / "folder").empty());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(Plat, FileQueries) {
  vorn::TempFolder dir;
  Write(dir / "f", "12345");
  fs::create_directory(dir / "d");
  fs::create_directory_symlink(dir / "d", dir / "link");
  EXPECT_TRUE(plat::FileExists(dir / "f"));
  EXPECT_FALSE(plat::FileExists(dir / "d"));
  EXPECT_FALSE(plat::FileExists(dir / "none"));
  EXPECT_TRUE(plat::IsFolder(dir / "d"));
  EXPECT_TRUE(plat::IsFolder(dir / "link"));
  EXPECT_FALSE(plat::IsFolder(dir / "f"));

  const plat::FileFacts facts = plat::GetFacts(dir / "f");
  EXPECT_EQ(facts.size, 5u);
  ASSERT_EQ(facts.modified.size(), 16u) << facts.modified;  // YYYY-MM-DD hh:mm
  EXPECT_EQ(facts.modified[4], '-');
  EXPECT_EQ(facts.modified[10], ' ');
  EXPECT_EQ(facts.modified[13], ':');
  const plat::FileFacts missing = plat::GetFacts(dir / "none");
  EXPECT_EQ(missing.size, 0u);
  EXPECT_EQ(missing.modified, "");
}

TEST(Plat, WideDecodesAndBrokenBytesBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"A\xC3\xA9\xFF\xE2\x82", {L'A', 0xE9, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", {0x20AC, 0x1F600}},
      {"\x80x", {0xFFFD, L'x'}},             // a stray continuation byte
      {"\xC3(", {0xFFFD, L'('}},             // a lead byte whose next byte does not continue it
      {"\xF8\x88\x80\x80\x80", std::wstring(5, wchar_t(0xFFFD))},  // no five-byte forms
      {"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::Wide(c.utf8), c.wide);
}

TEST(Plat, Utf8EncodesEveryRangeAndRoundTrips) {
  const std::wstring wide = {L'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  const std::string utf8 = plat::Utf8(wide);
  EXPECT_EQ(utf8, "a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(plat::Wide(utf8), wide);
}

TEST(Plat, WipeClearsTheWholeAllocation) {
  std::string secret(40, 'p');
  secret.resize(3);  // the bytes past the length still hold the longer value
  const char* data = secret.data();
  const size_t capacity = secret.capacity();
  plat::Wipe(secret);
  EXPECT_TRUE(secret.empty());
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], 0) << i;
  EXPECT_FALSE(plat::HasLargePages());
  EXPECT_EQ(plat::LargePagesNote(), nullptr);
}

TEST(PostQueue, RunsInPostingOrderAndLeavesWorkPostedMeanwhileForTheNextFrame) {
  std::vector<int> ran;
  Post([&] { ran.push_back(1); });
  Post([&] {
    ran.push_back(2);
    Post([&] { ran.push_back(4); });  // posting from posted work must not deadlock
  });
  Post([&] { ran.push_back(3); });
  RunPosted();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  RunPosted();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  RunPosted();
  EXPECT_EQ(ran.size(), 4u);
}

TEST(PostQueue, WorkPostedFromManyThreadsArrivesOnceEachInEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kEach; ++i) Post([t, i, &seen] { seen[t].push_back(i); });
    });
  }
  for (std::thread& th : threads) th.join();
  RunPosted();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

}  // namespace
