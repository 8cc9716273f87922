/*
 * Compares the text of FormatInfo with whole expected strings, so a change in spacing, column
 * width or wording fails here. The archives are built by hand in memory: one with a single file,
 * for the singular words, and one that mixes duplicates, parts, recipes, filters and windows.
 */
#include "cli/report.h"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

Entry File(const std::string& name, uint64_t size, uint32_t duplicate_of = kNotDuplicate) {
  Entry e;
  e.name = name;
  e.size = size;
  e.duplicate_of = duplicate_of;
  return e;
}

TEST(Report, OneStreamSingularWords) {
  ArchiveInfo r;
  r.level = "fast";
  r.input_bytes = 5;
  r.entries = {File("a", 5)};
  StreamReport s;
  s.file_class = kClassText;
  s.files = {0};
  s.raw_size = 5;
  s.codec = "bsc-e1";
  r.streams = {s};
  // The packed size of 0 covers the ratio's special case, printed as 0.000.
  r.blocks = {BlockReport{0, 0, 5, 0, "store"}};
  EXPECT_EQ(FormatInfo(r, true),
            "  1 file, 0 folders, 5 bytes, 1 stream, tier fast\n"
            "  stream   0 text            1 file             5 ->            0  b-e1\n"
            "    block   0 stream   0 @          0           5 ->           0  x  0.000  store        \n");
}

TEST(Report, CountsFiltersWindowsAndBlocks) {
  ArchiveInfo r;
  r.level = "balanced";
  r.input_bytes = 3000;
  Entry folder;
  folder.name = "d";
  folder.directory = true;
  Entry link;
  link.name = "d/l";
  link.link = "x";
  // A part that duplicates entry 0: it counts among the parts' duplicates in the rebuilt line, not
  // in the line of duplicates.
  Entry part = File("d/p", 700, 0);
  part.part = true;
  // Positions matter: b refers to entry 0, and c is entry 5, the recipe's target. The part is not
  // counted, which leaves 3 files.
  r.entries = {File("a", 1000), File("b", 1000, 0), folder, link, part, File("c", 1000)};
  Recipe recipe;
  recipe.target = 5;
  RecipeSegment seg;
  seg.stream = true;
  seg.by_record = true;
  // The third segment is not a stream, so three segments give "2 compressed streams".
  recipe.segments = {seg, seg, RecipeSegment{}};
  r.recipes = {recipe};
  StreamReport exe;
  exe.file_class = kClassExecutable;
  exe.filter = 14;
  exe.kind = 2;
  exe.files = {0, 5};
  exe.raw_size = 2000;
  exe.codec = "lzma-6";
  StreamReport near;
  near.long_range = true;
  near.window = 0;
  near.files = {1};
  near.codec = "zstd-9";
  StreamReport far = near;
  // The two windows fall on either side of the switch from KiB to MiB: 256 << 0 is 256, 256 << 2
  // is 1024.
  far.window = 2;
  r.streams = {exe, near, far};
  BlockReport b1{0, 0, 1500, 500, "lzma-6"};
  b1.seconds = 0.25;
  // The first two blocks belong to stream 0, whose line shows their packed sizes added: 500 + 100
  // = 600.
  r.blocks = {b1, BlockReport{0, 1500, 500, 100, "lzma-6"}, BlockReport{1, 0, 0, 0, "zstd-9"}};
  EXPECT_EQ(FormatInfo(r, false),
            "  3 files, 1 folder, 1 link, 3000 bytes, 3 streams, tier balanced\n"
            "  1 duplicate (1000 bytes) stored as references\n"
            "  1 file rebuilt from 2 compressed streams (700 bytes as parts, 1 of them duplicates)\n"
            "  stream   0 executable      2 files         2000 ->          600  lzma-6 + x64+unwind  [x64]\n"
            "  stream   1 binary          1 file             0 ->            0  zstd-9  [long range, 256 KiB window]\n"
            "  stream   2 binary          1 file             0 ->            0  zstd-9  [long range, 1 MiB window]\n");
  std::string with_blocks = FormatInfo(r, true);
  // 1500 / 500 gives the ratio 3.000, and the time appears because this block has seconds above 0.
  EXPECT_NE(with_blocks.find("    block   0 stream   0 @          0        1500 ->         500  x  3.000  lzma-6       "
                             "     0.25 s\n"),
            std::string::npos)
      << with_blocks;
}

TEST(Report, SmallTexts) {
  EXPECT_EQ(ShortCodecName("bsc-e2"), "b-e2");
  EXPECT_EQ(ShortCodecName("zstd-3"), "zstd-3");
  EXPECT_EQ(ShortCodecName("bsc"), "bsc");
  EXPECT_EQ(Sealed(true), ", encrypted (AES-256)");
  EXPECT_EQ(Sealed(false), "");
}

}  // namespace
}  // namespace vorn::cli
