/*
 * Checks that packed integer streams come back unchanged, that the packer picks the expected plan
 * for typical data, and that faulty sections produce the exact error text. Payloads from pack()
 * are read through a support reader or a tv::Src set on three sections: bit headers, rANS states
 * with their bytes, and raw bits. Streams share one Src and have to be read in packing order,
 * because reading also updates the remembered plans and the remaining budget that later streams
 * depend on. The decoding tests mostly write headers bit by bit, to reach states a packed payload
 * does not show.
 */
#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "mathcodec/engine/stream_packer.h"
#include "mathcodec/engine/stream_plan.h"
#include "tests/support/mathcodec/payload_view.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using Stream = mcvec<long long>;
using Streams = mcvec<mcvec<long long>>;
using Bytes = std::vector<unsigned char>;

// Packs the streams behind a fixed five-byte program, so payloads differ just by their streams and
// routes. When routes send streams outside the payload, ext has to point to two blocks; costs
// receives one entry per stream.
Bytes pack(const Streams& s, const mcvec<tv::ExtRoute>* routes = nullptr, mcvec<unsigned char>* ext = nullptr,
           mcvec<unsigned long long>* costs = nullptr) {
  mcvec<unsigned char> prog = {'M', 'C', 'P', '2', 0};
  return Bytes(tv::pack_vec(prog, s, 1234, routes, ext, costs));
}

// The stream headers of a payload: mode of each stream and where its header ends.
struct Header {
  int mode;
  // Stays 0 when a reused plan brings its count along, and for modes that headers() does not parse
  // further.
  uint64_t count;
  // Counts back through the remembered plans: 0 is the latest one.
  int ref_index = -1;
  // 1 when the reused plan's count holds too, so none is written; 0 when a new count follows.
  int same = -1;
  int lo = -1, hi = -1;
  unsigned width = 0;
};
// Goes over each header twice: a copied bit reader picks out the fields, then src.get() decodes
// the whole stream, which moves src.hdr to the next header and keeps the plan list right for mode
// 5. Streams routed outside need their blocks in ext, or that second step fails.
std::vector<Header> headers(const Bytes& payload, size_t streams, const mcvec<unsigned char>* ext = nullptr) {
  mctest::PayloadView v = mctest::view_payload(payload);
  tv::Src src(v.buf.data() + v.a, v.buf.data() + v.b, v.buf.data() + v.c);
  for (int i = 0; ext && i < 2; ++i) {
    src.ext_data[i] = ext[i].data();
    src.ext_size[i] = ext[i].size();
  }
  std::vector<Header> out;
  for (size_t i = 0; i < streams; ++i) {
    BR r = src.hdr;  // a second reader where the stream's header starts
    Header h{static_cast<int>(r.read(3)), 0};
    // The order of the reads is the bit layout. Modes not listed here keep just their number,
    // since src.get() does the skipping.
    if (h.mode == 5) {
      h.same = static_cast<int>(r.read(1));
      if (!h.same) h.count = tv::hg_num(r);
      h.ref_index = static_cast<int>(tv::hg_eg(r, 0));
    } else if (h.mode == 3) {
      h.count = tv::hg_num(r);
      h.lo = static_cast<int>(r.read(7));
      h.hi = static_cast<int>(r.read(7));
    } else if (h.mode == 4) {
      h.count = tv::hg_num(r);
      tv::hg_snum(r);
      h.width = static_cast<unsigned>(r.read(6));
    }
    out.push_back(h);
    src.get("s");
  }
  return out;
}

Stream seq(long long from, long long to) {
  Stream s;
  for (long long v = from; v <= to; ++v) s.push_back(v);
  return s;
}

// The same seed, length and kind give the same stream again, which the tests use to produce
// repeats.
Stream random_stream(uint64_t seed, size_t n, int kind) {
  mctest::Rng rng{seed};
  Stream s(n);
  long long t = 1700000000;
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0:  // skewed small alphabet
        // The smaller of two draws favours low values: of the 4096 possible pairs 127 give 0 and
        // just one gives 63.
        s[i] = static_cast<long long>(std::min<uint64_t>(rng.below(64), rng.below(64)));
        break;
      case 1:  // timestamps
        t += static_cast<long long>(rng.below(100));
        s[i] = t;
        break;
      case 2:  // anything
        s[i] = static_cast<long long>(rng.next());
        break;
      case 3:  // sparse alphabet with gaps
        // Gives -7, 993, 1993 and so on up to 298993: a wide range with at most 300 different
        // values.
        s[i] = static_cast<long long>(rng.below(300)) * 1000 - 7;
        break;
      case 5:  // a skewed, sparse set of byte values
        // The largest value is 13 * 19 = 247, so such a stream can be read with get_bytes().
        s[i] = 13 * static_cast<long long>(std::min<uint64_t>(rng.below(20), rng.below(20)));
        break;
      default:  // signed noise of varying width
        // A shift of 1 to 62 keeps the sign and leaves between 63 bits and 2 bits, the latter
        // being -2 to 1.
        s[i] = static_cast<long long>(rng.next()) >> (1 + rng.below(62));
        break;
    }
  }
  return s;
}

// A failed ASSERT leaves just this helper, so the caller's loop still goes on to its next case;
// `what` tells the cases apart.
void expect_round_trip(const Streams& s, const char* what) {
  Bytes p = pack(s);
  auto back = mctest::read_streams(p, s.size(), nullptr, 8 * 1000000);
  ASSERT_EQ(back.size(), s.size()) << what;
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(std::vector<long long>(back[i]), std::vector<long long>(s[i]))
      << what << " stream " << i;
  // The unbounded reader of in-memory payloads reads the same.
  mctest::PayloadView v = mctest::view_payload(p);
  tv::Src src(v.buf.data() + v.a, v.buf.data() + v.b, v.buf.data() + v.c);
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(src.get("s"), s[i]) << what;
}

TEST(StreamCoding, EmptyPayloadBytes) {
  Bytes p(tv::pack_vec({}, {}, 0, nullptr, nullptr, nullptr));
  // The last two bytes are the sizes of the header section, 0, and of the rANS section, 0x20 = 32.
  Bytes expect = {0x4D, 0x43, 0x32, 0x00, 0x00, 0x00, 0x00, 0x20};
  // Eight rANS states of four bytes, high byte first, each at the smallest accepted value
  // 0x00800000.
  for (int i = 0; i < 8; ++i) expect.insert(expect.end(), {0x00, 0x80, 0x00, 0x00});
  EXPECT_EQ(p, expect);
  // Empty streams take three header bits each and nothing else.
  Bytes e = pack(Streams(5));
  mctest::PayloadView v = mctest::view_payload(e);
  // Five headers of 3 bits make 15 bits, rounded up to 2 bytes; the 32 bytes below are the bare
  // states.
  EXPECT_EQ(v.a_size, 2u);
  EXPECT_EQ(v.b_size, 32u);
  EXPECT_EQ(v.c_size, 0u);
  EXPECT_EQ(mctest::read_streams(e, 5).size(), 5u);
}

TEST(StreamCoding, RoundTripsAcrossStreamShapes) {
  Stream minimum = {INT64_MIN, 5, -5, INT64_MAX, 0};
  Stream many_distinct;
  // 7919 shares no factor with 5000, so the first 5000 values all differ and the other 3000 repeat
  // them.
  for (int i = 0; i < 8000; ++i) many_distinct.push_back((i * 7919) % 5000);
  struct Case {
    const char* what;
    Streams s;
  } cases[] = {
      {"constant then again", {Stream(1000, 7), Stream(1000, 7)}},
      {"zero to nine", {seq(0, 9)}},
      {"minimum int64", {minimum}},
      {"extremes", {Stream{INT64_MAX, INT64_MAX}, Stream{INT64_MIN}, Stream{-(1LL << 62)}, Stream{1LL << 62}}},
      {"5000 distinct of 8000", {many_distinct}},
      {"skewed long", {random_stream(1, 20000, 0)}},
      {"timestamps", {random_stream(2, 9000, 1)}},
      {"anything", {random_stream(3, 3000, 2)}},
      {"sparse alphabet", {random_stream(4, 10000, 3), random_stream(5, 500, 3)}},
      {"signed noise", {random_stream(6, 5000, 4)}},
      {"nine buckets", {Stream{100, -100, 3000, 1, 2, 3, 4, 5, 6}, Stream{1, 2, 3}}},
      {"mixed", {seq(0, 9), Stream(), random_stream(7, 100, 0), Stream(3, -2), random_stream(7, 100, 0),
                 random_stream(8, 4096, 0), random_stream(9, 4097, 0), Stream{42}, seq(-3, 3)}},
  };
  for (const Case& c : cases) expect_round_trip(c.s, c.what);
}

TEST(StreamCoding, PlansChosenForTypicalStreams) {
  // A repeated constant reuses its plan with a 5-bit header.
  {
    Bytes p = pack({Stream(1000, 7), Stream(1000, 7)});
    auto h = headers(p, 2);
    EXPECT_EQ(h[0].mode, 1);
    EXPECT_EQ(h[1].mode, 5);
    EXPECT_EQ(h[1].same, 1);
    EXPECT_EQ(h[1].ref_index, 0);
    mctest::PayloadView v = mctest::view_payload(p);
    // Constant: 3 + (6 + 9) + (6 + 3) bits; reuse: 3 + 1 + 1.
    EXPECT_EQ(v.a_size, (3u + 15 + 9 + 5 + 7) / 8);
  }
  // Values 0 to 9: raw with W = 4.
  {
    auto h = headers(pack({seq(0, 9)}), 1);
    EXPECT_EQ(h[0].mode, 4);
    EXPECT_EQ(h[0].width, 4u);
  }
  // -2^63 is coded through the buckets, in bucket 80.
  {
    auto h = headers(pack({Stream{INT64_MIN, 1, 2}}), 1);
    EXPECT_EQ(h[0].mode, 3);
    // The zigzag form of -2^63 is 2^64 - 1, the largest there is, so 80 is also the highest bucket
    // a header may name.
    EXPECT_EQ(h[0].hi, 80);
  }
  // Sixteen other plans push the constant out of the list.
  {
    // The list keeps sixteen plans. The constants 0 to 15 add one each, so the plan for 1000 has
    // dropped out by the last stream, which has to spell it out again.
    Streams s = {Stream(10, 1000)};
    for (int i = 0; i < 16; ++i) s.push_back(Stream(10, i));
    s.push_back(Stream(10, 1000));
    auto h = headers(pack(s), s.size());
    EXPECT_EQ(h.back().mode, 1);
    Streams t = {Stream(10, 1000)};
    // With one constant fewer, 1000 is still there as the oldest plan, at index 15.
    for (int i = 0; i < 15; ++i) t.push_back(Stream(10, i));
    t.push_back(Stream(10, 1000));
    auto g = headers(pack(t), t.size());
    EXPECT_EQ(g.back().mode, 5);
    EXPECT_EQ(g.back().ref_index, 15);
  }
  // Too many distinct values for the dictionary: raw or buckets, never symbols.
  {
    Stream s;
    for (int i = 0; i < 8000; ++i) s.push_back((i * 7919) % 5000);
    int mode = headers(pack({s}), 1)[0].mode;
    EXPECT_TRUE(mode == 3 || mode == 4);
  }
  // A skewed alphabet is coded as symbols; a later stream over part of it reuses that table.
  {
    Stream a = random_stream(1, 20000, 3);
    // A prefix of a holds no value that a's table lacks, which is what makes the reuse possible.
    Stream b(a.begin(), a.begin() + 3000);
    auto h = headers(pack({a, b}), 2);
    EXPECT_EQ(h[0].mode, 2);
    EXPECT_EQ(h[1].mode, 5);
  }
}

TEST(StreamCoding, ByteStreamsAndTheirRange) {
  Streams s = {seq(0, 255), Stream(40, 255), random_stream(1, 5000, 5), Stream{300}, Stream{-1}};
  Bytes p = pack(s);
  mctest::PayloadView v = mctest::view_payload(p);
  tv::Src src(v.buf.data() + v.a, v.buf.data() + v.b, v.buf.data() + v.c);
  for (int i = 0; i < 3; ++i) {
    mcvec<unsigned char> b = src.get_bytes("bytes");
    ASSERT_EQ(b.size(), s[i].size());
    for (size_t k = 0; k < b.size(); ++k) ASSERT_EQ(b[k], s[i][k]);
  }
  // Reading goes on in the same src, so this call meets the fourth stream, {300}.
  EXPECT_EQ(message_of([&] { src.get_bytes("bytes"); }), "byte stream value out of range in stream bytes");
  // A symbols alphabet holding 300 is fine as long as 300 itself is not decoded.
  Stream with300 = random_stream(2, 3000, 5);
  // Copied before 300 is appended: tail can share the alphabet of with300 without containing 300
  // itself.
  Stream tail = with300;
  with300.push_back(300);
  Bytes q = pack({with300, tail});
  auto h = headers(q, 2);
  ASSERT_EQ(h[0].mode, 2);
  ASSERT_EQ(h[1].mode, 5);
  mctest::PayloadView w = mctest::view_payload(q);
  tv::Src src2(w.buf.data() + w.a, w.buf.data() + w.b, w.buf.data() + w.c);
  // The first stream has to be read, here as plain integers, so that its plan is remembered when
  // tail refers to it.
  EXPECT_EQ(src2.get("s"), with300);
  mcvec<unsigned char> t = src2.get_bytes("bytes");
  ASSERT_EQ(t.size(), tail.size());
  for (size_t k = 0; k < t.size(); ++k) ASSERT_EQ(t[k], tail[k]);
  // A new reader starts at the first stream again, where 300 really is decoded.
  tv::Src src3(w.buf.data() + w.a, w.buf.data() + w.b, w.buf.data() + w.c);
  EXPECT_EQ(message_of([&] { src3.get_bytes("bytes"); }), "byte stream value out of range in stream bytes");
}

TEST(StreamCoding, ExternalRoutesAndCostReport) {
  // Streams 1 and 2 are identical, so a remembered plan of the external stream 1 would show up as
  // mode 5 in stream 2.
  Streams s = {seq(0, 9), random_stream(1, 300, 0), random_stream(1, 300, 0), Stream{300, -1}};
  // The first number is the external block that takes the stream, or -1 to keep it in the payload.
  mcvec<tv::ExtRoute> routes = {{-1, 0, 1}, {0, 2, 2}, {-1, 0, 1}, {1, 1, 1}};
  mcvec<unsigned char> ext[2];
  mcvec<unsigned long long> costs;
  Bytes p = pack(s, &routes, ext, &costs);
  // 300 values at two bytes each. The two values of stream 3 take three bytes together, so their
  // sizes differ.
  EXPECT_EQ(ext[0].size(), 600u);
  EXPECT_EQ(ext[1].size(), 3u);
  ASSERT_EQ(costs.size(), 4u);
  // What goes to an external block is not charged to the stream's cost.
  EXPECT_EQ(costs[1], 0u);
  EXPECT_EQ(costs[3], 0u);
  // Raw 0..9: header 3 + 10 + 6 + 6 bits plus 40 raw bits.
  EXPECT_EQ(costs[0], (24u + 40u) * 65536u);
  EXPECT_GT(costs[2], 0u);
  auto h = headers(p, 4, ext);
  EXPECT_EQ(h[1].mode, 6);
  EXPECT_NE(h[2].mode, 5);  // an external stream is never remembered
  auto back = mctest::read_streams(p, 4, ext);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back[i], s[i]);
  // An external block with bytes left over is caught at the end.
  ext[1].push_back(0);
  EXPECT_EQ(message_of([&] { mctest::read_streams(p, 4, ext); }), "external blocks not read to their ends");
}

TEST(StreamCoding, SameBytesOnEveryThread) {
  Streams s = {random_stream(1, 20000, 0), random_stream(2, 3000, 1), random_stream(3, 500, 3), seq(0, 9),
               random_stream(4, 9000, 4), random_stream(1, 700, 0)};
  const Bytes ref = pack(s);
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed. The thread body copies t because the loop goes on changing it.
  std::vector<Bytes> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Something else packed first must not matter.
      for (int k = 0; k < t; ++k) pack({random_stream(99 + k, 5000, k)});
      got[t] = pack(s);
      ResetState();
    });
  for (auto& th : threads) th.join();
  for (const Bytes& g : got) EXPECT_EQ(g, ref);
}

// Lays out hand-written sections the way a block decoder does and reads `n` streams.
struct Block {
  mcvec<unsigned char> a;
  // Eight four-byte states, high byte first; the constructor sets each to 0x00800000, the least
  // the decoder accepts.
  Bytes b = Bytes(32, 0);
  mcvec<unsigned char> c;
  // Shared by all streams of one read(), not granted to each.
  uint64_t budget = 1000;
  Block() {
    for (int i = 0; i < 8; ++i) b[4 * i + 1] = 0x80;
  }
  // Joins the sections in one buffer and takes pointers into it only after the last resize, since
  // growing may move the bytes.
  void read(int n, bool bytes = false) {
    Bytes buf;
    buf.insert(buf.end(), a.begin(), a.end());
    buf.insert(buf.end(), b.begin(), b.end());
    buf.insert(buf.end(), c.begin(), c.end());
    // These 64 zero bytes lie before buffer_end but belong to no section.
    buf.resize(buf.size() + 64, 0);
    tv::Src::Sections s;
    s.a = buf.data();
    s.a_size = a.size();
    s.b = buf.data() + a.size();
    s.b_size = b.size();
    s.c = s.b + b.size();
    s.c_size = c.size();
    s.buffer_end = buf.data() + buf.size();
    s.budget = budget;
    tv::Src src(s);
    for (int i = 0; i < n; ++i) bytes ? (void)src.get_bytes("s") : (void)src.get("s");
  }
};

// Returns the error text of reading a block with the given headers, or an empty string when it
// reads without error. The tweak runs after the header bits are flushed, so it can change any
// section of the finished block.
std::string decode_error(const std::function<void(BW&)>& hdr, int streams = 1,
                         const std::function<void(Block&)>& tweak = nullptr) {
  Block blk;
  BW w{&blk.a};
  hdr(w);
  w.finish();
  if (tweak) tweak(blk);
  return message_of([&] { blk.read(streams); });
}

TEST(StreamDecoding, ErrorTable) {
  // Stops before the frequency table, so cases that fail on lo and hi need no more, while others
  // append their own with hp_table().
  auto bucket_table = [](BW& w, int lo, int hi) {
    w.put64(3, 3);
    tv::hp_num(w, 8);
    w.put64(static_cast<uint64_t>(lo), 7);
    w.put64(static_cast<uint64_t>(hi), 7);
  };
  // In symbol headers the 3-bit table log is stored less 10: 7 stands for log 17, and 0 gives 1024
  // entries, one too few for an alphabet of 1025.
  struct Case {
    const char* what;
    std::function<void(BW&)> hdr;
    int streams;
    // For the state cases, bytes 5 to 7 turn the second state into 0x007FFFFF, one below the
    // minimum, and byte 28 turns the eighth into 0x80800000. For raw bits, three values of 8 bits
    // need 24 bits where two bytes hold 16.
    std::function<void(Block&)> tweak;
    const char* error;
  } cases[] = {
      {"mode 7", [](BW& w) { w.put64(7, 3); tv::hp_num(w, 1); }, 1, nullptr, "bad stream mode in stream s"},
      {"count over budget", [](BW& w) { w.put64(1, 3); tv::hp_num(w, 1001); tv::hp_snum(w, 0); }, 1, nullptr,
       "stream longer than the block allows in stream s"},
      {"budget used up",
       [](BW& w) {
         // 600 of the 1000 elements go here, leaving 400, so the 401 below is one too many.
         w.put64(1, 3); tv::hp_num(w, 600); tv::hp_snum(w, 0);
         w.put64(1, 3); tv::hp_num(w, 401); tv::hp_snum(w, 0);
       },
       2, nullptr, "stream longer than the block allows in stream s"},
      {"budget exactly", [](BW& w) { w.put64(1, 3); tv::hp_num(w, 1000); tv::hp_snum(w, 0); }, 1, nullptr, ""},
      {"alphabet of one", [](BW& w) { w.put64(2, 3); tv::hp_num(w, 5); w.put64(0, 3); tv::hp_num(w, 1); }, 1,
       nullptr, "bad sym header in stream s"},
      {"log 17", [](BW& w) { w.put64(2, 3); tv::hp_num(w, 5); w.put64(7, 3); tv::hp_num(w, 4); }, 1, nullptr,
       "bad sym header in stream s"},
      {"alphabet over table",
       [](BW& w) { w.put64(2, 3); tv::hp_num(w, 5); w.put64(0, 3); tv::hp_num(w, 1025); }, 1, nullptr,
       "bad sym header in stream s"},
      {"hi below lo", [&](BW& w) { bucket_table(w, 5, 4); }, 1, nullptr, "bad bucket header in stream s"},
      {"hi above 80", [&](BW& w) { bucket_table(w, 5, 81); }, 1, nullptr, "bad bucket header in stream s"},
      {"bucket 16 used",
       [&](BW& w) {
         // The frequencies add up to 4096 as they should; the fault is that bucket 16 gets a share
         // at all.
         bucket_table(w, 16, 17);
         tv::hp_table(w, mcvec<unsigned int>{2048, 2048}, 0);
       },
       1, nullptr, "bad frequency table in stream s"},
      {"no plan to reuse", [](BW& w) { w.put64(5, 3); w.put64(1, 1); tv::hp_eg(w, 0, 0); }, 1, nullptr,
       "bad shared plan in stream s"},
      {"index past the plans",
       [](BW& w) {
         w.put64(1, 3); tv::hp_num(w, 2); tv::hp_snum(w, 9);
         // One plan is remembered, so index 0 is the only valid one.
         w.put64(5, 3); w.put64(1, 1); tv::hp_eg(w, 1, 0);
       },
       2, nullptr, "bad shared plan in stream s"},
      {"reuse beyond sixteen remembered",
       [](BW& w) {
         for (int i = 0; i < 17; ++i) {
           w.put64(1, 3); tv::hp_num(w, 1); tv::hp_snum(w, i);
         }
         // Seventeen plans were written but sixteen are kept, so the indices end at 15.
         w.put64(5, 3); w.put64(1, 1); tv::hp_eg(w, 16, 0);
       },
       18, nullptr, "bad shared plan in stream s"},
      {"reuse of the oldest of sixteen",
       [](BW& w) {
         for (int i = 0; i < 17; ++i) {
           w.put64(1, 3); tv::hp_num(w, 1); tv::hp_snum(w, i);
         }
         // Index 15 is the constant 1 here, since the constant 0 has been dropped.
         w.put64(5, 3); w.put64(1, 1); tv::hp_eg(w, 15, 0);
       },
       18, nullptr, ""},
      {"external form 5", [](BW& w) { w.put64(6, 3); w.put64(0, 1); w.put64(5, 3); }, 1, nullptr,
       "bad external form in stream s"},
      {"external without block",
       [](BW& w) { w.put64(6, 3); w.put64(1, 1); w.put64(0, 3); tv::hp_num(w, 1); }, 1, nullptr,
       "external block too short in stream s"},
      {"external empty", [](BW& w) { w.put64(6, 3); w.put64(1, 1); w.put64(0, 3); tv::hp_num(w, 0); }, 1, nullptr,
       ""},
      {"header past section A",
       [](BW& w) { w.put64(1, 3); tv::hp_num(w, 5); }, 1, nullptr, "damaged streams in stream s"},
      {"raw bits past section C",
       [](BW& w) { w.put64(4, 3); tv::hp_num(w, 3); tv::hp_snum(w, 0); w.put64(8, 6); }, 1,
       [](Block& b) { b.c.assign(2, 0xAB); }, "damaged streams in stream s"},
      {"rANS bytes run out",
       [&](BW& w) {
         // With two equally likely buckets, decoding one value halves a state of 0x800000 to
         // 0x400000. That is below the minimum, so it needs more bytes, and section B ends right
         // after the states.
         bucket_table(w, 0, 1);
         tv::hp_table(w, mcvec<unsigned int>{2048, 2048}, 0);
       },
       1, nullptr, "rANS overrun in stream s"},
      {"short rANS section", [](BW& w) { w.put64(0, 3); }, 1, [](Block& b) { b.b.resize(31); },
       "truncated rANS states"},
      {"state too small", [](BW& w) { w.put64(0, 3); }, 1, [](Block& b) { b.b[5] = 0x7F; b.b[6] = b.b[7] = 0xFF; },
       "bad rANS state"},
      {"state too large", [](BW& w) { w.put64(0, 3); }, 1, [](Block& b) { b.b[28] = 0x80; }, "bad rANS state"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.hdr, c.streams, c.tweak), c.error) << c.what;
}

// The name path labels a stream that fails: its elements joined by ".", a number written after
// its text, and the stream's name last. An element lives as long as its scope, also when a
// failure leaves it.
TEST(StreamDecoding, FailuresNameTheStreamByItsPath) {
  const Bytes p = pack({{1, 2, 3}, {4, 5}, {6}});
  mctest::PayloadView v = mctest::view_payload(p);
  // A budget of 4 covers the three values of the first stream and leaves 1, so the second stream,
  // with two values, fails.
  tv::Src src(mctest::sections_of(v, 4));
  EXPECT_EQ(src.full("skel"), "skel");
  {
    const tv::Src::Name region(src, "r0");
    const tv::Src::Name cls(src, "L", 12);
    {
      const tv::Src::Name lat(src, "lat.", 0);
      EXPECT_EQ(src.full("len"), "r0.L12.lat.0.len");
      EXPECT_EQ(src.get("len"), (Stream{1, 2, 3}));
    }
    // The failure unwinds through slot and fp, and their destructors take "s3" and "fp" off the
    // path again.
    const std::string message = message_of([&] {
      const tv::Src::Name slot(src, "s", 3);
      const tv::Src::Name fp(src, "fp");
      src.get("fpm");
    });
    EXPECT_EQ(message, "stream longer than the block allows in stream r0.L12.s3.fp.fpm");
    EXPECT_EQ(src.full("tail"), "r0.L12.tail");
  }
  EXPECT_EQ(src.full("tail"), "tail");
}

// Builds the sections by hand instead of using Block::read(), because the states and the read
// position of src are examined afterwards.
TEST(StreamDecoding, SingleBucketTakesNoBytesAndKeepsStates) {
  Block blk;
  BW w{&blk.a};
  w.put64(3, 3);
  tv::hp_num(w, 50);
  w.put64(3, 7);
  w.put64(3, 7);
  // A frequency of 4096 out of 4096 makes the decoding step map a state to itself: 4096 * (x >>
  // 12) + (x & 4095) = x.
  tv::hp_table(w, mcvec<unsigned int>{4096}, 0);
  w.finish();
  Bytes buf(blk.a.begin(), blk.a.end());
  buf.insert(buf.end(), blk.b.begin(), blk.b.end());
  buf.resize(buf.size() + 64);
  tv::Src::Sections s;
  s.a = buf.data();
  s.a_size = blk.a.size();
  s.b = buf.data() + blk.a.size();
  s.b_size = 32;
  s.c = s.b + 32;
  s.buffer_end = buf.data() + buf.size();
  s.budget = 100;
  tv::Src src(s);
  mcvec<long long> v = src.get("s");
  EXPECT_EQ(std::vector<long long>(v), std::vector<long long>(50, -2));  // zigzag 3
  for (uint32_t st : src.states) EXPECT_EQ(st, 0x800000u);
  // Just past the eight states: the 50 values took no rANS bytes.
  EXPECT_EQ(src.rans_pos, s.b + 32);
}

}  // namespace
