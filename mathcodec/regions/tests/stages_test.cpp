#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "mathcodec/regions/image_predict.h"
#include "mathcodec/columns/record_stages.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using Col = mcvec<long long>;
using mctest::message_of;

uint64_t bits_of(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

Stage intgrid(long long scale, long long offset) {
  Stage s;
  s.kind = kStageIntgrid;
  s.scale = scale;
  s.offset = offset;
  return s;
}

Stage grid(int size, double step, double origin, double divisor) {
  Stage s;
  s.kind = kStageGrid;
  s.float_size = size;
  s.step = bits_of(step);
  s.origin = bits_of(origin);
  s.divisor = bits_of(divisor);
  return s;
}

// Forward then inverse; the forward's column and side stream are returned.
std::pair<Col, Col> round_trip(const Stage& s, const Col& in) {
  Col col = in;
  mcvec<Col> streams;
  stage_fwd(s, col, streams);
  std::pair<Col, Col> out{col, streams.empty() ? Col() : streams[0]};
  stage_inv(s, col, streams.empty() ? nullptr : &streams[0]);
  EXPECT_EQ(col, in);
  return out;
}

TEST(RecordStages, Vectors) {
  Stage delta;
  delta.kind = kStageDelta;
  EXPECT_EQ(round_trip(delta, {5, 7, 6}).first, (Col{5, 2, -1}));
  EXPECT_EQ(round_trip(delta, {}).first, Col{});

  Stage pool;
  pool.kind = kStagePool;
  auto p = round_trip(pool, {30, 10, 30, 20});
  EXPECT_EQ(p.first, (Col{2, 0, 2, 1}));
  EXPECT_EQ(p.second, (Col{10, 10, 10}));

  auto a = round_trip(intgrid(10, 3), {25, -8});
  EXPECT_EQ(a.first, (Col{2, -2}));
  EXPECT_EQ(a.second, (Col{2, 9}));
  auto b = round_trip(intgrid(-10, 0), {25});
  EXPECT_EQ(b.first, Col{-3});
  EXPECT_EQ(b.second, Col{-5});
  const long long lowest = static_cast<long long>(0x8000000000000000ull);
  auto c = round_trip(intgrid(-1, 7), {3, lowest + 7});
  EXPECT_EQ(c.first, (Col{4, lowest}));
  EXPECT_EQ(c.second, (Col{0, 0}));

  Stage bits;
  bits.kind = kStageBits;
  bits.float_size = 4;
  EXPECT_EQ(round_trip(bits, {0xBF800000ll}).first, Col{-1082130432});

  auto g = round_trip(grid(8, 0.01, 0, 100), {static_cast<long long>(bits_of(0.07))});
  EXPECT_EQ(g.first, Col{7});
  EXPECT_EQ(g.second, Col{0});

  // A NaN has no grid point: k is the lowest integer and the ulp restores its bits.
  const long long nan = static_cast<long long>(0x7FF4000000000123ull);
  EXPECT_EQ(round_trip(grid(8, 0.5, 1, 0), {nan}).first, Col{lowest});
  // binary32 values round-trip even where the 32-bit difference overflows.
  round_trip(grid(4, 0.25, 0, 0), {0x7F800001ll, 0xFF800000ll, 0x3E800000ll, 0x80000001ll, 0x00000001ll});
}

TEST(RecordStages, InverseErrors) {
  Stage pool;
  pool.kind = kStagePool;
  Col side = {1, 1};
  for (long long bad : {2ll, -1ll}) {
    Col col = {0, bad};
    EXPECT_EQ(message_of([&] { stage_inv(pool, col, &side); }), "pool index out of range");
  }
  Col col = {1, 2};
  Col short_side = {0};
  EXPECT_EQ(message_of([&] { stage_inv(grid(8, 1, 0, 0), col, &short_side); }), "ulp stream length");
  EXPECT_EQ(message_of([&] { stage_inv(intgrid(3, 0), col, &short_side); }), "rem stream length");
  Col empty;
  mcvec<Col> streams;
  EXPECT_EQ(message_of([&] { stage_fwd(pool, empty, streams); }), "index out of range");
}

TEST(RecordStages, RandomColumnsRoundTrip) {
  std::mt19937_64 rng(7);
  const Stage stages[] = {intgrid(7, -3), intgrid(-1, 5), grid(8, 0.001, 2.5, 0), grid(8, 1e-300, 0, 0)};
  const Stage narrow[] = {grid(4, 0.1, 0, 10), grid(4, 3.0, -1.5, 0)};
  Stage pool;
  pool.kind = kStagePool;
  for (int round = 0; round < 4; ++round) {
    Col col(3000);
    for (auto& v : col) v = static_cast<long long>(rng() >> (round * 16));
    for (const Stage& s : stages) round_trip(s, col);
    Col words = col;  // a 4-byte float slot's column holds zero-extended words
    for (auto& v : words) v &= 0xFFFFFFFF;
    for (const Stage& s : narrow) round_trip(s, words);
    round_trip(pool, col);  // more distinct values than the dictionary takes
  }
}

TEST(ImagePrediction, EveryPredictorAndWidthRoundTrips) {
  std::mt19937_64 rng(3);
  Col in(257);
  for (auto& v : in) v = static_cast<long long>(rng() % 512) - 256;
  in[5] = static_cast<long long>(0x7FFFFFFFFFFFFFFFull);
  for (int p = 0; p <= 5; ++p) {
    for (uint64_t w : {1ull, 2ull, 3ull, 16ull, 256ull, 257ull, 1000ull, ~0ull}) {
      Col out(in.size());
      img_fwd(p, in.data(), out.data(), in.size(), w);
      img_inv(p, out.data(), out.size(), w);
      EXPECT_EQ(out, in) << p << " " << w;
    }
  }
}

TEST(ImagePrediction, Predictions) {
  Col in = {-3, 0}, out(2);
  img_fwd(2, in.data(), out.data(), 2, 1);  // left -3, up -3 (width 1): mean -3
  Col row = {3, 0, 0};
  img_fwd(2, row.data(), out.data(), 2, 5);  // first row: left 3, up 0 predicts 1
  EXPECT_EQ(out[1], -1);
  Col neg = {-3, 0};
  img_fwd(2, neg.data(), out.data(), 2, 5);  // left -3, up 0 predicts -2
  EXPECT_EQ(out[1], 2);
  // Width 1, predictor 3 is the second difference from index 2 on.
  Col seq = {1, 4, 9, 16}, res(4);
  img_fwd(3, seq.data(), res.data(), 4, 1);
  EXPECT_EQ(res[2], 9 - (2 * 4 - 1));
  EXPECT_EQ(res[3], 16 - (2 * 9 - 4));
  // Median edge: upleft between left and up predicts the gradient, above both the smaller.
  Col g = {10, 20, 15, 0}, gr(4);
  img_fwd(4, g.data(), gr.data(), 4, 2);  // i=3: left 15, up 20, upleft 10 -> max 20
  EXPECT_EQ(gr[3], -20);
  Col h = {30, 20, 25, 0}, hr(4);
  img_fwd(4, h.data(), hr.data(), 4, 2);  // i=3: left 25, up 20, upleft 30 -> min 20
  EXPECT_EQ(hr[3], -20);
  Col m = {22, 20, 25, 0}, mr(4);
  img_fwd(4, m.data(), mr.data(), 4, 2);  // upleft 22 between: 25 + 20 - 22
  EXPECT_EQ(mr[3], -23);
}

}  // namespace
