// The region planner's choices on small made-up segments, the estimate it prices them with, its
// trial decoder, and that the same segment gives the same program on any thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcodec/discover/image_plan.h"
#include "tests/support/mathcodec/programs_on_threads.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/tests/record_files.h"
#include "mathcodec/discover/trial_decode.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/regions/image2.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

// Region kinds in program order, joined by a plus sign: a raw region followed by an image region
// gives "raw+image".
std::string kinds(const m2::Prog& prog) {
  std::string s;
  for (const m2::Region& r : prog) s += (s.empty() ? "" : "+") + std::string(m2::kind_name(r.kind));
  return s;
}

Bytes noise(size_t n, uint64_t seed) {
  mctest::Rng rng{seed};
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng.next());
  return b;
}

Bytes text(size_t n) {
  mctest::Rng rng{5};
  Bytes b;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "42 ", "7.5 "};
  while (b.size() < n) {
    const std::string w = words[rng.below(7)];
    b.insert(b.end(), w.begin(), w.end());
    if (rng.below(9) == 0) b.push_back('\n');
  }
  // The loop may run past n, and the cut brings the size to exactly n, if need be in the middle of
  // a word.
  b.resize(n);
  return b;
}

// A 16-bit grid of `width` samples to a row: gentle gradients with patches of noise, so that
// calm and busy samples both occur.
Bytes grid16(uint64_t width, uint64_t rows, bool big, uint64_t seed) {
  mctest::Rng rng{seed};
  Bytes b;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < width; ++c) {
      uint32_t v = static_cast<uint32_t>(1000 + 3 * r + 15 * c);
      // Noise of 0 to 199 goes on alternate tiles of 50 rows by 64 columns, like a chessboard. At
      // the largest size used here, 517 x 420, a sample stays below 1000 + 3 x 419 + 15 x 516 +
      // 200 = 10197, well within 16 bits.
      if ((r / 50 + c / 64) % 2) v += static_cast<uint32_t>(rng.below(200));
      b.push_back(static_cast<unsigned char>(big ? v >> 8 : v));
      b.push_back(static_cast<unsigned char>(big ? v : v >> 8));
    }
  return b;
}

// A 24-bit bitmap of smooth rows.
Bytes bitmap(uint32_t width, uint32_t height) {
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 300 gives 900 and needs no
  // padding, while 301 would give 903 and be padded to 904.
  const uint32_t stride = (width * 3 + 3) / 4 * 4;
  // The pixels start after a 14-byte file header and a 40-byte info header, hence the 54 and the
  // 40 written below.
  Bytes f(54, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  f[28] = 24;
  mctest::Rng rng{9};
  // i / 3 is the pixel's column, so the three bytes of a pixel share one base value. With 0 to 3
  // of noise on top, a byte is at most 202 and does not wrap.
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t i = 0; i < stride; ++i) f.push_back(static_cast<unsigned char>((r + i / 3) % 200 + rng.below(4)));
  // The file size can be filled in only once the pixels are there.
  put32(2, static_cast<uint32_t>(f.size()));
  return f;
}

// Records of 12 bytes: a running count, a value that changes by small steps, a random byte.
Bytes records(size_t rows) {
  mctest::Rng rng{3};
  Bytes b;
  uint32_t value = 70000;
  for (uint32_t r = 0; r < rows; ++r) {
    value += static_cast<uint32_t>(rng.below(5));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(r >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(value >> (8 * k)));
    b.push_back(static_cast<unsigned char>(rng.next()));
    b.push_back(1);
    b.push_back(2);
    b.push_back(3);
  }
  // One byte past the last record makes the size 12 x rows + 1, so the records do not divide the
  // data evenly.
  b.push_back(9);
  return b;
}

// Each program has to name the expected regions, cover the segment exactly and, unless it is just
// raw, come back through the codec unchanged. The short segment is 16383 zero bytes, one less than
// 16384, and is expected raw however repetitive it is.
TEST(Planner, Choices) {
  const Bytes grid = grid16(517, 400, false, 1);
  struct Case {
    const char* what;
    Bytes data;
    const char* want;
  } cases[] = {
      {"noise", noise(300000, 1), "raw"},
      {"printable text", text(200000), "raw"},
      {"a short segment", Bytes(16383, 0), "raw"},
      {"a 16-bit grid", grid, "image2"},
      {"a bitmap", bitmap(300, 120), "raw+image"},
      {"binary records", records(10000), "record"},
  };
  for (const Case& c : cases) {
    const m2::Prog prog = m2::discover(c.data.data(), c.data.size());
    EXPECT_EQ(kinds(prog), c.want) << c.what;
    uint64_t covered = 0;
    for (const m2::Region& r : prog) covered += r.length;
    EXPECT_EQ(covered, c.data.size()) << c.what;
    if (std::string(c.want) != "raw") {
      EXPECT_TRUE(mctest::codes_back(c.data)) << c.what;
    }
  }
}

TEST(Planner, FindsTheGridsRowAndByteOrder) {
  for (bool big : {false, true}) {
    const Bytes grid = grid16(517, 400, big, 2);
    mcvec<std::pair<int, uint64_t>> found;
    m2::image_candidates(grid.data(), grid.size(), found);
    // A candidate pairs a byte order, 0 for little-endian and 1 for big-endian, with a row width
    // in samples. This grid has 517 x 400 x 2 = 413600 bytes, above the 393216 that 0x60000 stands
    // for.
    ASSERT_EQ(found.size(), 1u) << big;
    EXPECT_EQ(found[0].first, big ? 1 : 0);
    EXPECT_EQ(found[0].second, 517u);
    m2::I2Plan plan;
    ASSERT_TRUE(m2::image2_plan(grid.data(), grid.size(), big, 517, plan));
    EXPECT_FALSE(plan.edges.empty());
    for (size_t i = 1; i < plan.edges.size(); ++i) EXPECT_LT(plan.edges[i - 1], plan.edges[i]);
  }
  // Below 0x60000 bytes nothing is examined; a flat grid has no roughness to judge.
  mcvec<std::pair<int, uint64_t>> found;
  // 517 x 380 x 2 = 392920 bytes, 296 short of the bound.
  const Bytes small = grid16(517, 380, false, 3);
  ASSERT_LT(small.size(), 0x60000u);
  m2::image_candidates(small.data(), small.size(), found);
  // Exactly at the bound, so it is the content and not the size that denies it a candidate.
  const Bytes flat(0x60000, 7);
  m2::image_candidates(flat.data(), flat.size(), found);
  EXPECT_TRUE(found.empty());
  // A width below 8 gets no image2 plan.
  m2::I2Plan plan;
  EXPECT_FALSE(m2::image2_plan(small.data(), small.size(), 0, 7, plan));
}

TEST(Planner, SameProgramOnEveryThread) {
  for (const Bytes& data : {grid16(517, 420, false, 4), rectest::prices16(30000)}) {
    // Programs are compared in written form, byte for byte, with the one made on the test's own
    // thread.
    const mcvec<unsigned char> one = m2::write_prog(m2::discover(data.data(), data.size()));
    for (const auto& g : mctest::programs_on_threads(data, 8)) EXPECT_EQ(g, one);
  }
}

TEST(Planner, ProgramsAndTheirEstimate) {
  const Bytes data = noise(1000, 7);
  // One region of 600 leaves 400 of the 1000 bytes uncovered; the second one added below makes
  // 1200, which is too long.
  m2::Prog prog = m2::raw_prog(600);
  EXPECT_EQ(mctest::message_of([&] { m2::forward_all(prog, data.data(), 1000); }), "program does not cover the input");
  prog.push_back(prog[0]);
  EXPECT_EQ(mctest::message_of([&] { m2::forward_all(prog, data.data(), 1000); }), "program longer than the input");
  EXPECT_TRUE(m2::forward_all(m2::Prog(), data.data(), 0).empty());
  // The estimate is in bits. Without streams only the written program counts, at 8 a byte; the raw
  // program further down adds the cost of its single stream.
  EXPECT_EQ(m2::est_prog(m2::Prog(), data.data(), 0), 8.0 * m2::write_prog(m2::Prog()).size());
  const m2::Prog raw = m2::raw_prog(1000);
  const auto streams = m2::forward_all(raw, data.data(), 1000);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(m2::est_prog(raw, data.data(), 1000),
            8.0 * m2::write_prog(raw).size() + m2::scost(streams[0].data(), streams[0].size(), false));
}

TEST(Planner, TrialDecode) {
  const Bytes grid = grid16(64, 40, false, 5);
  m2::Prog prog = m2::raw_prog(100);
  auto f = std::make_shared<m2::FI2>();
  f->width = 64;
  f->predictor = 4;
  f->edges.assign({0, 20});
  // The image region starts 50 samples into the grid and holds 5020 bytes, or 2510 samples: 39
  // rows of 64 and 14 left over, so a row cut short is decoded too.
  prog.push_back({grid.size() - 100, 3, f, {}});
  const auto streams = m2::forward_all(prog, grid.data(), grid.size());
  // The written program and the streams have to come from the same prog and data, since the
  // decoder reads the streams as the program directs.
  const mcvec<unsigned char> packed = tv::pack_vec(m2::write_prog(prog), streams, grid.size(), nullptr, nullptr, nullptr);
  const mcvec<unsigned char> back = m2::trial_decode(packed.data(), packed.size());
  EXPECT_EQ(Bytes(back.begin(), back.end()), grid);
  mcvec<unsigned char> bad = packed;
  bad[0] = 'X';
  EXPECT_EQ(mctest::message_of([&] { m2::trial_decode(bad.data(), bad.size()); }), "not an MC2 file");
  // Starting again from the good bytes undoes the changed first byte, so the halved length is the
  // only damage. Here any message will do, as long as the call fails with one.
  bad = packed;
  bad.resize(bad.size() / 2);
  EXPECT_NE(mctest::message_of([&] { m2::trial_decode(bad.data(), bad.size()); }), "");
}

}  // namespace
