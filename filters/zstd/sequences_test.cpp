// Our sequences reader against libzstd's decoder: on frames of the zstd program, the sequences
// read from every compressed block, with their offsets and the repeat offsets carried from block
// to block, rebuild exactly the content ZSTD_decompress gives. Hand-made sections show the
// checks of the section header, the tables and the bit stream.
#include "filters/zstd/sequences.h"

#include <gtest/gtest.h>

#include <string>

#include "filters/zstd/literals.h"
#include "tests/support/tool_fixtures.h"
#include "tests/support/zstd_test_frames.h"

namespace vorn::zstd {
namespace {

using fixtures::ScratchDir;
using zstdtest::Bytes;

// Replays one block's sequences over the content: literals are taken as they stand, every
// match must copy bytes that equal the content, within what the frame has produced.
struct Replay {
  const Bytes* content;
  uint64_t position = 0;
  uint64_t literals = 0;
  bool good = true;

  static bool Take(void* opaque, const Sequence& s) {
    Replay& r = *static_cast<Replay*>(opaque);
    const Bytes& c = *r.content;
    const uint64_t at = r.position + s.literals;
    if (s.offset == 0 || s.offset > at || at + s.match > c.size()) return r.good = false;
    for (uint64_t i = 0; i < s.match; ++i)
      if (c[at + i] != c[at + i - s.offset]) return r.good = false;
    r.position = at + s.match;
    r.literals += s.literals;
    return true;
  }
};

// Walks every block of the frame with one reader; true when the blocks rebuild the content.
void ExpectReplayed(const Bytes& frame, const Bytes& content) {
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  SequenceReader reader;
  Replay replay{&content};
  size_t at = header.headerSize;
  int compressed = 0;
  for (bool last = false; !last;) {
    const uint32_t h = zstdtest::Le(&frame[at], 3);
    last = h & 1;
    const int type = (h >> 1) & 3;
    const size_t n = h >> 3;
    at += 3;
    if (type != 2) {
      replay.position += n;
      at += type == 1 ? 1 : n;
      continue;
    }
    ++compressed;
    LiteralHeader lit;
    ASSERT_TRUE(ReadLiteralHeader(&frame[at], n, &lit));
    const size_t skip = lit.headerSize + lit.payloadSize;
    replay.literals = 0;
    ASSERT_TRUE(reader.Walk(&frame[at + skip], n - skip, Replay::Take, &replay)) << "block at " << at;
    ASSERT_TRUE(replay.good);
    ASSERT_LE(replay.literals, lit.regeneratedSize);
    replay.position += lit.regeneratedSize - replay.literals;
    at += n;
  }
  EXPECT_GT(compressed, 0);
  EXPECT_EQ(replay.position, content.size());
}

TEST(ZstdSequences, SequencesRebuildWhatLibzstdDecompresses) {
  ScratchDir dir;
  dir.Write("mixed", zstdtest::Mixed());
  for (const char* options : {"-1", "-5", "-19", "--ultra -22", "--long=25 -17"}) {
    SCOPED_TRACE(options);
    dir.Run({"zstd"}, std::string("zstd -q -f ") + options + " mixed -o out.zst");
    const Bytes frame = dir.Read("out.zst");
    Bytes content(ZSTD_getFrameContentSize(frame.data(), frame.size()));
    ASSERT_EQ(ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()), content.size());
    ExpectReplayed(frame, content);
  }
}

int Count(const Bytes& section, SequenceReader& reader) {
  int n = 0;
  auto count = [](void* opaque, const Sequence&) {
    ++*static_cast<int*>(opaque);
    return true;
  };
  return reader.Walk(section.data(), section.size(), count, &n) ? n : -1;
}

// A section of `header` bytes with every table a repeated symbol (literal length 0, offset code
// 0, match length 0: no bits per sequence), then the bit stream.
Bytes Section(Bytes header, Bytes bits) {
  header.insert(header.end(), {0x54, 0, 0, 0});
  header.insert(header.end(), bits.begin(), bits.end());
  return header;
}

TEST(ZstdSequences, HandMadeSectionsAreReadOrRefused) {
  struct Case {
    const char* name;
    Bytes section;
    int sequences;  // -1: refused
  };
  const Case cases[] = {
      {"no sequences", {0}, 0},
      {"no sequences and a stray byte", {0, 0}, -1},
      {"one sequence, no bits", Section({1}, {0x01}), 1},
      {"two-byte count", Section({0x81, 0x2C}, {0x01}), 300},
      {"three-byte count", Section({0xFF, 0x10, 0x00}, {0x01}), 0x7F10},
      {"bits left over", Section({1}, {0x02}), -1},
      {"last byte zero", Section({1}, {0x01, 0x00}), -1},
      {"no bit stream", Section({1}, {}), -1},
      {"reserved mode bits", {1, 0x55, 0, 0, 0, 0x01}, -1},
      {"repeated symbol out of range", {1, 0x54, 36, 0, 0, 0x01}, -1},
      {"repeated table before any table", {1, 0xFC, 0x01}, -1},
      {"predefined tables, bits missing", {1, 0x00, 0x01}, -1},
      {"table description cut short", {1, 0x80, 0x01}, -1},
      {"count cut short", {0x81}, -1},
  };
  for (const Case& c : cases) {
    SequenceReader reader;
    EXPECT_EQ(Count(c.section, reader), c.sequences) << c.name;
  }
}

TEST(ZstdSequences, RepeatedTablesAndOffsetsCarryOverToTheNextBlock) {
  SequenceReader reader;
  ASSERT_EQ(Count(Section({1}, {0x01}), reader), 1);
  // Literal length 0 and offset code 0 pick the second repeat offset, which moves to the front.
  Sequence last;
  auto keep = [](void* opaque, const Sequence& s) {
    *static_cast<Sequence*>(opaque) = s;
    return true;
  };
  const Bytes repeated{1, 0xFC, 0x01};
  ASSERT_TRUE(reader.Walk(repeated.data(), repeated.size(), keep, &last));
  EXPECT_EQ(last.match, 3u);
  EXPECT_EQ(last.offset, 1u);  // 1, 4, 8 → 4, 1, 8 → 1; a fresh frame's offsets would give 4
}

TEST(ZstdSequences, DistributionsThatDoNotFillTheirTableAreRefused) {
  FseTable table;
  const std::vector<int16_t> short_of_one{4, 3, 2};
  EXPECT_FALSE(BuildFseTable(short_of_one, 4, &table));
  // A description whose accuracy is above the limit of its kind.
  const uint8_t too_fine[] = {0x05, 0x00, 0x00};
  EXPECT_EQ(ReadFseTable(too_fine, sizeof too_fine, 35, 9, &table), 0u);
}

}  // namespace
}  // namespace vorn::zstd
