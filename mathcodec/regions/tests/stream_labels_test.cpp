// Stream labels: a failure while a region's stream is read names that stream by its full label,
// the name path its decoder has pushed (region, class or segment, latent or slot, stage, side
// column) and the stream's own name.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/regions/tuple_writer.h"
#include "tests/support/mathcodec/test_util.h"
#include "tests/support/mathcodec/text_programs.h"

namespace {

using mctest::coded;
using mctest::lit;
using mctest::slot;
using mctest::stage;
using Bytes = std::vector<unsigned char>;
using Streams = mcvec<mcvec<long long>>;

const std::string kCut = "stream longer than the block allows in stream ";

// For every non-empty stream of the region, in order: the label the inverse's failure gives when
// the block's element budget ends just before that stream.
std::vector<std::string> failing_labels(const m2::Kind& kind, const m2::FP& p, const Streams& streams, size_t len) {
  std::vector<std::string> labels;
  uint64_t before = 0;
  for (const auto& stream : streams) {
    if (!stream.empty()) {
      const mctest::PackedStreams packed(streams);
      tv::Src src(mctest::sections_of(packed.view, before));
      Bytes out(len);
      const std::string message = mctest::message_of([&] { kind.inverse(p, src, out.data(), out.size()); });
      EXPECT_EQ(message.rfind(kCut, 0), 0u) << message;
      labels.push_back(message.substr(std::min(message.size(), kCut.size())));
    }
    before += stream.size();
  }
  return labels;
}

// A coded class with an int and a real latent, a slot keeping unparsed values as exceptions
// under a pool stage, and a padded dictionary token whose pad column has a pool stage of its
// own; then a raw class. Both classes take their line counts from "runs".
struct TextCase {
  m2::FT params;
  tv::Hints hints;
  Bytes data;
  TextCase() {
    tv::Frame f = mctest::frame(
        {coded({lit("v="), slot(0, [](tv::Slot& s) { s.exc = 1, s.stages = {stage(1)}; }), lit(" "),
                slot(2,
                     [](tv::Slot& s) {
                       s.tok_mode = 3, s.tok_flags = 1, s.tok_ctx = 2, s.ctx_map[256] = 1;
                       s.stages = {stage(0)}, s.stages2 = {stage(1)};
                     })},
               {0, 1}),
         mctest::raw_class()});
    f.classes[0].runs = true;
    f.classes[1].runs = true;
    std::string t;
    std::vector<int> cls;
    long long rows = 0;
    const char* words[] = {"red", " green", "blue  ", "red"};
    for (int i = 0; i < 40; ++i) {
      if (i % 7 == 3) {
        t += "# note " + std::to_string(i) + "\n";
        cls.push_back(1);
        continue;
      }
      t += "v=" + (i % 5 == 2 ? "0" + std::to_string(i) : std::to_string(i * 3)) + " " + words[i % 4] + "\n";
      cls.push_back(0);
      ++rows;
    }
    hints = mctest::hints_for(cls, 2);
    hints.latents[0] = {{{rows}, {7}}, {{rows}, {0x3FF00000000}}};
    data = mctest::bytes_of(t);
    params.frame = mctest::written(f, data.size());
  }
};

// Records of a tag, a length, a text segment "<number>,<word>" whose number may be kept as an
// exception, and a binary field under a pool stage; one record is raw and one text does not fit
// its class.
struct TupleCase {
  std::shared_ptr<m2::FP> params;
  Bytes data;
  TupleCase() {
    m2::FTu layout;
    layout.tag_width = 1;
    m2::DSeg text;
    text.kind = 2;
    text.parts = {slot(0, [](tv::Slot& s) { s.exc = 1, s.stages = {stage(1)}; }), lit(","), slot(2)};
    m2::DSeg binary;
    binary.kind = 0;
    binary.width = 2;
    binary.tiles = {{0, 0, 2}};
    binary.stages = {{stage(1)}};
    const mcvec<unsigned char> body = m2::write_tuple_body(layout, {text, binary});
    for (int i = 0; i < 30; ++i) {
      std::string t = (i % 6 == 1 ? "0" + std::to_string(i) : std::to_string(i * 7)) + ",w" + std::to_string(i % 3);
      if (i == 8) t = "no comma";
      Bytes payload = {static_cast<unsigned char>(t.size())};
      payload.insert(payload.end(), t.begin(), t.end());
      payload.push_back(static_cast<unsigned char>(i % 4));
      payload.push_back(1);
      if (i == 5) payload.push_back('!');  // longer than its segments: a raw record
      data.push_back(static_cast<unsigned char>('A' + i % 3));
      data.push_back(static_cast<unsigned char>(payload.size()));
      data.insert(data.end(), payload.begin(), payload.end());
    }
    Rd rd{body.data(), body.data() + body.size()};
    params = m2::K_TUPLE.read(rd, data.size());
  }
};

TEST(StreamLabels, TextRegionStreamsAreNamedByTheirPath) {
  const TextCase c;
  Streams streams;
  {
    mctest::HintsInPlace in_place(c.hints);
    m2::K_TEXT.forward(c.params, c.data.data(), c.data.size(), streams);
  }
  ASSERT_EQ(mctest::kind_round_trip(m2::K_TEXT, c.params, c.hints, c.data), c.data);
  const std::vector<std::string> expected = {
      "r0.skel",          "r0.esc.len",       "r0.esc.cls",          "r0.esc.kind",        "r0.esc.k",
      "r0.L0.runs",       "r0.misc.runs",     "r0.L0.lat.0.len",     "r0.L0.lat.0.val",    "r0.L0.lat.1.len",
      "r0.L0.lat.1.q",    "r0.L0.s0.main",    "r0.L0.s0.s0.dict",    "r0.L0.s0.exc.rows",  "r0.L0.s0.exc.len",
      "r0.L0.s0.exc.bytes", "r0.L0.s1.idx",   "r0.L0.s1.pad.pad",    "r0.L0.s1.pad.dict",  "r0.L0.s1.c0",
      "r0.L0.s1.c1",      "r0.misc.bytes",
  };
  EXPECT_EQ(failing_labels(m2::K_TEXT, c.params, streams, c.data.size()), expected);
}

TEST(StreamLabels, TupleSegmentStreamsAreNamedByTheirPath) {
  const TupleCase c;
  Streams streams;
  m2::K_TUPLE.forward(*c.params, c.data.data(), c.data.size(), streams);
  const std::vector<std::string> expected = {
      "nrec",          "xrec.pos",          "xrec.len",          "xrec.bytes",         "hdr0",
      "seg0.s0.main",  "seg0.s0.s0.dict",   "seg0.s0.exc.rows",  "seg0.s0.exc.len",    "seg0.s0.exc.bytes",
      "seg0.s1.bytes", "seg0.s1.len",       "seg0.exc.rows",     "seg0.exc.len",       "seg0.exc.bytes",
      "seg1.s0.main",  "seg1.s0.s0.dict",
  };
  EXPECT_EQ(failing_labels(m2::K_TUPLE, *c.params, streams, c.data.size()), expected);
}

}  // namespace
