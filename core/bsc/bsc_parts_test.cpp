// The transform stages of the block-sorting coder on their own: LZP and the BWT.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bsc/bwt.h"
#include "core/bsc/lzp.h"
#include "core/bsc/split.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace bsc = vorn::bsc;

// With a minimum match of 16, a length byte of 1 in the hand-made streams below stands for 16
// bytes, and 0xfe for 269.
constexpr bsc::LzpParams kLzp{10, 16};

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Decodes an LZP stream the way the block decoder does: from the tail of the output.
bool DecodeLzp(const Bytes& stream, int n, uint8_t escape, Bytes* out) {
  out->assign(size_t(n), 0);
  // Must come before the copy: for a stream longer than n, n - stream.size() would wrap around and
  // the copy would land outside out.
  if (stream.size() > size_t(n)) return false;
  std::memcpy(out->data() + (n - stream.size()), stream.data(), stream.size());
  return bsc::LzpDecodeInPlace(out->data(), n, static_cast<int>(stream.size()), kLzp, escape);
}

TEST(BscLzp, RoundTripWithEscapedLiterals) {
  std::mt19937 rng(1);
  Bytes block(300);
  for (auto& c : block) c = static_cast<uint8_t>(rng());
  Bytes data;
  // A repeat can match from about its fifth byte, once the four context bytes lie inside the
  // block. A match of 296 bytes costs three: the escape, 255 and 26, since 296 - 16 + 1 = 281.
  for (int r = 0; r < 12; ++r) {
    data.insert(data.end(), block.begin(), block.end());
    for (int i = 0; i < 5; ++i) data.push_back(static_cast<uint8_t>(rng()));
  }
  const uint8_t escape = bsc::LzpPickEscape(data.data(), static_cast<int>(data.size()));
  data.insert(data.begin(), 10, escape);  // escaped literals before the first match
  Bytes coded(data.size());
  const int m = bsc::LzpEncode(data.data(), static_cast<int>(data.size()), coded.data(), kLzp, escape);
  ASSERT_GT(m, 0);
  EXPECT_LT(m, static_cast<int>(data.size()) / 4);
  coded.resize(size_t(m));
  Bytes out;
  ASSERT_TRUE(DecodeLzp(coded, static_cast<int>(data.size()), escape, &out));
  EXPECT_TRUE(out == data);
}

TEST(BscLzp, RefusesStreamsThatCannotBeDecodedInPlace) {
  // Long matches first, escaped literals after them: the decoder's output would overtake
  // its input.
  const Bytes unit = FromString("abcdefghijklmnopqrstuvwxyz0123456789");
  // Seven units make 252 bytes. The first 40 or so are literals and the rest is one two-byte
  // match, which puts the output about 210 bytes ahead. The 60 pairs then take three bytes each,
  // for a stream of about 222 bytes. That is less than the 372 bytes of input, but 222 + 210 is
  // more, so the result is -1.
  Bytes data;
  for (int r = 0; r < 7; ++r) data.insert(data.end(), unit.begin(), unit.end());
  const uint8_t escape = '!';
  for (int i = 0; i < 60; ++i) {
    data.push_back(escape);
    data.push_back(static_cast<uint8_t>(128 + i));
  }
  Bytes coded(data.size());
  EXPECT_EQ(bsc::LzpEncode(data.data(), static_cast<int>(data.size()), coded.data(), kLzp, escape), -1);
}

TEST(BscLzp, MalformedStreamsFail) {
  const uint8_t e = 0xff;
  struct Case {
    const char* what;
    Bytes stream;
    int n;
  };
  const Bytes abcd = FromString("abcd");
  auto with = [&](std::initializer_list<uint8_t> tail) {
    Bytes b = abcd;
    b.insert(b.end(), tail);
    return b;
  };
  // In the overtaking case the 15-byte stream starts at 13. Once the match is read, the write
  // position is 8 and the read position 23, so 16 more bytes would end at 24, over an unread byte.
  const Case cases[] = {
      {"escape at the end", with({e}), 6},
      {"match without a candidate", with({e, 1}), 100},
      {"match beyond the output", with({'a', 'b', 'c', 'd', e, 0xfe}), 20},
      {"stream ends early", with({'e'}), 10},
      {"escaped literal, then nothing", with({e, 0}), 6},
      {"shorter than the context", FromString("abc"), 3},
      {"output overtakes input", with({'a', 'b', 'c', 'd', e, 1, 'e', 'f', e, 0, 'g'}), 28},
      {"length runs past the stream", with({'a', 'b', 'c', 'd', e, 255, 255}), 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_FALSE(DecodeLzp(c.stream, c.n, e, &out));
  }
  // The same shapes decode when they are well formed.
  Bytes out;
  // Reading starts at 30 - 16 = 14, and the match ends at 8 + 16 = 24, exactly the read position:
  // the tightest fit allowed. It copies from position 4 over its own output, which repeats abcd.
  EXPECT_TRUE(DecodeLzp(with({'a', 'b', 'c', 'd', e, 1, 'e', 'f', 'g', 'h', 'i', 'j'}), 30, e, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcdabcdabcdabcdabcdabcdefghij");
}

Bytes BwtRoundTrip(const Bytes& text) {
  const int n = static_cast<int>(text.size());
  std::vector<int32_t> work(static_cast<size_t>(n));
  // 32 is the largest count BwtSegments returns, so the rows of any text fit.
  std::vector<uint32_t> rows(32);
  EXPECT_TRUE(bsc::BwtForward(text.data(), n, work.data(), rows.data()));
  Bytes last(reinterpret_cast<const uint8_t*>(work.data()), reinterpret_cast<const uint8_t*>(work.data()) + n);
  std::vector<uint32_t> psi(static_cast<size_t>(n) + 1);
  Bytes out(static_cast<size_t>(n));
  EXPECT_TRUE(bsc::BwtInverse(last.data(), n, rows.data(), psi.data(), out.data()));
  // In place, as the block decoder uses it.
  EXPECT_TRUE(bsc::BwtInverse(last.data(), n, rows.data(), psi.data(), last.data()));
  EXPECT_TRUE(last == out);
  return out;
}

TEST(BscBwt, RoundTrips) {
  std::mt19937 rng(2);
  // Spans five segments, the last only 37856 bytes long, so the inverse also has to finish the
  // other four without it.
  Bytes random(300000);
  for (auto& c : random) c = static_cast<uint8_t>(rng() % 7);
  const Bytes cases[] = {FromString("x"), FromString("banana"), Bytes(1000, 'a'), FromString("abracadabra abracadabra"),
                         random};
  for (const Bytes& text : cases) {
    SCOPED_TRACE(text.size());
    EXPECT_TRUE(BwtRoundTrip(text) == text);
  }
  EXPECT_EQ(bsc::BwtSegments(1), 1);
  EXPECT_EQ(bsc::BwtSegments(65536), 1);
  // One byte past 64 KiB opens a second segment; 256 MiB gives 32 segments of 8 MiB each.
  EXPECT_EQ(bsc::BwtSegments(65537), 2);
  EXPECT_EQ(bsc::BwtSegments(256 << 20), 32);
}

Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Letters a..h: uniformly at random, or mostly each the successor of the one before. Both
// use the same bytes; only what follows what differs.
Bytes Letters(size_t n, bool cycling, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  int c = 0;
  for (auto& x : b) {
    // Cycling steps to the next letter nine times in ten and otherwise draws afresh, so the
    // letters stay about equally frequent in both modes.
    c = cycling && rng() % 10 != 0 ? (c + 1) % 8 : static_cast<int>(rng() % 8);
    x = static_cast<uint8_t>('a' + c);
  }
  return b;
}

TEST(BscSplit, CutsWhereTheStatisticsChange) {
  struct Case {
    const char* what;
    Bytes data;
    std::vector<int> cuts;  // where the parts end, within 4 KiB
  };
  // Two halves of 16000 bytes must stay whole, while two of 20000 must be cut.
  const Case cases[] = {
      {"one byte", Bytes{7}, {}},
      {"too short for two parts", Concat({Letters(16000, false, 1), Letters(16000, true, 2)}), {}},
      {"uniform letters", Letters(400000, false, 3), {}},
      {"cycling letters", Letters(400000, true, 4), {}},
      {"short mixed block", Concat({Letters(20000, false, 5), Letters(20000, true, 6)}), {20000}},
      {"uniform then cycling", Concat({Letters(200000, false, 7), Letters(100000, true, 8)}), {200000}},
      {"cycling between uniform",
       Concat({Letters(150000, false, 9), Letters(90000, true, 10), Letters(150000, false, 11)}),
       {150000, 240000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> parts = bsc::SplitParts(c.data.data(), static_cast<int>(c.data.size()));
    ASSERT_EQ(parts.size(), c.cuts.size() + 1);
    int at = 0;
    for (size_t j = 0; j < parts.size(); ++j) {
      EXPECT_GE(parts[j], 1);
      // Parts are lengths, so the running sum gives the ends to compare with the cuts, and the
      // final sum must cover the block.
      at += parts[j];
      if (j < c.cuts.size()) {
        EXPECT_NEAR(at, c.cuts[j], 4096);
      }
    }
    EXPECT_EQ(at, static_cast<int>(c.data.size()));
  }
}

TEST(BscBwt, RejectsRowsOutOfRange) {
  const Bytes last = FromString("annb$aa");
  std::vector<uint32_t> psi(last.size() + 1);
  Bytes out(last.size());
  // Valid rows are 1 to n, here 7: row 0 belongs to the empty suffix and 8 is one past the end.
  // The range check comes first, so the contents of last do not matter.
  for (uint32_t row : {0u, 8u, 0xffffffffu}) {
    const uint32_t rows[1] = {row};
    EXPECT_FALSE(bsc::BwtInverse(last.data(), static_cast<int>(last.size()), rows, psi.data(), out.data()));
  }
}

}  // namespace
