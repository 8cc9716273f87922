// Tuple discovery on made-up chains of length-prefixed records (one- and two-byte lengths in
// both byte orders, tags with extension bytes, alignment), the programs it makes, and the
// planner taking such chains as tuple regions that decode back exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mathcodec/discover/region_program.h"
#include "tests/support/mathcodec/programs_on_threads.h"
#include "mathcodec/discover/trial_decode.h"
#include "mathcodec/discover/tuple_discover.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/tuple.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

struct Shape {
  int hdr = 0;     // tag bytes
  int w = 1;       // length bytes
  bool be = false;
  int align = 1;
  int ext = 0;     // extension bytes of the tag "B..." (records alternate tags "A..." and "B...")
  int name = 0;    // width of a printable field that ends the body, 0 for none
};

void put(Bytes& b, uint64_t v, int n, bool be) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * (be ? n - 1 - i : i))));
}

void put_str(Bytes& b, const std::string& s) {
  b.push_back(static_cast<unsigned char>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Records of a counter, a printable code, a city and a price printed as text, a 2-byte reading.
Bytes chain(const Shape& sh, size_t rows, uint64_t seed) {
  static const char* cities[] = {"Oslo", "Lima", "Quito", "Accra", "Hanoi", "Bern", "Riga"};
  mctest::Rng rng{seed};
  Bytes out;
  for (size_t i = 0; i < rows; ++i) {
    const bool b_tag = sh.hdr > 0 && i % 3 == 1;
    Bytes body;
    if (b_tag)
      for (int k = 0; k < sh.ext; ++k) body.push_back(static_cast<unsigned char>(k == 0 ? 7 : rng.below(4)));
    put(body, 1000 + 3 * (i % 5000), 4, false);
    put_str(body, cities[rng.below(7)]);
    put_str(body, std::to_string(rng.below(90000) + 1000) + "." + std::to_string(rng.below(90) + 10));
    put(body, 5000 + rng.below(64), 2, false);
    // Letters from 'v' on: no byte of the field can be the length of a string that fits in it.
    for (int k = 0; k < sh.name; ++k) body.push_back(static_cast<unsigned char>('v' + (k + i / 50) % 9));
    const uint64_t L = body.size() - (b_tag ? static_cast<size_t>(sh.ext) : 0);
    const size_t at = out.size();
    for (int k = 0; k < sh.hdr; ++k) out.push_back(static_cast<unsigned char>(k == 0 ? (b_tag ? 'B' : 'A') : 'x'));
    put(out, L, sh.w, sh.be);
    out.insert(out.end(), body.begin(), body.end());
    while ((out.size() - at) % static_cast<size_t>(sh.align) != 0) out.push_back(0);
  }
  return out;
}

// Readings whose strings share one shape with numbers in it ("st=112 t=203.5 C", a city), and
// whose binary fields hold the printed reading as a single-precision float and a tenth of the
// station number as a double, ahead of the strings or behind them. The readings climb slowly, so that
// their float is cut as one 4-byte field.
Bytes readings(size_t rows, uint64_t seed, bool floats_first) {
  static const char* cities[] = {"Oslo", "Lima", "Quito", "Accra", "Hanoi", "Bern", "Riga"};
  mctest::Rng rng{seed};
  Bytes out;
  for (size_t i = 0; i < rows; ++i) {
    const int station = 100 + static_cast<int>(rng.below(40));
    const int tenths = 2000 + static_cast<int>(3 * i % 5000 + rng.below(3));
    const float t = static_cast<float>(tenths) / 10.0f;
    const double d = station / 10.0;
    Bytes fields(12);
    std::memcpy(fields.data(), &t, 4);
    std::memcpy(fields.data() + 4, &d, 8);
    char text[64];
    std::snprintf(text, sizeof text, "st=%d t=%d.%d C", station, tenths / 10, tenths % 10);
    Bytes body;
    if (floats_first) body.insert(body.end(), fields.begin(), fields.end());
    put_str(body, text);
    put_str(body, cities[rng.below(7)]);
    if (!floats_first) body.insert(body.end(), fields.begin(), fields.end());
    put(out, body.size(), 2, false);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

const m2::FTu& tuple_params(const m2::Prog& prog) {
  for (const m2::Region& r : prog)
    if (r.kind == 9) return static_cast<const m2::FTu&>(*r.params);
  throw std::runtime_error("no tuple region");
}

Bytes decoded(const m2::Prog& prog, const Bytes& data) {
  const auto streams = m2::forward_all(prog, data.data(), data.size());
  const auto packed = tv::pack_vec(m2::write_prog(prog), streams, data.size(), nullptr, nullptr, nullptr);
  const auto back = m2::trial_decode(packed.data(), packed.size());
  return Bytes(back.begin(), back.end());
}

TEST(TupleDiscover, FindsEveryLayout) {
  const Shape shapes[] = {{0, 2, false, 1, 0, 0}, {0, 2, true, 1, 0, 0}, {0, 2, false, 2, 0, 0},
                          {0, 2, true, 4, 0, 0}, {2, 2, true, 1, 0, 0}, {1, 1, false, 2, 0, 0},
                          {3, 1, false, 4, 0, 0}, {1, 2, true, 2, 0, 0}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << "hdr " << sh.hdr << " w " << sh.w << " be " << sh.be << " align " << sh.align);
    Bytes data = {1, 2, 3};
    const Bytes body = chain(sh, 3000, 11);
    data.insert(data.end(), body.begin(), body.end());
    m2::TupleFound found;
    ASSERT_TRUE(m2::discover_tuple_body(data.data(), data.size(), found));
    EXPECT_EQ(found.start, 3u);
    EXPECT_EQ(found.end, data.size());
    const m2::Prog prog = m2::make_tuple_prog(found.prog, found.start, found.end - found.start, data.size());
    ASSERT_EQ(prog.size(), 2u);
    const m2::FTu& tu = tuple_params(prog);
    EXPECT_EQ(tu.tag_width, sh.hdr);
    EXPECT_EQ(tu.len_width, sh.w);
    EXPECT_EQ(tu.big_endian, sh.w == 2 && sh.be);
    EXPECT_EQ(tu.rec_align, static_cast<uint64_t>(sh.align));
    if (sh.ext > 0) {
      ASSERT_EQ(tu.tag_ext.size(), 1u);
      EXPECT_EQ(tu.tag_ext.begin()->first[0], 'B');
      EXPECT_EQ(tu.tag_ext.begin()->second, sh.ext);
      EXPECT_EQ(tu.ext_pred.at({0, 0}), 7);
    }
    if (sh.hdr > 1) {
      EXPECT_EQ(tu.hdr_pred.at({0, 0}), 'A');
      EXPECT_EQ(tu.hdr_pred.at({1, 0}), 'x');
    }
    // A binary counter, the two strings and a 2-byte tail.
    ASSERT_EQ(tu.segs.size(), 4u);
    EXPECT_EQ(tu.segs[0].seg_kind, 0);
    EXPECT_EQ(tu.segs[1].seg_kind, 2);
    EXPECT_EQ(tu.segs[2].seg_kind, 2);
    EXPECT_EQ(tu.segs[3].seg_kind, 0);
    EXPECT_EQ(decoded(prog, data), data);
  }
}

// Strings of one shape become templates of literals and number slots; the records decode back
// exactly whether the floats that repeat their numbers come before the strings or after them.
TEST(TupleDiscover, TemplatesAndFloatsOfTheirNumbers) {
  for (bool floats_first : {true, false}) {
    SCOPED_TRACE(floats_first);
    const Bytes data = readings(4000, 31, floats_first);
    m2::TupleFound found;
    ASSERT_TRUE(m2::discover_tuple_body(data.data(), data.size(), found));
    const m2::Prog prog = m2::make_tuple_prog(found.prog, found.start, found.end - found.start, data.size());
    const m2::FTu& tu = tuple_params(prog);
    const size_t text = floats_first ? 1 : 0;
    ASSERT_GT(tu.segs.size(), text);
    ASSERT_EQ(tu.segs[text].seg_kind, 2);
    const tv::Cls& cls = tu.frame.classes[text];
    ASSERT_EQ(cls.n_slots, 2);
    EXPECT_EQ(cls.parts[0].text, "st=");
    EXPECT_EQ(cls.parts[static_cast<size_t>(cls.slot_parts[1])].slot.kind, 1);
    // The single is predicted from the reading printed in the string.
    const size_t binary = floats_first ? 0 : 2;
    ASSERT_EQ(tu.segs[binary].seg_kind, 0);
    const tv::Cls& fields = tu.frame.classes[binary];
    ASSERT_FALSE(fields.parts[0].slot.stages.empty());
    const tv::TStage& first = fields.parts[0].slot.stages[0];
    EXPECT_EQ(first.tag, 24);
    ASSERT_EQ(first.keys.size(), 1u);
    EXPECT_EQ(first.keys[0].w1, static_cast<int32_t>(text));
    EXPECT_EQ(first.keys[0].w2, 1);
    EXPECT_EQ(decoded(prog, data), data);
    const m2::Prog planned = m2::discover(data.data(), data.size());
    EXPECT_EQ(tuple_params(planned).segs.size(), tu.segs.size());
    EXPECT_EQ(decoded(planned, data), data);
  }
}

TEST(TupleDiscover, Rejects) {
  mctest::Rng rng{3};
  Bytes noise(200000);
  for (auto& c : noise) c = static_cast<unsigned char>(rng.next());
  m2::TupleFound found;
  EXPECT_FALSE(m2::discover_tuple_body(noise.data(), noise.size(), found));
  // Records whose bodies hold no printable string.
  Bytes blobs;
  for (int i = 0; i < 5000; ++i) {
    blobs.push_back(6);
    for (int k = 0; k < 6; ++k) blobs.push_back(static_cast<unsigned char>(rng.below(20)));
  }
  EXPECT_FALSE(m2::discover_tuple_body(blobs.data(), blobs.size(), found));
  EXPECT_TRUE(found.prog.empty());
  EXPECT_FALSE(m2::discover_tuple_body(blobs.data(), 0, found));
}

// Fixed printable fields wider than 64 bytes are split into fields a slot can declare.
TEST(TupleDiscover, WideCharacterFieldsAreSplit) {
  const Bytes data = chain({0, 2, false, 1, 0, 100}, 2000, 5);
  m2::TupleFound found;
  ASSERT_TRUE(m2::discover_tuple_body(data.data(), data.size(), found));
  const m2::Prog prog = m2::make_tuple_prog(found.prog, 0, found.end, data.size());
  ASSERT_EQ(prog.size(), 1u);
  const m2::FTu& tu = tuple_params(prog);
  bool wide = false;
  for (const m2::TSeg& seg : tu.segs) {
    if (seg.seg_kind != 1) continue;
    wide = wide || seg.seg_width > 64;
    uint64_t total = 0;
    for (const auto& [off, len] : seg.cfields) {
      EXPECT_LE(len, 64u);
      EXPECT_EQ(off, total);
      total += len;
    }
    EXPECT_EQ(total, seg.seg_width);
  }
  EXPECT_TRUE(wide);
  EXPECT_EQ(decoded(prog, data), data);
}

TEST(TupleDiscover, ProgramsAroundTheChain) {
  const Bytes data = chain({0, 2, false, 1, 0, 0}, 3000, 2);
  m2::TupleFound found;
  ASSERT_TRUE(m2::discover_tuple_body(data.data(), data.size(), found));
  const m2::Prog p = m2::make_tuple_prog(found.prog, 10, 100, 500);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].kind, 0);
  EXPECT_EQ(p[0].length, 10u);
  EXPECT_EQ(p[1].kind, 9);
  EXPECT_EQ(p[1].length, 100u);
  EXPECT_EQ(p[2].length, 390u);
  mcvec<unsigned char> bad = found.prog;
  bad[1] = 3;  // a length field of three bytes
  EXPECT_EQ(mctest::message_of([&] { m2::make_tuple_prog(bad, 0, 100, 100); }), "tuple: bad layout");
}

TEST(TupleDiscover, PlannerTakesChainsOnEveryThread) {
  Bytes data(700, 0x55);
  const Bytes body = chain({1, 2, true, 2, 0, 0}, 20000, 9);
  data.insert(data.end(), body.begin(), body.end());
  data.insert(data.end(), {0, 0, 0, 9});
  const m2::Prog prog = m2::discover(data.data(), data.size());
  ASSERT_EQ(prog.size(), 3u);
  EXPECT_EQ(prog[1].kind, 9);
  EXPECT_EQ(prog[1].length, body.size());
  EXPECT_EQ(decoded(prog, data), data);
  const mcvec<unsigned char> one = m2::write_prog(prog);
  for (const auto& g : mctest::programs_on_threads(data, 4)) EXPECT_EQ(g, one);
}

}  // namespace

namespace {

// Edits of a packed block of a discovered tuple program decode to an error or to some bytes,
// never a crash or a hang.
TEST(TupleDiscover, EditedBlocksFailCleanly) {
  const Bytes data = chain({1, 2, false, 2, 0, 0}, 1500, 21);
  m2::TupleFound found;
  ASSERT_TRUE(m2::discover_tuple_body(data.data(), data.size(), found));
  const m2::Prog prog = m2::make_tuple_prog(found.prog, found.start, found.end - found.start, data.size());
  const auto streams = m2::forward_all(prog, data.data(), data.size());
  const auto packed = tv::pack_vec(m2::write_prog(prog), streams, data.size(), nullptr, nullptr, nullptr);
  mctest::Rng rng{77};
  for (int i = 0; i < 300; ++i) {
    mcvec<unsigned char> bad = packed;
    const int edits = 1 + static_cast<int>(rng.below(3));
    for (int k = 0; k < edits; ++k) bad[rng.below(bad.size())] ^= static_cast<unsigned char>(1 + rng.below(255));
    try {
      m2::trial_decode(bad.data(), bad.size());
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
