// The bounds of a block decode: memory within what the block declares, work in proportion to
// its length, and a cancel flag read inside long regions.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/engine/decode_bounds.h"
#include "tests/support/heap_meter.h"
#include "tests/support/mathcodec/test_util.h"
#include "tests/support/mathcodec/text_programs.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Streams = mcvec<mcvec<long long>>;
using mctest::coded;
using mctest::lit;
using mctest::slot;
using mctest::stage;

// A text frame whose one group is a run of `rows` lines of class 0.
tv::Frame one_run(std::vector<tv::Cls> classes, std::vector<int32_t> order, long long rows) {
  tv::Frame f = mctest::frame(std::move(classes), std::move(order));
  f.shapes.push_back({{0, 1, rows}});
  return f;
}

// A block of one text region with the frame and the streams as given, packed without the
// encoder (and so without its check decode).
Bytes text_block(const tv::Frame& f, uint64_t len, const Streams& streams) {
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(f);
  m2::Region r;
  r.length = len;
  r.kind = 8;
  Rd rd{body.data(), body.data() + body.size()};
  r.params = m2::kind_of(8).read(rd, len);
  r.body.assign(body.begin(), body.end());
  const mcvec<unsigned char> payload = m2::pack2({r}, streams, nullptr, nullptr, nullptr);
  Bytes block = {1, 0};
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

std::string decode_error(const Bytes& block, uint64_t n) {
  std::vector<unsigned char> out(n);
  std::string error;
  if (vorn::mathcodec::detail::DecodeChecked(block.data(), block.size(), out.data(), n, nullptr, &error)) return "";
  return error;
}

struct Crafted {
  const char* name;
  tv::Frame frame;
  uint64_t len;
  Streams streams;
  const char* error;
};

// Lines "x" of a class with `latents` integer latents, each one run over all rows: full columns
// from two values each.
Crafted latent_columns(const char* name, int latents, long long rows, const char* error) {
  Crafted c{name, one_run({coded({lit("x")}, std::vector<int>(latents, 0))}, {0}, rows),
            static_cast<uint64_t>(2 * rows), {{0}}, error};
  for (int t = 0; t < latents; ++t) {
    c.streams.push_back({rows});
    c.streams.push_back({7});
  }
  c.streams.push_back({});
  return c;
}

// Lines "0" whose slot undoes `count` stages of the tag, each keyed by `key(j)`.
Crafted staged_zeros(const char* name, int tag, int count, long long rows, tv::Key (*key)(int), int empty_classes,
                     const char* error) {
  std::vector<tv::Cls> classes = {coded({slot(0, [&](tv::Slot& s) {
    for (int j = 0; j < count; ++j) s.stages.push_back(key ? stage(tag, {key(j)}) : stage(tag));
  })})};
  for (int e = 0; e < empty_classes; ++e) classes.push_back(coded({lit("y"), slot(0)}));
  Crafted c{name, one_run(classes, {0}, rows), static_cast<uint64_t>(2 * rows), {{0}, mcvec<long long>(rows, 0), {}},
            error};
  return c;
}

// Lines of `slots` zeros, one a slot; each slot after the first is keyed by the magnitude
// classes of the one before, so that every slot keeps its column as read and two derived
// columns besides its own: 32 bytes a row a slot, where a row has a byte a slot.
Crafted keyed_slots(const char* name, int slots, long long rows, const char* error) {
  std::vector<tv::Part> parts;
  for (int t = 0; t < slots; ++t)
    parts.push_back(slot(0, [&](tv::Slot& s) {
      if (t > 0) s.stages = {stage(4, {{2, 0, t - 1}}), stage(4, {{3, 0, t - 1}})};
    }));
  Crafted c{name, one_run({coded(parts)}, {0}, rows), static_cast<uint64_t>((slots + 1) * rows), {{0}}, error};
  for (int t = 0; t < slots; ++t) c.streams.push_back(mcvec<long long>(rows, 0));
  c.streams.push_back({});
  return c;
}

// A join of empty class j + 1 into class 0: a cached column of class 0's rows for each j.
tv::Key join_of_empty(int j) { return {8, j + 1, 0, 0, 0}; }

TEST(DecodeBounds, CraftedBlocks) {
  const std::vector<Crafted> cases = {
      latent_columns("a few latent columns decode", 4, 1 << 16, ""),
      // 128 columns of 2^16 rows, 64 MiB, where the block allows 33.5 MiB.
      latent_columns("many latent columns over a large region", 128, 1 << 16,
                     "check: needs more memory than the block allows"),
      keyed_slots("a few keyed slots decode", 4, 1 << 12, ""),
      // 24 slots over 2^17 rows hold 96 MiB, where the 3.1 MiB block allows 69.5 MiB.
      keyed_slots("many keyed slots over a large region", 24, 1 << 17, "check: needs more memory than the block allows"),
      staged_zeros("a few delta stages decode", 0, 10, 1 << 13, nullptr, 0, ""),
      staged_zeros("many delta stages over many rows", 0, 10000, 1 << 13, nullptr, 0,
                   "check: needs more work than the block allows"),
      staged_zeros("many keysub stages keyed by joins with empty classes", 4, 500, 1 << 14, join_of_empty, 500,
                   "check: needs more memory than the block allows"),
  };
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = text_block(c.frame, c.len, c.streams);
    const std::string error = decode_error(block, c.len);
    if (*c.error) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(DecodeBounds, CountsMemoryAndWork) {
  std::atomic<bool> cancel{false};
  mc::DecodeBounds bounds(1000, 100, &cancel);
  {
    mcvec<long long> column(100);
    EXPECT_EQ(bounds.memory_peak(), 800u);
    EXPECT_EQ(mctest::message_of([] { mcvec<long long> more(100); }), "needs more memory than the block allows");
  }
  mcvec<long long> again(120);  // the first column was given back
  EXPECT_EQ(bounds.memory_peak(), 960u);
  mc::charge_work(60);
  EXPECT_EQ(bounds.work_done(), 60u);
  EXPECT_EQ(mctest::message_of([] { mc::charge_work(41); }), "needs more work than the block allows");
  cancel = true;
  EXPECT_EQ(mctest::message_of([] { mc::charge_work(0); }), "cancelled");
}

// A cancel flag set while a region decodes stops it at its next stage, not after the region.
TEST(DecodeBounds, CancelInsideARegion) {
  const Crafted c = staged_zeros("delta stages", 0, 50, 1 << 10, nullptr, 0, "");
  const tv::Frame w = mctest::written(c.frame, c.len);
  std::atomic<bool> cancel{true};
  mc::DecodeBounds bounds(~0ull >> 2, ~0ull >> 2, &cancel);
  mctest::PackedStreams packed(c.streams);
  mcvec<unsigned char> out;
  EXPECT_EQ(mctest::message_of([&] { tv::decode_frame(w, *packed.src, out); }), "cancelled");
  EXPECT_LT(bounds.work_done(), uint64_t{1} << 10);
}

// A block of one-digit lines, the shortest lines a coded class has, holds no more while it
// decodes than the block declares, and each further byte of it costs less than the declared
// twelve.
TEST(DecodeBounds, ShortLinesWithinTheDeclaredMemory) {
  auto peak_of = [](size_t rows) {
    mctest::Rng rng{rows};
    Bytes text;
    tv::Hints hints = mctest::hints_for({}, 1);
    for (size_t r = 0; r < rows; ++r) {
      text.push_back(static_cast<unsigned char>('0' + rng.below(10)));
      text.push_back('\n');
      hints.line_class.push_back(0);
    }
    tv::Frame f = mctest::frame({coded({slot(0)})});
    f.classes[0].runs = true;
    f.shapes.push_back({{0, 2, 0}});
    const Bytes block = mctest::encode_block(8, m2::dtx::wr_text_body(f), hints, text);
    Bytes back(text.size());
    // A thread of its own starts with no buffers kept from earlier blocks.
    uint64_t peak = 0;
    std::thread([&] {
      vorn::testing::ResetHeapPeak();
      EXPECT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
      peak = vorn::testing::HeapPeak();
    }).join();
    EXPECT_EQ(back, text);
    EXPECT_LE(peak, vorn::mathcodec::DecodeMemory(text.size()));
    return peak;
  };
  const uint64_t small = peak_of(1 << 18), large = peak_of(1 << 19);
  // 2^19 more bytes: the columns of 2^18 more rows.
  EXPECT_LT(large - small, uint64_t{12} << 19);
}

}  // namespace
