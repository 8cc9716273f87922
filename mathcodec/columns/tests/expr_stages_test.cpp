/*
 * Tests two stages that predict a column from other columns: tag 15 multiplies two factors, tag 17
 * evaluates an expression. The product stage leaves differences in the column, while the
 * expression stage empties it and writes two streams, the rows it missed and their residuals. The
 * inverse computes the same prediction again, so both directions are given the same key columns.
 * Worked examples, damaged stages and random expressions are run through the same two helpers,
 * forward and inverse.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/expr_eval.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using mctest::message_of;
using tv::Col;
using tv::Streams;
using tv::TStage;
using V = std::vector<long long>;

constexpr double kInf = std::numeric_limits<double>::infinity();

long long f64(double d) { return std::bit_cast<long long>(d); }
// Goes through uint32_t, so the pattern is zero-extended and never negative: -2.0f is 0xC0000000,
// a positive number.
long long f32(float f) { return std::bit_cast<uint32_t>(f); }

// Columns the keys read: slots of class 0 (key kind 0) and its latents (key kind 4).
struct Columns {
  std::vector<Col> slots;
  std::vector<mcvec<unsigned long long>> reals;

  // Sets up class 0 alone. Encoder and decoder are both filled from here; a difference between
  // their keys would change the prediction and break the round trip.
  void fill(tv::Decoder& d) const {
    d.cols.assign(1, mcvec<Col>(slots.begin(), slots.end()));
    d.lat_reals.assign(1, mcvec<mcvec<unsigned long long>>(reals.begin(), reals.end()));
    d.lat_cols.assign(1, mcvec<Col>(reals.size()));
  }
};

// Codes x in place: after the call it holds what the stage left of the column.
Streams forward(const TStage& s, Col& x, const Columns& k) {
  tv::Fwd f;
  k.fill(f.dec);
  Streams out;
  f.forward(s, x, x.size(), out);
  return out;
}

Col inverse(const TStage& s, Col x, const Streams& streams, const Columns& k) {
  // The decoder reads through a plain pointer into packed, so packed has to outlive the inverse
  // call.
  mctest::PackedStreams packed(streams);
  tv::Decoder d;
  k.fill(d);
  d.src = packed.src.get();
  d.inverse(s, x, x.size());
  return x;
}

// The first factor is a slot holding bits of the given width. The second is a latent and holds
// binary64 bits even when width is 32.
TStage fprod(int32_t width) {
  TStage s;
  s.tag = 15;
  s.width = width;
  s.keys = {tv::Key{0, 0, 0, 0, 0}, tv::Key{4, 0, 0, 0, 0}};
  return s;
}

tv::ExNode node(int op, int child = -1, uint64_t arg = 0, int64_t offset = 0) {
  tv::ExNode e;
  e.op = op;
  e.child0 = child;
  e.arg = arg;
  e.offset = offset;
  return e;
}

// An expression stage over leaves of the given kinds (key j for leaf j), to `decimals`.
TStage expr(mcvec<tv::ExNode> nodes, std::vector<tv::TLeaf> leaves, int32_t decimals = 0, int32_t qmode = 0) {
  TStage s;
  s.tag = 17;
  s.nodes = std::move(nodes);
  for (size_t j = 0; j < leaves.size(); ++j) {
    s.leaves.push_back(leaves[j]);
    // Leaf kind 1 reads a latent, the others a slot. Key j points at column j of its sort, so a
    // lone real leaf uses latent 0.
    s.keys.push_back(tv::Key{leaves[j].kind == 1 ? 4 : 0, 0, static_cast<int32_t>(j), 0, 0});
  }
  s.decimals = decimals;
  s.qmode = qmode;
  return s;
}

// prec depends on the kind: for kind 0 it is the decimal places of the integer, so 1005 with prec
// 3 is 1.005; for kind 2 it is the float width, 32 or 64.
tv::TLeaf leaf_of(int32_t kind, int32_t key, int32_t prec = 0) {
  tv::TLeaf l;
  l.kind = kind;
  l.key = key;
  l.prec = prec;
  return l;
}

// coded is the column after the forward stage. The expression rows list two streams: missed rows,
// then residuals.
struct Example {
  const char* name;
  TStage st;
  Col input;
  Columns keys;
  Col coded;
  std::vector<V> streams;
};

TEST(ExprStages, WorkedExamplesForwardAndBack) {
  const float third = 1.1f;
  // The product is formed in binary64 and rounded once to binary32, in the same order as the
  // stage.
  const long long p32 = f32(static_cast<float>(static_cast<double>(third) * 3.0));
  // In the residual example the differences of 1, 4, 6, 8 are NaN, 3, 2, 2 against an input of 7,
  // 3, 5, 2. Row 0 has no prediction and stores the whole 7, row 2 stores 5 - 2 = 3, and the two
  // hits store nothing. In the sign-extended example the input 0xC0000000 less the same pattern
  // extended to 64 bits is 2^32.
  const std::vector<Example> rows = {
      {"fprod binary64", fprod(64), {f64(3.0), f64(0.2) + 5}, {{{f64(1.5), f64(2.0)}}, {{0x4000000000000000ull, std::bit_cast<unsigned long long>(0.1)}}}, {0, 5}, {}},
      {"fprod binary32 rounds the product", fprod(32), {p32, p32 + 1}, {{{f32(third), f32(third)}}, {{0x4008000000000000ull, 0x4008000000000000ull}}}, {0, 1}, {}},
      {"fprod binary32 is sign-extended", fprod(32), {f32(-2.0f)}, {{{f32(1.0f)}}, {{std::bit_cast<unsigned long long>(-2.0)}}}, {1ll << 32}, {}},
      {"fprod quiets a NaN first factor", fprod(64), {0x7FF8000000000001}, {{{0x7FF0000000000001}}, {{0x3FF0000000000000ull}}}, {0}, {}},
      {"fprod infinity times zero", fprod(64), {static_cast<long long>(0xFFF8000000000000ull)}, {{{f64(kInf)}}, {{0}}}, {0}, {}},
      {"fprod wraps", fprod(64), {std::numeric_limits<long long>::min()}, {{{f64(1.0)}}, {{0x3FF0000000000000ull}}}, {static_cast<long long>(0x8000000000000000ull - 0x3FF0000000000000ull)}, {}},
      {"fprod empty column", fprod(64), {}, {{{}}, {{}}}, {}, {}},
      {"expr hits every row", expr({node(0), node(3, 0)}, {leaf_of(0, 0)}), {0, 3, 2}, {{{1, 4, 6}}, {}}, {}, {{}, {}}},
      {"expr residuals where it misses", expr({node(0), node(3, 0)}, {leaf_of(0, 0)}), {7, 3, 5, 2}, {{{1, 4, 6, 8}}, {}}, {}, {{0, 2}, {7, 3}}},
      {"expr decimals and half up: 1.005 rounds to 100", expr({node(0)}, {leaf_of(0, 0, 3)}, 2, 1), {100, 100, -100}, {{{1005, 1004, -1005}}, {}}, {}, {{}, {}}},
      {"expr weekday", expr({node(0), node(6, 0, 7, 3)}, {leaf_of(0, 0)}), {2, 0, 6}, {{{-1, 4, 10}}, {}}, {}, {{}, {}}},
      {"expr real leaf", expr({node(0)}, {leaf_of(1, 0)}, 1), {15}, {{}, {{std::bit_cast<unsigned long long>(1.5)}}}, {}, {{}, {}}},
      {"expr binary32 leaf", expr({node(0)}, {leaf_of(2, 0, 32)}, 2), {125}, {{{f32(1.25f)}}, {}}, {}, {{}, {}}},
      {"expr binary64 leaf", expr({node(0)}, {leaf_of(2, 0, 64)}, 1), {-25}, {{{f64(-2.5)}}, {}}, {}, {{}, {}}},
      {"expr NaN prediction codes the whole value", expr({node(0), node(2, 0)}, {leaf_of(0, 0)}), {9, 1}, {{{0, 0}}, {}}, {}, {{0, 1}, {9, 1}}},
      {"expr empty", expr({node(0)}, {leaf_of(0, 0)}), {}, {{{}}, {}}, {}, {{}, {}}},
  };
  for (const Example& e : rows) {
    SCOPED_TRACE(e.name);
    Col x = e.input;
    const Streams out = forward(e.st, x, e.keys);
    EXPECT_EQ(V(x.begin(), x.end()), V(e.coded.begin(), e.coded.end()));
    ASSERT_EQ(out.size(), e.streams.size());
    for (size_t j = 0; j < out.size(); ++j) EXPECT_EQ(V(out[j].begin(), out[j].end()), e.streams[j]);
    const Col back = inverse(e.st, x, out, e.keys);
    EXPECT_EQ(V(back.begin(), back.end()), V(e.input.begin(), e.input.end()));
  }
}

// The inverse makes one row per row of the prediction, whatever the column it is given.
TEST(ExprStages, InverseTakesItsLengthFromThePrediction) {
  const TStage st = expr({node(0)}, {leaf_of(0, 0)});
  const Columns k{{{4, 5, 6}}, {}};
  Col x = {4};
  // One value is coded against a prediction of three rows; the two rows beyond it are not recorded
  // as misses.
  const Streams out = forward(st, x, k);
  // Five values go in and three come out: 4, 5, 6, straight from the prediction.
  EXPECT_EQ(V(inverse(st, Col{9, 9, 9, 9, 9}, out, k)), (V{4, 5, 6}));
}

struct Fault {
  const char* name;
  TStage st;
  Columns keys;
  std::vector<V> streams;
  const char* message;
};

TEST(ExprStages, DamagedStagesFailCleanly) {
  TStage table = expr({node(0)}, {leaf_of(3, 0)});
  table.leaves[0].table = 6;
  TStage far_key = expr({node(0)}, {leaf_of(0, 0)});
  // The stage has one key, so index 1 is just past the end.
  far_key.leaves[0].key = 1;
  TStage int_real = fprod(64);
  // Key kind 0 makes the second factor an integer slot, where the stage insists on a latent.
  int_real.keys[1].kind = 0;
  const std::vector<Fault> rows = {
      {"fprod short first factor", fprod(64), {{{}}, {{0}}}, {}, "index out of range"},
      {"fprod short second factor", fprod(64), {{{1}}, {{}}}, {}, "index out of range"},
      {"fprod second factor not a latent", int_real, {{{1}}, {{0}}}, {}, "real key must be a latent"},
      {"expr residual row past the column", expr({node(0)}, {leaf_of(0, 0)}), {{{1}}, {}}, {{1}, {5}}, "index out of range"},
      {"expr residual row before the column", expr({node(0)}, {leaf_of(0, 0)}), {{{1}}, {}}, {{-1}, {5}}, "index out of range"},
      {"expr more rows than residuals", expr({node(0)}, {leaf_of(0, 0)}), {{{1, 2}}, {}}, {{0, 1}, {5}}, "index out of range"},
      {"expr leaf key outside the keys", far_key, {{{1}}, {}}, {{}, {}}, "index out of range"},
      {"expr table leaf", table, {{{1}}, {}}, {{}, {}}, "source file 6 is missing"},
      {"expr key to a missing column", expr({node(0)}, {leaf_of(0, 0)}), {{}, {}}, {{}, {}}, "index out of range"},
  };
  for (const Fault& f : rows) {
    SCOPED_TRACE(f.name);
    Streams streams;
    for (const V& s : f.streams) streams.emplace_back(s.begin(), s.end());
    // The stages go straight to the inverse, as a decoder would meet them, with streams no forward
    // call produced.
    EXPECT_EQ(message_of([&] { inverse(f.st, Col{1}, streams, f.keys); }), f.message);
  }
  Col x = {1, 2};
  // The forward direction has its own length check: two values cannot be coded against a
  // prediction of one row.
  EXPECT_EQ(message_of([&] { forward(expr({node(0)}, {leaf_of(0, 0)}), x, Columns{{{1}}, {}}); }), "index out of range");
}

// Random expressions over random columns: both directions agree and give every value back.
TEST(ExprStages, GeneratedExpressionsRoundTrip) {
  uint64_t seed = 0xe4b1;
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator modulo 2^64 repeat quickly, so the draw uses the upper 31.
    return (seed >> 33) % n;
  };
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const size_t rows = 1 + next(60);
    Columns k;
    for (int j = 0; j < 2; ++j) {
      Col c(rows);
      for (auto& v : c) v = static_cast<long long>(next(2000)) - 1000;
      k.slots.push_back(c);
    }
    mcvec<tv::ExNode> nodes = {node(0)};
    nodes[0].leaf = static_cast<int32_t>(next(2));
    // Adds up to three steps, each taking the node before it as operand.
    for (int depth = static_cast<int>(next(4)); depth > 0; --depth) {
      const int child = static_cast<int>(nodes.size()) - 1;
      tv::ExNode e = node(static_cast<int>(next(7)), child, next(5), static_cast<int64_t>(next(9)) - 4);
      e.fn = static_cast<int32_t>(next(8));
      // A leaf drawn here starts the chain afresh, and the nodes before it no longer affect the
      // result.
      if (e.op == 0) e.leaf = static_cast<int32_t>(next(2));
      // The divisor is pushed before the quotient, so that child1 can name it as the last node;
      // child was taken earlier and still names the dividend.
      if (e.op == 5) {
        nodes.push_back(node(0));
        nodes.back().leaf = 1;
        e.child1 = static_cast<int32_t>(nodes.size()) - 1;
      }
      // Wrapping by 0 gives NaN in each row, which would leave nothing to predict.
      if (e.op == 6 && e.arg == 0) e.arg = 7;
      nodes.push_back(e);
    }
    const TStage st = expr(nodes, {leaf_of(0, 0, static_cast<int32_t>(next(3))), leaf_of(0, 1)},
                           static_cast<int32_t>(next(3)), static_cast<int32_t>(next(2)));
    Col x(rows);
    // The values reach far beyond the slots' -1000 to 999, so most trials depend on the residual
    // streams.
    for (auto& v : x) v = static_cast<long long>(next(1u << 20)) - (1 << 19);
    Col c = x;
    const Streams out = forward(st, c, k);
    // Nothing is left in the column, so the inverse below has only the streams and the keys to
    // work from.
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(V(inverse(st, c, out, k)), V(x.begin(), x.end()));
  }
}

}  // namespace
