// The executables codec end to end: vorn c with -codec=qelbin-b and -codec=qelbin-m over a
// small tree of machine code, word-structured code and text, then t, l and d, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/run_vorn.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using testing::RunVorn;

TEST(QelbinEndToEnd, CompressTestListExtract) {
  TempFolder root;
  const fs::path tree = root / "tree";
  // Exactly 90000 bytes are required, which keeps the size limit at the end of the test
  // meaningful.
  const auto ls = testdata::ReadFile("/bin/ls", 90000);
  ASSERT_EQ(ls.size(), 90000u) << "/bin/ls is missing";
  testfiles::Spill(tree / "bin/ls", ls);
  testfiles::Spill(tree / "bin/words", testdata::Words(30000, 5));
  testfiles::Spill(tree / "bin/noise", testdata::Random(5000, 2));
  for (const char* codec : {"qelbin-b", "qelbin-m"}) {
    const std::string archive = std::string(codec) + ".qel";
    // Every command works on the result of the one before, so ASSERT ends the test at the first
    // failure and prints the error output with it.
    ASSERT_EQ(RunVorn(root.path(), std::string("c -codec=") + codec + " tree " + archive), 0)
        << testfiles::Slurp(root / "err.txt");
    ASSERT_EQ(RunVorn(root.path(), "t " + archive), 0) << testfiles::Slurp(root / "err.txt");
    ASSERT_EQ(RunVorn(root.path(), "l " + archive), 0) << testfiles::Slurp(root / "err.txt");
    EXPECT_NE(testfiles::Slurp(root / "out.txt").find("qelbin"), std::string::npos) << codec;
    const std::string target = std::string("out-") + codec;
    ASSERT_EQ(RunVorn(root.path(), "d " + archive + " " + target), 0) << testfiles::Slurp(root / "err.txt");
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
      if (!e.is_regular_file()) continue;
      // The path is taken relative to the root, not to the tree, because the archive keeps the
      // folder name: tree/bin/ls comes back as out-qelbin-b/tree/bin/ls.
      const fs::path copy = root / target / fs::relative(e.path(), root.path());
      EXPECT_EQ(testfiles::Slurp(copy), testfiles::Slurp(e.path())) << copy;
    }
    // The inputs add up to 90000 + 30000 + 5000 = 125000 bytes, so the archive must be under half
    // of that even though the random file cannot shrink.
    EXPECT_LT(fs::file_size(root / archive), 60000u) << codec;
  }
}

}  // namespace
}  // namespace vorn
