// The archive preview: trees from entry lists, listings of own and foreign archives, and the
// listing thread that a newer request abandons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/format/archive_reader.h"
#include "core/model.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "tests/support/foreign_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Leaves part and link at their defaults; tests that need them set them afterwards.
vorn::Entry E(const std::string& name, uint64_t size, bool directory = false) {
  vorn::Entry e;
  e.name = name;
  e.size = size;
  e.directory = directory;
  return e;
}

// The tree as text: "name size" per node, children indented, folders marked with '/'.
void Describe(const TreeNode& n, int depth, std::string* out) {
  for (const auto& c : n.children) {
    *out += std::string(size_t(depth) * 2, ' ') + c->name + (c->folder ? "/" : "") + " " + std::to_string(c->size) + "\n";
    Describe(*c, depth + 1, out);
  }
}

TEST(PreviewTree, EntriesBecomeASortedTreeWithFolderSizes) {
  // Neither this entry nor the link below may show up in the tree or in the counts, although the
  // part has a size of 5.
  vorn::Entry part = E("hidden.part", 5);
  part.part = true;
  vorn::Entry link = E("a/link", 0);
  link.link = "b";
  // The folder count covers directory entries only. The first row expects 1 although its tree has
  // two folders, because b is known only from the path of c.txt.
  const struct {
    std::vector<vorn::Entry> entries;
    const char* tree;
    uint64_t files, folders;
  } cases[] = {
      {{E("a/b/c.txt", 7), E("a/", 0, true)}, "a/ 7\n  b/ 7\n    c.txt 7\n", 1, 1},
      {{E("a/", 0, true), E("a/b/c.txt", 7), E("a/d", 3)}, "a/ 10\n  b/ 7\n    c.txt 7\n  d 3\n", 2, 1},
      {{E("x//y", 4)}, "x/ 4\n  y 4\n", 1, 0},
      {{E("b", 1), E("A", 2), E("Z", 0, true)}, "Z/ 0\n", 2, 1},  // files checked below
      {{E("empty/", 0, true), part, link, E("f", 0)}, "empty/ 0\nf 0\n", 1, 1},
  };
  for (const auto& c : cases) {
    ArchivePreview p;
    QelApp::BuildTree(&p, c.entries);
    std::string tree;
    Describe(p.root, 0, &tree);
    EXPECT_EQ(p.files, c.files) << c.tree;
    EXPECT_EQ(p.folders, c.folders) << c.tree;
    EXPECT_TRUE(p.root.folder);
    // This row is recognised by its shape, and its tree text is not compared. The checks cover the
    // order of the children and the root's sum of 1 + 2 + 0 = 3.
    if (c.entries.size() == 3 && c.entries[0].name == "b") {
      // Folders first; then A and a by folded name; b last.
      ASSERT_EQ(p.root.children.size(), 3u);
      EXPECT_EQ(p.root.children[0]->name, "Z");
      EXPECT_EQ(p.root.children[1]->name, "A");
      EXPECT_EQ(p.root.children[2]->name, "b");
      EXPECT_EQ(p.root.size, 3u);
    } else {
      EXPECT_EQ(tree, c.tree);
    }
  }
  // Names equal but for case sit together, before longer names they begin.
  ArchivePreview p;
  // "a" and "A" compare equal, so either may come first and the check accepts both orders; the
  // places of "ab" and "B" are fixed.
  QelApp::BuildTree(&p, {E("ab", 1), E("B", 1), E("a", 1), E("A", 1)});
  std::vector<std::string> order;
  for (const auto& child : p.root.children) order.push_back(child->name);
  EXPECT_TRUE((order[0] == "a" || order[0] == "A") && (order[1] == "a" || order[1] == "A")) << order[0] << order[1];
  EXPECT_EQ(order[2], "ab");
  EXPECT_EQ(order[3], "B");

  // Only open folders show their rows; the root is always the first row.
  ArchivePreview q;
  // The nodes are the root, a, b, c.txt and d, all closed at first. The closed root gives 1 row,
  // opening it shows a and d for 3, and opening a adds the still closed b for 4.
  QelApp::BuildTree(&q, {E("a/b/c.txt", 7), E("d", 1)});
  std::vector<Row> rows;
  FlattenTree(&q.root, 0, &rows);
  EXPECT_EQ(rows.size(), 1u);
  q.root.open = true;
  // FlattenTree appends, so rows left from the previous call would spoil the count.
  rows.clear();
  FlattenTree(&q.root, 0, &rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].node->name, "a");
  EXPECT_EQ(rows[1].depth, 1);
  q.root.children[0]->open = true;
  rows.clear();
  FlattenTree(&q.root, 0, &rows);
  EXPECT_EQ(rows.size(), 4u);

  // Covers trailing separators, a name without a folder, backslashes, and a path of separators
  // only, which gives an empty name.
  const struct {
    const char* path;
    const char* name;
  } names[] = {{"/a/b.qel", "b.qel"}, {"b.qel", "b.qel"}, {"/a/dir//", "dir"}, {"c:\\x\\y.zip", "y.zip"}, {"//", ""}};
  for (const auto& n : names) EXPECT_EQ(FileName(n.path), n.name) << n.path;
}

// Gives each test its own source tree on disk, and leaves the shared g_app without a preview
// afterwards.
class PreviewListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    root_ = fs::path(testing::TempDir()) / ("preview_" + std::to_string(getpid()));
    fs::remove_all(root_);
    vorn::foreigntest::MakeTree(root_, false);
  }
  void TearDown() override {
    // g_app outlives the test, so its listing is abandoned and cleared before the files go away.
    g_app.load_preview("", "");
    fs::remove_all(root_);
  }
  // Waits for the listing of the newest request (the UI thread's loop does the same by frames).
  static std::shared_ptr<ArchivePreview> Listed() {
    // The join covers the newest thread only. Older ones were detached by stop_preview and can be
    // awaited only through the counter. A repeated call finds nothing to wait for and returns the
    // same preview.
    if (g_app.preview_thread.joinable()) g_app.preview_thread.join();
    while (g_app.preview_threads > 0) std::this_thread::yield();
    return CurrentPreview();
  }
  fs::path root_;
};

// Runs real archives through the listing thread, and then checks the error texts and what happens
// when one request replaces another.
TEST_F(PreviewListing, OwnForeignBrokenAndEncryptedArchives) {
  const fs::path src = root_ / "src";
  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "tar czf t.tgz src && zip -qr z.zip src && zip -qr -P pw p.zip src"));
  vorn::testfiles::Spill(root_ / "plain.txt", "not an archive at all");
  // Own archives, plain and with encrypted names, made by the compress job.
  g_app.task = true;
  g_app.start_compress({src.string()}, (root_ / "own.qel").string(), 0, "", 0);
  // Waits until the job has ended, so the archive is complete before the next job starts or a
  // listing reads it.
  g_app.job_thread.join();
  g_app.start_compress({src.string()}, (root_ / "locked.qel").string(), 0, "pw", 0);
  g_app.job_thread.join();
  g_app.task = false;

  // The encrypted zip is listed without a password, while locked.qel needs the right one before it
  // shows anything. A missing or wrong password must never count as damage. A null kind skips the
  // check of the format name.
  const struct {
    const char* file;
    const char* password;
    bool listed, encrypted, password_error, damaged;
    const char* kind;
  } cases[] = {
      {"own.qel", "", true, false, false, false, "Avelor Archive"},
      {"t.tgz", "", true, false, false, false, "GNU tar format, gzip"},
      {"z.zip", "", true, false, false, false, "ZIP "},
      {"p.zip", "", true, true, false, false, nullptr},
      {"locked.qel", "", false, true, true, false, nullptr},
      {"locked.qel", "wrong", false, true, true, false, nullptr},
      {"locked.qel", "pw", true, true, false, false, "Avelor Archive"},
      {"plain.txt", "", false, false, false, false, nullptr},
      {"missing.qel", "", false, false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    g_app.load_preview((root_ / c.file).string(), c.password);
    const auto p = Listed();
    ASSERT_TRUE(p) << c.file;
    EXPECT_EQ(p->listed, c.listed) << c.file << " " << p->error;
    EXPECT_EQ(p->encrypted, c.encrypted) << c.file;
    EXPECT_EQ(p->password_error, c.password_error) << c.file << " " << p->error;
    EXPECT_EQ(p->damaged, c.damaged) << c.file;
    if (c.kind) {
      // rfind from position 0 tests for a prefix, so "ZIP " accepts whatever text the reader adds
      // after it.
      EXPECT_EQ(p->kind.rfind(c.kind, 0), 0u) << c.file << ": " << p->kind;
    }
    if (p->listed) {
      // Every format packs the same src folder, so the file count and the single top node must
      // agree between them.
      EXPECT_EQ(p->files, 6u) << c.file;
      ASSERT_EQ(p->root.children.size(), 1u) << c.file;
      EXPECT_EQ(p->root.children[0]->name, "src");
    }
    // The thread clears the flag before it ends, so it must be off once Listed returns.
    EXPECT_FALSE(g_app.preview_busy);
  }
  g_app.load_preview((root_ / "plain.txt").string(), "");
  EXPECT_EQ(Listed()->error, vorn::kNotArchiveError);
  EXPECT_FALSE(Listed()->damaged);
  // A file that is no archive and has no recovery record is reported as unknown, not as beyond
  // repair.
  EXPECT_EQ(Listed()->repair_state, kRepairUnknown);
  g_app.load_preview((root_ / "missing.qel").string(), "");
  EXPECT_EQ(Listed()->error, "Cannot read " + (root_ / "missing.qel").string());

  // Two requests in quick succession: only the second is ever published. An empty path clears.
  g_app.load_preview((root_ / "t.tgz").string(), "");
  // This raises the generation while the first listing may still run. Listed waits for both
  // threads, so a late result of the first would show up here as the wrong path.
  g_app.load_preview((root_ / "own.qel").string(), "");
  EXPECT_EQ(Listed()->path, (root_ / "own.qel").string());
  // An empty path starts no thread, so the cleared state can be checked without waiting.
  g_app.load_preview("", "");
  EXPECT_FALSE(CurrentPreview());
  EXPECT_FALSE(g_app.preview_busy);
}

}  // namespace
