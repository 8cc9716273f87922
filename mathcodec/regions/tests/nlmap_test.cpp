/*
 * Exercises nlmap regions, which code a re-lined copy of their bytes as text and keep the
 * substitute byte, the mode and the copy's length in the body. A test runs a transform to get the
 * copy, builds a body from its results, reads that body into parameters and labels the copy's
 * lines as hints. The forward pass runs the transform again and refuses a body that disagrees, so
 * body, hints and data must come from one transform. The inverse works from the parameters and the
 * streams. An installed transform is shared state, and the last test needs it removed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/regions/markup_relining.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/nlmap.h"
#include "tests/support/mathcodec/text_programs.h"

namespace {

using mctest::coded;
using mctest::lit;
using mctest::message_of;
using mctest::slot;
using Bytes = std::vector<unsigned char>;

// "<key>=<int>" lines of the re-lined copy, class 0, and the raw class 1.
tv::Frame pairs_program() {
  // The order of the classes is tied to classes_of, which returns 0 for lines the coded class can
  // hold and 1 for the raw class; change both together.
  tv::Frame f = mctest::frame({coded({slot(2, [](tv::Slot& s) { s.tok_mode = 1; }), lit("="), slot(0)}),
                               mctest::raw_class()});
  f.classes[0].runs = true;
  f.classes[1].runs = true;
  return f;
}

// Lays out a body as one byte for subst, one for mode, the copy's length as a varint, then the
// text program. Nothing is checked here, so tests can also build bodies that the reader or the
// forward pass must refuse.
mcvec<unsigned char> nlmap_body(int subst, int mode, uint64_t tlen, const tv::Frame& f) {
  mcvec<unsigned char> b = {static_cast<unsigned char>(subst), static_cast<unsigned char>(mode)};
  put_uv(b, tlen);
  const mcvec<unsigned char> text = m2::dtx::wr_text_body(f);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// len is the length of the original region, not of the copy; the reader bounds the copy's length
// by it.
std::shared_ptr<m2::FP> read_nlmap(const mcvec<unsigned char>& body, uint64_t len) {
  Rd rd{body.data(), body.data() + body.size()};
  return m2::K_NLMAP.read(rd, len);
}

// Line classes of a copy: "<key>=<int>" lines are class 0, all others raw.
std::vector<int> classes_of(const Bytes& copy) {
  // Only a newline adds an entry, so bytes after the last one get no class. The ';' that
  // break_at_semicolons leaves before its line feed is part of the line, which makes "k1=13;"
  // class 1.
  std::vector<int> c;
  std::string line;
  for (unsigned char b : copy) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    const size_t eq = line.find('=');
    // With no '=', eq + 1 wraps to 0; pair is then false and, being tested first below, keeps
    // line[eq + 1] from being read.
    bool pair = eq != std::string::npos && eq + 1 < line.size() && line.find('=', eq + 1) == std::string::npos;
    for (size_t i = eq + 1; pair && i < line.size(); ++i) pair = line[i] >= '0' && line[i] <= '9';
    // A leading zero makes a line raw: "k=013" is class 1, since the integer 13 would not give its
    // text back, while "k=0" is class 0.
    pair = pair && (line[eq + 1] != '0' || line.size() == eq + 2);
    c.push_back(pair ? 0 : 1);
    line.clear();
  }
  return c;
}

// Mode 0: a newline followed by a space (a folded line) stands as byte 1, so folded lines join.
bool unfold(const unsigned char* d, uint64_t n, mcvec<unsigned char>& out, int& subst, int& mode) {
  out.assign(d, d + n);
  for (uint64_t i = 0; i < n; ++i) {
    // A byte 1 already in the region could not be told from a substituted newline on the way back,
    // so the transform declines. By then out holds a full copy, which callers must ignore.
    if (d[i] == 1) return false;
    // One byte replaces one byte, so the copy is as long as the region: "k2=26\n more\n" becomes a
    // single line with byte 1 after 26.
    if (d[i] == '\n' && i + 1 < n && d[i + 1] == ' ') out[i] = 1;
  }
  subst = 1;
  mode = 0;
  return true;
}

// Mode 1: newlines stand as '|', and every ';' is followed by a line feed of the copy's own.
bool break_at_semicolons(const unsigned char* d, uint64_t n, mcvec<unsigned char>& out, int& subst, int& mode) {
  out.clear();
  for (uint64_t i = 0; i < n; ++i) {
    if (d[i] == '|') return false;
    // The region's newline is replaced before any line feed is added, so each '\n' in the copy is
    // an added one. "a=1;\nb=2;\n" (10 bytes) becomes "a=1;\n|b=2;\n|" (12 bytes).
    out.push_back(d[i] == '\n' ? '|' : d[i]);
    if (d[i] == ';') out.push_back('\n');
  }
  subst = '|';
  mode = 1;
  return true;
}

// Installs a transform for one scope. The destructor sets null rather than the previous transform,
// so these objects must not be nested.
struct TransformInPlace {
  explicit TransformInPlace(m2::MarkupTransform fn) { m2::set_markup_transform(fn); }
  ~TransformInPlace() { m2::set_markup_transform(nullptr); }
};

// Both forms end in "end" without a newline, to cover an unfinished last line. In mode 0, i = 2
// gives the folded "k2=26\n more\n"; in mode 1, i = 1 gives "k1=13;\n" and i = 2 just "k2=26;".
Bytes generated(int mode) {
  std::string region;
  for (int i = 0; i < 60; ++i) {
    region += "k" + std::to_string(i % 7) + "=" + std::to_string(i * 13);
    region += mode == 0 ? (i % 5 == 2 ? "\n more\n" : "\n") : (i % 6 == 1 ? ";\n" : ";");
  }
  region += "end";
  return mctest::bytes_of(region);
}

TEST(NlMap, RoundTrips) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const m2::MarkupTransform fn = mode == 0 ? unfold : break_at_semicolons;
    TransformInPlace installed(fn);
    const Bytes data = generated(mode);
    mcvec<unsigned char> copy;
    int subst = 0, got_mode = 0;
    ASSERT_TRUE(fn(data.data(), data.size(), copy, subst, got_mode));
    const auto p = read_nlmap(nlmap_body(subst, mode, copy.size(), pairs_program()), data.size());
    const tv::Hints h = mctest::hints_for(classes_of(Bytes(copy.begin(), copy.end())), 2);
    EXPECT_EQ(mctest::kind_round_trip(m2::K_NLMAP, *p, h, data), data);
    // A body whose parameters the transform does not give back.
    for (const auto& body : {nlmap_body(subst + 1, mode, copy.size(), pairs_program()),
                             nlmap_body(subst, 1 - mode, copy.size(), pairs_program()),
                             nlmap_body(subst, mode, copy.size() + 1, pairs_program())}) {
      // Reading stays outside message_of because these bodies are well formed; only the comparison
      // in the forward pass can refuse them.
      const auto q = read_nlmap(body, data.size());
      EXPECT_EQ(message_of([&] { mctest::kind_round_trip(m2::K_NLMAP, *q, h, data); }),
                "nlmap: the transform does not reproduce");
    }
  }
}

// An nlmap block through the encoder and the decoder, and every cut and bit flip of it.
TEST(NlMap, Blocks) {
  TransformInPlace installed(break_at_semicolons);
  Bytes data = generated(1);
  // Cuts the region, possibly in mid-line, before the copy and hints are made, so that both
  // describe the shortened data.
  data.resize(200);
  mcvec<unsigned char> copy;
  int subst = 0, mode = 0;
  ASSERT_TRUE(break_at_semicolons(data.data(), data.size(), copy, subst, mode));
  const tv::Hints h = mctest::hints_for(classes_of(Bytes(copy.begin(), copy.end())), 2);
  const Bytes block = mctest::encode_block(10, nlmap_body(subst, mode, copy.size(), pairs_program()), h, data);
  Bytes back(data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, data);
  EXPECT_GT(mctest::damaged_blocks_fail(block, data.size()), static_cast<int>(block.size()));
}

// The copy's length against the region's: the mode 1 copy without its own line feeds.
TEST(NlMap, InverseLengths) {
  const Bytes copy = mctest::bytes_of("a=1;\n|b=2;\n|");  // the region "a=1;\nb=2;\n"
  const tv::Frame f = pairs_program();
  const tv::Hints h = mctest::hints_for(classes_of(copy), 2);
  // The streams are coded straight from the copy, so no transform has to be installed and every
  // row can reuse them.
  const tv::Streams streams = tv::forward_frame(mctest::written(f, copy.size()), h, copy.data(), copy.size());
  struct Case {
    int mode;
    uint64_t len;
    std::string expect;
    const char* message;
  };
  // In mode 1 the inverse drops the copy's two line feeds and turns each '|' into a newline, so 12
  // bytes give 10. A region of 11 ends one byte short, and one of 9 has no room for the tenth.
  const std::vector<Case> rows = {
      {1, 10, "a=1;\nb=2;\n", ""},
      {1, 11, "", "nlmap: output length mismatch"},
      {1, 9, "", "nlmap: output overrun"},
      {0, 12, "a=1;\n\nb=2;\n\n", ""},  // mode 0 keeps the copy's line feeds
  };
  for (const Case& k : rows) {
    SCOPED_TRACE(k.len);
    const auto p = read_nlmap(nlmap_body('|', k.mode, copy.size(), f), k.len);
    mctest::PackedStreams packed(streams);
    Bytes out(k.len);
    EXPECT_EQ(message_of([&] { m2::K_NLMAP.inverse(*p, *packed.src, out.data(), out.size()); }), k.message);
    if (*k.message == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), k.expect);
    }
  }
}

TEST(NlMap, BodyAndKindErrors) {
  const tv::Frame f = pairs_program();
  struct Case {
    const char* name;
    mcvec<unsigned char> body;
    uint64_t len;
    const char* message;
  };
  const std::vector<Case> rows = {
      {"no mode byte", {'|'}, 10, "truncated"},
      {"mode 2", nlmap_body('|', 2, 10, f), 10, "nlmap: bad transform"},
      {"copy of 2 x length + 16", nlmap_body('|', 1, 36, f), 10, ""},
      {"copy of 2 x length + 17", nlmap_body('|', 1, 37, f), 10, "nlmap: bad transform"},
      {"a damaged text program", {'|', 0, 4, 0, 0, 0, 0, 0}, 10, "text: bad class count"},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { read_nlmap(c.body, c.len); }), c.message);
  }
  const auto p = read_nlmap(nlmap_body('|', 0, 4, f), 4);
  EXPECT_EQ(static_cast<const m2::FN&>(*p).frame.len, 4u);
  mcvec<unsigned char> out;
  EXPECT_EQ(message_of([&] { m2::K_NLMAP.write(*p, out); }),
            "nlmap programs are written by discovery (the body bytes are kept in the region)");
  const Bytes data = mctest::bytes_of("a=1\n");
  mcvec<mcvec<long long>> streams;
  EXPECT_EQ(message_of([&] { m2::K_NLMAP.forward(*p, data.data(), data.size(), streams); }),
            "nlmap forward needs the discovery's hints");
  // A copy of another length than the body says.
  mctest::PackedStreams packed({{}, {}, {}, {}, {}, {}, {}, {}, {'a', 'b'}});
  Bytes back(4);
  EXPECT_EQ(message_of([&] { m2::K_NLMAP.inverse(*p, *packed.src, back.data(), back.size()); }),
            "nlmap region decoded to 2 bytes, expected 4");
}

}  // namespace

// With no stand-in the forward re-lines with discovery's own transform: indented JSON, joined
// one object a line.
TEST(NlMap, RoundTripsThroughDiscoveryRelining) {
  std::string json = "[\n";
  for (int i = 0; i < 120; ++i)
    json += "  {\n    \"id\": " + std::to_string(i) + ",\n    \"name\": \"item" + std::to_string(i * 7) + "\"\n  },\n";
  json += "  {}\n]\n";
  const Bytes data = mctest::bytes_of(json);
  mcvec<unsigned char> copy;
  int subst = 0, mode = 0;
  // The forward pass will run this same transform, so its subst, mode and copy length must go into
  // the body unchanged.
  ASSERT_TRUE(m2::dtx::markup_transform(data.data(), data.size(), copy, subst, mode));
  const auto p = read_nlmap(nlmap_body(subst, mode, copy.size(), pairs_program()), data.size());
  const tv::Hints h = mctest::hints_for(classes_of(Bytes(copy.begin(), copy.end())), 2);
  EXPECT_EQ(mctest::kind_round_trip(m2::K_NLMAP, *p, h, data), data);
}
