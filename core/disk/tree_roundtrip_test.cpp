// A real tree collected, read through DiskReader and written through DiskWriter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/disk/collect.h"
#include "tests/support/disk_test_util.h"

namespace vorn {
namespace {

using namespace disktest;
namespace fs = std::filesystem;

// Builds the source tree: system headers (with their exact times), plus the awkward cases.
void MakeTree(const fs::path& tree) {
  fs::create_directories(tree / "inc");
  for (const char* folder : {"/usr/include/linux", "/usr/include/c++/12", "/usr/include/x86_64-linux-gnu"}) {
    if (!fs::exists(folder)) continue;
    ASSERT_EQ(Shell("cp -a '" + std::string(folder) + "' '" + (tree / "inc").string() + "'"), 0);
  }
  // The system's own links differ from machine to machine; the tree gets links of its own below.
  ASSERT_EQ(Shell("find '" + (tree / "inc").string() + "' -type l -delete"), 0);
  fs::create_directories(tree / "many");
  for (int i = 0; i < 600; ++i) Spill(tree / "many" / ("n" + std::to_string(i)), std::to_string(i * i));
  Spill(tree / "with space.txt", "spaces in a name\n");
  Spill(tree / "ünïcödé 名前.txt", "utf-8 name\n");
  Spill(tree / "empty", "");
  const std::string big = RandomBytes(5 << 20, 9);
  Spill(tree / "big.bin", big);
  Spill(tree / "mib.bin", big.substr(0, 1 << 20));
  fs::create_directories(tree / "empty_dir");
  fs::create_directories(tree / "nested/empty/deeper");
  fs::create_directories(tree / "ro/inner");
  Spill(tree / "ro/a", "read-only folder\n");
  Spill(tree / "ro/inner/b", "deeper read-only folder\n");
  const std::pair<const char*, int> modes[] = {{"with space.txt", 0600}, {"empty", 0444},
                                               {"mib.bin", 0755}, {"ro/a", 0640}};
  for (const auto& [name, mode] : modes) ::chmod((tree / name).c_str(), mode);
  SetTime(tree / "with space.txt", 1234567890123456789);
  SetTime(tree / "empty", 999999999);
  SetTime(tree / "big.bin", 1700000000000000001);
  SetTime(tree / "ro/inner/b", 1600000000999999999);
  fs::create_directories(tree / "links");
  fs::create_symlink("../with space.txt", tree / "links/to_file");
  fs::create_symlink("../inc/linux", tree / "links/to_dir");
  fs::create_symlink(".", tree / "links/self");
  fs::create_symlink("missing", tree / "links/dangling");
  fs::create_symlink("/usr/share/common-licenses/GPL-3", tree / "links/outside_abs");
  fs::create_symlink("../../../../etc/passwd", tree / "links/outside_rel");
  ::chmod((tree / "ro/inner").c_str(), 0500);
  ::chmod((tree / "ro").c_str(), 0555);
}

TEST(TreeRoundTrip, CollectReadWriteCompare) {
  TempFolder dir;
  const fs::path source = dir / "src/tree";
  const fs::path destination = dir / "dst";
  MakeTree(source);
  if (HasFatalFailure()) return;

  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput(source.string(), &entries, &paths, &error, nullptr)) << error;
  ASSERT_GT(entries.size(), 1000u);
  int files = 0;
  for (const Entry& e : entries) files += !e.directory && !e.IsLink();
  {
    DiskReader reader(&paths);
    DiskWriter writer(destination.string(), false);
    ASSERT_TRUE(Extract(entries, &reader, &writer, &error)) << error;
    EXPECT_EQ(writer.files(), files);
    EXPECT_EQ(writer.links_made, 4);
    EXPECT_EQ(writer.link_notes,
              (std::vector<std::string>{
                  "tree/links/outside_abs -> /usr/share/common-licenses/GPL-3: it points outside the folder",
                  "tree/links/outside_rel -> ../../../../etc/passwd: it points outside the folder"}));
  }
  // The same tree, the links outside left out, and nothing else in the destination.
  std::string diff;
  EXPECT_EQ(Shell("diff -r --no-dereference -x 'outside_*' '" + source.string() + "' '" +
                      (destination / "tree").string() + "'",
                  &diff),
            0)
      << diff.substr(0, 2000);
  EXPECT_EQ(Names(destination), std::vector<std::string>{"tree"});
  size_t compared = 0;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().string().substr(source.string().size());
    if (relative.find("outside_") != std::string::npos) continue;
    const fs::path copy = destination / "tree" / relative.substr(1);
    const fs::file_status status = it->symlink_status();
    ASSERT_EQ(fs::symlink_status(copy).type(), status.type()) << relative;
    if (fs::is_symlink(status)) {
      EXPECT_EQ(fs::read_symlink(copy), fs::read_symlink(it->path())) << relative;
      continue;
    }
    EXPECT_EQ(ModeOf(copy), ModeOf(it->path())) << relative;
    if (fs::is_regular_file(status)) {
      EXPECT_EQ(TimeOf(copy), TimeOf(it->path())) << relative;
    }
    ++compared;
  }
  EXPECT_EQ(compared + 6 + 1, entries.size());  // the six links and the tree's own folder
  ::chmod((destination / "tree/ro").c_str(), 0755);
  ::chmod((destination / "tree/ro/inner").c_str(), 0755);
  ::chmod((source / "ro").c_str(), 0755);
  ::chmod((source / "ro/inner").c_str(), 0755);
}

}  // namespace
}  // namespace vorn
