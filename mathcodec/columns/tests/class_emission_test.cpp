#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/class_emission.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using V = std::vector<long long>;

std::vector<V> plain(const tv::Streams& s) {
  std::vector<V> out;
  for (const auto& v : s) out.emplace_back(v.begin(), v.end());
  return out;
}

// One class of one slot.
tv::Frame one_slot(const tv::Slot& s) {
  tv::Frame f;
  f.n_classes = 1;
  tv::Cls c;
  c.coded = true;
  tv::Part p;
  p.lit = false;
  p.slot = s;
  c.parts.push_back(p);
  c.slot_parts = {0};
  c.n_slots = 1;
  c.order = {{1, 0}};
  f.classes.push_back(c);
  return f;
}

// `fitting`: the frame whose bits stages take their fitted fields while g_fixup is set.
tv::Streams emit(const tv::Frame& f, tv::ParsedClass pc, uint64_t n, tv::Frame* fitting = nullptr) {
  tv::Hints h;
  tv::Fwd fwd;
  fwd.fitting = fitting;
  fwd.dec.setup(f);
  tv::Streams out;
  tv::emit_class(f, h, 0, pc, n, fwd, out);
  return out;
}

TEST(ClassEmission, WorkedCases) {
  tv::Slot pool;
  pool.kind = 2;
  pool.tok_mode = 1;
  tv::ParsedClass tokens;
  tokens.tokens = {{"b", "a", "b"}};
  EXPECT_EQ(plain(emit(one_slot(pool), tokens, 3)), (std::vector<V>{{'a', 'b'}, {1, 1}, {1, 0, 1}}));

  // Two stages: the column, then the second stage's side stream (the pool's dictionary), then
  // the first's (the step's remainders).
  tv::Slot two;
  two.stages.resize(2);
  two.stages[0].tag = 2;
  two.stages[0].a = 10;
  two.stages[1].tag = 1;
  tv::ParsedClass values;
  values.values = {{23, 41, 23}};
  values.neg_zero = {{0, 0, 0}};
  values.exc_rows = {{}};
  values.exc_text = {{}};
  const std::vector<V> got = plain(emit(one_slot(two), values, 3));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], (V{3, 1, 3}));

  // No rows: every stream is still written, exceptions as three empty streams.
  tv::Slot exc;
  exc.exc = 1;
  exc.nz = 1;
  tv::ParsedClass none;
  none.values = {{}};
  none.neg_zero = {{}};
  none.exc_rows = {{}};
  none.exc_text = {{}};
  EXPECT_EQ(plain(emit(one_slot(exc), none, 0)), (std::vector<V>{{}, {}, {}, {}, {}}));
}

// A bits stage planned on a sample and emitted over a longer column: under the fix-up switch the
// frame's stage takes the whole column's length, sign and contexts, so that the program written
// after the emit reads the streams back; without it a stage that does not fit is refused.
TEST(ClassEmission, FixupWritesFittedBitsBack) {
  const tv::Col sample = {3, 5, 4};
  const tv::Col body = {3, 5, 4, -70000, 12, 0, 1 << 20, -2};
  tv::Slot bits;
  bits.stages.resize(2);
  bits.stages[0].tag = 0;  // deltas first: the bits stage meets the column after them
  bits.stages[1].tag = 16;
  tv::fit_bits(bits.stages[1], sample);
  tv::Frame f = one_slot(bits);
  tv::ParsedClass values;
  values.values = {body};
  values.neg_zero = {{0, 0, 0, 0, 0, 0, 0, 0}};
  values.exc_rows = {{}};
  values.exc_text = {{}};
  EXPECT_THROW(emit(f, values, body.size()), std::exception);

  tv::g_fixup = true;
  EXPECT_EQ(mctest::message_of([&] { emit(f, values, body.size()); }), "bits stages fitted without their frame");
  const tv::Streams fixed = emit(f, values, body.size(), &f);
  tv::g_fixup = false;
  tv::TStage want;
  tv::Col deltas = body;
  for (size_t i = deltas.size(); i-- > 1;) deltas[i] -= deltas[i - 1];
  tv::fit_bits(want, deltas);
  const tv::TStage& got = f.classes[0].parts[0].slot.stages[1];
  EXPECT_EQ(got.n, 8);
  EXPECT_EQ(got.sign, 1);
  EXPECT_EQ(got.m, want.m);
  EXPECT_NE(got.m, bits.stages[1].m);
  // The fitted frame codes the body without the switch, to the same streams.
  EXPECT_EQ(plain(emit(f, values, body.size())), plain(fixed));
}

tv::Slot float_print(int fine_digits_of_mode1) {
  tv::Slot s;
  s.kind = 5;
  s.dec = 2;
  s.ext = 1;
  s.n_fpm = 2;
  s.fpm_fine[1] = static_cast<uint8_t>(fine_digits_of_mode1);
  s.stages2.resize(1);
  s.stages2[0].tag = 0;  // deltas of the print modes
  return s;
}

tv::ParsedClass float_print_rows() {
  tv::ParsedClass pc(1, 0);
  pc.values = {{9985, 3538, 3538, 7}};
  pc.neg_zero = {{0, 0, 0, 0}};
  pc.fp_modes = {{0, 1, 1, 0}};
  pc.fp_fine = {{4, 2}};
  return pc;
}

// A float print slot writes its values, then its print modes through the second stage list and
// the fine parts of the rows whose mode has fine digits; a parsed class without print modes (as
// the text and tuple parsers leave it) cannot be emitted.
TEST(ClassEmission, FloatPrintSlots) {
  const tv::Frame f = one_slot(float_print(1));
  EXPECT_EQ(plain(emit(f, float_print_rows(), 4)), (std::vector<V>{{9985, 3538, 3538, 7}, {0, 1, 0, -1}, {4, 2}}));

  tv::ParsedClass no_rows(1, 0);
  no_rows.fp_modes = {{}};
  no_rows.fp_fine = {{}};
  EXPECT_EQ(plain(emit(f, no_rows, 0)), (std::vector<V>{{}, {}, {}}));

  tv::ParsedClass without = float_print_rows();
  without.fp_modes.clear();
  EXPECT_EQ(mctest::message_of([&] { emit(f, without, 4); }), "float print columns");
  without = float_print_rows();
  without.fp_fine.clear();
  EXPECT_EQ(mctest::message_of([&] { emit(f, without, 4); }), "float print columns");
}

// A class parsed without a slot's values codes the column the decoder table holds for it when
// that has the class's rows, and keeps it there.
TEST(ClassEmission, EmptyValuesTakeTheDecoderColumn) {
  struct Case {
    const char* what;
    tv::Col held;
    uint64_t n;
    V main;
  };
  const Case cases[] = {
      {"the table holds the rows", {5, 6, 7}, 3, {5, 6, 7}},
      {"the table holds other rows", {5, 6}, 3, {}},
      {"no rows", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tv::Frame f = one_slot(tv::Slot());
    tv::ParsedClass pc(1, 0);
    tv::Hints h;
    tv::Fwd fwd;
    fwd.dec.setup(f);
    fwd.dec.cols[0][0] = c.held;
    tv::Streams out;
    tv::emit_class(f, h, 0, pc, c.n, fwd, out);
    EXPECT_EQ(plain(out)[0], c.main);
    EXPECT_EQ(V(fwd.dec.cols[0][0].begin(), fwd.dec.cols[0][0].end()), c.main);
  }
}

}  // namespace
