/*
 * Runs input collection against real files, folders, links and pipes in a temporary folder. The
 * fixture builds one small tree; the tests add what they need, call CollectInput or CollectInputs,
 * and compare names, paths, metadata and exact error messages. Relative inputs are resolved
 * against the process's current folder, which a scoped guard switches and restores, so these tests
 * must not share a process with threads that rely on that folder.
 */
#include "core/disk/collect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/disk_test_util.h"

namespace vorn {
namespace {

using disktest::Spill;
namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// Runs with the current folder set to `folder`, restoring the old one afterwards.
class InFolder {
 public:
  // The old folder is read in the initialiser list, before the body changes it; the other way
  // round the destructor would restore the wrong one.
  explicit InFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The shared tree gives four entries, two folders and two files, and the differing file sizes (4
// and 2 bytes) show whether sizes stay with the right names.
class Collect : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "photos/sub");
    Spill(dir / "photos/a.jpg", "aaaa");
    Spill(dir / "photos/sub/b.jpg", "bb");
  }
  TempFolder dir;
};

TEST_F(Collect, NamesOrderAndPathsOfAFolder) {
  const std::vector<std::string> expected = {"photos", "photos/a.jpg", "photos/sub", "photos/sub/b.jpg"};
  InFolder here(dir.path());
  // Each spelling must give the same top-level name, "photos". The last one passes through "sub",
  // which has to exist for the system to resolve the "..", and which lies beside the collected
  // folder, so it adds no entry.
  for (const char* input : {"photos", "./photos/", "photos/.", "sub/../photos"}) {
    fs::create_directories(dir / "sub");
    std::vector<Entry> entries;
    std::vector<fs::path> paths;
    std::string error;
    ASSERT_TRUE(CollectInput(input, &entries, &paths, &error, nullptr)) << input << ": " << error;
    EXPECT_EQ(Names(entries), expected) << input;
    ASSERT_EQ(paths.size(), entries.size());
    // Paths compare by their text, not by the file they reach, so a relative input must come back
    // as the same full path whatever its spelling.
    EXPECT_EQ(paths[1], dir / "photos/a.jpg");
    EXPECT_EQ(entries[1].size, 4u);
    EXPECT_EQ(entries[3].size, 2u);
    EXPECT_TRUE(entries[0].directory && entries[2].directory);
    EXPECT_FALSE(entries[1].directory);
    EXPECT_EQ(entries[1].mtime, FileMTime(dir / "photos/a.jpg"));
    EXPECT_EQ(entries[2].mode, FileMode(fs::status(dir / "photos/sub")));
  }
  {
    // "." carries no usable name, so the top-level name has to come from the current folder
    // itself.
    InFolder inside(dir / "photos");
    std::vector<Entry> entries;
    std::vector<fs::path> paths;
    std::string error;
    ASSERT_TRUE(CollectInput(".", &entries, &paths, &error, nullptr)) << error;
    EXPECT_EQ(Names(entries), expected);
  }
}

TEST_F(Collect, LinksPipesAndOrder) {
  fs::create_directories(dir / "t/a");
  // The names are picked for the sort: '-' (0x2D) comes before '/' (0x2F), so "t/a-b" lands
  // between the folder "t/a" and its content "t/a/b", and 'B' (0x42) comes before 'a' (0x61). A
  // folder is therefore not always followed directly by what it holds.
  Spill(dir / "t/a-b", "x");
  Spill(dir / "t/a/b", "y");
  Spill(dir / "t/B", "z");
  fs::create_symlink("a/b", dir / "t/link");
  ASSERT_EQ(::mkfifo((dir / "t/pipe").c_str(), 0644), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput((dir / "t").string(), &entries, &paths, &error, nullptr)) << error;
  // The pipe is missing from the list without an error: below a folder it is passed over, while a
  // pipe given as the input itself is refused.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"t", "t/B", "t/a", "t/a-b", "t/a/b", "t/link"}));
  const Entry& link = entries[5];
  // A link met during the walk keeps its target text as written and takes nothing from the file it
  // points to: no mode (-1), no time and no size.
  EXPECT_EQ(link.link, "a/b");
  EXPECT_EQ(link.mode, -1);
  EXPECT_EQ(link.mtime, 0);
  EXPECT_EQ(link.size, 0u);
  EXPECT_FALSE(link.directory);

  // A link given as the input is collected as what it points to, under the link's own name.
  fs::create_symlink(dir / "photos", dir / "album");
  // The vectors still hold the six entries of the first call, so this also shows that a success
  // replaces them instead of appending.
  ASSERT_TRUE(CollectInput((dir / "album").string(), &entries, &paths, &error, nullptr)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"album", "album/a.jpg", "album/sub", "album/sub/b.jpg"}));
  EXPECT_TRUE(entries[0].directory);
  fs::create_symlink(dir / "photos/a.jpg", dir / "pic");
  ASSERT_TRUE(CollectInput((dir / "pic").string(), &entries, &paths, &error, nullptr)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "pic");
  EXPECT_EQ(entries[0].size, 4u);
  EXPECT_FALSE(entries[0].IsLink());
}

TEST_F(Collect, FailuresLeaveTheOutputsAlone) {
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const std::string dangling = (dir / "dangling").string();
  const std::string fifo = (dir / "fifo").string();
  const std::string missing = (dir / "missing").string();
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"/", "cannot archive / (give a file or a folder)"},
      {"/.", "cannot archive /. (give a file or a folder)"},
      {missing, "cannot find " + missing},
      {dangling, "cannot find " + dangling},
      {fifo, fifo + " is neither a file nor a folder"},
  };
  for (const auto& c : cases) {
    // The outputs start with a marker entry, so that a failure which clears or partly fills them
    // is noticed.
    std::vector<Entry> entries(1);
    entries[0].name = "kept";
    std::vector<fs::path> paths(1, "kept");
    std::string error;
    EXPECT_FALSE(CollectInput(c.input, &entries, &paths, &error, nullptr)) << c.input;
    EXPECT_EQ(error, c.message);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "kept");
    EXPECT_EQ(paths, std::vector<fs::path>(1, "kept"));
  }

  // The flag is set before the call, so the walk must stop without delivering the part it has
  // already seen.
  std::atomic<bool> cancel{true};
  std::vector<Entry> entries(2);
  std::vector<fs::path> paths(2);
  std::string error;
  EXPECT_FALSE(CollectInput((dir / "photos").string(), &entries, &paths, &error, &cancel));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(paths.size(), 2u);
  // A lone file needs no walk, so the flag is not looked at.
  EXPECT_TRUE(CollectInput((dir / "photos/a.jpg").string(), &entries, &paths, &error, &cancel));
}

TEST_F(Collect, UnreadableFolderStopsTheWalk) {
  // The superuser can list a folder whatever its permission bits, so the expected failure would
  // not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  fs::create_directories(dir / "photos/closed/inner");
  fs::permissions(dir / "photos/closed", fs::perms::none);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  EXPECT_FALSE(CollectInput((dir / "photos").string(), &entries, &paths, &error, nullptr));
  EXPECT_EQ(error, "cannot list " + (dir / "photos/closed").string() + " (Permission denied)");
  // Access is given back because "closed" cannot be listed, nor "inner" in it removed, while the
  // bits are cleared.
  fs::permissions(dir / "photos/closed", fs::perms::owner_all);
}

TEST_F(Collect, SeveralInputsAndTheClashRule) {
  // "Docs" and "docs" differ only in an ASCII letter and clash. "Äb" and "äb" differ in a letter
  // outside A-Z, which is not folded, so both may be stored.
  fs::create_directories(dir / "x/Docs");
  fs::create_directories(dir / "y/docs");
  fs::create_directories(dir / "x/Äb");
  fs::create_directories(dir / "y/äb");
  Spill(dir / "x/Docs/1", "1");
  Spill(dir / "y/äb/2", "2");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  InFolder here(dir.path());
  EXPECT_FALSE(CollectInputs({"x/Docs", "y/docs"}, &entries, &paths, &error, nullptr));
  EXPECT_EQ(error, "two inputs would have the same name in the archive: x/Docs and y/docs");
  EXPECT_TRUE(entries.empty());

  ASSERT_TRUE(CollectInputs({"y/äb", "x/Docs", "x/Äb"}, &entries, &paths, &error, nullptr)) << error;
  // The result is sorted over all inputs, not in the order given. In UTF-8 "Ä" is C3 84 and "ä" is
  // C3 A4, so both follow "Docs", and "Äb" comes first.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Docs", "Docs/1", "Äb", "äb", "äb/2"}));
  // The paths must move together with their entries when the merged list is sorted.
  EXPECT_EQ(paths[4], dir / "y/äb/2");
  EXPECT_EQ(paths[1], dir / "x/Docs/1");

  // One input never meets the rule; a failing input ends the call with its own message.
  ASSERT_TRUE(CollectInputs({"x/Docs"}, &entries, &paths, &error, nullptr));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_FALSE(CollectInputs({"x/Docs", "nothing"}, &entries, &paths, &error, nullptr));
  EXPECT_EQ(error, "cannot find nothing");
  // The first input was collected before the second failed, yet the two entries seen here are
  // those of the earlier successful call.
  EXPECT_EQ(entries.size(), 2u);
  // An empty list of inputs is a success with an empty result, so the earlier entries are cleared.
  ASSERT_TRUE(CollectInputs({}, &entries, &paths, &error, nullptr));
  EXPECT_TRUE(entries.empty() && paths.empty());
}

}  // namespace
}  // namespace vorn
