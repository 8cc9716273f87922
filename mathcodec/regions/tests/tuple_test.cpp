#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/program_writer.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/tuple.h"

using namespace mc;

namespace {

using mctest::message_of;
using Bytes = std::vector<unsigned char>;

// A tuple body written field by field.
struct Body {
  mcvec<unsigned char> b;
  Body& byte(int v) {
    b.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Body& uv(uint64_t v) {
    put_uv(b, v);
    return *this;
  }
  Body& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Body& slot(const tv::Slot& s) {
    m2::dtx::wr_slot(b, s);
    return *this;
  }
  Body& stages(const mcvec<tv::TStage>& list) {
    m2::dtx::wr_stages(b, list);
    return *this;
  }
};

tv::Slot numeric(int kind = 0, const std::function<void(tv::Slot&)>& set = nullptr) {
  tv::Slot s;
  s.kind = kind;
  if (set) set(s);
  return s;
}

tv::Slot token(int mode, const std::function<void(tv::Slot&)>& set = nullptr) {
  tv::Slot s;
  s.kind = 2;
  s.tok_mode = mode;
  if (set) set(s);
  return s;
}

tv::TStage stage(int tag) {
  tv::TStage s;
  s.tag = tag;
  return s;
}

std::shared_ptr<m2::FP> read_tuple(const mcvec<unsigned char>& body, uint64_t len) {
  Rd rd{body.data(), body.data() + body.size()};
  return m2::K_TUPLE.read(rd, len);
}

// Forward, pack, and inverse; returns the rebuilt region.
Bytes round_trip(const m2::FP& p, const Bytes& data) {
  mcvec<mcvec<long long>> streams;
  m2::K_TUPLE.forward(p, data.data(), data.size(), streams);
  mctest::PackedStreams packed(streams);
  Bytes out(data.size(), 0xEE);
  m2::K_TUPLE.inverse(p, *packed.src, out.data(), out.size());
  packed.src->check_end();
  return out;
}

// Appends one record: tag, length field, extension bytes, payload, padding to `align`.
void add_record(Bytes& d, const std::string& tag, int len_width, bool big, const Bytes& ext, const Bytes& payload,
                uint64_t align, unsigned char pad = 0) {
  d.insert(d.end(), tag.begin(), tag.end());
  const uint64_t L = payload.size();
  for (int j = 0; j < len_width; ++j) d.push_back(static_cast<unsigned char>(big ? L >> (8 * (len_width - 1 - j)) : L >> (8 * j)));
  d.insert(d.end(), ext.begin(), ext.end());
  d.insert(d.end(), payload.begin(), payload.end());
  while (align > 1 && d.size() % align) d.push_back(pad++);
}

Bytes text_field(const std::string& s) {
  Bytes b(s.size() + 1);
  b[0] = static_cast<unsigned char>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Chain 1: one-byte little-endian lengths, a tag with two extension bytes, a binary segment
// of a 2- and a 4-byte field, and a last text segment "<int>,<token>".
struct Chain1 {
  mcvec<unsigned char> body;
  Bytes data;
  Chain1() {
    tv::TStage delta = stage(0);
    delta.tap = 1;
    Body b;
    b.byte(1).byte(1).byte(0).uv(1);
    b.uv(2).text("A").byte(2).text("B").byte(0);
    b.uv(1).byte(0).uv(0).byte('A');  // hdr_pred: byte 0, phase 0 predicts 'A'
    b.uv(1).byte(1).uv(0).byte(7);    // ext_pred: second extension byte predicts 7
    b.uv(2);
    b.byte(0).uv(6).uv(2).uv(0).byte(2).byte(0).stages({delta}).uv(2).byte(4).byte(0).stages({});
    b.byte(2).uv(3).byte(1).slot(numeric(0, [](tv::Slot& s) { s.exc = 1; })).byte(0).uv(1).text(",").byte(1).slot(token(0));
    body = b.b;
    for (int i = 0; i < 40; ++i) {
      Bytes payload = {static_cast<unsigned char>(i * 3), 0x12, static_cast<unsigned char>(i), 0, 0, 1};
      const std::string t = (i % 7 == 3 ? "x" + std::to_string(i) : std::to_string(i * 11)) + "," + std::string(1 + i % 3, 'k');
      payload.push_back(static_cast<unsigned char>(t.size()));
      payload.insert(payload.end(), t.begin(), t.end());
      if (i == 5) payload.push_back('!');  // no longer fits its segments: a raw record
      if (i == 9) payload = {1, 2};        // shorter than the binary segment
      add_record(data, i % 4 ? "A" : "B", 1, false, i % 4 ? Bytes{static_cast<unsigned char>(i), 7} : Bytes{}, payload, 1);
    }
    const std::string bad = "no comma";  // a row its class does not parse
    add_record(data, "A", 1, false, {9, 9}, cat({{0, 0, 0, 0, 0, 0}, text_field(bad)}), 1);
  }
};

// Chain 3: a template text "t=<decimal> C" and a binary segment of a single that repeats the
// decimal (keyed on the text's slot), a single by its bit pattern and a double on a lattice of
// quarters, each followed by a delta.
struct FloatChain {
  mcvec<unsigned char> body;
  Bytes data;
  FloatChain() {
    tv::TStage conveq = stage(24);
    conveq.width = 32;
    conveq.pow10 = 1;
    conveq.keys = {tv::Key{0, 0, 0}};
    tv::TStage bits = stage(22);
    bits.rec.kind = mc::kStageBits;
    bits.rec.float_size = 4;
    tv::TStage grid = stage(23);
    grid.rec.kind = mc::kStageGrid;
    grid.rec.float_size = 8;
    grid.rec.step = std::bit_cast<uint64_t>(0.25);
    Body b;
    b.byte(0).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0).uv(2);
    b.byte(2).uv(3).byte(0).uv(2).text("t=").byte(1).slot(numeric(1, [](tv::Slot& s) { s.dec = 1; s.lead0 = 1; }));
    b.byte(0).uv(2).text(" C");
    b.byte(0).uv(16).uv(3);
    b.uv(0).byte(4).byte(2).stages({conveq, stage(0)});
    b.uv(4).byte(4).byte(2).stages({bits});
    b.uv(8).byte(8).byte(2).stages({grid, stage(0)});
    body = b.b;
    for (int i = 0; i < 60; ++i) {
      const int tenths = 1500 + 7 * i;
      const float t = static_cast<float>(tenths) / 10.0f, loose = -1.0f / static_cast<float>(i + 3);
      const double quarters = (i % 5 == 2 ? 0.3 : 0.25) * (4000 - 3 * i);  // one in five off the lattice
      const std::string printed = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
      const std::string text = i == 11 ? "t=?" : "t=" + printed + " C";
      Bytes fields(16);
      std::memcpy(fields.data(), &t, 4);
      std::memcpy(fields.data() + 4, &loose, 4);
      std::memcpy(fields.data() + 8, &quarters, 8);
      add_record(data, "", 1, false, {}, cat({text_field(text), fields}), 1);
    }
  }
};

TEST(Tuple, ChainsRoundTrip) {
  const Chain1 c;
  const auto p = read_tuple(c.body, c.data.size());
  EXPECT_EQ(round_trip(*p, c.data), c.data);
  mcvec<mcvec<long long>> streams;
  m2::K_TUPLE.forward(*p, c.data.data(), c.data.size(), streams);
  EXPECT_EQ(std::vector<long long>(streams[0]), std::vector<long long>{41});
  EXPECT_EQ(std::vector<long long>(streams[1]), std::vector<long long>{9});  // the short record is raw
  EXPECT_EQ(streams[4].size(), 40u);                                         // one header residual per row
  // Tags are residuals against the predicted 'A': 0 for A, 1 for the ten B records.
  EXPECT_EQ(std::count(streams[4].begin(), streams[4].end(), 1), 10);
  EXPECT_EQ(std::count(streams[4].begin(), streams[4].end(), 0), 30);
}

// Chain 2: a two-byte tag, two-byte big-endian lengths, records aligned to 4, a text segment
// before a character segment (fixed-width pooled tokens) and a binary segment.
TEST(Tuple, AlignedBigEndianChainsRoundTrip) {
  for (uint64_t align : {2, 4}) {
    SCOPED_TRACE(align);
    Body b;
    b.byte(2).byte(2).byte(1).uv(align);
    b.uv(1).text("QR").byte(1);
    b.uv(1).byte(1).uv(1).byte('R');
    b.uv(0);
    b.uv(3);
    b.byte(2).uv(2).byte(1).slot(numeric(1, [](tv::Slot& s) { s.dec = 2; s.lead0 = 1; s.nz = 1; })).byte(0).uv(1).text(";");
    b.byte(1).uv(5).uv(2).uv(0).uv(3).slot(token(1, [](tv::Slot& s) { s.align = 2, s.width = 3; })).uv(3).uv(2).slot(token(2));
    b.byte(0).uv(8).uv(1).uv(0).byte(8).byte(0).stages({stage(0)});
    Bytes data;
    const char* codes[] = {"abc", "xyz", "abc", "qqq"};
    for (int i = 0; i < 30; ++i) {
      const std::string num = i == 4 ? "-0.00" : std::to_string(i) + "." + std::to_string(10 + i);
      Bytes payload = cat({text_field(num + ";"), Bytes(codes[i % 4], codes[i % 4] + 3), Bytes{'m', static_cast<unsigned char>('0' + i % 10)}});
      for (int k = 0; k < 8; ++k) payload.push_back(static_cast<unsigned char>(k == 0 ? i * 1000 : k == 1 ? (i * 1000) >> 8 : 0));
      add_record(data, i % 5 ? "QR" : "QS", 2, true, i % 5 ? Bytes{static_cast<unsigned char>(i)} : Bytes{}, payload, align, 0x40);
    }
    const auto p = read_tuple(b.b, data.size());
    EXPECT_EQ(round_trip(*p, data), data);
  }
}

// A field keyed by an earlier field of its segment: both sides see that field's decoded column.
TEST(Tuple, KeysBetweenFixedFieldsRoundTrip) {
  tv::TStage keysub = stage(4);
  keysub.keys = {tv::Key{0, 0, 0}};
  Body b;
  b.byte(0).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0).uv(1);
  b.byte(0).uv(4).uv(2).uv(0).byte(2).byte(0).stages({stage(0)}).uv(2).byte(2).byte(0).stages({keysub});
  Bytes data;
  for (int i = 0; i < 20; ++i)
    add_record(data, "", 1, false, {}, {static_cast<unsigned char>(i), 1, static_cast<unsigned char>(i + 3), 1}, 1);
  const auto p = read_tuple(b.b, data.size());
  EXPECT_EQ(round_trip(*p, data), data);
  mcvec<mcvec<long long>> streams;
  m2::K_TUPLE.forward(*p, data.data(), data.size(), streams);
  EXPECT_EQ(std::vector<long long>(streams.back()), std::vector<long long>(20, 3));  // field 1 minus field 0
}

// Many rows naming one long pooled token: the texts stop at the region's length.
TEST(Tuple, SharedTokensStayWithinTheRegion) {
  Body b;
  b.byte(0).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0).uv(1).byte(2).uv(1).byte(1).slot(token(1));
  const auto p = read_tuple(b.b, 400);
  mcvec<mcvec<long long>> streams = {{200}, {}, {}, {}, {}, {}, {}, mcvec<long long>(100, 'z'), {100},
                                     mcvec<long long>(200, 0), {}, {}, {}};
  mctest::PackedStreams packed(streams);
  Bytes out(400);
  EXPECT_EQ(message_of([&] { m2::K_TUPLE.inverse(*p, *packed.src, out.data(), out.size()); }), "tuple region overrun");
}

TEST(Tuple, RecordChain) {
  Body b;
  b.byte(1).byte(1).byte(0).uv(4).uv(0).uv(0).uv(0).uv(1).byte(2).uv(0);
  const auto p = read_tuple(b.b, 100);
  const auto& tu = static_cast<const m2::FTu&>(*p);
  mcvec<m2::KindTuple::Rec> recs;
  uint64_t consumed = 0;
  // H = 2, L = 5: the record ends at 7, padded to 8; the next starts at 8.
  Bytes d = {'t', 5, 1, 2, 3, 4, 5, 0, 't', 1, 9, 0, 't', 0};
  m2::KindTuple::records(tu, d.data(), d.size(), recs, consumed);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].end, 8u);
  EXPECT_EQ(recs[1].start, 8u);
  EXPECT_EQ(consumed, 12u);  // a length of 0 ends the chain
  d = {'t', 9, 1};
  m2::KindTuple::records(tu, d.data(), d.size(), recs, consumed);
  EXPECT_TRUE(recs.empty());
  EXPECT_EQ(consumed, 0u);
  mcvec<mcvec<long long>> streams;
  EXPECT_EQ(message_of([&] { m2::K_TUPLE.forward(*p, d.data(), d.size(), streams); }),
            "tuple region must be exactly the record chain");
}

struct BodyCase {
  const char* name;
  mcvec<unsigned char> body;
  const char* message;
};

TEST(Tuple, BodyErrors) {
  auto head = [] { return Body().byte(1).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0); };
  const std::vector<BodyCase> rows = {
      {"tag width 9", Body().byte(9).byte(1).byte(0).uv(1).b, "tuple: bad layout"},
      {"length width 3", Body().byte(1).byte(3).byte(0).uv(1).b, "tuple: bad layout"},
      {"alignment 65", Body().byte(1).byte(1).byte(0).uv(65).b, "tuple: bad layout"},
      {"big endian 2", Body().byte(1).byte(1).byte(2).uv(1).b, "tuple: bad layout"},
      {"tag count past the body", Body().byte(1).byte(1).byte(0).uv(1).uv(1000).b, "truncated"},
      {"prediction count past the body", Body().byte(1).byte(1).byte(0).uv(1).uv(0).uv(0xFFFFFFFF).b, "truncated"},
      {"segment count 0", head().uv(0).b, "tuple: bad segment count"},
      {"segment count past the body", head().uv(5).byte(2).b, "tuple: bad segment count"},
      {"segment kind 3", head().uv(1).byte(3).b, "bad tuple segment kind"},
      {"binary field of size 3", head().uv(1).byte(0).uv(4).uv(1).uv(0).byte(3).byte(0).uv(0).b, "tuple: bad field"},
      {"binary field past its segment", head().uv(1).byte(0).uv(4).uv(1).uv(2).byte(4).byte(0).uv(0).b, "tuple: bad field"},
      {"binary segment wider than the region", head().uv(1).byte(0).uv(200).uv(1).uv(0).byte(1).byte(0).uv(0).b, "tuple: bad field"},
      {"field count past the body", head().uv(1).byte(0).uv(4).uv(300).b, "truncated"},
      {"character field past its segment", head().uv(1).byte(1).uv(4).uv(1).uv(2).uv(3).b, "tuple: bad character field"},
      {"character field not a token", head().uv(1).byte(1).uv(4).uv(1).uv(0).uv(4).slot(numeric()).b, "tuple: bad character field"},
      {"character field of another width", head().uv(1).byte(1).uv(4).uv(1).uv(0).uv(4).slot(token(0, [](tv::Slot& s) { s.align = 2, s.width = 3; })).b, "tuple: bad character field"},
      {"literal past the body", head().uv(1).byte(2).uv(1).byte(0).uv(50).text("ab").b, "tuple: literal past the program"},
      {"dictionary token", head().uv(1).byte(2).uv(1).byte(7).slot([] { tv::Slot s = token(3); s.ctx_map.assign(257, 0); return s; }()).b, "tuple: unsupported slot"},
      {"float print modes", head().uv(1).byte(2).uv(1).byte(1).slot(numeric(5, [](tv::Slot& s) { s.ext = 1, s.n_fpm = 1; })).b, "tuple: unsupported slot"},
      {"bad stage", head().uv(1).byte(0).uv(4).uv(1).uv(0).byte(4).byte(0).uv(1).byte(29).b, "bad stage tag"},
  };
  for (const BodyCase& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { read_tuple(c.body, 100); }), c.message);
  }
  const auto p = read_tuple(head().uv(1).byte(2).uv(1).byte(7).slot(numeric()).b, 100);
  const auto& tu = static_cast<const m2::FTu&>(*p);
  EXPECT_EQ(tu.frame.classes[0].name, "seg0");
  EXPECT_EQ(tu.frame.classes[0].n_slots, 1);  // flag 7 is a slot
}

struct StreamFault {
  const char* name;
  mcvec<mcvec<long long>> streams;
  const char* message;
};

TEST(Tuple, DamagedStreamsFailCleanly) {
  Body b;
  b.byte(1).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0).uv(1).byte(0).uv(1).uv(1).uv(0).byte(1).byte(0).stages({});
  const auto p = read_tuple(b.b, 6);
  const std::vector<StreamFault> rows = {
      {"more records than bytes", {{7}}, "tuple: more records than bytes"},
      {"raw position gap of 0", {{2}, {0, 0}, {3, 3}, {1, 1, 1, 1, 1, 1}}, "tuple: bad raw record positions"},
      {"negative raw position", {{2}, {-1}, {3}, {1, 1, 1}}, "tuple: bad raw record positions"},
      {"raw position at the count", {{2}, {2}, {3}, {1, 1, 1}}, "tuple: bad raw records"},
      {"raw record past the region", {{1}, {0}, {9}, {1}, {}, {}, {}, {}}, "tuple region overrun"},
      {"records short of the region", {{1}, {0}, {3}, {1, 2, 3}, {}, {}, {}, {}}, "tuple region length mismatch"},
      {"field column short", {{2}, {}, {}, {}, {0, 0}, {}, {}, {5}}, "tuple: field column too short"},
      {"three records of at least three bytes", {{3}}, "tuple: more records than bytes"},
      {"regular record past the region", {{2}, {0}, {5}, {1, 1, 1, 1, 1}, {0}, {}, {}, {5}}, "tuple region overrun"},
  };
  for (const StreamFault& f : rows) {
    SCOPED_TRACE(f.name);
    mctest::PackedStreams packed(f.streams);
    Bytes out(6);
    EXPECT_EQ(message_of([&] { m2::K_TUPLE.inverse(*p, *packed.src, out.data(), out.size()); }), f.message);
  }
}

// Random damage to the packed streams of a tuple region: the inverse fails cleanly or writes
// the region's bytes, never more.
TEST(Tuple, MutatedStreamsNeverCrash) {
  const Chain1 c;
  const auto p = read_tuple(c.body, c.data.size());
  mcvec<mcvec<long long>> streams;
  m2::K_TUPLE.forward(*p, c.data.data(), c.data.size(), streams);
  const mcvec<unsigned char> prog = {'M', 'C', 'P', '2', 0};
  const mcvec<unsigned char> payload = tv::pack_vec(prog, streams, 0, nullptr, nullptr, nullptr);
  uint64_t seed = 99;
  int failed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<unsigned char> bad(payload.begin(), payload.end());
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const size_t at = 12 + (seed >> 33) % (bad.size() - 12);
    bad[at] = static_cast<unsigned char>(bad[at] ^ (1u << ((seed >> 20) % 8)));
    try {
      mctest::PayloadView v = mctest::view_payload(bad);
      tv::Src::Sections s = mctest::sections_of(v, 1 << 20);
      tv::Src src(s);
      std::vector<unsigned char> out(c.data.size());
      m2::K_TUPLE.inverse(*p, src, out.data(), out.size());
    } catch (const std::exception&) {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
}

// Random damage to the body: the reader fails cleanly or gives parameters the forward and the
// inverse handle without crashing.
TEST(Tuple, MutatedBodiesNeverCrash) {
  const Chain1 c1;
  const FloatChain c3;
  for (const auto& [original, data] : {std::pair{c1.body, c1.data}, std::pair{c3.body, c3.data}}) {
    uint64_t seed = 7;
    for (int trial = 0; trial < 300; ++trial) {
      mcvec<unsigned char> body = original;
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      body[(seed >> 33) % body.size()] ^= static_cast<unsigned char>(1u << ((seed >> 20) % 8));
      try {
        const auto p = read_tuple(body, data.size());
        round_trip(*p, data);
      } catch (const std::exception&) {
      }
    }
  }
}

m2::Prog g_program;
m2::Prog given(const unsigned char*, uint64_t) { return g_program; }

// A block whose program is one tuple region over the whole data, through the real encoder.
Bytes encode_block(const mcvec<unsigned char>& body, const Bytes& data) {
  g_program.clear();
  m2::Region r;
  r.length = data.size();
  r.kind = 9;
  r.params = read_tuple(body, data.size());
  r.body.assign(body.begin(), body.end());
  g_program.push_back(r);
  m2::set_discover(given);
  std::vector<unsigned char> out;
  vorn::mathcodec::EncodeReport report;
  const bool ok = vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &out, &report,
                                          nullptr);
  m2::set_discover(nullptr);
  EXPECT_TRUE(ok) << report.error;
  EXPECT_EQ(report.kinds, "tuple");
  return out;
}

TEST(Tuple, BlocksRoundTrip) {
  const Chain1 c;
  const Bytes block = encode_block(c.body, c.data);
  Bytes back(c.data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, c.data);
}

// Token slots that allow exceptions: such a slot's text is the run of number bytes where it
// stands, and it stays a token (tokens never become exceptions); both sides agree on its streams.
TEST(Tuple, TokensAllowingExceptionsRoundTrip) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Body b;
    b.byte(1).byte(1).byte(0).uv(1).uv(0).uv(0).uv(0).uv(2);
    b.byte(2).uv(3).byte(1).slot(token(mode, [](tv::Slot& s) { s.exc = 1; })).byte(0).uv(1).text(";");
    b.byte(1).slot(token(0));
    b.byte(0).uv(2).uv(1).uv(0).byte(2).byte(0).stages({stage(0)});
    const char* cells[] = {"2024-01-05T10:00Z", "-0.5", "+7", "", "1e9", "12:30", "abc", "3.25"};
    Bytes data;
    for (int i = 0; i < 40; ++i) {
      const std::string t = std::string(cells[i % 8]) + ";w" + std::to_string(i % 5);
      add_record(data, "T", 1, false, {}, cat({text_field(t), {static_cast<unsigned char>(i), 0}}), 1);
    }
    const auto p = read_tuple(b.b, data.size());
    EXPECT_EQ(round_trip(*p, data), data);
    const Bytes block = encode_block(b.b, data);
    Bytes back(data.size());
    ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
  }
}

// Random edits of tuple blocks under the sanitizers: a clean failure or the region's bytes.
TEST(Tuple, DamagedBlocksFailCleanly) {
  const Chain1 c1;
  const FloatChain c3;
  for (const auto& [body, data] : {std::pair{c1.body, c1.data}, std::pair{c3.body, c3.data}}) {
    const Bytes block = encode_block(body, data);
    uint64_t seed = 5;
    auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return seed >> 20;
    };
    int failed = 0;
    for (int m = 0; m < 1500; ++m) {
      Bytes bad = block;
      const int edits = 1 + static_cast<int>(next() % 3);
      for (int e = 0; e < edits; ++e) {
        const size_t at = next() % bad.size();
        if (next() % 2)
          bad[at] ^= static_cast<unsigned char>(1u << (next() % 8));
        else
          bad[at] = static_cast<unsigned char>(next());
      }
      if (next() % 8 == 0) bad.resize(next() % bad.size());
      Bytes back(data.size());
      if (!vorn::mathcodec::Decode(bad.data(), bad.size(), back.data(), back.size())) ++failed;
    }
    EXPECT_GT(failed, 0);
  }
}

// The float stages of binary fields, one keyed on a template slot, invert exactly, and the
// keyed field's residuals are 0 wherever the text parses.
TEST(Tuple, FloatStagesRoundTrip) {
  const FloatChain c;
  const auto p = read_tuple(c.body, c.data.size());
  EXPECT_EQ(round_trip(*p, c.data), c.data);
  mcvec<mcvec<long long>> streams;
  m2::K_TUPLE.forward(*p, c.data.data(), c.data.size(), streams);
  // Streams 6 to 9 are the text's slot and its kept rows; 10 the keyed single after its delta,
  // off only at the row whose text does not parse and the row after it.
  ASSERT_GT(streams.size(), 10u);
  EXPECT_EQ(std::count(streams[10].begin(), streams[10].end(), 0), 58);
  const Bytes block = encode_block(c.body, c.data);
  Bytes back(c.data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, c.data);
}

}  // namespace
