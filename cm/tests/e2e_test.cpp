// The default level end to end: vorn c, t, l and d over a small tree of text,
// code, a real executable and random bytes, whose text-like and binary streams
// go to the balanced context-mixing codec.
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

TEST(QelcmEndToEnd, DefaultLevelRoundTrip) {
  TempFolder root;
  const fs::path tree = root / "tree";
  const auto text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  testfiles::Spill(tree / "notes.txt", text);
  testfiles::Spill(tree / "words.txt", testdata::Words(40000, 2));
  testfiles::Spill(tree / "src/codec.cpp", testfiles::Slurp(fs::path(__FILE__)));
  testfiles::Spill(tree / "bin/ls", testdata::ReadFile("/bin/ls", 120000));
  testfiles::Spill(tree / "bin/noise", testdata::Random(20000, 3));

  ASSERT_EQ(RunVorn(root.path(), "c tree a.qel"), 0) << testfiles::Slurp(root / "err.txt");
  ASSERT_EQ(RunVorn(root.path(), "t a.qel"), 0) << testfiles::Slurp(root / "err.txt");
  ASSERT_EQ(RunVorn(root.path(), "l a.qel"), 0) << testfiles::Slurp(root / "err.txt");
  EXPECT_NE(testfiles::Slurp(root / "out.txt").find("qelcm"), std::string::npos);
  ASSERT_EQ(RunVorn(root.path(), "d a.qel out"), 0) << testfiles::Slurp(root / "err.txt");
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (!e.is_regular_file()) continue;
    const fs::path copy = root / "out" / fs::relative(e.path(), root.path());
    EXPECT_EQ(testfiles::Slurp(copy), testfiles::Slurp(e.path())) << copy;
  }
  EXPECT_LT(fs::file_size(root / "a.qel"), 120000u);
}

}  // namespace
}  // namespace vorn
