// Entry sequences that try to write outside the destination.
#include <gtest/gtest.h>

#include "core/disk/disk_writer.h"
#include "tests/support/disk_test_util.h"

namespace vorn {
namespace {

using namespace disktest;
namespace fs = std::filesystem;

class Hostile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(outside);
    Spill(outside / "target", "precious");
    before = Everything(dir.path());
  }
  // Nothing may have appeared or changed outside the destination.
  void ExpectOutsideUntouched() {
    std::vector<std::string> now = Everything(dir.path());
    std::vector<std::string> added;
    for (const std::string& path : now)
      if (!std::binary_search(before.begin(), before.end(), path) && path.rfind(out.string() + "/", 0) != 0)
        added.push_back(path);
    EXPECT_EQ(added, std::vector<std::string>());
    EXPECT_EQ(Slurp(outside / "target"), "precious");
    EXPECT_EQ(Everything(outside), (std::vector<std::string>{(outside / "target").string()}));
  }
  TempFolder dir;
  fs::path out = dir / "dest";
  fs::path outside = dir / "outside";
  std::vector<std::string> before;
};

TEST_P(Hostile, UnsafeNamesAreRefused) {
  const std::string names[] = {"../x", "/abs", (outside / "abs").string(), "a/../../x", "a/..", "..",
                               "a//b", std::string("a\0/../../x", 10),
                               std::string("..\0x/y", 6), "./x", "a/./b", ""};
  DiskWriter writer(out.string(), GetParam());
  for (const std::string& name : names) {
    std::string error;
    EXPECT_FALSE(writer.Directory(FolderEntry(name), &error)) << name;
    EXPECT_EQ(error, "unsafe name in archive: " + name);
    EXPECT_FALSE(writer.Open(0, FileEntry(name, 1), &error)) << name;
    EXPECT_EQ(error, "unsafe name in archive: " + name);
    EXPECT_FALSE(writer.Link(LinkEntry(name, "x"), &error)) << name;
    EXPECT_EQ(error, "unsafe name in archive: " + name);
  }
  // Here `\` and `:` are bytes of a name like any other: such a file lands inside, whole.
  std::string error;
  size_t index = 1;
  const std::string plain[] = {"a\\..\\..\\x", "C:x"};
  for (const std::string& name : plain)
    ASSERT_TRUE(PutFile(&writer, index++, FileEntry(name, 1), "x", &error)) << error;
  EXPECT_TRUE(writer.Finish(&error)) << error;
  for (const std::string& name : plain) EXPECT_EQ(Slurp(out / name), "x") << name;
  ExpectOutsideUntouched();
}

TEST_P(Hostile, ALinkOutsideFollowedByFilesUnderIt) {
  std::string error;
  {
    DiskWriter writer(out.string(), GetParam());
    ASSERT_TRUE(writer.Link(LinkEntry("evil", outside.string()), &error));
    ASSERT_TRUE(writer.Link(LinkEntry("up", "../outside"), &error));
    ASSERT_TRUE(writer.Link(LinkEntry("d/up", "../../outside"), &error));
    ASSERT_TRUE(PutFile(&writer, 0, FileEntry("evil/target", 4), "evil", &error)) << error;
    ASSERT_TRUE(writer.Directory(FolderEntry("up/sub"), &error)) << error;
    ASSERT_TRUE(PutFile(&writer, 1, FileEntry("up/x", 1), "x", &error)) << error;
    ASSERT_TRUE(PutFile(&writer, 2, FileEntry("d/up/x", 1), "x", &error)) << error;
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.links_made, 0);
    EXPECT_EQ(writer.link_notes,
              (std::vector<std::string>{"evil -> " + outside.string() + ": it points outside the folder",
                                        "up -> ../outside: it points outside the folder",
                                        "d/up -> ../../outside: it points outside the folder"}));
  }
  // The files landed in real folders inside the destination.
  EXPECT_EQ(Slurp(out / "evil/target"), "evil");
  EXPECT_FALSE(fs::is_symlink(out / "evil"));
  EXPECT_EQ(Slurp(out / "d/up/x"), "x");
  ExpectOutsideUntouched();
}

TEST_P(Hostile, LinksAlreadyInTheDestinationAreNeverFollowed) {
  fs::create_directories(out / "deep");
  fs::create_symlink(outside, out / "door");
  fs::create_symlink(outside, out / "deep/door");
  fs::create_symlink(outside / "target", out / "file");
  std::string error;
  for (const std::string name : {"door/target", "door/new", "deep/door/x", "door/sub/x"}) {
    DiskWriter writer(out.string(), GetParam());
    writer.set_threads(2);
    if (PutFile(&writer, 0, FileEntry(name, 4), "evil", &error)) {
      EXPECT_FALSE(writer.Finish(&error));
    }
    EXPECT_EQ(error, "cannot write " + name + ": a folder on its way is a link");
  }
  for (const std::string name : {"door", "door/sub", "deep/door/sub"}) {
    DiskWriter writer(out.string(), GetParam());
    EXPECT_FALSE(writer.Directory(FolderEntry(name), &error)) << name;
    EXPECT_EQ(error, name == "door" ? "cannot create folder door: " + (out / "door").string() +
                                          " is a symbolic link, which is never followed"
                                    : "cannot create folder " + name + ": a folder on its way is a link");
    ASSERT_TRUE(writer.Link(LinkEntry(name + "/l", "x"), &error));
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.link_notes, (std::vector<std::string>{name + "/l -> x: a folder on its way is a link"}));
  }
  {
    // A link where a file goes is replaced itself, with force; what it pointed to stays.
    DiskWriter writer(out.string(), GetParam());
    bool placed = PutFile(&writer, 0, FileEntry("file", 3), "new", &error) && writer.Finish(&error);
    EXPECT_EQ(placed, GetParam()) << error;
    EXPECT_EQ(fs::is_symlink(out / "file"), !GetParam());
  }
  ExpectOutsideUntouched();
}

TEST_P(Hostile, LinksFromAnEarlierExtractionAreNeverFollowed) {
  std::string error;
  {
    DiskWriter writer(out.string(), GetParam());
    ASSERT_TRUE(writer.Directory(FolderEntry("real"), &error));
    ASSERT_TRUE(writer.Link(LinkEntry("l", "real"), &error));
    ASSERT_TRUE(writer.Link(LinkEntry("l/inner", "x"), &error));  // made after "l": refused
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_EQ(writer.link_notes, (std::vector<std::string>{"l/inner -> x: a folder on its way is a link"}));
  }
  DiskWriter writer(out.string(), GetParam());
  if (PutFile(&writer, 0, FileEntry("l/f", 1), "f", &error)) {
    EXPECT_FALSE(writer.Finish(&error));
  }
  EXPECT_EQ(error, "cannot write l/f: a folder on its way is a link");
  EXPECT_TRUE(fs::is_empty(out / "real"));
  ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Force, Hostile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "force" : "noforce"; });

}  // namespace
}  // namespace vorn
