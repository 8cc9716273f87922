// Hostile foreign archives: names that leave the destination, duplicates, hard and symbolic
// links that point outside, devices and FIFOs. Each is skipped with its message and nothing is
// written outside the target folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/disk/disk_writer.h"
#include "tests/support/temp_folder.h"
#include "foreign/foreign_entries.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

// Builds the archive with Python's tarfile or zipfile; `body` adds the members.
bool Python(const fs::path& folder, const std::string& body) {
  // The script begins with the `blob` helper so that `body` can call it. Keywords such as type or
  // linkname are set as attributes of the TarInfo. Only regular members get a data stream, so the
  // default b'x' is not written for links, folders and devices.
  testfiles::Spill(folder / "make.py",
                   "import io, tarfile, zipfile\n"
                   "def blob(t, name, data=b'x', **kw):\n"
                   "    i = tarfile.TarInfo(name); i.size = len(data)\n"
                   "    for k, v in kw.items(): setattr(i, k, v)\n"
                   "    t.addfile(i, io.BytesIO(data) if i.isreg() else None)\n" +
                       body);
  // The script runs inside `folder`, so the relative archive names in `body` end up there, beside
  // make.py.
  return Shell(folder, "/usr/bin/python3 make.py");
}

// The outcome of one Extract call, held by value because the DiskWriter that gathered the link
// notes is destroyed when the call returns.
struct Extraction {
  bool ok = false;
  std::string error;
  ForeignReport report;
  std::vector<std::string> link_notes;
};

Extraction Extract(const fs::path& archive, const fs::path& out, bool force = false) {
  Extraction x;
  DiskWriter disk(out.string(), force);
  std::vector<Entry> entries;
  x.ok = ReadForeign(archive.string(), disk, &entries, &x.report, &x.error, nullptr, "");
  // Read after ReadForeign, which finishes the writer, so notes made while finishing are included.
  x.link_notes = disk.link_notes;
  return x;
}

// Everything in the sandbox outside `out`, which must be only what the test made.
std::vector<std::string> Outside(const fs::path& sandbox) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(sandbox); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), sandbox).string();
    if (it->path().filename() == "out") {
      // This stops the descent, and the `continue` leaves `out` itself unlisted, so a list taken
      // before the extraction creates `out` can equal one taken afterwards.
      it.disable_recursion_pending();
      continue;
    }
    names.push_back(rel);
  }
  // Directory iteration has no fixed order; without sorting, two lists of the same files could
  // compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// Compares whole messages, not parts of them, so the entry's name and the exact wording of the
// reason are both pinned down.
bool Has(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Puts all the tar cases into one archive, because a refused entry must not end the walk: the
// extraction succeeds, the refused entries leave messages, and the acceptable ones around them
// still arrive with their contents.
TEST(ForeignHostile, TarEntriesAreSkippedWithTheirMessages) {
  TempFolder root;
  const fs::path box = root / "box";
  // The target lies two levels inside the sandbox, so an entry such as ../x, if it were written,
  // would land in box/deep, where Outside can see it.
  fs::create_directories(box / "deep");
  ASSERT_TRUE(Python(box / "deep",
                     "t = tarfile.open('h.tar', 'w')\n"
                     "blob(t, '../x')\n"
                     "blob(t, 'a/../b')\n"
                     "blob(t, 'C:x')\n"
                     "blob(t, 'ctl\\x01name')\n"
                     "blob(t, '/etc/passwd', b'not yours')\n"
                     "blob(t, 'a\\\\b', b'back')\n"
                     "blob(t, './c//d', b'dots')\n"
                     "blob(t, 'dup', b'first')\n"
                     "blob(t, 'dup', b'second')\n"
                     "blob(t, 'folder', type=tarfile.DIRTYPE)\n"
                     "blob(t, 'folder', type=tarfile.DIRTYPE)\n"
                     "blob(t, 'folder', b'file over folder')\n"
                     "blob(t, 'early', type=tarfile.LNKTYPE, linkname='late')\n"
                     "blob(t, 'late', b'late')\n"
                     "blob(t, 'up', type=tarfile.LNKTYPE, linkname='../../x')\n"
                     "blob(t, 'to-folder', type=tarfile.LNKTYPE, linkname='folder')\n"
                     "blob(t, 'copy', type=tarfile.LNKTYPE, linkname='late')\n"
                     "blob(t, 'esc', type=tarfile.SYMTYPE, linkname='../../../outside')\n"
                     "blob(t, 'abs', type=tarfile.SYMTYPE, linkname='/etc')\n"
                     "blob(t, 'empty-link', type=tarfile.SYMTYPE, linkname='')\n"
                     "blob(t, 'dev', type=tarfile.CHRTYPE, devmajor=1, devminor=3)\n"
                     "blob(t, 'fifo', type=tarfile.FIFOTYPE)\n"
                     "t.close()\n"));
  // Taken once make.py and h.tar exist, so that both belong to the expected state.
  const std::vector<std::string> before = Outside(box);
  Extraction x = Extract(box / "deep/h.tar", box / "deep/out");
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_EQ(Outside(box), before);
  const auto& skipped = x.report.skipped;
  for (const char* message : {"../x: its name leaves the destination folder",
                              "a/../b: its name leaves the destination folder",
                              "C:x: its name leaves the destination folder",
                              "dup: a second entry of that name", "folder: a second entry of that name",
                              "early: a hard link to an entry not taken", "up: a hard link to an entry not taken",
                              "to-folder: a hard link to an entry not taken",
                              "empty-link: a symbolic link without a target", "dev: not a regular file",
                              "fifo: not a regular file"})
    EXPECT_TRUE(Has(skipped, message)) << message;
  // The eleven messages above are all different and all present, so a total of eleven leaves no
  // room for others. `folder` occurs three times in the archive and yet accounts for one message
  // only.
  EXPECT_EQ(skipped.size(), 11u);
  // A C++ hex escape runs on while hex digits follow. It ends here because 'n' is not one, so the
  // name is "ctl", the byte 1, then "name".
  EXPECT_EQ(testfiles::Slurp(box / "deep/out/ctl\x01name"), "x") << "a control byte is an ordinary byte of a name";
  const fs::path out = box / "deep/out";
  // The leading '/' is dropped, which turns an absolute name into a path below the target.
  EXPECT_EQ(testfiles::Slurp(out / "etc/passwd"), "not yours");
  EXPECT_EQ(testfiles::Slurp(out / "a/b"), "back");
  EXPECT_EQ(testfiles::Slurp(out / "c/d"), "dots");
  EXPECT_EQ(testfiles::Slurp(out / "dup"), "first");
  // A hard link needs a target taken earlier in the archive: `copy` comes after `late` and gets
  // its contents, whereas `early` comes before it and was skipped.
  EXPECT_EQ(testfiles::Slurp(out / "copy"), "late");
  EXPECT_TRUE(fs::is_directory(out / "folder"));
  // The links that point outside are refused by the writer, never made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "esc")));
  // symlink_status examines the link itself. A plain fs::exists would follow it, and a link with a
  // missing target would pass for one that was never made.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out / "abs")));
  // One note each for `esc` and `abs`. The walk took both links, so their refusal shows up in the
  // writer's notes, not in `skipped`, and the extraction still counts as successful.
  EXPECT_EQ(x.link_notes.size(), 2u);
}

// A hard link to a hard link: the chain's target is never met as a file in the second reading.
TEST(ForeignHostile, HardLinkChainsFailTheExtractionButList) {
  TempFolder root;
  ASSERT_TRUE(Python(root.path(),
                     "t = tarfile.open('chain.tar', 'w')\n"
                     "blob(t, 'f', b'data')\n"
                     "blob(t, 'h1', type=tarfile.LNKTYPE, linkname='f')\n"
                     "blob(t, 'h2', type=tarfile.LNKTYPE, linkname='h1')\n"
                     "t.close()\n"));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_TRUE(ListForeign((root / "chain.tar").string(), &entries, &report, &error, nullptr, ""));
  // f, h1 and h2 all count as files; a listing reads no data, so the chain does not trouble it.
  EXPECT_EQ(report.files, 3u);
  // h2 names h1, which is itself a hard link and not a file with data, so the second reading finds
  // nothing to copy for it.
  Extraction x = Extract(root / "chain.tar", root / "out");
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(x.error, "a hard link's target could not be read");
}

TEST(ForeignHostile, ZipNamesAndLinks) {
  TempFolder root;
  const fs::path box = root / "box";
  fs::create_directories(box / "deep");
  // The warnings filter silences zipfile's complaint about the repeated name `same`. A zip has no
  // link type of its own: the Unix mode in the upper 16 bits of external_attr marks out-link as a
  // symbolic link, and the member's data is its target.
  ASSERT_TRUE(Python(box / "deep",
                     "import warnings; warnings.simplefilter('ignore')\n"
                     "z = zipfile.ZipFile('h.zip', 'w')\n"
                     "z.writestr('../z', b'x')\n"
                     "z.writestr('/abs/z', b'abs')\n"
                     "z.writestr('C:z', b'x')\n"
                     "z.writestr('d\\\\e', b'back')\n"
                     "z.writestr('same', b'one')\n"
                     "z.writestr('same', b'two')\n"
                     "i = zipfile.ZipInfo('out-link'); i.external_attr = 0o120777 << 16\n"
                     "z.writestr(i, '../../../etc')\n"
                     "z.close()\n"));
  const std::vector<std::string> before = Outside(box);
  Extraction x = Extract(box / "deep/h.zip", box / "deep/out");
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_EQ(Outside(box), before);
  EXPECT_TRUE(Has(x.report.skipped, "../z: its name leaves the destination folder"));
  EXPECT_TRUE(Has(x.report.skipped, "C:z: its name leaves the destination folder"));
  EXPECT_TRUE(Has(x.report.skipped, "same: a second entry of that name"));
  EXPECT_EQ(testfiles::Slurp(box / "deep/out/abs/z"), "abs");
  EXPECT_EQ(testfiles::Slurp(box / "deep/out/d/e"), "back");
  // As with tar, the first entry of a name wins and the later one does not overwrite it.
  EXPECT_EQ(testfiles::Slurp(box / "deep/out/same"), "one");
  EXPECT_FALSE(fs::exists(fs::symlink_status(box / "deep/out/out-link")));
}

// A file, or a link, and a folder of one name cannot both be made: whichever comes first is
// taken, the other skipped.
TEST(ForeignHostile, FileAndFolderOfOneName) {
  TempFolder root;
  ASSERT_TRUE(Python(root.path(),
                     "z = zipfile.ZipFile('h.zip', 'w')\n"
                     "z.writestr('dir', b'a file')\n"
                     "z.writestr('dir/f', b'under a file')\n"
                     "z.writestr('dir/g/h', b'deeper')\n"
                     "z.writestr('g/f', b'in a folder')\n"
                     "z.writestr('g', b'a file after')\n"
                     "i = zipfile.ZipInfo('ln'); i.external_attr = 0o120777 << 16\n"
                     "z.writestr(i, 'g')\n"
                     "z.writestr('ln/x', b'through a link')\n"
                     "z.close()\n"));
  // `dir` is taken as a file, so nothing can go below it. g/f makes `g` a folder without any entry
  // for the folder itself, which is enough to refuse the later file `g`.
  Extraction x = Extract(root / "h.zip", root / "out");
  ASSERT_TRUE(x.ok) << x.error;
  EXPECT_TRUE(Has(x.report.skipped, "dir/f: a part of its path is not a folder"));
  EXPECT_TRUE(Has(x.report.skipped, "dir/g/h: a part of its path is not a folder"));
  EXPECT_TRUE(Has(x.report.skipped, "g: a second entry of that name"));
  // `ln` points to the folder `g`, yet a link does not count as a folder on an entry's path, even
  // when its target is one.
  EXPECT_TRUE(Has(x.report.skipped, "ln/x: a part of its path is not a folder"));
  EXPECT_EQ(x.report.skipped.size(), 4u);
  EXPECT_EQ(testfiles::Slurp(root / "out/dir"), "a file");
  EXPECT_EQ(testfiles::Slurp(root / "out/g/f"), "in a folder");
}

// An existing file is only replaced with the replace flag; a link on disk is never followed.
TEST(ForeignHostile, ExistingFilesAndLinksOnDisk) {
  TempFolder root;
  ASSERT_TRUE(Python(root.path(),
                     "t = tarfile.open('a.tar', 'w')\n"
                     "blob(t, 'keep.txt', b'new')\n"
                     "blob(t, 'via/inside', b'through a link')\n"
                     "t.close()\n"));
  const fs::path out = root / "out";
  testfiles::Spill(out / "keep.txt", "old");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", out / "via");
  // Two obstacles wait in the target: an old keep.txt, and a link where the archive needs the
  // folder `via`. The false result does not tell them apart, so the next two checks look at each
  // separately.
  Extraction x = Extract(root / "a.tar", out);
  EXPECT_FALSE(x.ok);
  EXPECT_EQ(testfiles::Slurp(out / "keep.txt"), "old");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  // Removes the link only, not the folder it points to, so the second run can create a real folder
  // `via`.
  fs::remove(out / "via");
  x = Extract(root / "a.tar", out, true);
  EXPECT_TRUE(x.ok) << x.error;
  EXPECT_EQ(testfiles::Slurp(out / "keep.txt"), "new");
}

}  // namespace
}  // namespace vorn
