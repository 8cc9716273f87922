// The deflate re-creation engine: bit-exact rebuilds of streams from zlib at every setting,
// from GNU gzip, pigz, libdeflate and 7-Zip, of the odd block forms (empty, stored, fixed),
// and clean failures on damaged streams and difference data.
#include "filters/deflate/engine/remake.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "filters/deflate/deflate_stream.h"
#include "filters/deflate/engine/deflate_blocks.h"
#include "filters/deflate/find_deflate.h"
#include "filters/deflate/inflate.h"
#include "tests/support/test_data.h"
#include "tests/support/tool_fixtures.h"
#include "tests/support/zlib_stream.h"

namespace vorn::remake {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RawDeflate(const Bytes& in, int level, int mem_level, int strategy, int window_bits = 15) {
  return testing::ZlibDeflate(in, level, -window_bits, mem_level, strategy);
}

// Split and Make give back the stream; returns the difference size.
size_t RoundTrip(const Bytes& packed, const Bytes& content, const std::string& what) {
  Bytes diff, made;
  EXPECT_TRUE(Split(packed.data(), packed.size(), content.data(), content.size(), &diff)) << what;
  EXPECT_TRUE(Make(content.data(), content.size(), diff.data(), diff.size(), &made)) << what;
  EXPECT_EQ(made, packed) << what;
  return diff.size();
}

Bytes Text() { return testdata::ReadFile("/usr/share/common-licenses/GPL-3", 20000); }

// Cut and mutated copies of `diff` give a clean answer.
void ExpectDamageFailsCleanly(const Bytes& content, const Bytes& diff, std::mt19937& rng, int mutations) {
  Bytes made;
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, diff.size() / 2, diff.size() - 1}) {
    Bytes part(diff.begin(), diff.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(Make(content.data(), content.size(), part.data(), part.size(), &made)) << cut;
  }
  for (int i = 0; i < mutations; ++i) {
    Bytes bad = diff;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (Make(content.data(), content.size(), bad.data(), bad.size(), &made)) {
      EXPECT_LE(made.size(), 2 * content.size());
    }
  }
}
Bytes Binary() { return testdata::ReadFile("/bin/ls", 30000); }

TEST(DeflateRemake, ZlibEveryLevelAndMemLevelPredictsNearlyEverything) {
  for (const Bytes& content : {Text(), Binary()}) {
    ASSERT_GT(content.size(), 10000u);
    for (int level = 1; level <= 9; ++level)
      for (int mem_level : {1, 5, 8, 9}) {
        const Bytes packed = RawDeflate(content, level, mem_level, Z_DEFAULT_STRATEGY);
        const size_t diff = RoundTrip(packed, content, "level " + std::to_string(level) + " mem " +
                                                           std::to_string(mem_level));
        EXPECT_LT(diff, 40 + packed.size() / 100) << "level " << level << " mem " << mem_level;
      }
  }
}

TEST(DeflateRemake, OtherStrategiesAndWindowsRebuild) {
  const Bytes content = Text();
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
    RoundTrip(RawDeflate(content, 6, 8, strategy), content, "strategy " + std::to_string(strategy));
  for (int window : {9, 10, 12})
    RoundTrip(RawDeflate(content, 9, 8, Z_DEFAULT_STRATEGY, window), content, "window " + std::to_string(window));
}

TEST(DeflateRemake, EmptyStoredAndFixedForms) {
  const Bytes empty;
  RoundTrip(RawDeflate(empty, 6, 8, Z_DEFAULT_STRATEGY), empty, "empty");
  RoundTrip(Bytes{0x03, 0x00}, empty, "empty fixed block");
  RoundTrip(Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}, empty, "empty stored block");
  const Bytes noise = testdata::Random(70000, 7);
  RoundTrip(RawDeflate(noise, 0, 8, Z_DEFAULT_STRATEGY), noise, "level 0");
  RoundTrip(RawDeflate(noise, 6, 8, Z_DEFAULT_STRATEGY), noise, "incompressible");
  // Stored blocks with padding bits set, then an empty final fixed block.
  const Bytes stored{0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x03, 0x00};
  RoundTrip(stored, Bytes{'a', 'b', 'c'}, "stored then fixed");
  const Bytes padded{0xF8, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x03, 0xF0};
  RoundTrip(padded, Bytes{'a', 'b', 'c'}, "stored with padding bits set");
}

// A stream that ends in a fixed-Huffman block after a dynamic one, flushed in between.
TEST(DeflateRemake, FlushedStreamEndingInFixedBlock) {
  const Bytes content = Text();
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(content.size() * 2);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size() - 20);
  ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  ASSERT_EQ(deflateParams(&z, 6, Z_FIXED), Z_OK);
  z.avail_in = 20;
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  RoundTrip(out, content, "sync flush then fixed");
}

// A match of 258 may also be written with the symbol of 227..257 and all its extra bits set:
// both forms in one block rebuild as they were.
TEST(DeflateRemake, BothFormsOfTheLongestLength) {
  const Bytes content(1 + 4 * 258, 'a');
  Block block;
  block.final = true;
  block.tokens = {0, MatchToken(258, 1) | kOddLength, MatchToken(258, 1), MatchToken(258, 1) | kOddLength,
                  MatchToken(258, 1)};
  Bytes packed;
  BitWriter writer(&packed);
  ASSERT_TRUE(WriteBlock(block, content.data(), &writer));
  writer.Flush(0);
  Bytes inflated;
  uint64_t used = 0;
  ASSERT_TRUE(Inflate(packed.data(), packed.size(), false, 0, &inflated, &used, 1 << 20, nullptr));
  ASSERT_EQ(inflated, content);
  RoundTrip(packed, content, "258 in both forms");
}

// Streams of the other encoders: GNU gzip and pigz (zlib-like, nearly free), libdeflate and
// 7-Zip (their own match finders and parsers: larger difference data, still exact; their
// optimal parsers and zopfli's within 12.5 % on this short text, and the cost-parsed form
// damaged fails cleanly).
TEST(DeflateRemake, OtherEncodersRebuildExactly) {
  fixtures::ScratchDir dir;
  Bytes text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  const Bytes words = testdata::Words(30000, 9);
  text.insert(text.end(), words.begin(), words.end());
  dir.Write("t", text);
  dir.Run({"gzip", "pigz", "libdeflate-gzip", "7zz"},
          "for l in 1 6 9; do gzip -$l -c t > gzip$l.gz; done; "
          "for l in 1 6 9 11; do pigz -$l -p 1 -c t > pigz$l.gz; done; "
          "for l in 1 6 12; do libdeflate-gzip -$l -c t > libdeflate$l.gz; done; "
          "for l in 1 5 9; do 7zz a -tzip -mx=$l 7zip$l.zip t > /dev/null; done");
  const char* const names[] = {"gzip1.gz",       "gzip6.gz",       "gzip9.gz",        "pigz1.gz",
                               "pigz6.gz",       "pigz9.gz",       "pigz11.gz",       "libdeflate1.gz",
                               "libdeflate6.gz", "libdeflate12.gz", "7zip1.zip",       "7zip5.zip",
                               "7zip9.zip"};
  for (const char* name : names) {
    const Bytes file = dir.Read(name);
    std::vector<DeflateStream> found;
    ASSERT_TRUE(FindDeflateStreams(file.data(), file.size(), 1, &found, false, nullptr)) << name;
    ASSERT_EQ(found.size(), 1u) << name;
    const DeflateStream& s = found[0];
    const Bytes packed(file.begin() + static_cast<ptrdiff_t>(s.offset),
                       file.begin() + static_cast<ptrdiff_t>(s.offset + s.length));
    ASSERT_EQ(s.data, text) << name;
    const size_t diff = RoundTrip(packed, text, name);
    const std::string n = name;
    if (n.rfind("gzip", 0) == 0 || (n.rfind("pigz", 0) == 0 && n != "pigz11.gz")) {
      EXPECT_LT(diff, 40 + packed.size() / 100) << name;
    }
    if (n == "pigz11.gz" || n == "libdeflate12.gz" || n == "7zip5.zip" || n == "7zip9.zip") {
      EXPECT_LT(diff, packed.size() / 8) << name;
    }
    if (n == "libdeflate12.gz") {
      Bytes made_diff;
      ASSERT_TRUE(Split(packed.data(), packed.size(), text.data(), text.size(), &made_diff));
      EXPECT_TRUE(made_diff[1] & 8) << "the cost-parser flag of the model byte";
      std::mt19937 rng(7);
      ExpectDamageFailsCleanly(text, made_diff, rng, 100);
    }
  }
}

TEST(DeflateRemake, RefusesStreamsThatDoNotGiveTheContent) {
  const Bytes content = Text();
  const Bytes packed = RawDeflate(content, 6, 8, Z_DEFAULT_STRATEGY);
  Bytes other = content, diff;
  other[5000] ^= 1;
  EXPECT_FALSE(Split(packed.data(), packed.size(), other.data(), other.size(), &diff));
  Bytes longer = packed;
  longer.push_back(0);
  EXPECT_FALSE(Split(longer.data(), longer.size(), content.data(), content.size(), &diff));
  EXPECT_FALSE(Split(packed.data(), packed.size() - 1, content.data(), content.size(), &diff));
}

// Damaged streams, dynamic and fixed, cut anywhere near their end (where the reader runs out
// of whole words) or with bits flipped: a clean refusal, or a difference that makes exactly
// the damaged stream (a flip may leave the content as it was).
TEST(DeflateRemake, DamagedStreamsAreRefusedOrMadeExactly) {
  const Bytes text = Text();
  const Bytes content(text.begin(), text.begin() + 3000);
  std::mt19937 rng(7);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes packed = RawDeflate(content, 6, 8, strategy);
    Bytes diff, made;
    for (ptrdiff_t cut = 1; cut <= 12; ++cut) {
      const Bytes part(packed.begin(), packed.end() - cut);  // its own buffer: no bytes past its end
      EXPECT_FALSE(Split(part.data(), part.size(), content.data(), content.size(), &diff)) << cut;
    }
    for (int i = 0; i < 150; ++i) {
      Bytes bad = packed;
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (Split(bad.data(), bad.size(), content.data(), content.size(), &diff)) {
        EXPECT_TRUE(Make(content.data(), content.size(), diff.data(), diff.size(), &made));
        EXPECT_EQ(made, bad);
      }
    }
  }
}

// A stream of `content` whose matches a look-ahead parser might have cut: every third match
// of `packed` longer than 4 one byte shorter and a literal after it, in one fixed block.
Bytes CutMatches(const Bytes& content, const Bytes& packed) {
  StreamReader reader(packed.data(), packed.size(), content.data(), content.size());
  Block read, cut;
  cut.final = true;
  int matches = 0;
  do {
    EXPECT_TRUE(reader.Next(&read));
    for (uint32_t t : read.tokens) {
      if (t != 0 && TokenLength(t) > 4 && ++matches % 3 == 0) {
        cut.tokens.push_back(MatchToken(TokenLength(t) - 1, TokenDistance(t)));
        cut.tokens.push_back(0);
      } else {
        cut.tokens.push_back(t);
      }
    }
  } while (!read.final);
  Bytes out;
  BitWriter writer(&out);
  EXPECT_TRUE(WriteBlock(cut, content.data(), &writer));
  writer.Flush(0);
  return out;
}

// Difference data comes from the archive: every damage gives a clean answer, over data that
// mostly confirms predictions and over data full of corrections.
TEST(DeflateRemake, DamagedDifferenceDataFailsCleanly) {
  const Bytes content = Text();
  const Bytes zlib9 = RawDeflate(content, 9, 8, Z_DEFAULT_STRATEGY);
  std::mt19937 rng(5);
  Bytes made;
  for (const Bytes& packed : {zlib9, CutMatches(content, zlib9)}) {
    Bytes diff;
    ASSERT_TRUE(Split(packed.data(), packed.size(), content.data(), content.size(), &diff));
    ExpectDamageFailsCleanly(content, diff, rng, 300);
  }
  // Made-up difference data of every length up to 64 bytes over a short content, with the
  // version byte of real difference data.
  Bytes diff;
  ASSERT_TRUE(Split(zlib9.data(), zlib9.size(), content.data(), content.size(), &diff));
  const Bytes small(content.begin(), content.begin() + 300);
  for (int i = 0; i < 2000; ++i) {
    Bytes junk(rng() % 64);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    if (!junk.empty()) junk[0] = diff[0];
    if (Make(small.data(), small.size(), junk.data(), junk.size(), &made)) {
      EXPECT_LE(made.size(), 2000u);
    }
  }
}

}  // namespace
}  // namespace vorn::remake
