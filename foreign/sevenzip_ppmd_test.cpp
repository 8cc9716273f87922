// PPMd folders made by 7zz with several model orders and sizes (the small sizes fill the model,
// so that its free blocks are glued and the model restarts), plain and encrypted: read back by
// this system's reader byte for byte as 7zz extracts them.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_folder.h"
#include "foreign/sevenzip_reader.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

// Every file's bytes, by name, as the reader gives them; a failed read is said in place of them.
std::map<std::string, std::string> ReadWhole(const std::string& path, const std::string& password) {
  std::map<std::string, std::string> files;
  sevenzip::SevenZipReader reader(password);
  if (reader.Open(path) == sevenzip::SevenZipReader::Opened::kUnreadable) return {{"", "unreadable"}};
  archive_entry* entry = archive_entry_new();
  for (int r; (r = reader.NextHeader(entry)) != ARCHIVE_EOF;) {
    if (r != ARCHIVE_OK) {
      files[""] = std::string("header failed: ") + (reader.Error() ? reader.Error() : "");
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string& data = files[archive_entry_pathname(entry)];
    char buf[1 << 14];
    la_ssize_t n;
    while ((n = reader.ReadData(buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    if (n < 0) data = std::string("failed: ") + (reader.Error() ? reader.Error() : "");
  }
  archive_entry_free(entry);
  return files;
}

std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = testfiles::Slurp(item.path());
  return files;
}

TEST(SevenZipPpmd, ReadsAs7zzExtracts) {
  TempFolder root;
  const auto samples = testdata::Samples();
  testfiles::Spill(root / "src/words.txt", Text(testdata::Words(120000, 9)));
  testfiles::Spill(root / "src/licence.txt", Text(samples[3].bytes));
  testfiles::Spill(root / "src/bin/ls", Text(samples[4].bytes));
  testfiles::Spill(root / "src/bin/random", Text(testdata::Random(20000, 4)));
  testfiles::Spill(root / "src/zeros", Text(std::vector<uint8_t>(50000, 0)));
  testfiles::Spill(root / "src/one", "x");
  struct Case {
    const char* switches;
    const char* password;
  } cases[] = {
      {"-m0=PPMd:o=2:mem=64k", ""},
      {"-m0=PPMd:o=6:mem=16m -ms=off", "pw"},
      {"-m0=PPMd:o=32:mem=64k -mhe=on", "pw"},
      {"-m0=PPMd:o=32:mem=1m", ""},
      {"-m0=PPMd:o=16:mem=192k -mf=BCJ", "pw"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    const std::string name = "p" + std::to_string(number++) + ".7z";
    const std::string password = *c.password ? std::string(" -p") + c.password : "";
    ASSERT_TRUE(Shell(root / "src", "7zz a -bd" + password + " " + c.switches + " ../" + name + " ."));
    ASSERT_TRUE(Shell(root.path(), "7zz x -bd -y" + password + " -o" + name + ".out " + name));
    const auto expected = Files(root / (name + ".out"));
    ASSERT_EQ(expected.size(), 6u);
    auto ours = ReadWhole((root / name).string(), c.password);
    EXPECT_EQ(ours.size(), expected.size()) << ours[""];
    for (const auto& [file, bytes] : expected) {
      const std::string& got = ours[file];
      EXPECT_TRUE(got == bytes) << file << ": " << got.size() << " bytes read, " << bytes.size() << " stored"
                                << (got.size() < 200 ? ": " + got : "");
    }
  }
}

}  // namespace
}  // namespace vorn
