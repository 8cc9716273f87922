// Damaged zip and tar archives through listing, testing and extraction: every one gives a
// result or a clean error, and nothing is written outside the target folder.
#include <gtest/gtest.h>

#include <random>

#include "core/disk/disk_writer.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "tests/support/foreign_fixtures.h"

namespace vorn {
namespace {

using namespace foreigntest;

// One damaged copy: a few bytes changed, a stretch overwritten, or the end cut off.
std::string Damage(const std::string& bytes, std::mt19937& rng) {
  std::string d = bytes;
  switch (rng() % 3) {
    case 0:
      for (int k = 1 + rng() % 6; k > 0; --k) d[rng() % d.size()] = static_cast<char>(rng());
      break;
    case 1: {
      size_t at = rng() % d.size(), n = std::min<size_t>(1 + rng() % 64, d.size() - at);
      for (size_t i = 0; i < n; ++i) d[at + i] = static_cast<char>(rng());
      break;
    }
    default:
      d.resize(rng() % d.size());
  }
  return d;
}

TEST(ForeignFuzz, DamagedArchivesFailCleanlyInsideTheTarget) {
  TempFolder root;
  const fs::path box = root / "box";
  testfiles::Spill(box / "src/a.txt", Text(testdata::Words(6000, 1)));
  testfiles::Spill(box / "src/b/c.bin", Text(testdata::Random(3000, 2)));
  testfiles::Spill(box / "src/b/d.txt", "short\n");
  ASSERT_TRUE(Shell(box / "src", "ln -s a.txt e && ln a.txt f && zip -q -r -y ../a.zip . && tar cf ../a.tar . && "
                                 "tar czf ../a.tgz . && 7zz a -bd ../a.7z . >/dev/null"));
  std::mt19937 rng(33);
  int listed = 0, read = 0;
  for (const char* name : {"a.zip", "a.tar", "a.tgz", "a.7z"}) {
    const std::string bytes = testfiles::Slurp(box / name);
    ASSERT_FALSE(bytes.empty());
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      const fs::path damaged = box / "work" / (std::string("d-") + name);
      testfiles::Spill(damaged, Damage(bytes, rng));
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      IsForeignArchive(damaged.string());
      listed += ListForeign(damaged.string(), &entries, &report, &error, nullptr, "");
      NullWriter discard;
      ReadForeign(damaged.string(), discard, &entries, &report, &error, nullptr, "");
      {
        DiskWriter disk((box / "work/out").string(), true);
        disk.set_threads(1);
        read += ReadForeign(damaged.string(), disk, &entries, &report, &error, nullptr, "");
      }
      // Nothing but the damaged copy and the target folder in the work folder.
      for (const auto& item : fs::directory_iterator(box / "work")) {
        const std::string n = item.path().filename().string();
        EXPECT_TRUE(n == "out" || n == damaged.filename().string()) << n;
      }
      fs::remove_all(box / "work");
    }
  }
  // Most damage is found, some is not: both paths were taken.
  EXPECT_GT(listed, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace vorn
