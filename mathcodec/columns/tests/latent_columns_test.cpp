#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/tests/packed_streams.h"
#include "mathcodec/engine/tests/test_util.h"

namespace {

using mctest::message_of;
using V = std::vector<long long>;
using R = std::vector<unsigned long long>;

// One class with one latent of the kind and no slots.
tv::Frame latent_frame(int kind) {
  tv::Frame f;
  f.n_classes = 1;
  tv::Cls c;
  c.coded = true;
  c.lat_kind = {kind};
  c.lat_par = {tv::LatPar()};
  c.order = {{0, 0}};
  f.classes.push_back(c);
  return f;
}

struct LatentCase {
  const char* name;
  int kind;
  uint64_t rows;
  mcvec<mcvec<long long>> streams;  // "len" and "val" or "q"
  V ints;
  R reals;
  const char* message;
};

TEST(LatentColumns, Decode) {
  const std::vector<LatentCase> rows = {
      {"int runs with an empty run", 0, 5, {{2, 0, 3}, {7, 99, 4}}, {7, 7, 4, 4, 4}, {}, ""},
      {"int run without its value", 0, 5, {{2, 0, 3}, {7, 99}}, {}, {}, "index out of range"},
      {"int rows past the runs stay 0", 0, 4, {{1, -2}, {3}}, {3, 0, 0, 0}, {}, ""},
      {"int run past the rows", 0, 4, {{3, 2}, {1, 2}}, {}, {}, "index out of range"},
      {"int run of 2^63 - 1 rows", 0, 4, {{1, 0x7FFFFFFFFFFFFFFF}, {1, 2}}, {}, {}, "index out of range"},
      {"real run of 1.0", 1, 3, {{1}, {0x3FF00000000}}, {}, {0x3FF0000000000000ull, 0, 0}, ""},
      {"real empty run still needs its value", 1, 3, {{0, 1}, {5}}, {}, {}, "index out of range"},
      {"real with an unknown kind", 7, 2, {{2}, {1}}, {}, {1ull << 20, 1ull << 20}, ""},
      {"decimal-float", 2, 2, {{}, {}}, {}, {}, "text: decimal-float latents are not supported"},
  };
  for (const LatentCase& c : rows) {
    SCOPED_TRACE(c.name);
    const tv::Frame f = latent_frame(c.kind);
    mctest::PackedStreams packed(c.streams);
    tv::Decoder dec;
    dec.setup(f);
    dec.src = packed.src.get();
    EXPECT_EQ(message_of([&] { dec.decode_latent(0, 0, c.rows); }), c.message);
    if (*c.message) continue;
    EXPECT_EQ(V(dec.lat_cols[0][0].begin(), dec.lat_cols[0][0].end()), c.ints);
    EXPECT_EQ(R(dec.lat_reals[0][0].begin(), dec.lat_reals[0][0].end()), c.reals);
  }
}

// Emission writes the runs the hints give and fills the same tables the decoder fills.
TEST(LatentColumns, EmissionMatchesTheDecoder) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const tv::Frame f = latent_frame(kind);
    tv::Hints h;
    h.latents = {{{{2, 0, 3}, {7, 8, 9}}}};
    tv::ParsedClass pc;
    tv::Fwd fwd;
    fwd.dec.setup(f);
    tv::Streams out;
    tv::emit_class(f, h, 0, pc, 5, fwd, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(V(out[0].begin(), out[0].end()), (V{2, 0, 3}));
    EXPECT_EQ(V(out[1].begin(), out[1].end()), (V{7, 8, 9}));
    if (kind == 0) {
      EXPECT_EQ(V(fwd.dec.lat_cols[0][0].begin(), fwd.dec.lat_cols[0][0].end()), (V{7, 7, 9, 9, 9}));
    }
    mctest::PackedStreams packed(out);
    tv::Decoder dec;
    dec.setup(f);
    dec.src = packed.src.get();
    dec.decode_latent(0, 0, 5);
    EXPECT_EQ(dec.lat_cols[0][0], fwd.dec.lat_cols[0][0]);
    EXPECT_EQ(dec.lat_reals[0][0], fwd.dec.lat_reals[0][0]);
    h.latents = {{{{2, 4}, {1, 1}}}};
    EXPECT_EQ(message_of([&] { tv::emit_class(f, h, 0, pc, 5, fwd, out); }), "index out of range");
  }
}

}  // namespace
