// Crafted text and tuple regions whose few program bytes ask for tables far larger than the
// region: each fails cleanly, and the decoder never holds much more than the streams it was
// given and a few bytes per region byte.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/regions/tuple.h"
#include "tests/support/heap_meter.h"
#include "tests/support/mathcodec/test_util.h"
#include "tests/support/mathcodec/text_programs.h"

namespace {

using mctest::coded;
using mctest::message_of;
using Streams = mcvec<mcvec<long long>>;

constexpr uint64_t kLen = 1 << 17;

struct Crafted {
  const char* name;
  std::shared_ptr<m2::FP> params;
  const m2::Kind* kind;
  Streams streams;
  const char* message;
};

std::shared_ptr<m2::FP> text_params(const tv::Frame& f) {
  auto p = std::make_shared<m2::FT>();
  p->frame = mctest::written(f, kLen);
  return p;
}

// A tuple of one-byte length fields and no tags whose payloads are `segments` text segments
// without parts.
std::shared_ptr<m2::FP> tuple_params(int segments) {
  mcvec<unsigned char> body = {0, 1, 0, 1, 0, 0, 0};
  put_uv(body, static_cast<uint64_t>(segments));
  for (int s = 0; s < segments; ++s) body.insert(body.end(), {2, 0});
  Rd rd{body.data(), body.data() + body.size()};
  return m2::K_TUPLE.read(rd, kLen);
}

// The streams of a tuple of `records` regular records over `segments` empty text segments.
Streams tuple_streams(uint64_t records, int segments) {
  Streams s = {{static_cast<long long>(records)}, {}, {}, {}, {}, {}, {}};
  for (int k = 0; k < segments; ++k) s.insert(s.end(), {{}, {}, {}});
  return s;
}

std::vector<Crafted> crafted_regions() {
  std::vector<Crafted> rows;
  // One group that escapes, and eight escaped shapes per region byte.
  rows.push_back({"escaped shapes no group uses", text_params(mctest::frame({mctest::raw_class()})), &m2::K_TEXT,
                  {{0}, mcvec<long long>(8 * kLen, 0), {}, {}, {}, {}, {}},
                  "text region decoded to 0 bytes, expected 131072"});
  // Every group of eight runs of no lines.
  tv::Frame empty_runs = mctest::frame({mctest::raw_class()});
  empty_runs.shapes.push_back(mcvec<tv::El>(8, tv::El{0, 1, 0}));
  rows.push_back({"runs of no lines", text_params(empty_runs), &m2::K_TEXT,
                  {mcvec<long long>(kLen + 1, 0), {}, {}}, "text: skeleton larger than the region"});
  // 32 classes of one empty line each in the first group, then one empty group per byte: the
  // group tables of the classes with lines, which links from each class make the decoder build.
  std::vector<tv::Cls> classes(32, coded({}));
  tv::Frame tables = mctest::frame(classes);
  for (int32_t c = 0; c < 32; ++c) tables.links.push_back({c, c, 0});
  tables.shapes.emplace_back();
  for (int32_t c = 0; c < 32; ++c) tables.shapes[0].push_back({c, 1, 1});
  tables.shapes.emplace_back();
  mcvec<long long> skel(kLen + 1, 1);
  skel[0] = 0;
  rows.push_back({"group tables of many classes", text_params(tables), &m2::K_TEXT, {skel, {}},
                  "text: skeleton larger than the region"});
  rows.push_back({"a record per byte", tuple_params(1), &m2::K_TUPLE, tuple_streams(kLen, 1),
                  "tuple: more records than bytes"});
  rows.push_back({"records too short for their segments", tuple_params(8), &m2::K_TUPLE, tuple_streams(kLen / 2, 8),
                  "tuple: more records than bytes"});
  return rows;
}

// What a decoder may hold: the streams it takes, and a few tables of one entry per region byte
// (the groups of a skeleton with a group per byte, their places and the group tables).
TEST(RegionBounds, CraftedRegionsFailWithinTheirLength) {
  vorn::testing::ResetHeapPeak();
  for (const Crafted& c : crafted_regions()) {
    SCOPED_TRACE(c.name);
    uint64_t given = 0;
    for (const auto& s : c.streams) given += 8 * s.size();
    mctest::PackedStreams packed(c.streams);
    std::vector<unsigned char> out(kLen);
    vorn::testing::ResetHeapPeak();
    EXPECT_EQ(message_of([&] { c.kind->inverse(*c.params, *packed.src, out.data(), out.size()); }), c.message);
    EXPECT_LE(vorn::testing::HeapPeak(), given + 24 * kLen);
  }
}

}  // namespace
