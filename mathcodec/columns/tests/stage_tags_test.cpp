/*
 * Runs column stages forward and back and checks that the original rows return. The forward
 * transform turns a column into a coded column plus side streams; the inverse reads those streams
 * from a packed payload and takes its keys from the decoder's columns. A table of worked examples
 * pins the exact coded form, generated columns and chains of stages test the round trip, and
 * tables of bad stages pin the error message on either side. Bits stages need fields fitted to
 * their column before coding, unless the global tv::g_fixup is set.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/column_decoder.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "mathcodec/engine/soft_float.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using tv::Col;
using tv::Streams;
using tv::TStage;

// The ends of the range turn up where arithmetic has to wrap: the delta from kMax to kMin is 1
// modulo 2^64.
constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

// Column cells are 64-bit integers, so a double enters as its bit pattern. Copying the bytes keeps
// the exact value, where a numeric cast would cut off the fraction.
long long f64(double d) {
  long long b;
  std::memcpy(&b, &d, 8);
  return b;
}
long long f32u(float f) {
  // The unsigned type zero-extends on return, so the upper half of the cell is 0 even for a
  // negative float.
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A stage of `tag` whose keys name slot columns 0..keys-1 of class 0.
TStage stage(int tag, int keys = 0, const std::function<void(TStage&)>& set = nullptr) {
  TStage s;
  s.tag = tag;
  // Key j points at the column that with_keys stores at index j, so the order of a test's key list
  // is the order the stage sees.
  for (int j = 0; j < keys; ++j) s.keys.push_back(tv::Key{0, 0, j, 0, 0});
  // Runs last, so the setter can override anything filled in above.
  if (set) set(s);
  return s;
}

void with_keys(tv::Decoder& d, const std::vector<Col>& keys) {
  // Replaces whatever columns the decoder had with one class, class 0, which is where stage()
  // points its keys. With fewer columns than keys, the lookup fails with "index out of range",
  // which several fault rows rely on.
  d.cols.assign(1, mcvec<Col>(keys.begin(), keys.end()));
}

// Runs the forward transform; returns the coded column and its side streams.
Streams forward(const TStage& s, Col& x, const std::vector<Col>& keys) {
  tv::Fwd f;
  // The encoder resolves keys through the decoder inside it, so the key columns must be in f.dec
  // before the transform runs. The transform works on the caller's column in place.
  with_keys(f.dec, keys);
  Streams out;
  f.forward(s, x, x.size(), out);
  return out;
}

// Undoes the stage with the streams read back from a packed payload.
Col inverse(const TStage& s, Col x, const Streams& streams, const std::vector<Col>& keys) {
  mctest::PackedStreams packed(streams);
  tv::Decoder d;
  with_keys(d, keys);
  // The decoder gets a plain pointer into packed, so packed has to outlive the inverse call.
  d.src = packed.src.get();
  // The row count is that of the coded column. Split and bits leave that column empty, so they
  // take their rows from elsewhere: split from the length of its key, bits from its field n.
  d.inverse(s, x, x.size());
  return x;
}

// Forward must turn input into coded and streams, and inverse must lead from those two back to
// input. An empty stream still counts: {{}} expects one stream with nothing in it, while {}
// expects none.
struct Example {
  const char* name;
  TStage st;
  Col input;
  std::vector<Col> keys;
  Col coded;
  std::vector<Col> streams;
};

// The worked examples of every stage tag, forward and back.
const std::vector<Example>& examples() {
  // Two rows traced. In "radix", 130 is 1 * 100 + 30 and becomes 1 * 60 + 30 = 90; 175 has a low
  // part of 75, not below 60, so it repeats the 90 before it and goes to the streams as row 1,
  // value 175. In "keyrank", depth 2 keeps the two latest values of a key: 5 and 7 miss and code
  // as 0, the next 5 is second in the list and codes as 2, 9 pushes out 7, and the last 7 misses
  // again.
  static const std::vector<Example> rows = {
      {"delta", stage(0), {5, 7, 7, 2}, {}, {5, 2, 0, -5}, {}},
      {"delta wraps", stage(0), {kMax, kMin}, {}, {kMax, 1}, {}},
      {"dict", stage(1), {30, 10, 30, 20}, {}, {2, 0, 2, 1}, {{10, 10, 10}}},
      {"dict empty", stage(1), {}, {}, {}, {{}}},
      {"step", stage(2, 0, [](TStage& s) { s.a = 10, s.b = 3; }), {3, 12, -8}, {}, {0, 0, -2}, {{0, 9, 9}}},
      {"scale", stage(3, 0, [](TStage& s) { s.a = 3, s.b = 2; }), {10}, {}, {7}, {{-1}}},
      {"scale negative", stage(3, 0, [](TStage& s) { s.a = 3, s.b = 2; }), {-10, -1, 0}, {}, {-7, -1, 0}, {{1, 1, 0}}},
      {"keysub", stage(4, 1), {5, 5}, {{1, 2}}, {4, 3}, {}},
      {"dec", stage(5), {1, 0}, {}, {0, -1}, {}},
      {"refdelta", stage(6, 1), {4, 6, 9}, {{-1, -1, 0}}, {4, 2, 5}, {}},
      {"split", stage(7, 1, [](TStage& s) { s.vals = {2, 5}; }), {10, 11, 12, 13}, {{5, 1, 2, 5}}, {}, {{12}, {10, 13}, {11}}},
      {"split one group", stage(7, 1, [](TStage& s) { s.vals = {2, 5}; }), {1, 2}, {{5, 5}}, {}, {{1, 2}}},
      {"split empty key", stage(7, 1), {}, {{}}, {}, {}},
      {"fquant", stage(8, 0, [](TStage& s) { s.a = 3, s.digits = 2; }), {f64(0.67), f64(0.33), f64(-1.0)}, {}, {2, 1, -3}, {{0, 0, 0}}},
      {"fquant empty", stage(8, 0, [](TStage& s) { s.a = 3; }), {}, {}, {}, {{}}},
      {"quant", stage(9, 0, [](TStage& s) { s.a = 5; }), {12, -3}, {}, {2, -1}, {{2, 2}}},
      {"quant by -1 wraps", stage(9, 0, [](TStage& s) { s.a = -1; }), {kMin}, {}, {kMin}, {{0}}},
      {"keydiv", stage(10, 1), {10, 5, 11, 20}, {{3, 1, 3, 7}}, {3, 5, 3, 2}, {{1, 2}, {6}}},
      {"udelta without keys", stage(11), {5, 7, 7, 2}, {}, {5, 2, 0, -5}, {}},
      {"udelta with a unit key", stage(11, 1, [](TStage& s) { s.ratios = {1}; }), {5, 6, 7, 8}, {{1, 1, 10, 10}}, {5, 1, -53, 1}, {}},
      {"ukeydelta", stage(12, 1), {101, 205, 290}, {{100, 200, 300}}, {101, 105, 90}, {}},
      {"ukeydelta with units", stage(12, 2, [](TStage& s) { s.ratios = {1}; }), {101, 205, 290}, {{100, 200, 300}, {1, 2, 2}}, {101, 5, 90}, {}},
      {"bound smallest", stage(13, 2, [](TStage& s) { s.mode = 1; }), {3}, {{4}, {9}}, {1}, {}},
      {"bound largest", stage(13, 2), {3}, {{4}, {9}}, {-6}, {}},
      {"bound first key", stage(13, 2, [](TStage& s) { s.mode = 7; }), {3}, {{4}, {9}}, {-1}, {}},
      {"roll leaves the column", stage(18), {}, {}, {}, {}},
      {"cast 8 bytes", stage(22, 0, [](TStage& s) { s.rec.float_size = 8; }), {0xFFFFFFFFll}, {}, {0xFFFFFFFFll}, {}},
      {"cast 4 bytes", stage(22, 0, [](TStage& s) { s.rec.float_size = 4; }), {0xFFFFFFFFll}, {}, {-1}, {}},
      {"grid", stage(23, 0, [](TStage& s) { s.rec.kind = 3, s.rec.float_size = 8, s.rec.step = static_cast<uint64_t>(f64(0.5)); }), {f64(1.5), f64(-2.0)}, {}, {3, -4}, {{0, 0}}},
      {"grid empty", stage(23, 0, [](TStage& s) { s.rec.kind = 3, s.rec.float_size = 8, s.rec.step = static_cast<uint64_t>(f64(0.5)); }), {}, {}, {}, {{}}},
      {"conveq binary32", stage(24, 1, [](TStage& s) { s.width = 32, s.pow10 = 2; }), {f32u(1.25f)}, {{125}}, {0}, {}},
      {"conveq binary64", stage(24, 1, [](TStage& s) { s.width = 64, s.pow10 = 1; }), {f64(2.5)}, {{25}}, {0}, {}},
      {"linpred", stage(25, 1, [](TStage& s) { s.a = 1, s.b = 2; }), {10, 10}, {{5, -5}}, {7, 13}, {}},
      {"ratio", stage(26, 2, [](TStage& s) { s.a = 1; }), {0, 9, 9}, {{7, 7, 7}, {-2, 0, kMin}}, {4, 9, 9}, {}},
      {"radix", stage(27, 0, [](TStage& s) { s.a = 100, s.b = 60; }), {130, 175}, {}, {90, 90}, {{1}, {175}}},
      {"radix gaps", stage(27, 0, [](TStage& s) { s.a = 10, s.b = 5; }), {9, 1, 2, 8, 3, 4, 1, 7}, {}, {0, 1, 2, 2, 3, 4, 1, 1}, {{0, 3, 4}, {9, 8, 7}}},
      {"radix empty", stage(27, 0, [](TStage& s) { s.a = 2, s.b = 1; }), {}, {}, {}, {{}, {}}},
      {"keyrank", stage(28, 1, [](TStage& s) { s.n = 2; }), {5, 7, 5, 9, 7}, {{1, 1, 1, 1, 1}}, {0, 0, 2, 0, 0}, {{5, 7, 9, 7}}},
      {"keyrank depth 1", stage(28, 1, [](TStage& s) { s.n = 1; }), {4, 4, 5, 4}, {{0, 0, 0, 0}}, {0, 1, 0, 0}, {{4, 5, 4}}},
      {"keyrank new entries", stage(28, 1, [](TStage& s) { s.n = 4, s.mode = 1; }), {0, 0, 1, 2, 1}, {{3, 3, 3, 3, 3}}, {0, 0, 2, 2, 2}, {{0, 0}}},
      {"keyrank two keys", stage(28, 2, [](TStage& s) { s.n = 3; }), {1, 2, 1, 2}, {{0, 1, 0, 1}, {5, 5, 5, 5}}, {0, 0, 1, 1}, {{1, 2}}},
      {"weekday", stage(14, 0, [](TStage& s) { s.vals = {0, 1, 2, 3, 4}; }), {1, 2, 3, 4, 5, 6, 8}, {}, {0, 1, 2, 3, 4, 4, 5}, {{5}, {6}}},
      {"weekday empty", stage(14), {}, {}, {}, {{}, {}}},
      {"weekday days 0 and -6 in week -1", stage(14, 0, [](TStage& s) { s.vals = {6, 0}; }), {0, -6}, {}, {-2, -1}, {{}, {}}},
      {"weekday exception in row 0", stage(14, 0, [](TStage& s) { s.vals = {0}; }), {2, 1, 8, 3}, {}, {0, 0, 1, 1}, {{0, 3}, {2, 3}}},
      {"weekday last of equal entries", stage(14, 0, [](TStage& s) { s.vals = {9, 1, 1}; }), {2, 9}, {}, {2, 5}, {{}, {}}},
      {"weekday wrapping week", stage(14, 0, [](TStage& s) { s.vals = {0, 1, 2, 3, 4, 5, 6, 6}; }), {kMin, 8}, {}, {0, 8}, {{0}, {kMin}}},
      {"bits", stage(16, 0, [](TStage& s) { s.n = 3, s.sign = 1, s.m = (1 << 0) | (1 << 3) | (1 << 21); }), {3, -20, 0}, {}, {}, {{3}, {-21}, {0}, {4}}},
      {"bits zeros", stage(16, 0, [](TStage& s) { s.n = 3, s.m = 1; }), {0, 0, 0}, {}, {}, {{0, 0, 0}, {}}},
      {"bits empty", stage(16), {}, {}, {}, {{}}},
      {"bits extremes", stage(16, 0, [](TStage& s) { s.n = 2, s.sign = 1, s.m = kMin + 1; }), {kMin, kMax}, {}, {},
       {{-80}, {79}, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}}},
      {"tag above 28", stage(40), {1, 2}, {}, {1, 2}, {}},
  };
  // The table is built once, on first use, and shared by reference, so a test has to copy a column
  // before transforming it.
  return rows;
}

TEST(StageTags, WorkedExamplesForwardAndBack) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.name);
    Col x = e.input;
    const Streams out = forward(e.st, x, e.keys);
    EXPECT_EQ(std::vector<long long>(x), std::vector<long long>(e.coded));
    // Must stop the test on a mismatch, because the loop after it indexes both lists with the same
    // j.
    ASSERT_EQ(out.size(), e.streams.size());
    for (size_t j = 0; j < out.size(); ++j) EXPECT_EQ(std::vector<long long>(out[j]), std::vector<long long>(e.streams[j]));
    if (e.st.tag == 7 || e.st.tag == 18) continue;  // split rebuilds the rows from its key; roll cannot decode
    EXPECT_EQ(std::vector<long long>(inverse(e.st, x, out, e.keys)), std::vector<long long>(e.input));
  }
}

TEST(StageTags, SplitRebuildsItsRowsFromTheKey) {
  for (const Example& e : examples()) {
    if (e.st.tag != 7) continue;
    SCOPED_TRACE(e.name);
    Col x = e.input;
    const Streams out = forward(e.st, x, e.keys);
    // Starts from an empty column, since the rows live entirely in the streams. In "split", the
    // key 5, 1, 2, 5 with values 2 and 5 sends 12 to the first group, 10 and 13 to the second, and
    // 11, whose key is not listed, to a last group. Walking the key again puts them back in order.
    EXPECT_EQ(std::vector<long long>(inverse(e.st, Col{}, out, e.keys)), std::vector<long long>(e.input));
  }
}

TEST(StageTags, GeneratedColumnsRoundTrip) {
  uint64_t seed = 0x1234567;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat quickly, so the shift drops them. The result lies
    // between -1000 and 999. The seed carries on from stage to stage, so each stage gets a
    // different column.
    return static_cast<long long>(seed >> 20) % 2000 - 1000;
  };
  const std::vector<TStage> stages = {
      stage(0),
      stage(1),
      stage(2, 0, [](TStage& s) { s.a = 7, s.b = -3; }),
      stage(3, 0, [](TStage& s) { s.a = 7, s.b = 3; }),
      stage(4, 1),
      stage(5),
      stage(9, 1, [](TStage& s) { s.a = 3; }),
      stage(10, 1),
      stage(11, 1, [](TStage& s) { s.ratios = {1}; }),
      stage(11, 2, [](TStage& s) { s.ratios = {1, 0}; }),
      stage(12, 2, [](TStage& s) { s.ratios = {1}; }),
      stage(13, 2),
      stage(14, 0, [](TStage& s) { s.vals = {0, 2, 4, 5}; }),
      stage(16, 0, [](TStage& s) { s.sign = 1; }),
      stage(25, 1, [](TStage& s) { s.a = 3, s.b = 4; }),
      stage(26, 2, [](TStage& s) { s.a = 2; }),
      stage(27, 0, [](TStage& s) { s.a = 10, s.b = 7; }),
      stage(28, 1, [](TStage& s) { s.n = 3; }),
      stage(28, 2, [](TStage& s) { s.n = 2, s.mode = 1; }),
  };
  for (const TStage& st : stages) {
    SCOPED_TRACE(st.tag);
    Col x(200), k0(200), k1(200);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = next();
      // Keys stay between 1 and 4 here and at 1 or 2 below, because keydiv refuses a divisor of 0
      // or less and the unit keys of tags 11 and 12 must not be 0. Masking a negative number still
      // gives a result in that range.
      k0[i] = 1 + (next() & 3);
      k1[i] = 1 + (next() & 1);
    }
    if (st.tag == 28 && st.mode == 1) {  // 0 a new entry, e + 1 the entry e seen before
      long long seen = 0;
      // Keeps each index within the entries counted so far, since the forward refuses one not seen
      // yet. With two entries seen, 5 becomes 1 + 5 % 2 = 2, the second entry. The first row is a
      // new entry whatever was drawn, which also avoids a division by zero.
      for (auto& v : x) v = (v < 0 || seen == 0) ? (++seen, 0) : 1 + v % seen;
    }
    // The magnitude of kMin does not fit in a long long, so this row tests the widest bit length
    // that bits can code.
    if (st.tag == 16) x[7] = kMin;
    TStage fitted = st;
    // Has to follow the last change to x: the forward refuses a bits stage whose count or contexts
    // do not match its column.
    if (st.tag == 16) tv::fit_bits(fitted, x);
    const std::vector<Col> keys = {k0, k1};
    // Coding happens in a copy, so that x is still there to compare with.
    Col c = x;
    const Streams out = forward(fitted, c, keys);
    EXPECT_EQ(std::vector<long long>(inverse(fitted, c, out, keys)), std::vector<long long>(x));
  }
}

// One bad stage and the exact message it must give. The inverse test uses coded as the coded
// column; the forward test uses it as the input and does not read streams.
struct Fault {
  const char* name;
  TStage st;
  Col coded;
  std::vector<Col> keys;
  std::vector<Col> streams;
  const char* message;
};

// Stages a damaged program may hold: each inverse fails cleanly.
TEST(StageTags, DamagedStagesFailCleanly) {
  // Several divisors fail only after doubling: with b = kMin, 2b is 2^64 and wraps to 0, so a
  // check of b alone would let it through. In the fquant row with a key, 2^62 times 2 gives 2^63,
  // and doubling that wraps to 0 as well. Short keys and short streams must end in an error rather
  // than in a read past the end.
  const std::vector<Fault> rows = {
      {"scale b = 0", stage(3, 0, [](TStage& s) { s.a = 3; }), {1}, {}, {{0}}, "scale divisor"},
      {"scale 2b wraps to 0", stage(3, 0, [](TStage& s) { s.a = 3, s.b = kMin; }), {1}, {}, {{0}}, "scale divisor"},
      {"fquant 2Q wraps to 0", stage(8, 0, [](TStage& s) { s.a = kMin; }), {1}, {}, {{0}}, "fquant divisor"},
      {"fquant key makes 2Q 0", stage(8, 1, [](TStage& s) { s.a = 1ll << 62; }), {1}, {{2}}, {{0}}, "fquant divisor"},
      {"udelta unit 0", stage(11, 1, [](TStage& s) { s.ratios = {1}; }), {1, 1}, {{0, 1}}, {}, "unit divisor"},
      {"ukeydelta 2D wraps to 0", stage(12, 2, [](TStage& s) { s.ratios = {1}; }), {1, 1}, {{1, 1}, {kMin, 1}}, {}, "unit divisor"},
      {"keysub without key", stage(4), {1}, {}, {}, "index out of range"},
      {"keysub short key", stage(4, 1), {1, 2}, {{1}}, {}, "index out of range"},
      {"dict index past the dictionary", stage(1), {3}, {}, {{10, 10, 10}}, "index out of range"},
      {"dict index -1", stage(1), {-1}, {}, {{10, 10, 10}}, "index out of range"},
      {"step short remainders", stage(2, 0, [](TStage& s) { s.a = 2; }), {1, 2}, {}, {{0}}, "index out of range"},
      {"split without values", stage(7, 1), {}, {{1}}, {{1}}, "index out of range"},
      {"split short group", stage(7, 1, [](TStage& s) { s.vals = {1}; }), {}, {{1, 1}}, {{4}}, "index out of range"},
      {"refdelta row past the column", stage(6, 1), {1}, {{5}}, {}, "index out of range"},
      {"keydiv short remainders", stage(10, 1), {1, 1}, {{3, 3}}, {{1}}, "index out of range"},
      {"bound without keys", stage(13), {1}, {}, {}, "index out of range"},
      {"roll", stage(18), {1}, {}, {}, "source file 0 is missing"},
      {"weekday without days", stage(14), {1}, {}, {{}, {}}, "weekday without days"},
      {"weekday exception row past the column", stage(14, 0, [](TStage& s) { s.vals = {0}; }), {0}, {}, {{1}, {5}}, "index out of range"},
      {"weekday exception row before the column", stage(14, 0, [](TStage& s) { s.vals = {0}; }), {0}, {}, {{-1}, {5}}, "index out of range"},
      {"weekday more rows than days", stage(14, 0, [](TStage& s) { s.vals = {0}; }), {0, 0}, {}, {{0, 1}, {5}}, "index out of range"},
      {"fprod with one key", stage(15, 1), {1}, {{1}}, {}, "index out of range"},
      {"bits negative count", stage(16, 0, [](TStage& s) { s.n = -1, s.m = 1; }), {}, {}, {{0}, {}}, "bits length"},
      {"bits count beyond its symbols", stage(16, 0, [](TStage& s) { s.n = 0x7FFFFFFF, s.m = 1; }), {}, {}, {{0, 0}, {}}, "index out of range"},
      {"bits context runs out", stage(16, 0, [](TStage& s) { s.n = 2, s.m = 1; }), {}, {}, {{3, 3}, {}}, "index out of range"},
      {"bits raw runs out", stage(16, 0, [](TStage& s) { s.n = 1, s.m = 1; }), {}, {}, {{21}, {}}, "index out of range"},
      {"bits symbol 16", stage(16, 0, [](TStage& s) { s.n = 1, s.m = 1; }), {}, {}, {{16}, {}}, "bad bits symbol"},
      {"bits symbol 81", stage(16, 0, [](TStage& s) { s.n = 1, s.m = 1; }), {}, {}, {{81}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}, "bad bits symbol"},
      {"bits symbol -200", stage(16, 0, [](TStage& s) { s.n = 1, s.m = 1, s.sign = 1; }), {}, {}, {{-200}, {}}, "bad bits symbol"},
      {"bits symbol -2^63", stage(16, 0, [](TStage& s) { s.n = 1, s.m = 1, s.sign = 1; }), {}, {}, {{kMin}, {}}, "bad bits symbol"},
      {"expr without nodes", stage(17), {1}, {}, {{}, {}}, "index out of range"},
      {"rollchk", stage(19, 0, [](TStage& s) { s.src_table = 4; }), {1}, {}, {}, "source file 4 is missing"},
      {"grid short residuals", stage(23, 0, [](TStage& s) { s.rec.kind = 3, s.rec.float_size = 8; }), {1, 2}, {}, {{0}}, "ulp stream length"},
      {"conveq short key", stage(24, 1), {1, 2}, {{1}}, {}, "index out of range"},
      {"linpred short key", stage(25, 1, [](TStage& s) { s.b = 1; }), {1, 2}, {{1}}, {}, "linpred key"},
      {"linpred b = 0", stage(25, 1), {1}, {{1}}, {}, "bad linpred"},
      {"ratio short key", stage(26, 2), {1, 2}, {{1, 1}, {1}}, {}, "ratio key"},
      {"radix row past the column", stage(27, 0, [](TStage& s) { s.a = 10, s.b = 5; }), {1}, {}, {{1}, {7}}, "radix exception row"},
      {"radix row before the column", stage(27, 0, [](TStage& s) { s.a = 10, s.b = 5; }), {1}, {}, {{-1}, {7}}, "radix exception row"},
      {"radix a = 0", stage(27), {1}, {}, {{}, {}}, "bad radix"},
      {"keyrank rank past the list", stage(28, 1, [](TStage& s) { s.n = 2; }), {1}, {{0}}, {{}}, "keyrank rank"},
      {"keyrank negative rank", stage(28, 1, [](TStage& s) { s.n = 2; }), {-1}, {{0}}, {{}}, "keyrank rank"},
      {"keyrank too few misses", stage(28, 1, [](TStage& s) { s.n = 2; }), {0, 0}, {{0, 0}}, {{5}}, "keyrank misses"},
      {"keyrank index past the count", stage(28, 1, [](TStage& s) { s.n = 2, s.mode = 1; }), {0}, {{0}}, {{1}}, "keyrank index"},
      {"keyrank short key", stage(28, 1, [](TStage& s) { s.n = 2; }), {0, 0}, {{0}}, {{1, 2}}, "keyrank key"},
      {"keyrank without keys", stage(28, 0, [](TStage& s) { s.n = 2; }), {0}, {}, {{1}}, "bad keyrank"},
  };
  for (const Fault& f : rows) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(message_of([&] { inverse(f.st, f.coded, f.streams, f.keys); }), f.message);
  }
}

// Stages the encoder must refuse rather than code wrongly.
TEST(StageTags, UncodableStagesFailInTheForward) {
  // A refused stage may look plausible. In "bits contexts not the column's", the column 1, 1 needs
  // context 0 for its first row and context 1 for its second, so m would have to be 3, not 1. The
  // last row shows that keys are looked up even when the column has no rows to code.
  const std::vector<Fault> rows = {
      {"step a = 0", stage(2), {1}, {}, {}, "step divisor"},
      {"scale a = 0", stage(3, 0, [](TStage& s) { s.b = 1; }), {1}, {}, {}, "scale divisor"},
      {"scale 2a wraps to 0", stage(3, 0, [](TStage& s) { s.a = kMin, s.b = 1; }), {1}, {}, {}, "scale divisor"},
      {"quant Q = 0", stage(9), {1}, {}, {}, "quant divisor"},
      {"keydiv divisor 0", stage(10, 1), {1}, {{0}}, {}, "keydiv divisor"},
      {"keydiv negative divisor", stage(10, 1), {1}, {{-3}}, {}, "keydiv divisor"},
      {"fquant 2Q wraps to 0", stage(8, 0, [](TStage& s) { s.a = kMin; }), {1}, {}, {}, "fquant divisor"},
      {"udelta unit 0", stage(11, 1, [](TStage& s) { s.ratios = {1}; }), {1, 1}, {{0, 1}}, {}, "unit divisor"},
      {"split column longer than its key", stage(7, 1, [](TStage& s) { s.vals = {1}; }), {1, 2}, {{1}}, {}, "split key length"},
      {"split column shorter than its key", stage(7, 1, [](TStage& s) { s.vals = {1}; }), {1}, {{1, 1}}, {}, "index out of range"},
      {"keyrank entry not seen yet", stage(28, 1, [](TStage& s) { s.n = 2, s.mode = 1; }), {0, 3}, {{0, 0}}, {}, "keyrank index"},
      {"keysub without key", stage(4), {1}, {}, {}, "index out of range"},
      {"bits count not the column's", stage(16, 0, [](TStage& s) { s.n = 2, s.m = 1; }), {1}, {}, {}, "bits stage does not fit its column"},
      {"bits contexts not the column's", stage(16, 0, [](TStage& s) { s.n = 2, s.m = 1; }), {1, 1}, {}, {}, "bits stage does not fit its column"},
      {"weekday without days", stage(14), {1}, {}, {}, "weekday without days"},
      {"fprod without keys", stage(15), {1}, {}, {}, "index out of range"},
      {"fquant empty column still resolves keys", stage(8, 1), {}, {}, {}, "index out of range"},
  };
  for (const Fault& f : rows) {
    SCOPED_TRACE(f.name);
    // The rows are const and forward changes its column in place, so it needs a copy.
    Col x = f.coded;
    EXPECT_EQ(message_of([&] { forward(f.st, x, f.keys); }), f.message);
  }
}

TEST(StageTags, DecimalGenerator) {
  struct Row {
    long long k, q;
    int32_t digits, round;
    double value;
  };
  const std::vector<Row> rows = {
      {1, 3, 2, 0, 0.33}, {2, 3, 2, 0, 0.67}, {1, 8, 2, 0, 0.13}, {1, 8, 2, 1, 0.12}, {0, 8, 2, 0, 0.0}, {-1, 3, 2, 0, -0.33},
  };
  for (const Row& r : rows) {
    // The power of ten is passed twice, as an integer and as the bit pattern of the same number as
    // a double, and the two must agree.
    long long P = 1;
    for (int i = 0; i < r.digits; ++i) P *= 10;
    const uint64_t Pd = static_cast<uint64_t>(f64(static_cast<double>(P)));
    // Bits are compared, not numbers, so 0/8 has to give a positive zero. 1/8 is exactly 0.125,
    // halfway between two results: round 0 gives 0.13 and round 1 gives 0.12.
    EXPECT_EQ(tv::gen_bits_b(r.k, r.q, 64, r.round, P, Pd), f64(r.value)) << r.k << "/" << r.q;
  }
}

TEST(StageTags, ConveqBeyondTheDoubleRangeIsASignedZero) {
  TStage s = stage(24, 1, [](TStage& t) { t.pow10 = 400; });
  Col out;
  tv::conveq_pred(s, Col{5, -5}, out);
  // 10^400 is infinite as a double, so both quotients are zero, but -5 keeps its sign. The bit
  // pattern of -0.0 is the sign bit alone, which as a long long is kMin.
  EXPECT_EQ(std::vector<long long>(out), (std::vector<long long>{0, kMin}));
  s.pow10 = std::numeric_limits<int32_t>::max();  // stops once the scale is infinite
  tv::conveq_pred(s, Col{5}, out);
  EXPECT_EQ(out[0], 0);
}

}  // namespace

TEST(StageTags, BitsWithoutSignKeepsMagnitudes) {
  // The two bits of m are the contexts in use: 0 for the first row, then 5, the symbol of the row
  // before. With sign left at 0 the stage still codes -7, but only its magnitude 7 comes back.
  const TStage st = stage(16, 0, [](TStage& s) { s.n = 2, s.m = 1 | (1 << 5); });
  Col x = {5, -7};
  const Streams out = forward(st, x, {});
  EXPECT_EQ(std::vector<long long>(inverse(st, x, out, {})), (std::vector<long long>{5, 7}));
}

// While g_fixup is set the forward fits the fields to the column, whatever the stage holds.
TEST(StageTags, BitsFitsItsFieldsUnderFixup) {
  const Col x = {5, -300, 7};
  TStage fitted = stage(16);
  tv::fit_bits(fitted, x);
  EXPECT_EQ(fitted.n, 3);
  EXPECT_EQ(fitted.sign, 1);
  // The contexts are 0 for the first row, then the symbol of the previous row. 5 is its own
  // symbol; 300 needs nine bits and becomes 16 + 9 = 25, with its sign kept apart. The last row
  // has no successor, so 7 sets no bit.
  EXPECT_EQ(fitted.m, (1 << 0) | (1 << 5) | (1 << 25));
  Col c = x;
  tv::g_fixup = true;
  // An unfitted stage would be refused here without the flag. The flag is global, so it is cleared
  // straight afterwards to keep it from later tests.
  const Streams out = forward(stage(16), c, {});
  tv::g_fixup = false;
  // The forward takes its stage as const, so the fields it fitted are not handed back; the inverse
  // uses the copy fitted above.
  EXPECT_EQ(std::vector<long long>(inverse(fitted, c, out, {})), std::vector<long long>(x));
}

// Random fields and streams: every inverse of tags 14 and 16 either decodes or fails cleanly.
TEST(StageTags, WeekdayAndBitsInversesSurviveDamage) {
  uint64_t seed = 0xBADC0DE;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
  };
  // Several of these sit at the edges of what bits accepts as a symbol: 16 and 81 are refused,
  // while 80 is the symbol for a 64-bit magnitude.
  const long long extremes[] = {0, 1, -1, 16, 17, 80, 81, 255, -81, 64};
  auto value = [&] { return next() % 4 == 0 ? extremes[next() % 10] : static_cast<long long>(next() % 100) - 30; };
  for (int round = 0; round < 400; ++round) {
    TStage st = stage(round % 2 == 0 ? 14 : 16);
    // Up to three entries from 0 to 8. An empty list leads to the "weekday without days" error,
    // and 7 and 8 lie outside a week.
    for (int j = static_cast<int>(next() % 4); j > 0; --j) st.vals.push_back(static_cast<long long>(next() % 9));
    // One round in eight draws any 32-bit count, negative or huge, which must not lead to a
    // matching allocation or a read past the streams. The other rounds stay below 12, so that some
    // of them get further into decoding.
    st.n = next() % 8 == 0 ? static_cast<int32_t>(next()) : static_cast<int32_t>(next() % 12);
    st.sign = static_cast<int32_t>(next() % 2);
    st.m = static_cast<int64_t>(next() % 3 == 0 ? next() : next() % 16);
    Col coded(next() % 6);
    for (auto& v : coded) v = value();
    Streams streams(next() % 6);
    for (auto& str : streams) {
      str.resize(next() % 10);
      for (auto& v : str) v = value();
    }
    // The message is dropped on purpose: random input may decode or fail, and the test asks only
    // that the call comes back.
    message_of([&] { inverse(st, coded, streams, {}); });
  }
}

// Business days with a few weekend days among them, coded through chains that end with or
// start from weekday and bits; the decoder takes the streams back from the last stage to the
// first out of one packed payload.
TEST(StageTags, WeekdayAndBitsChainsRoundTrip) {
  Col days;
  for (long long d = 738000; days.size() < 700; ++d) {
    // Day 1 was a Monday, so w runs from 0 for Monday to 6 for Sunday. Multiples of 53 stay in
    // even on a weekend, and those become the exceptions of the weekday stage.
    const long long w = (d - 1) % 7;
    if (w < 5 || d % 53 == 0) days.push_back(d);
  }
  const TStage weekday = stage(14, 0, [](TStage& s) { s.vals = {0, 1, 2, 3, 4}; });
  // Weekday numbers the listed days without gaps, so a Friday and the following Monday, days 5 and
  // 8, become 4 and 5 and their delta is 1. That leaves small numbers for bits to code.
  const std::vector<std::vector<TStage>> chains = {{weekday, stage(0)}, {weekday, stage(0), stage(16)}, {stage(0), stage(16)}};
  for (const auto& chain : chains) {
    SCOPED_TRACE(chain.size());
    tv::Fwd f;
    Col x = days;
    std::vector<TStage> fitted = chain;
    std::vector<Streams> per;
    // Taken by reference, so the fields fitted for bits stay in the list that the inverse walks
    // later.
    for (TStage& st : fitted) {
      // The fit has to look at the output of the stages before it, which is what x holds at this
      // point.
      if (st.tag == 16) tv::fit_bits(st, x);
      Streams out;
      f.forward(st, x, x.size(), out);
      per.push_back(std::move(out));
    }
    Streams all;
    // Lays out the last stage's streams first, but keeps the order within a stage, because the
    // inverse undoes the last stage first and reads straight through.
    for (size_t j = per.size(); j-- > 0;)
      for (auto& st : per[j]) all.push_back(st);
    mctest::PackedStreams packed(all);
    tv::Decoder d;
    d.src = packed.src.get();
    // One decoder serves the whole chain, so a stage goes on reading where the previous one
    // stopped. The row count comes from days, because a chain ending in bits leaves x empty.
    for (size_t j = fitted.size(); j-- > 0;) d.inverse(fitted[j], x, days.size());
    EXPECT_EQ(std::vector<long long>(x), std::vector<long long>(days));
  }
}
