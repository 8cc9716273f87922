#include <atomic>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "core/codec.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/region_kind0.h"
#include "mathcodec/engine/route_trials.h"
#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/region_builders.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;
using Streams = mcvec<mcvec<long long>>;
using vorn::mathcodec::EncodeOptions;
using vorn::mathcodec::EncodeReport;
using mctest::record;
using mctest::region;
using mctest::slot;
using mctest::stage;


// The plain block of a program over data: the regions' streams packed behind 01 00.
Bytes plain_block(const m2::Prog& prog, const Bytes& data) {
  // Regions append to one shared list in program order, so the streams have to be packed with the
  // same program that produced them.
  Streams streams;
  uint64_t at = 0;
  // The region lengths are not checked against data here: their sum must not exceed data.size(),
  // or forward is handed bytes past the end.
  for (const m2::Region& r : prog) {
    m2::kind_of(r.kind).forward(*r.params, data.data() + at, r.length, streams);
    at += r.length;
  }
  // With null routes and null external buffers every stream stays in the payload, which is why the
  // second header byte below can be 0.
  mcvec<unsigned char> payload = m2::pack2(prog, streams, nullptr, nullptr, nullptr);
  Bytes block = {1, 0};
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// Returns only the message, not the result of the decode. An empty string therefore does not prove
// success: a block refused at its first two bytes also leaves it empty, as DecoderErrors shows, so
// callers that need success must know that the header is well formed.
std::string check_error(const Bytes& block, size_t n) {
  std::vector<unsigned char> out(n);
  std::string error;
  vorn::mathcodec::detail::DecodeChecked(block.data(), block.size(), out.data(), n, nullptr, &error);
  return error;
}

// Records of 16 bytes: a counter, a slowly rising binary64, a small signed value and text.
Bytes records(size_t rows, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes data;
  for (size_t r = 0; r < rows; ++r) {
    unsigned char rec[16] = {};
    // Rows 0, 1 and 2 hold 1000, 1003 and 1006, the start and step that records_program repeats as
    // offset and scale.
    const uint32_t counter = static_cast<uint32_t>(1000 + 3 * r);
    std::memcpy(rec, &counter, 4);
    // The rise restarts every 40 rows: row 39 starts from 29.75 and row 40 is back at 20.0. The
    // random part adds 0, 0.01 or 0.02, which keeps each value close to a multiple of the 0.01
    // grid step used by records_program.
    const double v = 20.0 + 0.25 * static_cast<double>(r % 40) + 0.01 * static_cast<double>(rng() % 3);
    std::memcpy(rec + 4, &v, 8);
    rec[12] = static_cast<unsigned char>(rng() % 5);
    rec[13] = static_cast<unsigned char>('A' + rng() % 3);
    rec[14] = ';';
    rec[15] = '\n';
    data.insert(data.end(), rec, rec + 16);
  }
  return data;
}

// Expects data laid out as 7 free bytes, then whole 16-byte records, then tail bytes, so n - 7 -
// tail must be a multiple of 16. With 500 records and a tail of 301, n is 8308 and the middle
// region gets 8000 bytes.
m2::Prog records_program(uint64_t n, int tail) {
  Stage grid = stage(kStageGrid, 8);
  grid.step = 0x3F847AE147AE147Bull;  // 0.01
  m2::Prog prog;
  prog.push_back(region(0, 7));
  prog.push_back(region(1, n - 7 - tail,
                        record(16, {slot(0, 4, 0, 0, {stage(kStageDelta), stage(kStageIntgrid)}),
                                          slot(4, 8, 2, 0, {grid, stage(kStageDelta)}),
                                          slot(12, 1, 1, 0, {stage(kStagePool)}), slot(10, 4, 0, 1, {})})));
  // The cast shares ownership with the pointer already in the region, so the frame is edited in
  // place and the same object is stored back under the type the region keeps.
  prog.back().params = [&] {
    auto p = std::static_pointer_cast<m2::F0>(prog.back().params);
    p->frame.slots[0].stages[1].scale = 3;
    p->frame.slots[0].stages[1].offset = 1000;
    return p;
  }();
  m2::Frame image;
  image.width = 5;
  image.sample_size = 2;
  image.sample_type = 1;
  image.sample_order = 1;
  image.predictor = 3;
  prog.push_back(region(2, tail, image));
  return prog;
}

TEST(MathcodecBlock, HandBuiltProgramsDecode) {
  Bytes data = {1, 2, 3, 4, 5, 6, 7};
  Bytes recs = records(500, 1);
  data.insert(data.end(), recs.begin(), recs.end());
  for (int i = 0; i < 301; ++i) data.push_back(static_cast<unsigned char>(i * 7));
  // The tail of 301 must equal the number of bytes pushed by the loop above, since the program
  // places its last region by that count.
  const m2::Prog prog = records_program(data.size(), 301);
  const Bytes block = plain_block(prog, data);
  std::vector<unsigned char> out(data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), out.data(), out.size()));
  EXPECT_EQ(Bytes(out.begin(), out.end()), data);
  // The same block must also be accepted through the codec registry, not just by the direct call.
  EXPECT_EQ(vorn::DecoderFor(vorn::kCodecMathcodec)->Decode(block.data(), block.size(), out.data(), out.size(), nullptr),
            true);
}

TEST(MathcodecBlock, WriteProg) {
  m2::Prog prog;
  prog.push_back(region(0, 5));
  // After the four magic bytes come the number of regions, 1, then the length 5 and the kind 0 of
  // the only region. DecoderErrors relies on this seven-byte form for its offsets.
  const mcvec<unsigned char> bytes = m2::write_prog(prog);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{'M', 'C', 'P', '2', 1, 5, 0}));
}

TEST(MathcodecBlock, DecoderErrors) {
  const Bytes data = {10, 20, 30, 40, 50};
  m2::Prog raw5;
  raw5.push_back(region(0, 5));
  const Bytes good = plain_block(raw5, data);
  ASSERT_EQ(check_error(good, 5), "");

  // Packs the same five values whatever program and covered length it is given, so each can be
  // made to disagree with the other. Going to pack_vec directly leaves both as the test states
  // them.
  auto with_program = [&](const m2::Prog& prog, uint64_t covered) {
    Streams streams = {{10, 20, 30, 40, 50}};
    mcvec<unsigned char> payload = tv::pack_vec(m2::write_prog(prog), streams, covered, nullptr, nullptr, nullptr);
    Bytes block = {1, 0};
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
  };
  m2::Prog too_long = raw5;
  too_long.push_back(region(0, 1));
  m2::Prog short_one;
  short_one.push_back(region(0, 4));
  Bytes bad_state = good;
  // The first rANS state sits after the magic, covered length, program and two section sizes.
  const size_t states = 2 + 4 + 1 + 1 + 7;
  // The section size is read as a single byte, which holds only while the section is this small.
  // The header fields add up to 15, so the first state starts at 17 + a_size.
  const size_t a_size = good[states];
  const size_t state0 = states + 2 + a_size;
  bad_state[state0] = 0;
  bad_state[state0 + 1] = 0x7F;
  bad_state[state0 + 2] = 0xFF;
  bad_state[state0 + 3] = 0xFF;
  Bytes kind3 = good;
  // The index is 14: the program starts at 8, behind the two block bytes, the magic and two single
  // bytes, and its region's kind is the seventh byte. Kind 0 becomes 4 here.
  kind3[2 + 4 + 1 + 1 + 4 + 2] = 4;
  Bytes magic = good;
  // Index 7 is the single byte just ahead of the program. The program bytes stay intact, yet the
  // decoder no longer finds its magic.
  magic[2 + 4 + 1] = 3;

  struct Case {
    Bytes block;
    const char* error;
  };
  const Case cases[] = {
      {with_program(raw5, 6), "check: length mismatch"},
      {with_program(too_long, 5), "check: program longer than the block"},
      {with_program(short_one, 5), "check: program length mismatch"},
      {magic, "check: bad MC2 program magic"},
      {bad_state, "check: bad rANS state"},
      {kind3, "check: unknown frame kind 4"},
      {Bytes{1, 1, 0, 0}, "check: truncated"},
      {Bytes{1, 2, 0, 0, 1, 1, 7, 0, 0, 0, 1, 1, 7}, "check: bad external block slot"},
      {Bytes{1, 2, 1, 0, 1, 1, 7, 0, 0, 0, 1, 1, 7}, "check: bad external block slot"},
      {Bytes{1, 1, 0, 2, 1, 1, 7}, "check: bad external block codec"},
      {Bytes{1, 1, 0, 0, 0, 0}, "check: bad external block size"},
      {Bytes{1, 1, 0, 0, 1, 2, 7}, "check: bad external block size"},
      {Bytes{1, 1, 0, 0, 1, 1, 7}, "check: not an MC2 container"},
      {Bytes{1, 0, 'M', 'C'}, "check: not an MC2 container"},
  };
  // The slot cases give slot 0 twice and slot 1 before slot 0; both orders are refused. The last
  // two cases differ in how they get to the same message: one has a valid external block with
  // nothing behind it, the other a payload cut after two bytes.
  for (const Case& c : cases) EXPECT_EQ(check_error(c.block, 5), c.error) << c.error;
  // A lone byte, a first byte other than 1 and a count of three external blocks are turned away
  // without any message, unlike the cases above.
  for (const Bytes& refused : {Bytes{1}, Bytes{2, 0}, Bytes{1, 3}}) {
    std::vector<unsigned char> out(5);
    EXPECT_FALSE(vorn::mathcodec::Decode(refused.data(), refused.size(), out.data(), 5));
    EXPECT_EQ(check_error(refused, 5), "");
  }

  // An external block with a byte no stream reads.
  mcvec<tv::ExtRoute> routes = {{0, 0, 1}};
  mcvec<unsigned char> ext[2];
  Streams streams = {{10, 20, 30, 40, 50}};
  mcvec<unsigned char> payload = m2::pack2(raw5, streams, &routes, ext, nullptr);
  // Both sizes are 6 while the only routed stream has five values, so the byte 99 is left over.
  Bytes block = {1, 1, 0, 0, 6, 6, 10, 20, 30, 40, 50, 99};
  block.insert(block.end(), payload.begin(), payload.end());
  EXPECT_EQ(check_error(block, 5), "check: external blocks not read to their ends");
  // Shrinking both sizes to 5 and erasing index 11, the 99, makes the block consistent again. This
  // shows that the leftover byte alone caused the failure.
  block[4] = block[5] = 5;
  block.erase(block.begin() + 11);
  EXPECT_EQ(check_error(block, 5), "");
}

TEST(MathcodecBlock, ReadExternal) {
  const Bytes none = {1, 0, 'M', 'C'};
  EXPECT_EQ(vorn::mathcodec::ReadExternal(none.data(), none.size(), 100), std::make_pair(false, uint64_t{0}));
  // A single bsc block gives the same answer as no external block at all; the qelcm block below,
  // with equal sizes, does not.
  const Bytes bsc = {1, 1, 0, 1, 100, 50};
  EXPECT_EQ(vorn::mathcodec::ReadExternal(bsc.data(), bsc.size(), 100), std::make_pair(false, uint64_t{0}));
  const Bytes qelcm = {1, 1, 1, 7, 100, 50, 6, 0};
  auto q = vorn::mathcodec::ReadExternal(qelcm.data(), qelcm.size(), 100);
  EXPECT_TRUE(q.first);
  EXPECT_GT(q.second, 100u);
  // Cut to three bytes, the header ends before the codec byte, and the answer is false instead of
  // a read past the end.
  EXPECT_FALSE(vorn::mathcodec::ReadExternal(qelcm.data(), 3, 100).first);
  // Two blocks: the second may be as large as the format allows, and both are held at once.
  const Bytes two = {1, 2, 0, 1, 100, 50};
  auto t = vorn::mathcodec::ReadExternal(two.data(), two.size(), 1000);
  EXPECT_TRUE(t.first);
  // The format's bound for a raw size is 16 times the block length plus 0x100000. For 1000 bytes
  // that is 1064576, and the first block's 100 bytes come on top.
  EXPECT_GE(t.second, 100 + 16 * 1000 + 0x100000u);
  // A raw size beyond the format's bound counts at the bound.
  const Bytes huge = {1, 1, 1, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  auto h = vorn::mathcodec::ReadExternal(huge.data(), huge.size(), 10);
  EXPECT_LT(h.second, 1ull << 40);
}

TEST(MathcodecEncoder, SegmentStarts) {
  Bytes data(100, 'x');
  std::vector<uint64_t> cuts = {0, 10, 10, 5, 100};
  // A start at 0 is always present. The repeated 0 and 10, the backward step to 5 and the cut at
  // the very end add no segment.
  EXPECT_EQ(vorn::mathcodec::SegmentStarts(data.data(), 100, &cuts), (std::vector<uint64_t>{0, 10}));
  const std::string a = "id,name\n1,x\n2,y\n", b_same = "id,name\n3,z\n", b_other = "id,size\n3,z\n";
  // A cut is dropped, leaving one start, when the second part repeats the header line of the first
  // and the first ends in a line feed. Without that line feed the two parts do not join as lines,
  // and the cut stays.
  for (const auto& [second, first_ends_in_lf, starts] :
       std::vector<std::tuple<std::string, bool, size_t>>{{b_same, true, 1}, {b_other, true, 2}, {b_same, false, 2}}) {
    std::string joined = first_ends_in_lf ? a : a.substr(0, a.size() - 1);
    const uint64_t cut = joined.size();
    joined += second;
    std::vector<uint64_t> c = {cut};
    EXPECT_EQ(vorn::mathcodec::SegmentStarts(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), &c)
                  .size(),
              starts);
  }
}

m2::Prog g_program;  // what the stand-in planner hands out
// Ignores the data it is asked about, so g_program must already fit the length of each segment
// that Encode plans.
m2::Prog given_program(const unsigned char*, uint64_t) { return g_program; }

// Installs a fixed program for one scope. The destructor clears the hook instead of restoring an
// earlier one, so two Seams must not be alive together. It runs on a failed ASSERT as well, which
// keeps the hook from leaking into later tests.
struct Seam {
  explicit Seam(m2::Prog prog) {
    g_program = std::move(prog);
    m2::set_discover(given_program);
  }
  ~Seam() { m2::set_discover(nullptr); }
};

TEST(MathcodecEncoder, RefusesWhatItCannotStructure) {
  std::mt19937_64 rng(5);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<unsigned char>(rng());
  // Two marker bytes show that a refused Encode leaves the caller's output as it was.
  std::vector<unsigned char> out = {7, 8};
  EncodeReport report;
  // Runs before the Seam exists, so the built-in planner judges the noise.
  EXPECT_FALSE(vorn::mathcodec::Encode(noise.data(), noise.size(), EncodeOptions(), &out, &report, nullptr));
  EXPECT_EQ(out, (std::vector<unsigned char>{7, 8}));
  EXPECT_TRUE(report.all_raw);
  EXPECT_EQ(report.kinds, "raw");

  // A float slot whose first stage is delta codes, but the check decode refuses it.
  m2::Prog prog;
  prog.push_back(region(1, 5000, record(8, {slot(0, 8, 2, 0, {stage(kStageDelta)})})));
  Seam seam(prog);
  EXPECT_FALSE(vorn::mathcodec::Encode(noise.data(), noise.size(), EncodeOptions(), &out, &report, nullptr));
  EXPECT_EQ(report.error, "check: delta on float");
  EXPECT_EQ(out.size(), 2u);
}

TEST(MathcodecEncoder, RawRegionsMergeAcrossSegments) {
  Bytes data = records(400, 2);
  m2::Prog prog;
  prog.push_back(region(0, 800));
  prog.push_back(region(1, 1600, record(16, {})));
  prog.push_back(region(0, 800));
  Seam seam(prog);
  // The cut splits 6400 bytes into halves of 3200, and the planner returns the same raw, record,
  // raw program for each. Of the six regions the third and fourth are raw neighbours and become
  // one, which gives the five kinds expected below.
  std::vector<uint64_t> cuts = {3200};
  std::vector<unsigned char> out;
  EncodeReport report;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), EncodeOptions(), &out, &report, &cuts)) << report.error;
  EXPECT_EQ(report.kinds, "raw+record+raw+record+raw");
  std::vector<unsigned char> back(data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(out.data(), out.size(), back.data(), back.size()));
  EXPECT_EQ(Bytes(back.begin(), back.end()), data);
}

// Text lines that repeat far apart (which bsc finds and order-0 coding does not) before records.
Bytes repeated_text_then_records() {
  std::mt19937_64 rng(9);
  Bytes data;
  std::vector<std::string> phrases;
  for (int i = 0; i < 40; ++i) {
    std::string p;
    for (int k = 0; k < 60; ++k) p += static_cast<char>('a' + rng() % 26);
    phrases.push_back(p + "\n");
  }
  // Draws 150 lines of 61 bytes from 40 phrases, so a phrase comes back almost four times on
  // average. The letters themselves are drawn evenly, so counting single bytes gains little from
  // the repeats.
  for (int i = 0; i < 150; ++i) {
    const std::string& p = phrases[rng() % phrases.size()];
    data.insert(data.end(), p.begin(), p.end());
  }
  const Bytes recs = records(500, 3);
  data.insert(data.end(), recs.begin(), recs.end());
  return data;
}

m2::Prog text_then_records_program(uint64_t text, uint64_t n) {
  m2::Prog prog;
  prog.push_back(region(0, text));
  prog.push_back(region(1, n - text, record(16, {slot(0, 4, 0, 0, {stage(kStageDelta)})})));
  return prog;
}

TEST(MathcodecEncoder, RoutesStreamsToExternalBlocks) {
  const Bytes data = repeated_text_then_records();
  const uint64_t text = data.size() - 500 * 16;
  const m2::Prog prog = text_then_records_program(text, data.size());
  Seam seam(prog);
  EncodeOptions bsc;
  bsc.try_bsc = 1;
  std::vector<unsigned char> out, plain;
  EncodeReport report;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), bsc, &out, &report, nullptr)) << report.error;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), EncodeOptions(), &plain, nullptr, nullptr));
  ASSERT_GE(out[1], 1) << report.error;
  // The first external block must sit in slot 0 and carry the bsc codec.
  EXPECT_EQ((Bytes{out[2], out[3]}), (Bytes{0, vorn::kCodecBsc}));
  EXPECT_LT(out.size(), plain.size());
  EXPECT_EQ(report.bsc_streams, 1u);
  std::vector<unsigned char> back(data.size());
  ASSERT_TRUE(vorn::DecoderFor(vorn::kCodecMathcodec)->Decode(out.data(), out.size(), back.data(), back.size(), nullptr));
  EXPECT_EQ(Bytes(back.begin(), back.end()), data);

  // In max mode every text-like stream of 64 bytes or more goes to the qelcm block of slot 1,
  // bytes as bytes and wider values as varints; a shorter or empty one stays.
  Streams streams = {{1, 2, 3}, {300, -1}, {}, {7}};
  // A cost counts 1/65536 of a bit: 64 bytes are 512 bits, and 512 * 65536 is 0x2000000. The last
  // stream is one unit short of that and stays. The third meets the cost but has no values.
  mcvec<unsigned long long> costs = {0x2000000, 0x2000000, 0x2000000, 0x1FFFFFF};
  EncodeOptions max;
  max.max_mode = 1;
  mcvec<tv::ExtRoute> routes;
  ASSERT_TRUE(vorn::mathcodec::Route(streams, costs, {1, 1, 1, 1}, 1000, max, &routes));
  const int expected[4][2] = {{1, 0}, {1, 1}, {-1, 0}, {-1, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(routes[i].slot, expected[i][0]) << i;
    EXPECT_EQ(routes[i].form, expected[i][1]) << i;
  }
  // Without options nothing is tried; a cost of exactly 4 KiB is no candidate.
  EXPECT_FALSE(vorn::mathcodec::Route(streams, costs, {1, 1, 1, 1}, 1000, EncodeOptions(), &routes));
  // In the same units 4 KiB is 0x80000000, and this cost lies just below it.
  mcvec<unsigned long long> edge = {0x7FFFFFFF, 0, 0, 0};
  EXPECT_FALSE(vorn::mathcodec::Route(streams, edge, {0, 0, 0, 0}, 1000, bsc, &routes));
}

TEST(MathcodecEncoder, UselessRoutesAreDropped) {
  std::mt19937_64 rng(11);
  Bytes data(20000);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  m2::Prog prog = text_then_records_program(10000, data.size());
  // A route the codec cannot shrink is stored with codec 0, its packed size its raw size ...
  Streams streams;
  // Only the first region is run, so RoutedBlock below gets a program cut to that region; streams
  // and program must match.
  m2::K_RAW.forward(*prog[0].params, data.data(), 10000, streams);
  mcvec<tv::ExtRoute> routes = {{0, 0, 1}};
  vorn::mathcodec::ExternalBlocks raw;
  EncodeOptions bsc;
  bsc.try_bsc = 1;
  const std::vector<unsigned char> routed =
      vorn::mathcodec::RoutedBlock(m2::Prog(prog.begin(), prog.begin() + 1), streams, routes, bsc, &raw, nullptr);
  ASSERT_GE(routed.size(), 8u);
  // After the slot and codec 0, the raw and the packed size are both the varint 90 4E: 0x10 + 0x4E
  // * 128 = 10000.
  EXPECT_EQ((Bytes(routed.begin(), routed.begin() + 8)), (Bytes{1, 1, 0, 0, 0x90, 0x4E, 0x90, 0x4E}));
  EXPECT_EQ(raw.first.size(), 10000u);
  // ... and a block whose trials find nothing to move is the plain block.
  Seam seam(prog);
  std::vector<unsigned char> out;
  EncodeReport report;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), bsc, &out, &report, nullptr)) << report.error;
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(report.bsc_streams, 0u);
}

TEST(MathcodecCodec, Names) {
  for (const char* name : {"mathcodec", "mathcodec-b", "mathcodec-i", "mathcodec-x"}) {
    std::unique_ptr<vorn::Codec> c = vorn::MakeCodec(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->Name(), name);
    EXPECT_EQ(c->Id(), vorn::kCodecMathcodec);
    EXPECT_EQ(c->MaxBlock(), 0x4000000u);
    // Twelve bytes for each byte of the block plus a fixed 32 MiB: 12000 + 33554432 for 1000
    // bytes.
    EXPECT_EQ(c->DecodeMemory(nullptr, 0, 1000), 12 * 1000 + (32u << 20));
    std::vector<uint8_t> out;
    EXPECT_FALSE(c->Encode(nullptr, 0, vorn::BlockHint(), &out));
  }
  // A suffix has to match exactly: an unknown letter, a capital, a doubled letter or a missing
  // hyphen gives no codec.
  for (const char* name : {"mathcodec-y", "mathcodec-B", "mathcodec-bb", "mathcodecx"}) EXPECT_FALSE(vorn::MakeCodec(name)) << name;
  // Only the max mode's qelcm coding takes a whole core: as many threads as it is told a core runs.
  for (uint64_t n : {uint64_t{1}, uint64_t{1} << 20, uint64_t{64} << 20}) {
    EXPECT_EQ(vorn::MakeCodec("mathcodec-x")->ThreadsFor(n, 3), 3);
    for (const char* name : {"mathcodec", "mathcodec-b", "mathcodec-i"}) EXPECT_EQ(vorn::MakeCodec(name)->ThreadsFor(n, 3), 1);
  }
  EXPECT_GT(vorn::MakeCodec("mathcodec-i")->EncodeMemory(1 << 20), vorn::MakeCodec("mathcodec-b")->EncodeMemory(1 << 20));
}

}  // namespace

namespace {

TEST(MathcodecBlock, ACancelledDecodeStopsBetweenRegions) {
  Bytes data = {1, 2, 3, 4, 5, 6, 7};
  const Bytes recs = records(100, 4);
  data.insert(data.end(), recs.begin(), recs.end());
  data.resize(data.size() + 301, 9);
  const Bytes block = plain_block(records_program(data.size(), 301), data);
  std::vector<unsigned char> out(data.size());
  // The flag is set before the decode starts, so the outcome does not depend on timing. Clearing
  // it and decoding the same block into the same buffer must then work.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(vorn::mathcodec::Decode(block.data(), block.size(), out.data(), out.size(), &cancel));
  cancel = false;
  EXPECT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), out.data(), out.size(), &cancel));
}

// Damaged blocks of every layer decode cleanly to false or to some bytes, never beyond them.
TEST(MathcodecBlock, MutatedBlocksFailCleanly) {
  std::vector<std::pair<Bytes, size_t>> blocks;
  {
    Bytes data = {1, 2, 3, 4, 5, 6, 7};
    const Bytes recs = records(200, 5);
    data.insert(data.end(), recs.begin(), recs.end());
    for (int i = 0; i < 301; ++i) data.push_back(static_cast<unsigned char>(i * i));
    blocks.emplace_back(plain_block(records_program(data.size(), 301), data), data.size());
  }
  {
    const Bytes data = repeated_text_then_records();
    const uint64_t text = data.size() - 500 * 16;
    // The Seam lives just long enough to build the second block; the decodes further down need no
    // planner.
    Seam seam(text_then_records_program(text, data.size()));
    EncodeOptions bsc;
    bsc.try_bsc = 1;
    std::vector<unsigned char> out;
    ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), bsc, &out, nullptr, nullptr));
    ASSERT_GE(out[1], 1);
    blocks.emplace_back(Bytes(out.begin(), out.end()), data.size());
  }
  std::mt19937_64 rng(17);
  for (const auto& [block, n] : blocks) {
    // Sixteen guard bytes follow the n bytes that Decode is told about. The first n are not reset
    // between rounds, since only the guard is compared.
    std::vector<unsigned char> out(n + 16, 0xAB);
    for (int round = 0; round < 100; ++round) {
      Bytes m = block;
      switch (rng() % 4) {
        case 0:
          // The new size is at most one less than the old and may be 0, so empty input is covered
          // too.
          m.resize(rng() % m.size());
          break;
        case 1:
          m.insert(m.begin() + static_cast<std::ptrdiff_t>(rng() % m.size()), static_cast<unsigned char>(rng()));
          break;
        default:
          // The limit is drawn afresh on each pass, so the number of hits varies from one to three
          // and is not fixed at the start.
          for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
            // Headers and the program sit in the first bytes: hit them more often.
            const size_t at = rng() % 2 ? rng() % std::min<size_t>(m.size(), 64) : rng() % m.size();
            // The mask is never 0, so every hit changes its byte.
            m[at] ^= static_cast<unsigned char>(1 + rng() % 255);
          }
      }
      // The result is ignored on purpose: a damaged block may still decode to some bytes, and just
      // the writes past n matter here.
      vorn::mathcodec::Decode(m.data(), m.size(), out.data(), n);
      for (size_t k = n; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB);
    }
  }
}

}  // namespace
