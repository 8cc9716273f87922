// Foreign archives for tests, made at test time by the archivers and compressors installed by
// tools/setup.sh, and a description of a folder tree to compare extractions with. A tool that is
// missing fails the test that needs it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace vorn::foreigntest {

namespace fs = std::filesystem;

// Runs a shell line in `folder`; any failure (a missing tool exits 127) fails the test.
inline bool Shell(const fs::path& folder, const std::string& line) {
  std::string command = "cd '" + folder.string() + "' && (" + line + ") >/dev/null 2>&1";
  int status = std::system(command.c_str());
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  EXPECT_TRUE(ok) << "fixture command failed (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                  << "): " << line;
  return ok;
}

inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A small tree of varied files under `root`/src: text, random and binary bytes, an empty file,
// an empty folder, a nested folder, an executable mode and fixed times. With `links`, also a
// symbolic link.
inline void MakeTree(const fs::path& root, bool links) {
  const fs::path src = root / "src";
  auto samples = testdata::Samples();
  testfiles::Spill(src / "notes.txt", Text(samples[3].bytes));
  testfiles::Spill(src / "random.bin", Text(testdata::Random(70000, 7)));
  testfiles::Spill(src / "sub/deeper/ls.bin", Text(samples[4].bytes));
  testfiles::Spill(src / "sub/words.txt", Text(testdata::Words(50000, 3)));
  testfiles::Spill(src / "sub/empty.txt", "");
  testfiles::Spill(src / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(src / "run.sh", fs::perms(0755));
  fs::create_directories(src / "hollow");
  if (links) fs::create_symlink("notes.txt", src / "link");
  // Whole seconds in the past, which every format keeps.
  Shell(src, "find . -exec touch -h -d '2021-06-01 12:00:00' {} +");
}

// Every file, folder and link under `root`, with bytes, mode and time as wanted.
inline std::map<std::string, std::string> Describe(const fs::path& root, bool modes, bool times) {
  std::map<std::string, std::string> items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string meta;
    if (modes) meta += " mode " + std::to_string(st.st_mode & 07777);
    if (times && !it->is_directory()) meta += " time " + std::to_string(st.st_mtime);
    if (it->is_symlink())
      items[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      items[rel] = "folder";
    else
      items[rel] = "file " + std::to_string(std::hash<std::string>()(testfiles::Slurp(it->path()))) + " " +
                   std::to_string(fs::file_size(it->path())) + meta;
  }
  return items;
}

// One way of making an archive of `root`/src.
struct Maker {
  const char* name;    // the archive file, made in `root`
  const char* line;    // shell line run in `root`/src
  bool links;          // the format keeps symbolic links
  bool empty_folders;  // and empty folders
  bool modes;          // and permission bits
  bool times;          // and modification times
  bool top_only;       // only the files at the top (the format keeps no folders)
};

inline const std::vector<Maker>& Makers() {
  static const std::vector<Maker> makers = {
      {"a.zip", "zip -q -r -y ../a.zip .", true, true, true, true, false},
      {"a.7z", "7zz a -bd -snl ../a.7z .", true, true, false, true, false},
      {"a.tar", "tar cf ../a.tar .", true, true, true, true, false},
      {"a.tar.gz", "tar czf ../a.tar.gz .", true, true, true, true, false},
      {"a.tar.bz2", "tar cjf ../a.tar.bz2 .", true, true, true, true, false},
      {"a.tar.xz", "tar cJf ../a.tar.xz .", true, true, true, true, false},
      {"a.tar.zst", "tar --zstd -cf ../a.tar.zst .", true, true, true, true, false},
      {"a.tar.lz", "tar --lzip -cf ../a.tar.lz .", true, true, true, true, false},
      {"a.cpio", "find . | cpio -o -H newc --quiet > ../a.cpio", true, true, true, true, false},
      {"a.iso", "genisoimage -quiet -R -o ../a.iso .", true, true, true, true, false},
      {"a.cab", "gcab -c ../a.cab $(find . -type f | sort)", false, false, false, true, false},
      {"a.a", "ar rc ../a.a $(find . -maxdepth 1 -type f | sort)", false, false, false, false, true},
  };
  return makers;
}

}  // namespace vorn::foreigntest
