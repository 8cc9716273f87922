#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mathcodec/test_util.h"
#include "tests/support/mathcodec/text_programs.h"

namespace {

using mctest::coded;
using mctest::lit;
using mctest::message_of;
using mctest::slot;
using mctest::stage;
using Bytes = std::vector<unsigned char>;

struct Rng {
  uint64_t s;
  uint64_t next(uint64_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (s >> 33) % n;
  }
};

// Records: a header "N <count> <word>", count data lines (a latent-keyed integer that may be
// an exception, a fixed decimal that may be a negative zero, a pooled word, a padded dictionary
// word), and "end <hex>;<word>" keyed by the header's count; now and then a stray line of the
// raw class. The data lines' count comes from the header through a link, or from the "runs"
// stream when the header is wrong.
struct Records {
  tv::Frame frame;
  tv::Hints hints;
  Bytes text;

  static tv::Frame program(const std::vector<int32_t>& order, tv::Key end_key) {
    tv::Frame f = mctest::frame(
        {coded({lit("N "), slot(0), lit(" "), slot(2)}),
         coded({lit("  "), slot(0, [](tv::Slot& s) { s.exc = 1, s.stages = {stage(4, {{4, 1, 0}})}; }), lit(","),
                slot(1, [](tv::Slot& s) { s.dec = 2, s.nz = 1, s.lead0 = 1, s.stages = {stage(0)}; }), lit(","),
                slot(2, [](tv::Slot& s) { s.tok_mode = 1; }), lit("|"),
                slot(2,
                     [](tv::Slot& s) {
                       s.tok_mode = 3, s.tok_flags = 1, s.tok_ctx = 2, s.ctx_map[256] = 1;
                       s.stages = {stage(1)}, s.stages2 = {stage(0)};
                     })},
               {0, 1}),
         coded({lit("end "), slot(3, [&](tv::Slot& s) { s.stages = {stage(4, {end_key})}; }), lit(";"),
                slot(2, [](tv::Slot& s) { s.tok_mode = 2; })}),
         mctest::raw_class()},
        order, 2);
    f.classes[1].runs = true;
    f.links.push_back({1, 0, 0});
    f.shapes.push_back({{0, 1, 1}, {1, 0, 0}, {2, 1, 1}});
    f.shapes.push_back({{0, 1, 1}, {2, 1, 1}});
    return f;
  }

  Records(uint64_t seed, int groups, const std::vector<int32_t>& order = {0, 1, 2, 3},
          tv::Key end_key = {0, 0, 0}) {
    Rng rng{seed};
    std::string t;
    std::vector<int> cls;
    hints.run_lens = {{1}, {3}, {1}, {1}};
    hints.latents.resize(4);
    hints.latents[1].resize(2);
    auto& [int_counts, int_values] = hints.latents[1][0];
    auto& [real_counts, real_values] = hints.latents[1][1];
    real_counts.push_back(0);  // an empty run still takes its value
    real_values.push_back(5);
    const char* words[] = {"red", "green", "blue", ""};
    const char* dict[] = {"alpha", "beta", "gamma"};
    long long rows = 0;
    auto line = [&](const std::string& l, int c) {
      t += l + "\n";
      cls.push_back(c);
    };
    for (int g = 0; g < groups; ++g) {
      const int count = static_cast<int>(rng.next(5));
      const int said = rng.next(6) == 0 ? count + 1 : count;
      line("N " + std::to_string(said) + " " + words[rng.next(4)], 0);
      if (rng.next(7) == 0) line("?? stray " + std::to_string(rng.next(1000)), 3);
      for (int j = 0; j < count; ++j) {
        std::string num = rng.next(9) == 0 ? "0" + std::to_string(rng.next(90)) : std::to_string(g * 10 + j);
        const long long cents = static_cast<long long>(rng.next(4000)) - 2000;
        char dec[32];
        std::snprintf(dec, sizeof dec, "%s%lld.%02lld", cents < 0 ? "-" : "", (cents < 0 ? -cents : cents) / 100,
                      (cents < 0 ? -cents : cents) % 100);
        const std::string d = rng.next(10) == 0 ? "-0.00" : dec;
        const std::string word = std::string(rng.next(3), ' ') + (rng.next(5) == 0 ? "w" + std::to_string(rng.next(50)) : dict[rng.next(3)]) +
                                 std::string(rng.next(2), ' ');
        line("  " + num + "," + d + "," + words[rng.next(3)] + "|" + word, 1);
      }
      int_counts.push_back(count);
      int_values.push_back(g * 3);
      rows += count;
      char hex[32];
      std::snprintf(hex, sizeof hex, "%x", said + g);
      line(std::string("end ") + hex + ";" + words[rng.next(4)], 2);
    }
    real_counts.push_back(rows);
    real_values.push_back(0x3FF00000000);
    if (rng.next(2)) t += "tail without a line feed";
    text = mctest::bytes_of(t);
    frame = mctest::written(program(order, end_key), text.size());
    const tv::Hints h = mctest::hints_for(cls, 4);
    hints.line_class = h.line_class;
  }
};

Bytes text_round_trip(const tv::Frame& f, const tv::Hints& h, const Bytes& data) {
  m2::FT p;
  p.frame = f;
  return mctest::kind_round_trip(m2::K_TEXT, p, h, data);
}

TEST(Text, RecordsRoundTrip) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(seed);
    const Records r(seed, 60);
    EXPECT_EQ(text_round_trip(r.frame, r.hints, r.text), r.text);
    // Groups of both dictionary shapes (the first with its link-counted run) and escaped ones.
    const tv::Streams streams = tv::forward_frame(r.frame, r.hints, r.text.data(), r.text.size());
    for (long long shape : {0, 1, 2}) EXPECT_NE(std::count(streams[0].begin(), streams[0].end(), shape), 0) << shape;
  }
}

// Prices printed with two decimals from binary32 values, with a latent of their true values (a
// few rows hold a value their text does not come from): the forward writes the latent's streams
// after the slot's and the decoder reads them back in step, so the text comes back.
TEST(Text, DecimalFloatLatentRoundTrip) {
  Rng rng{7};
  std::string t;
  std::vector<int> cls;
  tv::Hints h = mctest::hints_for({}, 2);
  h.latents[0].resize(1);
  auto& [counts, values] = h.latents[0][0];
  for (int i = 0; i < 600; ++i) {
    const long long cents = static_cast<long long>(rng.next(2000000)) - 1000000;
    const float truth = static_cast<float>(static_cast<double>(cents) / 100.0);
    char line[48];
    std::snprintf(line, sizeof line, "v%.2f\n", static_cast<double>(truth));
    t += line;
    cls.push_back(0);
    counts.push_back(1);
    // Now and then a value the printed text does not come from.
    values.push_back(rng.next(50) == 0 ? 0x7f : static_cast<long long>(std::bit_cast<uint32_t>(truth)));
  }
  h.line_class = mctest::hints_for(cls, 2).line_class;
  tv::Frame f = mctest::frame({coded({lit("v"), slot(0, [](tv::Slot& s) { s.kind = 1, s.dec = 2, s.lead0 = 1; })}), mctest::raw_class()}, {0, 1});
  f.classes[0].runs = true;
  f.classes[1].runs = true;
  f.classes[0].lat_kind = {2};
  f.classes[0].lat_par = {{0, 2, 0}};
  f.classes[0].order = {{1, 0}, {0, 0}};
  const Bytes data = mctest::bytes_of(t);
  EXPECT_EQ(text_round_trip(mctest::written(f, data.size()), h, data), data);
}

// One group of lines: a delta-coded pooled column that a second column reads at its tap point,
// a fixed-width token, a line-feed-ended token, padded tokens, raw lines and runs of lengths
// stored by value and in the "runs" stream.
TEST(Text, OneGroupRoundTrips) {
  tv::Frame f = mctest::frame(
      {coded({slot(0,
                   [](tv::Slot& s) {
                     s.stages = {stage(0), stage(1)};
                     s.stages[0].tap = 1;
                   }),
              lit(" "), slot(0, [](tv::Slot& s) { s.stages = {stage(4, {{6, 0, 0}})}; }), lit(" "),
              slot(2, [](tv::Slot& s) { s.align = 2, s.width = 4; }), lit(" "),
              slot(2, [](tv::Slot& s) { s.width = 6, s.align = 1; }), lit("|"),
              slot(2, [](tv::Slot& s) { s.width = 5; }), lit("|"), slot(2, [](tv::Slot& s) { s.tok_mode = 2; })}),
       mctest::raw_class()});
  f.classes[0].runs = true;
  f.classes[1].runs = true;
  Rng rng{9};
  std::string t;
  std::vector<int> cls;
  long long v = 100;
  for (int i = 0; i < 300; ++i) {
    if (rng.next(6) == 0) {
      t += "raw " + std::string(rng.next(4), '#') + "\n";
      cls.push_back(1);
      continue;
    }
    v += static_cast<long long>(rng.next(7)) - 3;
    const std::string left = std::string(1 + rng.next(6), 'l');   // padded on the right to 6
    const std::string right = std::string(1 + rng.next(5), 'r');  // padded on the left to 5
    std::string lp = left + std::string(left.size() < 6 ? 6 - left.size() : 0, ' ');
    std::string rp = std::string(right.size() < 5 ? 5 - right.size() : 0, ' ') + right;
    t += std::to_string(v) + " " + std::to_string(v * 2 - 100) + " " + "ab" + std::to_string(10 + rng.next(90)) + " " +
         lp + "|" + rp + "|" + (rng.next(3) ? "free text" : "") + "\n";
    cls.push_back(0);
  }
  tv::Hints h = mctest::hints_for(cls, 2);
  h.run_lens[0] = {1, 2, 5};
  const Bytes data = mctest::bytes_of(t);
  EXPECT_EQ(text_round_trip(mctest::written(f, data.size()), h, data), data);
}

// A key must name a column the decoder has already decoded when the keyed column is decoded:
// the forward fills its tables in the same order and so refuses what could not be decoded.
TEST(Text, KeysFollowTheCodingOrder) {
  struct Case {
    const char* name;
    std::vector<int32_t> order;
    tv::Key key;
    const char* message;  // empty: the text round-trips
  };
  const std::vector<Case> rows = {
      {"end keyed by the header, coded after it", {0, 1, 2, 3}, {0, 0, 0}, ""},
      {"end keyed by the header, coded before it", {2, 0, 1, 3}, {0, 0, 0}, "index out of range"},
      {"end keyed by a later class's latent", {0, 2, 1, 3}, {4, 1, 0}, "index out of range"},
      {"the link's source coded after the linked class", {1, 0, 2, 3}, {0, 0, 0}, ""},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    const Records r(5, 40, c.order, c.key);
    std::string got;
    Bytes back;
    got = message_of([&] { back = text_round_trip(r.frame, r.hints, r.text); });
    EXPECT_EQ(got, c.message);
    if (got.empty()) {
      EXPECT_EQ(back, r.text);
    }
  }
  // Within a class: a slot keyed by a slot coded after it.
  tv::Frame f = mctest::frame({coded({slot(0, [](tv::Slot& s) { s.stages = {stage(4, {{0, 0, 1}})}; }), lit(" "),
                                      slot(0)})});
  f.classes[0].runs = true;
  const Bytes data = mctest::bytes_of("1 2\n3 4\n");
  const tv::Hints h = mctest::hints_for({0, 0}, 1);
  EXPECT_EQ(message_of([&] { text_round_trip(mctest::written(f, data.size()), h, data); }), "index out of range");
  f.classes[0].order = {{1, 1}, {1, 0}};
  EXPECT_EQ(text_round_trip(mctest::written(f, data.size()), h, data), data);
}

struct ForwardCase {
  const char* name;
  std::string text;
  std::vector<int> classes;
  std::vector<std::vector<long long>> streams;  // empty: compare the message only
  const char* message;
};

// The forward's worked cases over a program of an integer class "v<int>" (with runs) and the
// raw class, lines separated by class 1.
TEST(Text, ForwardStreams) {
  tv::Frame f = mctest::frame({coded({lit("v"), slot(0)}), mctest::raw_class()}, {0, 1}, 1);
  f.classes[0].runs = true;
  f.shapes.push_back({{0, 2, 0}, {1, 1, 1}});
  const std::vector<ForwardCase> rows = {
      {"no line feed", "v1 no end", {}, {{}, {}, {}, {}, {'v', '1', ' ', 'n', 'o', ' ', 'e', 'n', 'd'}}, ""},
      {"groups share a dictionary shape",
       "v1\nv2\nx\nv3\nx\n",
       {0, 0, 1, 0, 1},
       {{0, 0}, {2, 1}, {1, 2, 3}, {'x', '\n', 'x', '\n'}, {}},
       ""},
      {"a last group without its separator escapes",
       "v1\nx\nv2\n",
       {0, 1, 0},
       {{0, 1}, {1}, {0}, {2}, {0}, {1, 1}, {1, 2}, {'x', '\n'}, {}},
       ""},
      {"hints of another line count", "v1\n", {0, 0}, {}, "hint line count differs"},
      {"a line its class does not parse", "v1\nw\n", {0, 0}, {}, "line 1 does not parse as class 0"},
      {"a hint outside the classes", "v1\n", {2}, {}, "index out of range"},
  };
  const tv::Frame w = mctest::written(f, 0);
  for (const ForwardCase& c : rows) {
    SCOPED_TRACE(c.name);
    const Bytes data = mctest::bytes_of(c.text);
    tv::Hints h = mctest::hints_for(c.classes, 2);
    h.run_lens[1] = {1};
    tv::Streams got;
    EXPECT_EQ(message_of([&] { got = tv::forward_frame(w, h, data.data(), data.size()); }), c.message);
    if (c.streams.empty()) continue;
    ASSERT_EQ(got.size(), c.streams.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::vector<long long>(got[i]), c.streams[i]) << i;
  }
}

// Of two links for a class the later one counts, on both sides.
TEST(Text, TheLastLinkOfAClassCounts) {
  tv::Frame f = mctest::frame({coded({lit("n"), slot(0)}), mctest::raw_class(), coded({lit("--")})}, {0, 1, 2}, 2);
  f.links.push_back({1, 0, 9});
  f.links.push_back({1, 0, 0});
  const Bytes data = mctest::bytes_of("n2\nx\ny\n--\nn1\nz\n--\n");
  tv::Hints h = mctest::hints_for({0, 1, 1, 2, 0, 1, 2}, 3);
  h.run_lens = {{1}, {}, {1}};
  const tv::Frame w = mctest::written(f, data.size());
  const tv::Streams streams = tv::forward_frame(w, h, data.data(), data.size());
  EXPECT_EQ(std::vector<long long>(streams[3]), (std::vector<long long>{1, 0, 1, 1, 0, 1}));  // the runs' kinds
  EXPECT_EQ(text_round_trip(w, h, data), data);
}

// Exception entries are used in list order as the rows advance; an entry whose row has passed
// blocks the ones after it, and those rows print from their values.
TEST(Text, ExceptionsInListOrder) {
  const tv::Frame f = mctest::written(
      mctest::frame({coded({lit("v"), slot(0, [](tv::Slot& s) { s.exc = 1; })})}, {0}), 12);
  // One group escaping to a shape of a run of 4 lines, the column with its exceptions at rows 3
  // and then 1, an empty tail.
  mctest::PackedStreams packed({{0}, {1}, {0}, {1}, {4}, {1, 2, 3, 4}, {3, -2}, {1, 1}, {'a', 'b'}, {}});
  mcvec<unsigned char> out;
  tv::decode_frame(f, *packed.src, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "v1\nv2\nv3\nva\n");
}

struct ProgramFault {
  const char* name;
  std::function<void(tv::Frame&)> edit;
  const char* message;
};

// Programs the decoder could not invert are refused by the forward.
TEST(Text, ForwardRefusesProgramsItCannotInvert) {
  const std::vector<ProgramFault> rows = {
      {"a class with lines outside the order", [](tv::Frame& f) { f.order = {0}; }, "text: class 1 has lines but is not in the order"},
      {"a class twice in the order", [](tv::Frame& f) { f.order = {0, 1, 0}; }, "text: class 0 is listed twice in the order"},
      {"a counted run without a runs stream", [](tv::Frame& f) { f.classes[0].runs = false; }, "text: class 0 has no runs stream"},
      {"a slot outside its class's order", [](tv::Frame& f) { f.classes[0].order = {}; }, "text: class 0 leaves a slot uncoded"},
      {"source streams", [](tv::Frame& f) { f.src_mode = 1; }, "text: source streams are not written"},
      {"a dictionary token holding its separator",
       [](tv::Frame& f) {
         f.classes[0].parts[1].slot = slot(2, [](tv::Slot& s) { s.tok_mode = 3, s.tok_sep = '2'; }).slot;
       },
       "text: token holds its separator"},
  };
  const Bytes data = mctest::bytes_of("v1\nv2\nx\n");
  for (const ProgramFault& c : rows) {
    SCOPED_TRACE(c.name);
    tv::Frame f = mctest::frame({coded({lit("v"), slot(0)}), mctest::raw_class()}, {0, 1});
    f.classes[0].runs = true;
    f.classes[1].runs = true;
    c.edit(f);
    tv::Hints h = mctest::hints_for({0, 0, 1}, 2);
    h.latents[0].resize(f.classes[0].lat_kind.size());
    const tv::Frame w = mctest::written(f, data.size());
    EXPECT_EQ(message_of([&] { tv::forward_frame(w, h, data.data(), data.size()); }), c.message);
  }
}

struct DecodeCase {
  const char* name;
  uint64_t len;
  mcvec<mcvec<long long>> streams;
  std::string text;     // the decoded text when no message
  const char* message;
};

// Decoding hand-made streams of a program of "v<int>" lines (class 0, with runs), raw lines
// (class 1, with runs) and a class 2 missing from the order, with one dictionary shape.
TEST(Text, DecodeCases) {
  tv::Frame f = mctest::frame({coded({lit("v"), slot(0)}), mctest::raw_class(), coded({lit("z")})}, {0, 1});
  f.classes[0].runs = true;
  f.classes[1].runs = true;
  f.shapes.push_back({{0, 2, 0}, {1, 1, 1}});
  auto s = [](const std::string& t) {
    mcvec<long long> v;
    for (unsigned char b : t) v.push_back(b);
    return v;
  };
  const std::vector<DecodeCase> rows = {
      {"no groups: the tail alone", 3, {{}, {}, {}, {}, {}, s("abc")}, "abc", ""},
      {"a dictionary shape", 8, {{0}, {2}, {}, {7, 8}, s("x\n"), {}}, "v7\nv8\nx\n", ""},
      {"the escape value and a negative value both escape",
       4, {{1, -1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {}, {}, {}, s("x\nx\n"), {}}, "x\nx\n", ""},
      {"an escaped shape of length 0 or below has no runs",
       2, {{1, 1}, {0, -3}, {}, {}, {}, {}, {}, {}, {}, s("ab")}, "ab", ""},
      {"raw bytes after the last line feed are dropped", 5, {{1}, {1}, {1}, {1}, {1}, {}, {}, {}, s("x\nyz"), s("t")}, "x\nt", ""},
      {"a run of a class missing from the order", 2,
       {{1}, {1}, {2}, {1}, {1}, {}, {}, {}, {}, s("ab")}, "", "text: a run of a class missing from the order"},
      {"a run of no lines", 2, {{1}, {1}, {1}, {1}, {0}, {}, {}, {}, {}, s("ab")}, "", "text: bad line count"},
      {"a run of region length + 1 lines is a count", 2,
       {{1}, {1}, {1}, {1}, {3}, {}, {}, {}, s("x\n"), {}}, "", "line count mismatch"},
      {"a run of region length + 2 lines", 2, {{1}, {1}, {1}, {1}, {4}, {}, {}, {}, s("x\n"), {}}, "", "text: bad line count"},
      {"an escape without its entries", 2, {{1}, {3}, {1}, {1}, {1}}, "", "index out of range"},
      {"a runs stream that runs out", 4, {{0, 0}, {2}, {}, {1}, s("x\nx\n"), {}}, "", "index out of range"},
      {"lines past the region", 3, {{0}, {1}, {}, {1234}, s("x\n"), {}}, "", "text: lines longer than the region"},
      {"a tail past the region", 3, {{}, {}, {}, {}, {}, s("abcd")}, "", "text: lines longer than the region"},
      {"more groups than the region has bytes", 3, {{1, 1, 1, 1, 1}}, "", "text: skeleton larger than the region"},
  };
  // Runs: 12000 groups of a 100-run shape, far more runs than a region of 16384 bytes has lines.
  tv::Frame many = f;
  many.shapes[0].assign(100, tv::El{1, 1, 1});
  const tv::Frame w_many = mctest::written(many, 1 << 14);
  mctest::PackedStreams skeleton({mcvec<long long>(12000, 0)});
  mcvec<unsigned char> text;
  EXPECT_EQ(message_of([&] { tv::decode_frame(w_many, *skeleton.src, text); }), "text: skeleton larger than the region");
  f.order = {0, 1, 0};
  const tv::Frame twice = mctest::written(f, 3);
  mctest::PackedStreams packed({{}, {}, {}, {}});
  mcvec<unsigned char> out;
  EXPECT_EQ(message_of([&] { tv::decode_frame(twice, *packed.src, out); }), "text: class listed twice in the order");
  f.order = {0, 1};
  for (const DecodeCase& c : rows) {
    SCOPED_TRACE(c.name);
    const tv::Frame w = mctest::written(f, c.len);
    mctest::PackedStreams packed(c.streams);
    mcvec<unsigned char> out;
    EXPECT_EQ(message_of([&] { tv::decode_frame(w, *packed.src, out); }), c.message);
    if (*c.message == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.text);
    }
  }
}

// A text block through the encoder and the decoder, and every cut and bit flip of it.
TEST(Text, Blocks) {
  const Records r(11, 8);
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(Records::program({0, 1, 2, 3}, {0, 0, 0}));
  const Bytes block = mctest::encode_block(8, body, r.hints, r.text);
  Bytes back(r.text.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, r.text);
  EXPECT_GT(mctest::damaged_blocks_fail(block, r.text.size()), static_cast<int>(block.size()));
}

// Random damage to the program: the reader fails cleanly, or the forward and the inverse run
// without crashing and the inverse fails cleanly or gives the text back.
TEST(Text, MutatedProgramsNeverCrash) {
  const Records r(13, 12);
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(Records::program({0, 1, 2, 3}, {0, 0, 0}));
  uint64_t seed = 17;
  int coded = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    mcvec<unsigned char> bad = body;
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    bad[(seed >> 33) % bad.size()] ^= static_cast<unsigned char>(1u << ((seed >> 20) % 8));
    try {
      Rd rd{bad.data(), bad.data() + bad.size()};
      const auto p = m2::K_TEXT.read(rd, r.text.size());
      EXPECT_EQ(mctest::kind_round_trip(m2::K_TEXT, *p, r.hints, r.text), r.text);
      ++coded;
    } catch (const std::exception&) {
    }
  }
  EXPECT_GT(coded, 0);
}

TEST(Text, KindErrors) {
  m2::FT p;
  p.frame = mctest::written(mctest::frame({coded({lit("v"), slot(0)})}), 3);
  mcvec<unsigned char> body;
  EXPECT_EQ(message_of([&] { m2::K_TEXT.write(p, body); }), "text: bodies are written by discovery");
  mcvec<mcvec<long long>> streams;
  const Bytes data = mctest::bytes_of("v1\n");
  EXPECT_EQ(message_of([&] { m2::K_TEXT.forward(p, data.data(), data.size(), streams); }),
            "text forward needs the discovery's hints");
  // Streams discovery left for the region are taken as they are, once.
  m2::text_stream_cache() = {{1, 2}, {3}};
  m2::g_text_streams_ready = true;
  EXPECT_EQ(message_of([&] { m2::K_TEXT.forward(p, data.data(), data.size(), streams); }), "");
  EXPECT_EQ(streams.size(), 2u);
  EXPECT_TRUE(m2::text_stream_cache().empty());
  EXPECT_EQ(message_of([&] { m2::K_TEXT.forward(p, data.data(), data.size(), streams); }),
            "text forward needs the discovery's hints");
  // A text one byte short of the region; one byte too many is stopped as it is produced.
  for (const auto& [tail, message] : std::vector<std::pair<mcvec<long long>, std::string>>{
           {{'a', 'b'}, "text region decoded to 2 bytes, expected 3"},
           {{'a', 'b', 'c', 'd'}, "text: lines longer than the region"}}) {
    mctest::PackedStreams packed({{}, {}, tail});
    Bytes out(3);
    EXPECT_EQ(message_of([&] { m2::K_TEXT.inverse(p, *packed.src, out.data(), out.size()); }), message);
  }
}

}  // namespace
