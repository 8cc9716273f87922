// Image2 regions: the body as written and read, its read errors, the activity buckets, the
// streams the forward makes, the inverse's errors, and whole blocks that round-trip and that,
// damaged, fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/payload_view.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/image2.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;
using Streams = mcvec<mcvec<long long>>;

m2::FI2 params(uint64_t width, int bytes, int predictor, int flags, std::vector<long long> edges,
               std::vector<long long> biases = {}) {
  m2::FI2 f;
  f.width = width;
  f.sample_bytes = bytes;
  f.predictor = predictor;
  f.flags = flags;
  f.edges.assign(edges.begin(), edges.end());
  f.biases.assign(biases.begin(), biases.end());
  return f;
}

Bytes body_of(const m2::FI2& f) {
  mcvec<unsigned char> out;
  m2::K_IMAGE2.write(f, out);
  return Bytes(out.begin(), out.end());
}

std::string read_error(const Bytes& body, uint64_t length = 1 << 20) {
  return mctest::message_of([&] {
    Rd rd{body.data(), body.data() + body.size()};
    m2::K_IMAGE2.read(rd, length);
  });
}

TEST(Image2, BodyRoundTrip) {
  const m2::FI2 cases[] = {
      params(3, 1, 0, 0, {}),
      params(640, 2, 4, 2, {0, 9, 0x100000}),
      params(17, 2, 2, 1, {3}, {-1, 1}),
      params(100, 1, 3, 3, {0, 5}, {4, -7, 0}),
  };
  for (const m2::FI2& f : cases) {
    const Bytes body = body_of(f);
    Rd rd{body.data(), body.data() + body.size()};
    const auto got = std::static_pointer_cast<m2::FI2>(m2::K_IMAGE2.read(rd, 1 << 20));
    EXPECT_EQ(rd.cur, rd.end);
    EXPECT_EQ(got->width, f.width);
    EXPECT_EQ(got->sample_bytes, f.sample_bytes);
    EXPECT_EQ(got->predictor, f.predictor);
    EXPECT_EQ(got->flags, f.flags);
    EXPECT_EQ(got->edges, f.edges);
    EXPECT_EQ(got->biases, f.biases);
  }
  // A bias of -1 is the varint 1, and 1 the varint 2.
  EXPECT_EQ(body_of(params(17, 2, 2, 1, {3}, {-1, 1})), (Bytes{17, 2, 0, 0, 2, 1, 2, 3, 1, 2}));
}

TEST(Image2, ReadErrors) {
  struct Case {
    Bytes body;
    const char* error;
  } cases[] = {
      {{100, 2, 0, 0}, "truncated"},
      {{2, 2, 0, 0, 0, 0, 1}, "bad image2 frame"},
      {{3, 0, 0, 0, 0, 0, 1}, "bad image2 frame"},
      {{3, 3, 0, 0, 0, 0, 1}, "bad image2 frame"},
      {{3, 1, 0, 0, 5, 0, 1}, "bad image2 frame"},
      {{3, 1, 0, 0, 0, 4, 1}, "bad image2 frame"},
      {{3, 1, 2, 7, 0, 0, 1}, ""},  // is_signed 2 reads as unsigned, big_endian 7 as big-endian
      {{3, 1, 0, 0, 0, 0, 0}, "bad image2 bucket count"},
      {{3, 1, 0, 0, 0, 0, 0x81, 2}, "bad image2 bucket count"},
      {{3, 1, 0, 0, 0, 0, 3, 0, 0}, "bad image2 edge"},
      {{3, 1, 0, 0, 0, 0, 2, 0x80, 0x80, 0x40}, ""},
      {{3, 1, 0, 0, 0, 0, 2, 0x81, 0x80, 0x40}, "bad image2 edge"},
      {{3, 1, 0, 0, 0, 0, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "bad image2 edge"},
      {{3, 1, 0, 0, 0, 2, 1}, "image2 run mode needs a zero-activity bucket"},
      {{3, 1, 0, 0, 0, 2, 2, 3}, "image2 run mode needs a zero-activity bucket"},
      {{3, 1, 0, 0, 0, 2, 3, 0, 9}, ""},
      {{3, 1, 0, 0, 0, 1, 2, 0, 1}, "truncated"},  // biases announced, one missing
      {{3, 1, 0, 0, 0, 0, 2}, "truncated"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.body), c.error) << ::testing::PrintToString(c.body);
  // 256 buckets are accepted.
  mcvec<unsigned char> many = {3, 1, 0, 0, 0, 0, 0x80, 2};
  for (uint64_t e = 0; e < 255; ++e) put_uv(many, e);
  EXPECT_EQ(read_error(Bytes(many.begin(), many.end())), "");
  // A row longer than the region is refused before anything is sized by it.
  const Bytes wide = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 2, 0, 0, 0, 0, 1};
  EXPECT_EQ(read_error(wide), "bad image2 frame");
  EXPECT_EQ(read_error({200, 1, 2, 0, 0, 0, 0, 1}, 1000), "");
  EXPECT_EQ(read_error({200, 1, 2, 0, 0, 0, 0, 1}, 100), "bad image2 frame");
}

// The bucket of position 25 in a grid of width 10 whose only non-zero sample is its NWW (13), so
// that its activity is |nww|.
unsigned bucket_at(const m2::I2Lut& lut, int32_t nww) {
  std::vector<int32_t> s(22 + 26, 0);
  s[22 + 13] = nww;
  unsigned char b = 0xEE;
  m2::i2_buckets(s.data() + 22, 25, 26, 10, lut, &b);
  return b;
}

TEST(Image2, Buckets) {
  const m2::I2Lut lut(mcvec<long long>{0, 5});
  EXPECT_EQ(lut.top, 5);
  EXPECT_EQ(lut.map, (mcvec<unsigned char>{0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(bucket_at(lut, 0), 0u);
  EXPECT_EQ(bucket_at(lut, 3), 1u);
  EXPECT_EQ(bucket_at(lut, -1000), 1u);
  const m2::I2Lut none{mcvec<long long>{}};
  EXPECT_EQ(bucket_at(none, 77), 0u);
  // Samples beyond 16 bits (a damaged block's) can make an activity negative in 32 bits.
  EXPECT_EQ(mctest::message_of([&] { bucket_at(lut, INT32_MIN); }), "index out of range");

  // A constant image of 9: the neighbours in front of the first sample read as 0. Edges 0, 8, 9
  // put activity 0 in bucket 0 and activities from 9 on in bucket 2.
  const uint64_t w = 6, n = 40;
  std::vector<int32_t> s(2 * w + 2 + n, 0);
  for (uint64_t i = 0; i < n; ++i) s[2 * w + 2 + i] = 9;
  const int32_t* at = s.data() + 2 * w + 2;
  unsigned char whole[n], chunked[n];
  m2::i2_buckets(at, 0, n, w, m2::I2Lut(mcvec<long long>{0, 8, 9}), whole);
  for (uint64_t x = 0; x < n; ++x) EXPECT_EQ(whole[x], x <= w - 3 || x > 2 * w ? 0 : 2) << x;
  // Chunk by chunk of width - 2 positions, as the decoder asks, the same buckets.
  for (uint64_t x = 0; x < n; x += w - 2)
    m2::i2_buckets(at, x, std::min(n, x + w - 2), w, m2::I2Lut(mcvec<long long>{0, 8, 9}), chunked + x);
  EXPECT_EQ(Bytes(whole, whole + n), Bytes(chunked, chunked + n));
}

Streams forward(const m2::FI2& f, const Bytes& data) {
  Streams s;
  m2::K_IMAGE2.forward(f, data.data(), data.size(), s);
  return s;
}

TEST(Image2, ForwardStreams) {
  // One bucket: a stream of residuals and a tail.
  const Bytes row = {5, 7, 6, 6, 200};
  Streams s = forward(params(3, 1, 0, 0, {}), row);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], (mcvec<long long>{5, 2, -1, 0, 194}));
  EXPECT_TRUE(s[1].empty());
  // 2-byte samples and an odd length: the last byte is the tail; big-endian 0x12 0x34 is 0x1234.
  m2::FI2 big = params(3, 2, 0, 0, {});
  big.big_endian = 1;
  s = forward(big, {0x12, 0x34, 0x12, 0x35, 9});
  EXPECT_EQ(s[0], (mcvec<long long>{0x1234, 1}));
  EXPECT_EQ(s[1], (mcvec<long long>{9}));
  // Fewer bytes than a sample: empty buckets and the bytes as the tail.
  s = forward(params(3, 2, 0, 0, {0, 4}), {0xAB});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[3], (mcvec<long long>{0xAB}));
  // Signed 1-byte 0xFF reads as -1; unsigned as 255.
  m2::FI2 sgn = params(3, 1, 0, 0, {});
  sgn.is_signed = 1;
  EXPECT_EQ(forward(sgn, {0xFF})[0], (mcvec<long long>{-1}));
  EXPECT_EQ(forward(params(3, 1, 0, 0, {}), {0xFF})[0], (mcvec<long long>{255}));
  // Median: W 10, N 20 with NW 25, 5, 12 predicts 10, 20, 18 (width 3: N is x - 3, NW x - 4).
  for (auto [nw, want] : {std::pair{25, 10}, {5, 20}, {12, 18}}) {
    const Bytes img = {0, 0, 0, 0, static_cast<unsigned char>(nw), 20, 0, 10, 100};
    EXPECT_EQ(forward(params(3, 1, 4, 0, {}), img)[0].back(), 100 - want) << nw;
  }
  // Run mode on a flat image: bucket 0 holds only zero runs.
  const Bytes flat(300, 42);
  s = forward(params(10, 1, 0, 2, {0}), flat);
  long long zeros = 0;
  for (size_t i = 0; i + 1 < s[0].size(); i += 2) zeros += s[0][i];
  zeros += s[0].back();
  EXPECT_LT(s[0].size(), 10u);
  EXPECT_GT(zeros, 250);
}

// The inverse of a region over packed streams, or its error.
std::string inverse_error(const m2::FI2& f, const Streams& streams, uint64_t length, Bytes* out = nullptr) {
  uint64_t total = 0;
  for (const auto& s : streams) total += s.size();
  const Bytes payload(tv::pack_vec({'M', 'C', 'P', '2', 0}, streams, total, nullptr, nullptr, nullptr));
  mctest::PayloadView v = mctest::view_payload(payload);
  tv::Src::Sections sec = mctest::sections_of(v, total + 64);
  Bytes buf(length);
  const std::string e = mctest::message_of([&] {
    tv::Src src(sec);
    m2::K_IMAGE2.inverse(f, src, buf.data(), length);
  });
  if (out) *out = buf;
  return e;
}

TEST(Image2, InverseErrors) {
  Bytes out;
  EXPECT_EQ(inverse_error(params(3, 1, 0, 0, {5}), {{1, 2, 3}, {4, 5, 6, 7}, {}}, 8), "image2 length");
  EXPECT_EQ(inverse_error(params(3, 1, 0, 0, {}), {{1, 2, 3}, {}}, 4), "image2 length");
  EXPECT_EQ(inverse_error(params(3, 2, 0, 0, {}), {{1, 2}, {7, 8}}, 5), "tail length");
  EXPECT_EQ(inverse_error(params(3, 2, 0, 0, {}), {{}, {0x1FF}}, 1, &out), "");
  EXPECT_EQ(out, Bytes{0xFF});
  // Run mode, no activity anywhere (a flat zero image of width 3 and edge 0): 2, 5, 3, -2, 0
  // gives 0, 0, 5, 0, 0, 0, -2 as residuals of the left predictor; an eighth sample has none.
  EXPECT_EQ(inverse_error(params(100, 1, 0, 2, {0}), {{2, 5, 3, -2, 0}, {}, {}}, 7, &out), "");
  EXPECT_EQ(out, (Bytes{0, 0, 5, 5, 5, 5, 3}));
  EXPECT_EQ(inverse_error(params(100, 1, 0, 2, {0}), {{2, 5, 3, -2, 0}, {}, {}}, 8),
            "image2: bucket past its stream");
  EXPECT_EQ(inverse_error(params(100, 1, 0, 2, {0}), {{}, {}, {}}, 1), "image2: bucket past its stream");
  // A bias of 4 on bucket 0: the zeros of a run give 4, a stored -1 gives 3.
  EXPECT_EQ(inverse_error(params(100, 1, 1, 3, {0}, {4, 0}), {{1, -1, 0}, {}, {}}, 2, &out), "");
  EXPECT_EQ(out, (Bytes{4, 3}));
  // Big-endian: -1 is written 0xFF 0xFF.
  m2::FI2 big = params(3, 2, 0, 0, {});
  big.big_endian = 1;
  EXPECT_EQ(inverse_error(big, {{0x1234, -0x1235}, {}}, 4, &out), "");
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0xFF, 0xFF}));
}

// Biases at the ends of the 64-bit range: entries wrap as 64-bit numbers, and decode back.
TEST(Image2, BiasesWrap) {
  const Bytes data = {5, 2};  // left residuals 5 and -3
  const struct {
    long long bias, first, second;
  } cases[] = {{INT64_MIN + 1, INT64_MIN + 4, INT64_MAX - 3}, {INT64_MAX, INT64_MIN + 6, INT64_MAX - 1}};
  for (const auto& c : cases) {
    const m2::FI2 f = params(3, 1, 0, 1, {}, {c.bias});
    const Streams s = forward(f, data);
    EXPECT_EQ(s[0], (mcvec<long long>{c.first, c.second}));
    Bytes out;
    EXPECT_EQ(inverse_error(f, s, data.size(), &out), "");
    EXPECT_EQ(out, data);
  }
}

// Varied grids through the whole block: encode with an image2 program, decode, compare.
Bytes grid(uint64_t width, uint64_t rows, int bytes, uint64_t seed) {
  mctest::Rng rng{seed};
  Bytes d;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < width; ++c) {
      const uint32_t v = static_cast<uint32_t>(1000 + 40 * r + 13 * c + (c / 7 == 3 ? 0 : rng.below(9)));
      d.push_back(static_cast<unsigned char>(v));
      if (bytes == 2) d.push_back(static_cast<unsigned char>(v >> 8));
    }
  return d;
}

m2::Prog g_program;
m2::Prog given(const unsigned char*, uint64_t) { return g_program; }

Bytes encode(const Bytes& data, const m2::FI2& f) {
  g_program.clear();
  m2::Region r;
  r.length = data.size();
  r.kind = 3;
  r.params = std::make_shared<m2::FI2>(f);
  g_program.push_back(r);
  m2::set_discover(given);
  std::vector<unsigned char> out;
  vorn::mathcodec::EncodeReport report;
  const bool ok = vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &out, &report,
                                          nullptr);
  m2::set_discover(nullptr);
  EXPECT_TRUE(ok) << report.error;
  return out;
}

TEST(Image2, BlocksRoundTrip) {
  for (int bytes : {1, 2})
    for (int predictor = 0; predictor <= 4; ++predictor)
      for (int flags : {0, 1, 2, 3}) {
        const uint64_t width = predictor == 2 ? 3 : 37;
        Bytes data = grid(width, 30, bytes, 7 + predictor);
        if (flags & 1) data.push_back(0x5A);
        m2::FI2 f = params(width, bytes, predictor, flags, {0, 6, 40});
        f.big_endian = predictor & 1;
        f.is_signed = flags == 3;
        if (flags & 1) f.biases.assign({1, -2, 0, 3});
        const Bytes block = encode(data, f);
        Bytes back(data.size());
        ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
        EXPECT_EQ(back, data) << bytes << " " << predictor << " " << flags;
      }
}

// Rasters of three characters: a smooth slope with noise, busy random samples over the whole
// 16-bit range, and a flat field with sparse spots (long zero runs).
Bytes raster(int kind, uint64_t count, int bytes, uint64_t seed) {
  mctest::Rng rng{seed};
  Bytes d;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t v = kind == 0   ? static_cast<uint32_t>(30000 + 3 * (i % 97) + rng.below(5) + (i / 97) % 50)
                       : kind == 1 ? static_cast<uint32_t>(rng.next())
                                   : (rng.below(40) == 0 ? static_cast<uint32_t>(rng.below(65536)) : 77u);
    d.push_back(static_cast<unsigned char>(v));
    if (bytes == 2) d.push_back(static_cast<unsigned char>(v >> 8));
  }
  return d;
}

uint64_t fnv(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
  return h;
}

// The streams and the packed block of every predictor and mode over rasters of several widths
// (one position per decoder chunk, rows longer than an activity block, lengths that do not
// split into even quarters) stay as they were first written, and decode back.
TEST(Image2, StreamsAndBlocksAsWritten) {
  struct Case {
    int kind, bytes;
    uint64_t width, count;
  } cases[] = {{0, 2, 97, 4003}, {1, 2, 3, 2001}, {2, 1, 4100, 12601}, {0, 1, 37, 3001}, {1, 1, 250, 1999}};
  uint64_t streams_hash = 0xcbf29ce484222325ull, blocks_hash = streams_hash;
  for (const Case& c : cases)
    for (int predictor = 0; predictor <= 4; ++predictor)
      for (int flags = 0; flags <= 3; ++flags) {
        Bytes data = raster(c.kind, c.count, c.bytes, 5 + predictor);
        if (c.bytes == 2 && (flags & 1)) data.push_back(0xC3);
        m2::FI2 f = params(c.width, c.bytes, predictor, flags, c.kind == 1 ? std::vector<long long>{0, 900, 30000, 200000}
                                                                             : std::vector<long long>{0, 2, 9, 60});
        f.big_endian = flags == 1;
        f.is_signed = predictor % 2;
        if (flags & 1) f.biases.assign({-3, 5, predictor, -1, 0});
        for (const mcvec<long long>& s : forward(f, data)) {
          streams_hash = fnv(streams_hash, s.size());
          for (long long v : s) streams_hash = fnv(streams_hash, static_cast<uint64_t>(v));
        }
        const Bytes block = encode(data, f);
        for (unsigned char b : block) blocks_hash = fnv(blocks_hash, b);
        Bytes back(data.size());
        ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
        ASSERT_EQ(back, data) << c.width << " " << predictor << " " << flags;
      }
  EXPECT_EQ(streams_hash, 10746432810099102238ull);
  EXPECT_EQ(blocks_hash, 6253565253729233431ull);
}

TEST(Image2, DamagedBlocksFailCleanly) {
  const Bytes data = grid(41, 60, 2, 3);
  const Bytes block = encode(data, params(41, 2, 4, 2, {0, 3, 30, 200}));
  mctest::Rng rng{11};
  int failed = 0;
  for (int m = 0; m < 1500; ++m) {
    Bytes bad = block;
    const int edits = 1 + static_cast<int>(rng.below(3));
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng.below(bad.size());
      if (rng.below(2)) bad[at] ^= static_cast<unsigned char>(1u << rng.below(8));
      else bad[at] = static_cast<unsigned char>(rng.next());
    }
    if (rng.below(8) == 0) bad.resize(rng.below(bad.size()));
    Bytes back(data.size());
    if (!vorn::mathcodec::Decode(bad.data(), bad.size(), back.data(), back.size())) ++failed;
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
