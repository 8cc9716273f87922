// The transform stages of the block-sorting coder on their own: LZP and the BWT.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bsc/bwt.h"
#include "core/bsc/lzp.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace bsc = vorn::bsc;

constexpr bsc::LzpParams kLzp{10, 16};

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Decodes an LZP stream the way the block decoder does: from the tail of the output.
bool DecodeLzp(const Bytes& stream, int n, uint8_t escape, Bytes* out) {
  out->assign(size_t(n), 0);
  if (stream.size() > size_t(n)) return false;
  std::memcpy(out->data() + (n - stream.size()), stream.data(), stream.size());
  return bsc::LzpDecodeInPlace(out->data(), n, static_cast<int>(stream.size()), kLzp, escape);
}

TEST(BscLzp, RoundTripWithEscapedLiterals) {
  std::mt19937 rng(1);
  Bytes block(300);
  for (auto& c : block) c = static_cast<uint8_t>(rng());
  Bytes data;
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
  EXPECT_TRUE(DecodeLzp(with({'a', 'b', 'c', 'd', e, 1, 'e', 'f', 'g', 'h', 'i', 'j'}), 30, e, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcdabcdabcdabcdabcdabcdefghij");
}

Bytes BwtRoundTrip(const Bytes& text) {
  const int n = static_cast<int>(text.size());
  std::vector<int32_t> work(static_cast<size_t>(n));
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
  EXPECT_EQ(bsc::BwtSegments(65537), 2);
  EXPECT_EQ(bsc::BwtSegments(256 << 20), 32);
}

TEST(BscBwt, RejectsRowsOutOfRange) {
  const Bytes last = FromString("annb$aa");
  std::vector<uint32_t> psi(last.size() + 1);
  Bytes out(last.size());
  for (uint32_t row : {0u, 8u, 0xffffffffu}) {
    const uint32_t rows[1] = {row};
    EXPECT_FALSE(bsc::BwtInverse(last.data(), static_cast<int>(last.size()), rows, psi.data(), out.data()));
  }
}

}  // namespace
