/*
 * Checks latent columns, which are decoded from streams of run lengths and values or, for decimal
 * floats, from ranks among the binary32 numbers that print as a known decimal. Small frames with
 * one class and one latent are built by hand, their streams are packed, and a decoder set up from
 * the frame reads them. The emission tests run the writing side first and feed its streams to a
 * fresh decoder, so both sides must agree bit for bit. Other tests compare the candidate search
 * with a plain scan and give the decoder broken or random streams.
 */
#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/decfloat_latent.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using mctest::message_of;
using V = std::vector<long long>;
using R = std::vector<unsigned long long>;

// One class with one latent of the kind and no slots.
tv::Frame latent_frame(int kind) {
  // The class has to be coded and its order has to name the latent; the default LatPar is enough
  // for kinds 0 and 1, which read no slot.
  tv::Frame f;
  f.n_classes = 1;
  tv::Cls c;
  c.coded = true;
  c.lat_kind = {kind};
  c.lat_par = {tv::LatPar()};
  c.order = {{0, 0}};
  f.classes.push_back(c);
  return f;
}

// ints and reals are both compared after a good decode, so the table that the kind does not fill
// must be empty. A non-empty message means the decode must fail with exactly that text.
struct LatentCase {
  const char* name;
  int kind;
  uint64_t rows;
  mcvec<mcvec<long long>> streams;  // "len" and "val" or "q"
  V ints;
  R reals;
  const char* message;
};

TEST(LatentColumns, Decode) {
  // Values are matched to runs by position: in the first row the empty run uses up 99, so the run
  // of 3 gets 4. A negative length writes nothing and its missing value is no error. The run of
  // 2^63 - 1 starts at row 1, where adding start and length would overflow a signed 64-bit number,
  // yet it must be refused like any other long run. Real values are stored without their low 20
  // bits: 0x3FF00000000 shifted left by 20 is the pattern of 1.0.
  const std::vector<LatentCase> rows = {
      {"int runs with an empty run", 0, 5, {{2, 0, 3}, {7, 99, 4}}, {7, 7, 4, 4, 4}, {}, ""},
      {"int run without its value", 0, 5, {{2, 0, 3}, {7, 99}}, {}, {}, "index out of range"},
      {"int rows past the runs stay 0", 0, 4, {{1, -2}, {3}}, {3, 0, 0, 0}, {}, ""},
      {"int run past the rows", 0, 4, {{3, 2}, {1, 2}}, {}, {}, "index out of range"},
      {"int run of 2^63 - 1 rows", 0, 4, {{1, 0x7FFFFFFFFFFFFFFF}, {1, 2}}, {}, {}, "index out of range"},
      {"real run of 1.0", 1, 3, {{1}, {0x3FF00000000}}, {}, {0x3FF0000000000000ull, 0, 0}, ""},
      {"real empty run still needs its value", 1, 3, {{0, 1}, {5}}, {}, {}, "index out of range"},
      {"real with an unknown kind", 7, 2, {{2}, {1}}, {}, {1ull << 20, 1ull << 20}, ""},
      {"decimal-float without its source slot", 2, 2, {{}, {}}, {}, {}, "index out of range"},
  };
  for (const LatentCase& c : rows) {
    SCOPED_TRACE(c.name);
    const tv::Frame f = latent_frame(c.kind);
    mctest::PackedStreams packed(c.streams);
    tv::Decoder dec;
    dec.setup(f);
    // The decoder gets a plain pointer to a source that packed owns, so packed must outlive the
    // decode.
    dec.src = packed.src.get();
    EXPECT_EQ(message_of([&] { dec.decode_latent(0, 0, c.rows); }), c.message);
    // After an expected failure the tables may be partly filled, so they are not compared.
    if (*c.message) continue;
    EXPECT_EQ(V(dec.lat_cols[0][0].begin(), dec.lat_cols[0][0].end()), c.ints);
    EXPECT_EQ(R(dec.lat_reals[0][0].begin(), dec.lat_reals[0][0].end()), c.reals);
  }
}

// Emission writes the runs the hints give and fills the same tables the decoder fills.
TEST(LatentColumns, EmissionMatchesTheDecoder) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const tv::Frame f = latent_frame(kind);
    tv::Hints h;
    // The hints hold run lengths and then values. The empty run and its value 8 must both reach
    // the streams, although no row shows them.
    h.latents = {{{{2, 0, 3}, {7, 8, 9}}}};
    tv::ParsedClass pc;
    tv::Fwd fwd;
    fwd.dec.setup(f);
    tv::Streams out;
    tv::emit_class(f, h, 0, pc, 5, fwd, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(V(out[0].begin(), out[0].end()), (V{2, 0, 3}));
    EXPECT_EQ(V(out[1].begin(), out[1].end()), (V{7, 8, 9}));
    if (kind == 0) {
      EXPECT_EQ(V(fwd.dec.lat_cols[0][0].begin(), fwd.dec.lat_cols[0][0].end()), (V{7, 7, 9, 9, 9}));
    }
    // The written streams go to a second decoder that shares only the frame with the first, so
    // equal tables can come only from the streams.
    mctest::PackedStreams packed(out);
    tv::Decoder dec;
    dec.setup(f);
    dec.src = packed.src.get();
    dec.decode_latent(0, 0, 5);
    EXPECT_EQ(dec.lat_cols[0][0], fwd.dec.lat_cols[0][0]);
    EXPECT_EQ(dec.lat_reals[0][0], fwd.dec.lat_reals[0][0]);
    // Runs of 2 and 4 cover six rows where the class has five, so emission must refuse them as the
    // decoder does.
    h.latents = {{{{2, 4}, {1, 1}}}};
    EXPECT_EQ(message_of([&] { tv::emit_class(f, h, 0, pc, 5, fwd, out); }), "index out of range");
  }
}

// One class with one slot and one decimal-float latent reading it.
tv::Frame decfloat_frame(int32_t d, int32_t h) {
  // Starts from the kind 2 latent frame and adds the one slot it reads. slot_parts maps slot 0 to
  // part 0, and the first number of LatPar is that slot; d is the count of decimals and h the
  // rounding choice handed to quant1b.
  tv::Frame f = latent_frame(2);
  tv::Part part;
  part.lit = false;
  f.classes[0].parts.push_back(part);
  f.classes[0].slot_parts = {0};
  f.classes[0].n_slots = 1;
  f.classes[0].lat_par = {tv::LatPar{0, d, h}};
  return f;
}

// Decodes the latent from the streams over the source column V.
R decode_decfloat(const tv::Frame& f, const V& src, uint64_t rows, const tv::Streams& streams) {
  mctest::PackedStreams packed(streams);
  tv::Decoder dec;
  dec.setup(f);
  // No slot is decoded here, so the source column has to be put in place between setup and
  // decode_latent.
  dec.cols[0][0] = tv::Col(src.begin(), src.end());
  dec.src = packed.src.get();
  dec.decode_latent(0, 0, rows);
  packed.src->check_end();
  return R(dec.lat_reals[0][0].begin(), dec.lat_reals[0][0].end());
}

uint32_t f32(float x) { return std::bit_cast<uint32_t>(x); }
// Gives the binary64 pattern of the number whose binary32 pattern is b. The conversion is exact
// for finite numbers: 0x3F800000 becomes 0x3FF0000000000000, both 1.0.
unsigned long long widened(uint32_t b) { return std::bit_cast<unsigned long long>(static_cast<double>(std::bit_cast<float>(b))); }

TEST(DecFloatLatents, CandidatesAroundTheEstimate) {
  struct Row {
    const char* name;
    V source;
    int32_t d, h;
    int radius;
    uint32_t first, count;  // of row 0
  };
  // At 1.0 the spacing is about 1.19e-7 above and half of that below, so half a unit of 1e-6 spans
  // 4 steps up and 8 down: 13 candidates. At 3.0 the spacing is about 2.38e-7, which leaves 2 on
  // each side, 5 in all. Zero cannot go below pattern 0, so radius 8 gives 0 to 8. A negative
  // source has no candidate. At the cap of 160 all 2 * 160 + 1 = 321 steps match.
  const std::vector<Row> rows = {
      // 1.0 and the eight below it, and four above, render as 1.000000.
      {"six decimals at 1.0", {1000000}, 6, 0, 8, f32(1.0f) - 8, 13},
      {"the radius comes from the smallest positive value", {3000000, 1000000}, 6, 0, 8, f32(3.0f) - 2, 5},
      {"zero: +0 and the subnormals below half a unit", {0, 1000000}, 6, 0, 8, 0, 9},
      {"no positive value: the spacing at 1.0", {-5, 0}, 6, 0, 8, 0, 0},
      {"a wide unit is capped", {100}, 2, 0, 160, f32(1.0f) - 160, 321},
      {"half up", {5}, 1, 1, 160, f32(0.5f) - 160, 321},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const tv::DecFloatCands c = tv::decfloat_candidates(tv::Col(r.source.begin(), r.source.end()), r.source.size(), tv::LatPar{0, r.d, r.h});
    EXPECT_EQ(c.radius, r.radius);
    EXPECT_EQ(c.first[0], r.first);
    EXPECT_EQ(c.count[0], r.count);
  }
  // The width is the number of bits that name a rank: 13 candidates need 4 and a single one needs
  // none. 321 would need 9, but the width stops at 8.
  EXPECT_EQ(tv::decfloat_width(13), 4);
  EXPECT_EQ(tv::decfloat_width(2), 1);
  EXPECT_EQ(tv::decfloat_width(1), 0);
  EXPECT_EQ(tv::decfloat_width(321), 8);
}

// The candidates are those of a plain scan of every step around the estimate.
TEST(DecFloatLatents, CandidatesMatchAPlainScan) {
  uint64_t seed = 0x5ca9;
  auto next = [&](uint64_t n) {
    // A linear congruential generator with a fixed seed, so each run sees the same cases. The low
    // bits of such a generator repeat quickly, hence the shift before the remainder.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 20) % n;
  };
  for (int trial = 0; trial < 60; ++trial) {
    const tv::LatPar p{0, static_cast<int32_t>(next(12)) - 2, static_cast<int32_t>(next(2))};
    tv::Col src;
    for (int i = 0; i < 20; ++i) {
      switch (next(4)) {
        case 0: src.push_back(static_cast<long long>(next(1000))); break;
        case 1: src.push_back(static_cast<long long>(next(1ull << 40))); break;
        case 2: src.push_back(-static_cast<long long>(next(100))); break;
        // The largest 64-bit values cannot all be held exactly by a double, so these rows test
        // sources where the estimate is already rounded.
        default: src.push_back(std::numeric_limits<long long>::max() - static_cast<long long>(next(2))); break;
      }
    }
    const tv::DecFloatCands c = tv::decfloat_candidates(src, src.size(), p);
    // Zero or negative decimals leave the source unscaled, so p1 from -2 to 0 all divide by 1.
    const double scale = p.p1 > 0 ? std::pow(10.0, p.p1) : 1.0;
    for (size_t i = 0; i < src.size(); ++i) {
      const uint32_t est = src[i] == 0 ? 0 : f32(static_cast<float>(static_cast<double>(src[i]) / scale));
      // Read as signed, the pattern of a negative float is negative, so the clamp below moves the
      // whole scan to 0 and no negative number is ever proposed.
      const long long B = static_cast<int32_t>(est);
      std::vector<uint32_t> found;
      long long last = -1;
      for (long long k = -c.radius; k <= c.radius; ++k) {
        // 0x7F7FFFFF is the largest finite binary32, so infinity and NaN stay out of the scan. At
        // either end the clamp repeats one pattern, and the comparison with last keeps it from
        // being counted twice.
        const long long b = std::clamp<long long>(B + k, 0, 0x7F7FFFFF);
        if (b == last) continue;
        last = b;
        int64_t q = 0;
        if (tv::quant1b(widened(static_cast<uint32_t>(b)), p.p1, p.p2, q) && q == src[i]) found.push_back(static_cast<uint32_t>(b));
      }
      ASSERT_EQ(c.count[i], found.size()) << trial << " row " << i;
      // The matches must be consecutive patterns, since a first pattern and a count are all that
      // the candidate table stores for a row.
      for (size_t j = 0; j < found.size(); ++j) ASSERT_EQ(c.first[i] + j, found[j]);
    }
  }
}

// Binary32 numbers of every sort, printed with d decimals: the decoder rebuilds each exactly.
TEST(DecFloatLatents, PrintedFloatsRoundTrip) {
  uint64_t seed = 0xdec0;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 16;
  };
  for (const auto& [d, h] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {2, 0}, {3, 1}, {6, 0}}) {
    SCOPED_TRACE(d);
    V truth, printed;
    for (int i = 0; i < 400; ++i) {
      uint32_t b = 0;
      switch (next() % 8) {
        case 0: b = f32(static_cast<float>(next() % 100000) / 100.0f); break;
        case 1: b = static_cast<uint32_t>(next() % 0x7F800000); break;
        case 2: b = static_cast<uint32_t>(next() % 64); break;  // subnormal
        case 3: b = f32(-1.5f); break;
        // Infinity and NaN are not scanned as candidates, so such rows can come back only through
        // the exception streams. The same holds for -1.5 and -0, whose sign bit is set.
        case 4: b = i % 2 ? 0x7FC00000u : 0x7F800000u; break;
        case 5: b = 0x80000000u; break;  // -0
        default: b = f32(1.0f + static_cast<float>(next() % 1000) / 1024.0f); break;
      }
      // v starts at 0 and the result of quant1b is ignored, so a number it cannot print still gets
      // a printed value.
      int64_t v = 0;
      tv::quant1b(widened(b), d, h, v);
      truth.push_back(b);
      printed.push_back(v);
    }
    const tv::Col V(printed.begin(), printed.end());
    tv::Streams out;
    tv::Bits reals;
    tv::decfloat_forward(V, tv::LatPar{0, d, h}, tv::Col(truth.begin(), truth.end()), out, reals);
    const R back = decode_decfloat(decfloat_frame(d, h), printed, truth.size(), out);
    EXPECT_EQ(back, R(reals.begin(), reals.end()));
    for (size_t i = 0; i < truth.size(); ++i) {
      unsigned long long want = widened(static_cast<uint32_t>(truth[i]));
      // A quiet NaN has the top fraction bit set, which is bit 51 in binary64; the expected
      // pattern carries it whatever the widening did.
      if (std::isnan(std::bit_cast<double>(want))) want |= 1ull << 51;
      ASSERT_EQ(back[i], want) << i;
    }
  }
}

// Prices made as binary32 from two decimals and printed with two: every row is named by its
// rank and none is an exception.
TEST(DecFloatLatents, PricesNeedNoExceptions) {
  uint64_t seed = 0x9a1;
  V truth, printed;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const long long cents = 1 + static_cast<long long>((seed >> 33) % 5000000);
    // The division and the narrowing are the same steps that give the search its estimate, so the
    // true number is the middle of the scanned range.
    truth.push_back(f32(static_cast<float>(static_cast<double>(cents) / 100.0)));
    printed.push_back(cents);
  }
  tv::Streams out;
  tv::Bits reals;
  tv::decfloat_forward(tv::Col(printed.begin(), printed.end()), tv::LatPar{0, 2, 0}, tv::Col(truth.begin(), truth.end()), out, reals);
  ASSERT_GE(out.size(), 2u);
  // The last two streams are the exception rows and their bits; no rows means that every price was
  // reached by rank.
  EXPECT_TRUE(out[out.size() - 2].empty());
  const R back = decode_decfloat(decfloat_frame(2, 0), printed, truth.size(), out);
  for (size_t i = 0; i < truth.size(); ++i) ASSERT_EQ(back[i], widened(static_cast<uint32_t>(truth[i])));
}

// The class emission's side writes what the decoder reads back, from runs of true values.
TEST(DecFloatLatents, EmissionMatchesTheDecoder) {
  const tv::Frame f = decfloat_frame(3, 0);
  const V printed = {1250, 1250, 1250, 3000, -2000, 0};
  // The run of 9 goes past the six rows and also lacks a value, so emission must fail.
  const std::pair<tv::Col, tv::Col> runs = {{3, 1, 1, 0, 9}, {f32(1.25f), f32(3.0f), f32(-2.0f), 7}};
  tv::Fwd fwd;
  fwd.dec.setup(f);
  fwd.dec.cols[0][0] = tv::Col(printed.begin(), printed.end());
  tv::Streams out;
  EXPECT_EQ(message_of([&] { tv::emit_decfloat_latent(f.classes[0], runs, 0, 0, 6, fwd, out); }), "index out of range");
  const std::pair<tv::Col, tv::Col> fitting = {{3, 1, 1, 0}, {f32(1.25f), f32(3.0f), f32(-2.0f), 7}};
  // The failed call may have left streams behind, which would shift the ones written next.
  out.clear();
  tv::emit_decfloat_latent(f.classes[0], fitting, 0, 0, 6, fwd, out);
  // The runs cover five rows and the sixth stays 0; the value 7 belongs to the empty run and
  // appears nowhere. -2.0 has no candidate, so it also takes the exception path.
  const R want = {widened(f32(1.25f)), widened(f32(1.25f)), widened(f32(1.25f)), widened(f32(3.0f)), widened(f32(-2.0f)), 0};
  EXPECT_EQ(R(fwd.dec.lat_reals[0][0].begin(), fwd.dec.lat_reals[0][0].end()), want);
  EXPECT_EQ(decode_decfloat(f, printed, 6, out), want);
}

TEST(DecFloatLatents, DecodeEdges) {
  const tv::Frame f = decfloat_frame(6, 0);
  // No rows: only the exception streams are read.
  EXPECT_EQ(decode_decfloat(f, {}, 0, {{}, {}}), R{});
  // A rank past the candidates is the canonical NaN, unless an exception replaces it.
  EXPECT_EQ(decode_decfloat(f, {1000000, 1000000}, 2, {{13, 8}, {}, {}}), (R{tv::kExprNaN, widened(f32(1.0f))}));
  EXPECT_EQ(decode_decfloat(f, {1000000}, 1, {{-1}, {0}, {f32(-2.0f)}}), (R{widened(f32(-2.0f))}));
  struct Fault {
    const char* name;
    V source;
    uint64_t rows;
    tv::Streams streams;
  };
  // The streams are ranks, exception rows and exception bits, in that order. Each entry breaks one
  // length or one row number, and all must give the same message.
  const std::vector<Fault> faults = {
      {"source shorter than the rows", {1000000}, 2, {{0, 0}, {}, {}}},
      {"ranks run out", {1000000, 1000000}, 2, {{0}, {}, {}}},
      {"exception without its bits", {1000000}, 1, {{0}, {0}, {}}},
      {"exception past the rows", {1000000}, 1, {{0}, {1}, {5}}},
      {"exception before the rows", {1000000}, 1, {{0}, {-1}, {5}}},
  };
  for (const Fault& c : faults) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { decode_decfloat(f, c.source, c.rows, c.streams); }), "index out of range");
  }
}

// Random streams and parameters: the decoder fails cleanly or gives a column of the rows.
TEST(DecFloatLatents, RandomStreamsNeverCrash) {
  uint64_t seed = 0xf022;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t d = static_cast<int32_t>(next(30)) - 5;
    const tv::Frame f = decfloat_frame(d, static_cast<int32_t>(next(3)));
    const uint64_t rows = next(12);
    // The source is as long as the rows or one longer, so a decode can get past the length check
    // and reach the random streams.
    V src(rows + next(2));
    for (auto& v : src) v = static_cast<long long>(next(1ull << 40)) - (1ll << 20);
    tv::Streams streams(next(12));
    // Between 0 and 5 values from -100 to 499 per stream, which mixes valid ranks and rows with
    // negative and oversized ones.
    for (auto& s : streams)
      for (int n = static_cast<int>(next(6)); n > 0; --n) s.push_back(static_cast<long long>(next(600)) - 100);
    // A standard exception is an accepted outcome; without one, the column must have one entry per
    // row.
    try {
      EXPECT_EQ(decode_decfloat(f, src, rows, streams).size(), rows);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
