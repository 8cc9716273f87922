/*
 * Checks how tv::Decoder::decode_slot rebuilds a slot's columns from packed streams, and that
 * damaged streams end in an exact error message. A test describes its slots, frame_of wraps them
 * in a one-class frame, and Decoding sizes the result tables and connects the streams. decode_slot
 * then takes the streams in the order they were packed, so slots must be decoded in that order
 * too, and leaves its results in cols, raw, tapped, toks and nzs. Other tests cover the forward
 * helpers for tokens and the run numbers that a key resolves to.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/column_decoder.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/columns/token_columns.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using tv::Col;
using tv::Streams;
using V = std::vector<long long>;

tv::TStage stage(int tag, bool tap = false) {
  tv::TStage s;
  s.tag = tag;
  s.tap = tap;
  return s;
}

// A frame of one coded class whose parts are the given slots.
tv::Frame frame_of(const std::vector<tv::Slot>& slots) {
  tv::Frame f;
  tv::Cls c;
  c.coded = true;
  for (const tv::Slot& s : slots) {
    tv::Part p;
    p.lit = false;
    p.slot = s;
    // Each part is a slot here, so slot_parts simply counts 0, 1, 2 and so on.
    c.slot_parts.push_back(static_cast<int32_t>(c.parts.size()));
    c.parts.push_back(p);
  }
  c.n_slots = static_cast<int32_t>(slots.size());
  f.classes.push_back(c);
  f.n_classes = 1;
  return f;
}

// A decoder over the frame with its tables sized, reading the packed streams.
struct Decoding {
  // d points into frame and packed, so both are declared before it and outlive it. The frame is a
  // copy, which lets callers pass a temporary from frame_of.
  tv::Frame frame;
  mctest::PackedStreams packed;
  tv::Decoder d;
  Decoding(const tv::Frame& f, const Streams& streams) : frame(f), packed(streams) {
    d.frame = &frame;
    d.src = packed.src.get();
    // The outer tables have one entry for the single class and the inner ones an entry per slot;
    // an index beyond either must raise "index out of range".
    const size_t n = static_cast<size_t>(frame.classes[0].n_slots);
    d.cols.assign(1, mcvec<Col>(n));
    d.raw.assign(1, mcvec<Col>(n));
    d.tapped.assign(1, mcvec<Col>(n));
    d.toks.assign(1, mcvec<tv::TokCol>(n));
    d.nzs.assign(1, mcvec<tv::NZ>(n));
  }
};

// The encoder's order for a numeric column: the coded column, then the stages' streams from
// the last stage to the first.
Streams encode_numeric(const tv::Slot& s, Col x) {
  tv::Fwd f;
  std::vector<Streams> per;
  for (const tv::TStage& st : s.stages) {
    Streams out;
    // forward rewrites x in place, so each stage codes the output of the one before, and after the
    // loop x is the coded column.
    f.forward(st, x, x.size(), out);
    per.push_back(std::move(out));
  }
  Streams all = {x};
  // Decoding undoes the last stage first and so needs its streams first. Testing j before the
  // decrement lets the unsigned index reach 0 and stop.
  for (size_t j = per.size(); j-- > 0;)
    for (auto& st : per[j]) all.push_back(st);
  return all;
}

std::string row_text(const tv::TokCol& t, size_t r) {
  return std::string(t.bytes.begin() + t.start[r], t.bytes.begin() + t.start[r] + t.len[r]);
}

TEST(SlotDecode, NumericColumnWithStagesAndTap) {
  tv::Slot s;
  // Only the middle stage is tapped, so one decode must yield both the input and the intermediate
  // column.
  s.stages = {stage(0), stage(2, true), stage(5)};
  s.stages[1].a = 3;
  const Col input = {10, 14, 20, 21, 30};
  const tv::Frame f = frame_of({s});
  Decoding dec(f, encode_numeric(s, input));
  dec.d.decode_slot(0, 0, input.size());
  EXPECT_EQ(V(dec.d.cols[0][0]), V(input));
  // The key view is the column after the forward of stage 1: deltas divided by 3.
  Col view = input;
  tv::Fwd fwd;
  Streams ignored;
  // Stages 0 and 1 are run again on the input, and stage 2 is left out because the tap lies before
  // it: the deltas 4, 6, 1 and 9 become 1, 2, 0 and 3.
  fwd.forward(s.stages[0], view, 5, ignored);
  fwd.forward(s.stages[1], view, 5, ignored);
  EXPECT_EQ(V(dec.d.tapped[0][0]), V(view));
  EXPECT_TRUE(dec.d.raw[0][0].empty());
}

TEST(SlotDecode, RawAndTappedOnlyWhereAKeyReadsThem) {
  tv::Slot a, b;
  b.stages = {stage(4)};
  b.stages[0].keys = {tv::Key{1, 0, 0}};
  tv::Slot c;
  c.stages = {stage(4)};
  c.stages[0].keys = {tv::Key{6, 0, 0}, tv::Key{1, 5, 0}};  // the second names no class: ignored
  const tv::Frame f = frame_of({a, b, c});
  // Slot 0 has no stages, so its raw and tapped views both equal {7, 8}. The other two slots add
  // it back: {1, 1} gives {8, 9} and {2, 2} gives {9, 10}. Slot 0 has to be decoded first for
  // that.
  Streams st = {{7, 8}, {1, 1}, {2, 2}};
  Decoding dec(f, st);
  dec.d.decode_slot(0, 0, 2);
  dec.d.decode_slot(0, 1, 2);
  dec.d.decode_slot(0, 2, 2);
  EXPECT_EQ(V(dec.d.raw[0][0]), (V{7, 8}));
  EXPECT_EQ(V(dec.d.tapped[0][0]), (V{7, 8}));
  EXPECT_EQ(V(dec.d.cols[0][1]), (V{8, 9}));
  EXPECT_EQ(V(dec.d.cols[0][2]), (V{9, 10}));
  EXPECT_TRUE(dec.d.raw[0][1].empty());
  EXPECT_TRUE(dec.d.tapped[0][2].empty());
}

TEST(SlotDecode, SideMarks) {
  tv::Slot s;
  s.nz = 1;
  s.exc = 1;
  const tv::Frame f = frame_of({s});
  // After the values come the negative zero row, then the exception rows as gaps: 3, 1, 2 means
  // rows 3, 4 and 6. Lengths 0, 1, 2 cut the bytes into "", "a" and "bc"; of 'c' + 256 only the
  // low byte counts.
  Decoding dec(f, {{0, 0, 5, 0, 0, 0, 0}, {1}, {3, 1, 2}, {0, 1, 2}, {'a', 'b', 'c' + 256}});
  dec.d.decode_slot(0, 0, 7);
  const tv::NZ& m = dec.d.nzs[0][0];
  EXPECT_EQ(std::vector<unsigned char>(m.neg_zero), (std::vector<unsigned char>{0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<int32_t>(m.exc_rows), (std::vector<int32_t>{3, 4, 6}));
  EXPECT_EQ(std::vector<std::string>(m.exc_text), (std::vector<std::string>{"", "a", "bc"}));
  EXPECT_TRUE(m.has_exc && m.has_neg_zero && !m.has_fp);
}

TEST(SlotDecode, FloatPrintParts) {
  tv::Slot s;
  s.kind = 5;
  s.ext = 1;
  s.n_fpm = 2;
  s.fpm_fine[1] = 2;
  s.stages2 = {stage(0)};
  const tv::Frame f = frame_of({s});
  // The side stage sums the modes 0, 1, -1 to 0, 1, 0. Only mode 1 has fpm_fine set and only one
  // row uses it, so the fine stream holds a single value.
  Decoding dec(f, {{1, 2, 3}, {0, 1, -1}, {42}});
  dec.d.decode_slot(0, 0, 3);
  EXPECT_EQ(V(dec.d.nzs[0][0].fp_modes), (V{0, 1, 0}));
  EXPECT_EQ(V(dec.d.nzs[0][0].fp_fine), V{42});
}

// The side columns of a float print slot and a padded dictionary token are labelled under "fp"
// and "pad" below the slot, their side stages without stage names, the main stages under "s" and
// the stage number: the block's element budget ends before each stream in turn.
TEST(SlotDecode, SideColumnsAreLabelled) {
  tv::Slot fp;
  fp.kind = 5, fp.ext = 1, fp.n_fpm = 2, fp.fpm_fine[1] = 1;
  fp.stages = {stage(0), stage(1)};
  fp.stages2 = {stage(1)};
  tv::Slot tok3;
  tok3.kind = 2, tok3.tok_mode = 3, tok3.tok_sep = ',', tok3.tok_flags = 1, tok3.ctx_map.assign(257, 0);
  tok3.stages = {stage(1)};
  tok3.stages2 = {stage(1)};
  struct Case {
    tv::Slot slot;
    Streams streams;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {fp, {{0, 1}, {5, 6}, {0, 1}, {0, 1}, {9}}, {"s1.main", "s1.s1.dict", "s1.fp.fpm", "s1.fp.dict", "s1.fp.fpf"}},
      {tok3, {{0, 0}, {0}, {0, 0}, {9}, {'a', ',', 'b', ','}}, {"s1.idx", "s1.s0.dict", "s1.pad.pad", "s1.pad.dict", "s1.c0"}},
  };
  for (const Case& c : cases) {
    // The plain slot in front gives the tested slot number 1, hence the labels' "s1." prefix. It
    // is not decoded, so the streams begin with the tested slot.
    const tv::Frame f = frame_of({tv::Slot(), c.slot});
    // The uncut streams must decode without an error first, so that the errors below come from the
    // budget alone.
    Decoding whole(f, c.streams);
    whole.d.decode_slot(0, 1, 2);
    uint64_t before = 0;
    // before is the number of elements in the streams ahead of stream k. With that budget those
    // streams still fit and stream k is the first one refused.
    for (size_t k = 0; k < c.streams.size(); ++k) {
      Decoding dec(f, c.streams);
      tv::Src cut(mctest::sections_of(dec.packed.view, before));
      dec.d.src = &cut;
      EXPECT_EQ(message_of([&] { dec.d.decode_slot(0, 1, 2); }),
                "stream longer than the block allows in stream " + c.labels[k]);
      before += c.streams[k].size();
    }
  }
}

// rows is the row count asked of decode_slot, and message is compared as a whole, not as a part of
// the error.
struct Damage {
  const char* name;
  tv::Slot slot;
  Streams streams;
  uint64_t rows;
  const char* message;
};

TEST(SlotDecode, DamagedColumnsFailCleanly) {
  tv::Slot nz;
  nz.nz = 1;
  tv::Slot exc;
  exc.exc = 1;
  tv::Slot fp;
  fp.kind = 5, fp.ext = 1, fp.n_fpm = 2, fp.fpm_fine[1] = 1;
  tv::Slot tok3;
  tok3.kind = 2, tok3.tok_mode = 3, tok3.tok_sep = ',', tok3.tok_flags = 1, tok3.ctx_map.assign(257, 0);
  tv::Slot tok0;
  tok0.kind = 2;
  tv::Slot tok1;
  // With a fixed width the pool carries no lengths: piece k starts at byte 3 * k, so in the last
  // row piece 2 would need bytes 6 to 8 of only 7.
  tok1.kind = 2, tok1.tok_mode = 1, tok1.align = 2, tok1.width = 3;
  // Token indexes count from 1 and 0 announces a new entry: {0, 2} asks for a second entry when
  // one exists, and {1} for an entry before there is any. A pad code of 64 is one above the
  // highest, 7 * 8 + 7.
  const std::vector<Damage> rows = {
      {"negative zero row past the column", nz, {{0}, {1}}, 1, "index out of range"},
      {"exception length past the bytes", exc, {{0}, {0}, {3}, {'a', 'b'}}, 1, "text: bad exception length"},
      {"exception without a length", exc, {{0}, {0, 1}, {1}, {'a'}}, 2, "index out of range"},
      {"float print modes short", fp, {{0, 0}, {0}, {}}, 2, "float print modes"},
      {"float print mode negative", fp, {{0}, {-1}, {}}, 1, "bad float print mode"},
      {"float print mode past the modes", fp, {{0}, {2}, {}}, 1, "bad float print mode"},
      {"float print fine parts", fp, {{0}, {1}, {}}, 1, "float print fine parts"},
      {"token pad count", tok3, {{0, 1}, {0}}, 2, "token pad count"},
      {"token pad above 63", tok3, {{0}, {64}, {'a', ','}}, 1, "bad token pad"},
      {"token index past the entries", tok3, {{0, 2}, {0, 0}, {'a', ','}}, 2, "bad token index"},
      {"token without a new entry", tok3, {{1}, {0}, {}}, 1, "bad token index"},
      {"token dictionary truncated", tok3, {{0}, {0}, {'a'}}, 1, "token dictionary truncated"},
      {"token context byte above 255", tok3, {{0}, {0}, {256}}, 1, "byte stream value out of range in stream s0.c0"},
      {"token lengths short", tok0, {{'a'}, {1}}, 2, "index out of range"},
      {"token piece past the pool", tok1, {{'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {2}}, 1, "index out of range"},
  };
  for (const Damage& r : rows) {
    SCOPED_TRACE(r.name);
    const tv::Frame f = frame_of({r.slot});
    Decoding dec(f, r.streams);
    EXPECT_EQ(message_of([&] { dec.d.decode_slot(0, 0, r.rows); }), r.message);
  }
  const tv::Frame f = frame_of({nz});
  Decoding dec(f, {{0}});
  // The tables hold one class with one slot, so slot 1 and then class 1 lie just past them.
  EXPECT_EQ(message_of([&] { dec.d.decode_slot(0, 1, 1); }), "index out of range");
  EXPECT_EQ(message_of([&] { dec.d.decode_slot(1, 0, 1); }), "index out of range");
}

TEST(TokenColumns, PlainModes) {
  tv::Slot fixed;
  fixed.kind = 2, fixed.align = 2, fixed.width = 4;
  Decoding a(frame_of({fixed}), {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}});
  a.d.decode_slot(0, 0, 2);
  EXPECT_EQ(row_text(a.d.toks[0][0], 0), "abcd");
  EXPECT_EQ(row_text(a.d.toks[0][0], 1), "efgh");
  EXPECT_TRUE(a.d.cols[0][0].empty());

  // The lengths 1 and 2 cut "xyz" into "x" and "yz", and the last stream picks a piece for each
  // row.
  tv::Slot pool;
  pool.kind = 2, pool.tok_mode = 1;
  Decoding b(frame_of({pool}), {{'x', 'y', 'z'}, {1, 2}, {1, 0, 1}});
  b.d.decode_slot(0, 0, 3);
  EXPECT_EQ(row_text(b.d.toks[0][0], 0), "yz");
  EXPECT_EQ(row_text(b.d.toks[0][0], 1), "x");

  // Rows end at a newline. The last one has none but is treated as if it had, so row 2 starts at
  // 6, past the five bytes, with length 0.
  tv::Slot lines;
  lines.kind = 2, lines.tok_mode = 2;
  Decoding c(frame_of({lines}), {{'a', 'b', '\n', 'c', 'd'}});
  c.d.decode_slot(0, 0, 3);
  const tv::TokCol& t = c.d.toks[0][0];
  EXPECT_EQ(row_text(t, 0), "ab");
  EXPECT_EQ(t.start[1], 3u);
  EXPECT_EQ(row_text(t, 1), "cd");
  EXPECT_EQ(t.start[2], 6u);
  EXPECT_EQ(t.len[2], 0u);
}

TEST(TokenColumns, SplitPads) {
  const mcvec<std::string> rows = {"ab", "", std::string(10, ' '), std::string(5, ' '), "  ab "};
  mcvec<std::string> stripped;
  Col pads;
  tv::split_pads(rows, stripped, pads);
  EXPECT_EQ(std::vector<std::string>(stripped), (std::vector<std::string>{"ab", "", "", "", "ab"}));
  // A code is front spaces * 8 + spaces behind, each at most 7. "  ab " gives 2 * 8 + 1 = 17; an
  // all-space row fills the front first, so ten spaces are 7 and 3.
  EXPECT_EQ(V(pads), (V{0, 0, 7 * 8 + 3, 5 * 8, 17}));
}

// tok_sep is 0, so the rows of these tests must not contain a zero byte. With two contexts the
// letters a to z map to 1 and the other entries stay 0.
tv::Slot dict_slot(int contexts, bool padded) {
  tv::Slot s;
  s.kind = 2, s.tok_mode = 3, s.tok_sep = 0, s.tok_ctx = contexts, s.tok_flags = padded;
  s.ctx_map.assign(257, 0);
  if (contexts > 1)
    for (int b = 'a'; b <= 'z'; ++b) s.ctx_map[static_cast<size_t>(b)] = 1;
  return s;
}

TEST(TokenColumns, DictionaryForward) {
  const tv::Slot s = dict_slot(1, false);
  Streams out;
  Col entries;
  tv::dict1_forward(s, {"x", "y", "x"}, out, &entries);
  ASSERT_EQ(out.size(), 2u);
  // The repeated "x" is coded as 1, the first entry counted from 1, while entries numbers it from
  // 0. Each entry's bytes end with the separator 0.
  EXPECT_EQ(V(out[0]), (V{0, 0, 1}));
  EXPECT_EQ(V(out[1]), (V{'x', 0, 'y', 0}));
  EXPECT_EQ(V(entries), (V{0, 1, 0}));
}

// Mode 3 through the whole slot: index column through its stages, pad codes, contexts.
TEST(TokenColumns, DictionaryColumnsRoundTrip) {
  for (int contexts : {1, 2}) {
    for (bool padded : {false, true}) {
      SCOPED_TRACE(contexts * 10 + padded);
      tv::Slot s = dict_slot(contexts, padded);
      s.stages = {stage(0)};
      s.stages2 = {stage(5)};
      const mcvec<std::string> rows = {"  ab ", "cd", "ab", "", "cd", "x9y", "ab"};
      mcvec<std::string> stripped = rows;
      Col pads;
      if (padded) tv::split_pads(rows, stripped, pads);
      Streams dict;
      tv::dict1_forward(s, stripped, dict, nullptr);
      Streams all;
      Col idx = dict[0];
      tv::Fwd f;
      // These side streams are not packed, so only stages without streams of their own can be used
      // here.
      Streams none;
      f.forward(s.stages[0], idx, idx.size(), none);
      all.push_back(idx);
      if (padded) {
        f.forward(s.stages2[0], pads, pads.size(), none);
        all.push_back(pads);
      }
      // dict[0] went in above as idx; the entries' bytes must follow the pad column, in the order
      // the decoder reads them.
      for (size_t c = 1; c < dict.size(); ++c) all.push_back(dict[c]);
      Decoding dec(frame_of({s}), all);
      dec.d.decode_slot(0, 0, rows.size());
      for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(row_text(dec.d.toks[0][0], r), padded ? rows[r] : stripped[r]);
      // Stripped, "  ab " and "ab" share an entry.
      const V entries = padded ? V{0, 1, 0, 2, 1, 3, 0} : V{0, 1, 2, 3, 1, 4, 2};
      // cols holds entry numbers in order of first appearance, not the coded indexes from the
      // stream.
      EXPECT_EQ(V(dec.d.cols[0][0]), entries);
    }
  }
}

// One long entry padded in many rows is copied per row: the copies stop at the region's length.
TEST(TokenColumns, PaddedCopiesStayWithinTheRegion) {
  tv::Slot s = dict_slot(1, true);
  const size_t n = 1000;
  // Row 0 brings the entry and the other 999 refer to it. Pad 9 is one space on each side, so a
  // row takes 5002 bytes and twenty rows, at 100040, exceed the limit of 100000 set below.
  Col idx(n, 1), pad(n, 9);
  idx[0] = 0;
  Col entry(5000, 'a');
  entry.push_back(0);
  Decoding dec(frame_of({s}), {idx, pad, entry});
  dec.d.byte_limit = 100000;
  EXPECT_EQ(message_of([&] { dec.d.decode_slot(0, 0, n); }), "token past the region");
}

TEST(KeyResolve, RunsOverIntegerLatents) {
  tv::Frame f = frame_of({});
  // Only latents of kind 0 count. Latent 2 changes at row 1 and latent 0 at row 2, giving runs 0,
  // 1, 2, 2, 2; with latent 1 included each row would start a new run.
  f.classes[0].lat_kind = {0, 1, 0};
  tv::Decoder d;
  d.frame = &f;
  d.lat_cols.assign(1, mcvec<Col>{Col{3, 3, 4, 4, 4}, Col{9, 8, 7, 6, 5}, Col{1, 2, 2, 2, 2}});
  EXPECT_EQ(V(d.rI(tv::Key{5, 0})), (V{0, 1, 2, 2, 2}));
  // With no integer latent left the result is empty, not a column of zeros.
  f.classes[0].lat_kind = {1};
  tv::Decoder e;
  e.frame = &f;
  e.lat_cols.assign(1, mcvec<Col>{Col{1}});
  EXPECT_TRUE(e.rI(tv::Key{5, 0}).empty());
  // The second field of the key is the class, and this frame has only class 0.
  EXPECT_EQ(message_of([&] { e.rI(tv::Key{5, 3}); }), "index out of range");
}

}  // namespace
