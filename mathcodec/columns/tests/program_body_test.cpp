/*
 * Checks the byte form of a program: reading it into a frame, writing the frame back, and refusing
 * bytes that break a rule. Hand-written bodies cover each field and limit, built by helpers that
 * wrap a slot or stage in the smallest valid body. A generator then makes random frames within the
 * reader's limits, and the tests write, read and write them again, comparing bytes. The same
 * bodies are also cut short and have bits flipped, which must give a clean failure or another
 * program that survives the round trip.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/columns/text_program.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using Bytes = std::vector<unsigned char>;

Rd reader(const Bytes& b) { return Rd{b.data(), b.data() + b.size()}; }

// Reads a body and checks that it consumed every byte.
tv::Frame read_body(const Bytes& b) {
  // The length 77 is not in the bytes; it is handed in and must come back as the frame's len. The
  // check for leftover bytes turns a reader that stops early into a failure with a message.
  Rd rd = reader(b);
  tv::Frame f = tv::parse_body(rd, 77);
  if (rd.cur != rd.end) fail("body not read to its end");
  return f;
}

Bytes write_body(const tv::Frame& f) {
  const mcvec<unsigned char> w = m2::dtx::wr_text_body(f);
  return Bytes(w.begin(), w.end());
}

// A body of one coded class whose only part is the given slot descriptor.
Bytes body_with_slot(const Bytes& slot) {
  // The byte before the descriptor marks the part as a slot; 0 there would mean a literal. The
  // zeros after it are empty counts, so a descriptor that is read too long or too short shifts
  // them and the read goes wrong.
  Bytes b = {0, 0, 1, 1, 0, /*class*/ 1, 0, 0, /*parts*/ 1, 1};
  b.insert(b.end(), slot.begin(), slot.end());
  b.insert(b.end(), {/*latents*/ 0, /*order*/ 0, /*shapes, links, quads, order*/ 0, 0, 0, 0});
  return b;
}

// A numeric slot whose first stage list holds the given stage bytes.
Bytes slot_with_stage(const Bytes& stage) {
  // The first bytes describe a plain kind 0 slot, and the last 1 is the stage count, so the stage
  // must be complete in itself.
  Bytes s = {0x00, 0x00, 0x00, 0x01};
  s.insert(s.end(), stage.begin(), stage.end());
  return s;
}

const tv::TStage& only_stage(const tv::Frame& f) { return f.classes[0].parts[0].slot.stages[0]; }

// One body with the exact outcome expected of it; name is shown when a check fails.
struct BodyCase {
  const char* name;
  Bytes body;
  const char* message;  // empty: the body reads, and writing it gives the same bytes
};

// In a slot descriptor the second byte announces optional numbers: 0x10 width, 0x20 dec, 0x40
// min_dec and 0x80 print modes, read in that order. So 0x01, 0x70, 64, 18, 20 is kind 1 with all
// three numbers at their upper limits, and the rows beside it go one past each limit.
TEST(ProgramBody, ExamplesReadWriteRead) {
  // The third byte of a body is the class count. Count 13 with nine bytes left is refused at once,
  // with its own message. Larger numbers take several bytes of 7 bits each, lowest first: 0x82,
  // 0x02 is 2 + 2 * 128 = 258, one more than the 257 contexts allowed. In a stage the top bit of
  // the first byte is the tap flag and the other seven are the tag, so 0xFF is tag 127 with a tap.
  const std::vector<BodyCase> rows = {
      {"one raw class", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"class count 0", {0, 0, 0, 0, 0, 0, 0, 0, 0}, "text: bad class count"},
      {"class count past the body", {0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "text: bad class count"},
      {"coded class without parts", {0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"empty literal", {0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"literal past the body", {0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 9, 'a'}, "text: literal past the program"},
      {"numeric slot, shortest", body_with_slot({0x00, 0x00, 0x00, 0x00}), ""},
      {"token slot mode 1", body_with_slot({0x02, 0x00, 0x01}), ""},
      {"slot width 64 dec 18 min_dec 20", body_with_slot({0x01, 0x70, 64, 18, 20, 0, 0}), ""},
      {"slot width 65", body_with_slot({0x01, 0x10, 65, 0, 0}), "bad slot format"},
      {"slot dec 19", body_with_slot({0x01, 0x20, 19, 0, 0}), "bad slot format"},
      {"slot min_dec 21", body_with_slot({0x05, 0x40, 21, 0, 0}), "bad slot format"},
      {"decimal min_dec above dec", body_with_slot({0x05, 0x60, 2, 3, 0, 0}), "bad slot format"},
      {"decimal min_dec at dec", body_with_slot({0x05, 0x60, 3, 3, 0, 0}), ""},
      {"fixed decimal min_dec above dec", body_with_slot({0x01, 0x60, 2, 3, 0, 0}), ""},
      {"print modes", body_with_slot({0x05, 0xA0, 15, 1, 2, 5, 17, 15, 0xFC, 0, 0, 4, 0x04, 0, 0, 0}), ""},
      {"print modes on kind 0", body_with_slot({0x00, 0x80, 1, 1, 0, 0, 0, 0, 0, 0, 0}), "bad extended format"},
      {"print modes on a token slot", body_with_slot({0x02, 0x80, 1, 1, 0, 0, 0, 0, 0, 0, 0}), "bad extended format"},
      {"print modes version 2", body_with_slot({0x05, 0x80, 2, 1, 0, 0, 0, 0, 0, 0, 0}), "bad extended format"},
      {"print modes dec 16", body_with_slot({0x05, 0xA0, 16, 1, 1, 0, 0, 0, 0, 0, 0, 0}), "bad float print decimals"},
      {"no print modes dec 16", body_with_slot({0x05, 0x20, 16, 0, 0}), ""},
      {"print mode count 0", body_with_slot({0x05, 0x80, 1, 0, 0, 0, 0}), "bad float print modes"},
      {"print mode count 65", body_with_slot({0x05, 0x80, 1, 65, 0, 0, 0}), "bad float print modes"},
      {"print mode ulp -5", body_with_slot({0x05, 0x80, 1, 1, 0, 0, 0, 0xFB, 0, 0, 0}), "bad float print mode"},
      {"print mode ulp 5", body_with_slot({0x05, 0x80, 1, 1, 0, 0, 0, 0x05, 0, 0, 0}), "bad float print mode"},
      {"print mode form 6", body_with_slot({0x05, 0x80, 1, 1, 6, 0, 0, 0, 0, 0, 0}), "bad float print mode"},
      {"token mode 4", body_with_slot({0x02, 0x00, 0x04}), "bad token mode"},
      {"token mode 3", body_with_slot({0x02, 0x00, 3, ',', 1, 0x81, 0x02, 2, 0, 5, 0x80, 0x02, 0x80, 0x02, 0, 0}), ""},
      {"token flags 2", body_with_slot({0x02, 0x00, 3, ',', 2, 1, 0, 0}), "bad token flags"},
      {"token contexts 0", body_with_slot({0x02, 0x00, 3, ',', 0, 0, 0, 0}), "bad token contexts"},
      {"token contexts 258", body_with_slot({0x02, 0x00, 3, ',', 0, 0x82, 0x02, 0, 0}), "bad token contexts"},
      {"token context index 257", body_with_slot({0x02, 0x00, 3, ',', 0, 2, 1, 0x81, 0x02, 1, 0}), "bad token context map"},
      {"token context equal to the count", body_with_slot({0x02, 0x00, 3, ',', 0, 2, 1, 0, 2, 0}), "bad token context map"},
      {"latents", {0, 0, 1, 1, 0, 1, 0, 0, 0, 2, 0, 2, 3, 4, 1, 2, 1, 5, 0, 1, 0, 0, 0, 0}, ""},
      {"shapes, links, quads, order", {0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 0, 1, 7, 0, 2, 0, 1, 0, 0, 0, 1, 1, 2, 3, 4, 1, 0}, ""},
      {"negative numbers take ten bytes", {0x7F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ""},
      {"stage tap bit", body_with_slot(slot_with_stage({0x80})), ""},
      {"stage tag 29", body_with_slot(slot_with_stage({0x1D})), "bad stage tag"},
      {"stage tag 127", body_with_slot(slot_with_stage({0xFF})), "bad stage tag"},
      {"linpred b = 0", body_with_slot(slot_with_stage({25, 2, 0, 0, 0, 0})), "bad linpred"},
      {"linpred b = 1", body_with_slot(slot_with_stage({25, 2, 2, 0, 0, 0})), ""},
      {"radix 2 1", body_with_slot(slot_with_stage({27, 4, 2})), ""},
      {"radix b = a", body_with_slot(slot_with_stage({27, 4, 4})), "bad radix"},
      {"keyrank n 0", body_with_slot(slot_with_stage({28, 0, 0, 1, 0, 0, 0})), "bad keyrank"},
      {"keyrank n 256", body_with_slot(slot_with_stage({28, 0, 0x80, 0x02, 1, 0, 0, 0})), "bad keyrank"},
      {"keyrank mode 2", body_with_slot(slot_with_stage({28, 2, 1, 1, 0, 0, 0})), "bad keyrank"},
      {"keyrank no keys", body_with_slot(slot_with_stage({28, 0, 1, 0})), "bad keyrank"},
      {"keyrank three keys", body_with_slot(slot_with_stage({28, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "bad keyrank"},
      {"keyrank", body_with_slot(slot_with_stage({28, 1, 255, 0x01, 2, 0, 0, 7, 7, 1, 2, 3, 4})), ""},
      {"ukeydelta without keys", body_with_slot(slot_with_stage({12, 0, 1, 2, 3})), "truncated"},
      {"ukeydelta without keys, long varint", body_with_slot(slot_with_stage({12, 0, 0xFF, 0xFF, 0xFF})), "truncated"},
      {"conveq width 4", body_with_slot(slot_with_stage({24, 4, 2, 0, 1, 2})), ""},
      {"conveq join key", body_with_slot(slot_with_stage({24, 8, 0, 8, 1, 2, 3})), ""},
      {"key kind 9", body_with_slot(slot_with_stage({4, 9, 0, 0})), "bad key"},
      {"key kind 5 reads one number", body_with_slot(slot_with_stage({4, 5, 3})), ""},
      {"pairs key", body_with_slot(slot_with_stage({6, 7, 1, 2, 3, 4})), ""},
      {"split values", body_with_slot(slot_with_stage({7, 0, 0, 0, 3, 1, 3, 5})), ""},
      {"split value count past the body", body_with_slot(slot_with_stage({7, 0, 0, 0, 100, 1})), "truncated"},
      {"weekday", body_with_slot(slot_with_stage({14, 2, 1, 6})), ""},
      {"bits", body_with_slot(slot_with_stage({16, 5, 1, 0x1F})), ""},
      {"expr with a table leaf", body_with_slot(slot_with_stage({17, 5, 0, 0, 3, 0, 1, 2, 3, 0, 2, 1, 2, 1, 0x83, 0x01, 0, 1, 4, 2, 0, 0, 1, 1, 0, 0, 2, 1})), ""},
      {"expr node 7", body_with_slot(slot_with_stage({17, 7})), "bad expression node"},
      {"expr window cut", body_with_slot(slot_with_stage({17, 4})), "truncated"},
      {"roll", body_with_slot(slot_with_stage({18, 2, 4, 3, 1, 0, 1, 0, 2})), ""},
      {"rollchk", body_with_slot(slot_with_stage({19, 2, 4, 3, 1})), ""},
      {"grid", body_with_slot(slot_with_stage({23, 8, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})), ""},
      {"grid cut", body_with_slot(slot_with_stage({23, 8, 0, 0, 0, 0, 0, 0, 0xE0})), "truncated"},
      {"cast", body_with_slot(slot_with_stage({22, 4})), ""},
      {"stage count past the body", body_with_slot({0x00, 0x00, 0x00, 0x7F}), "truncated"},
      {"part count past the body", {0, 0, 1, 1, 0, 1, 0, 0, 0xFF, 0xFF, 0x03}, "truncated"},
      {"shape count past the body", {0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "truncated"},
      {"element count past the body", {0, 0, 1, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0x7F}, "truncated"},
      {"link count past the body", {0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 1, 1, 1}, "truncated"},
      {"quad count past the body", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x01, 0}, "truncated"},
      {"order count past the body", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, "truncated"},
      {"latent count past the body", {0, 0, 1, 1, 0, 1, 0, 0, 0, 0xFF, 0x7F, 0}, "truncated"},
      {"cut in the header", {0, 0}, "truncated"},
  };
  for (const BodyCase& c : rows) {
    SCOPED_TRACE(c.name);
    if (*c.message) {
      // A body that reads without error gives an empty message here, so a lost check in the reader
      // fails the row.
      EXPECT_EQ(message_of([&] { read_body(c.body); }), c.message);
      continue;
    }
    // Reads once only to get a readable message if it fails; the frame itself is taken from a
    // second read.
    ASSERT_EQ(message_of([&] { read_body(c.body); }), "");
    const tv::Frame f = read_body(c.body);
    EXPECT_EQ(f.len, 77u);
    // Equal bytes mean the writer leaves out the same optional fields that the example leaves out.
    const Bytes again = write_body(f);
    EXPECT_EQ(again, c.body);
    EXPECT_EQ(write_body(read_body(again)), c.body);
  }
}

TEST(ProgramBody, FieldsOfTheExamples) {
  tv::Frame f = read_body({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // These numbers are stored plus one, so a 0 byte reads as -1, which stands for no class.
  EXPECT_EQ(f.sep_class, -1);
  EXPECT_EQ(f.classes[0].ref, -1);
  EXPECT_EQ(f.classes[0].name, "misc");
  EXPECT_TRUE(f.classes[0].parts.empty());

  f = read_body(body_with_slot(slot_with_stage({0x80})));
  EXPECT_EQ(f.classes[0].name, "L0");
  EXPECT_EQ(f.classes[0].n_slots, 1);
  // 0x80 splits into tag 0 and the tap bit.
  EXPECT_EQ(only_stage(f).tag, 0);
  EXPECT_EQ(only_stage(f).tap, 1);

  f = read_body(body_with_slot(slot_with_stage({24, 4, 2, 0, 1, 2})));
  // The body gives the width in bytes, and the stage keeps it in bits: 4 becomes 32.
  EXPECT_EQ(only_stage(f).width, 32);
  EXPECT_EQ(only_stage(f).pow10, 2);

  f = read_body(body_with_slot(slot_with_stage({4, 5, 3})));
  EXPECT_EQ(only_stage(f).keys[0].kind, 5);
  EXPECT_EQ(only_stage(f).keys[0].w1, 3);

  // Mode 3 with separator ',', flag 1 and 257 contexts, then two map entries: index 0 goes to 5
  // and index 256 to 256. Only the listed entries are in the body, so index 1 reads as 0. The two
  // closing zeros are empty stage lists, the second of which is there because of the flag.
  f = read_body(body_with_slot({0x02, 0x00, 3, ',', 1, 0x81, 0x02, 2, 0, 5, 0x80, 0x02, 0x80, 0x02, 0, 0}));
  const tv::Slot& tok = f.classes[0].parts[0].slot;
  EXPECT_EQ(tok.tok_ctx, 257);
  EXPECT_EQ(tok.ctx_map.size(), 257u);
  EXPECT_EQ(tok.ctx_map[0], 5);
  EXPECT_EQ(tok.ctx_map[256], 256);
  EXPECT_EQ(tok.ctx_map[1], 0);

  f = read_body({0x7F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  // The ten bytes are 2^64 - 2 in groups of 7 bits, which is -2 as a signed number.
  EXPECT_EQ(f.order[0], -2);
}

// Tags 20 and 21 take the source numbers remembered from the last tag 18 or 19 of the body.
TEST(ProgramBody, RememberedSourceSpec) {
  // No tag 18 or 19 comes before the 21 here, so it takes the defaults, step 1 and span 1. The
  // stages come back as tags 19 and 18, so later code sees just the full forms.
  tv::Frame f = read_body(body_with_slot({0x00, 0x00, 0x00, 0x02, 21, 20, 0, 1, 0, 2}));
  const auto& st = f.classes[0].parts[0].slot.stages;
  EXPECT_EQ(st[0].tag, 19);
  EXPECT_EQ(st[0].src_step, 1);
  EXPECT_EQ(st[0].src_span, 1);
  EXPECT_EQ(st[1].tag, 18);
  EXPECT_EQ(st[1].src_col, 1);
  f = read_body(body_with_slot({0x00, 0x00, 0x00, 0x02, 19, 3, 4, 5, 6, 21}));
  // st points into the frame that was just replaced, so the stage list has to be taken again.
  const auto& st2 = f.classes[0].parts[0].slot.stages;
  EXPECT_EQ(st2[1].tag, 19);
  EXPECT_EQ(st2[1].src_table, 3);
  EXPECT_EQ(st2[1].src_step, 4);
  // Signed numbers of this sort alternate in the body as 0, -1, 1, -2, 2, -3, so the byte 5 is -3.
  EXPECT_EQ(st2[1].src_base, -3);
  EXPECT_EQ(st2[1].src_span, 6);
  // A new body starts from the default again.
  f = read_body(body_with_slot({0x00, 0x00, 0x00, 0x01, 21}));
  EXPECT_EQ(only_stage(f).src_table, 0);
  EXPECT_EQ(only_stage(f).src_step, 1);
}

TEST(ProgramBody, ExpressionDepthIsBounded) {
  // Builds an expression of the given depth: depth - 1 nodes with one child each, then a leaf
  // node, which is the pair 0, 0. Depth 1 is the leaf alone.
  auto chain = [](int depth) {
    Bytes s = {17};
    for (int i = 1; i < depth; ++i) s.push_back(3);
    s.insert(s.end(), {0, 0, /*leaves*/ 0, /*keys*/ 0, /*decimals*/ 0, /*qmode*/ 0});
    return body_with_slot(slot_with_stage(s));
  };
  const tv::Frame f = read_body(chain(tv::kMaxExprDepth));
  EXPECT_EQ(only_stage(f).nodes.size(), static_cast<size_t>(tv::kMaxExprDepth));
  EXPECT_EQ(write_body(f), chain(tv::kMaxExprDepth));
  // One level more than allowed must fail, and so must 100000 levels: the bound has to stop the
  // descent before the recursion uses up the stack.
  EXPECT_EQ(message_of([&] { read_body(chain(tv::kMaxExprDepth + 1)); }), "expression too deep");
  EXPECT_EQ(message_of([&] { read_body(chain(100000)); }), "expression too deep");
}

TEST(ProgramBody, WriterRefusesWhatCannotBeRead) {
  mcvec<unsigned char> out;
  tv::TStage s;
  // Tag 20 exists only as a short form for the reader; a stage that was read holds tag 18 instead,
  // so meeting 20 in the writer is an error.
  s.tag = 20;
  EXPECT_EQ(message_of([&] { m2::dtx::wr_tstage(out, s); }), "discovery: cannot write stage 20");
  s.tag = 29;
  EXPECT_EQ(message_of([&] { m2::dtx::wr_tstage(out, s); }), "discovery: cannot write stage 29");
  s.tag = 4;
  // m2::wr_stage covers fewer tags than the m2::dtx::wr_tstage used above, which does write tag 4.
  EXPECT_EQ(message_of([&] { m2::wr_stage(out, s); }), "discovery: cannot write stage 4");
  // A cycle among hand-built nodes ends at the depth bound instead of the stack.
  s.tag = 17;
  // The only node has itself, index 0, as its child.
  s.nodes = {tv::ExNode{3, 0}};
  EXPECT_EQ(message_of([&] { m2::dtx::wr_tstage(out, s); }), "expression too deep");
  s.tag = 2;
  s.tap = 1;
  // The refused calls may have left bytes in out, and the next check looks at the first byte.
  out.clear();
  m2::dtx::wr_tstage(out, s);
  // 0x80 for the tap plus tag 2.
  EXPECT_EQ(out[0], 0x82);
}

// Generated programs: what the writer writes, the reader reads back, and writing that again
// gives the same bytes.
struct Gen {
  // The whole state of the generator: the same seed gives the same programs, so a failing index
  // can be run again.
  uint64_t seed;
  uint64_t next() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 17;
  }
  // Gives 0 to n - 1. n must be positive, since a remainder by 0 is undefined.
  int32_t small(int n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  // About a third of the numbers use the wide range and the rest lie between -1000 and 999, so
  // both long and short encodings come up.
  int64_t any() {
    const uint64_t v = next() ^ (next() << 40);
    return small(3) == 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(v % 2000) - 1000;
  }
  // A quarter of the numbers are -1 to -5, the others 0 to 299, which crosses from one-byte to
  // two-byte encodings at 128.
  int32_t i32() { return small(4) == 0 ? -1 - small(5) : small(300); }

  tv::Key key() {
    tv::Key k;
    // Kinds 0 to 8 are the ones the reader accepts. Kind 5 has one number, 7 has four, 8 has three
    // and the others two; a number that the kind does not store keeps its default.
    k.kind = small(9);
    k.w1 = i32();
    if (k.kind != 5) k.w2 = i32();
    if (k.kind == 7 || k.kind == 8) k.w3 = i32();
    if (k.kind == 7) k.w4 = i32();
    return k;
  }
  // Adds between lo and hi keys, both included.
  void keys(tv::TStage& s, int lo, int hi) {
    for (int n = lo + small(hi - lo + 1); n > 0; --n) s.keys.push_back(key());
  }
  // Adds the node after its children and returns its index, so the root is the last node in the
  // list. Being a local until then, the node is not disturbed when the recursion grows the vector.
  int expr(mcvec<tv::ExNode>& nodes, int depth) {
    tv::ExNode e;
    // From depth 6 on a node must be a leaf, which ends the recursion after at most seven levels.
    // Op 5 is the one with two children.
    e.op = depth > 5 ? 0 : small(7);
    if (e.op == 0) e.leaf = i32();
    if (e.op == 1 || e.op == 4 || e.op == 6) e.arg = next();
    if (e.op == 4) e.fn = small(7);
    if (e.op == 6) e.offset = any();
    if (e.op != 0) e.child0 = expr(nodes, depth + 1);
    if (e.op == 5) e.child1 = expr(nodes, depth + 1);
    nodes.push_back(e);
    return static_cast<int>(nodes.size() - 1);
  }
  tv::TStage stage() {
    // Tags 20 and 21 are left out because a frame never holds them after reading, and the writer
    // refuses 20. Tags from 29 on are not valid.
    static const int kTags[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28};
    tv::TStage s;
    s.tag = kTags[small(sizeof kTags / sizeof kTags[0])];
    s.tap = small(4) == 0;
    // Each case fills the fields its tag stores, within the limits the reader checks. A field set
    // for a tag that does not store it would be lost without the byte comparison noticing.
    switch (s.tag) {
      case 2: case 3: s.a = any(); s.b = any(); break;
      case 4: case 6: keys(s, 1, 1); break;
      case 7: keys(s, 1, 1); for (int n = small(4); n > 0; --n) s.vals.push_back(any()); break;
      case 8: s.width = small(2) ? 32 : 64; s.digits = small(19); s.round = small(2); s.a = any(); keys(s, 0, 2); break;
      case 9: s.a = any(); keys(s, 0, 2); break;
      case 10: keys(s, 0, 2); break;
      // Tag 11 has one ratio for each key, so the loop runs after the keys are chosen.
      case 11: keys(s, 0, 3); for (size_t j = 0; j < s.keys.size(); ++j) s.ratios.push_back(any()); break;
      // Tag 12 has one ratio fewer than keys, and it needs at least one key: the examples above
      // show that a count of 0 keys fails to read.
      case 12: keys(s, 1, 3); for (size_t j = 1; j < s.keys.size(); ++j) s.ratios.push_back(any()); break;
      case 13: s.mode = small(3); keys(s, 0, 3); break;
      case 14: for (int n = small(8); n > 0; --n) s.vals.push_back(small(7)); break;
      case 15: s.width = small(2) ? 32 : 64; keys(s, 0, 2); break;
      case 16: s.n = small(200); s.sign = small(2); s.m = static_cast<int64_t>(next()); break;
      case 17: {
        expr(s.nodes, 0);
        keys(s, 1, 3);
        for (int n = 1 + small(3); n > 0; --n) {
          tv::TLeaf l;
          l.kind = small(4);
          l.key = small(3);
          l.prec = small(20);
          // Just leaves of kind 3 carry the table numbers, and mult starts at 1.
          if (l.kind == 3) l.table = small(4), l.column = small(9), l.change = small(3), l.mult = 1 + small(9);
          s.leaves.push_back(l);
        }
        s.decimals = small(10);
        s.qmode = small(2);
        break;
      }
      case 18: case 19:
        s.src_table = small(4); s.src_step = 1 + small(100); s.src_base = any(); s.src_span = 1 + small(9);
        // Tag 18 stores the same four source numbers as tag 19 and then these further fields.
        if (s.tag == 18) { keys(s, 0, 2); s.src_col = small(5); s.agg = small(4); s.decimals = small(9); }
        break;
      case 22: s.rec.kind = 0; s.rec.float_size = small(2) ? 4 : 8; break;
      case 23: s.rec.kind = 3; s.rec.float_size = small(2) ? 4 : 8; s.rec.step = next(); s.rec.origin = next(); s.rec.divisor = next(); break;
      case 24: s.width = small(2) ? 32 : 64; s.pow10 = small(20); keys(s, 1, 1); break;
      // b starts at 1 because the reader refuses 0.
      case 25: s.a = any(); s.b = 1 + small(1000); keys(s, 1, 1); break;
      case 26: s.a = any(); keys(s, 2, 2); break;
      // a is at least 2, so small gets at least 1 and b falls in 1 to a - 1; the reader refuses b
      // equal to a.
      case 27: s.a = 2 + small(1000); s.b = 1 + small(static_cast<int>(s.a) - 1); break;
      // n stays within 1 to 255, with one or two keys and mode 0 or 1, which are the bounds the
      // keyrank examples test.
      case 28: s.mode = small(2); s.n = 1 + small(255); keys(s, 1, 2); break;
      default: break;
    }
    return s;
  }
  void stages(mcvec<tv::TStage>& list) {
    for (int n = small(4); n > 0; --n) list.push_back(stage());
  }
  tv::Slot slot() {
    tv::Slot s;
    s.kind = small(8);
    s.align = small(4);
    // Zero padding is tied to kind 0 here, so other kinds keep the default.
    if (s.kind == 0) s.zero_pad = small(2);
    s.plus = small(2);
    s.lead0 = small(2);
    s.nz = small(2);
    s.exc = small(2);
    s.bits = small(2) ? 32 : 64;
    s.style = small(3);
    s.width = small(65);
    // At most 15 although plain slots may have 18, because a slot with print modes is refused from
    // 16 on.
    s.dec = small(16);
    // For kind 5 min_dec may not exceed dec; the other kinds have just the general limit of 20.
    s.min_dec = s.kind == 5 ? small(s.dec + 1) : small(21);
    // Print modes are valid on kind 5 only. There are 1 to 64 of them, each with a form up to 5
    // and an ulp from -4 to 4, and such a slot always has two stage lists.
    if (s.kind == 5 && small(2)) {
      s.ext = 1;
      s.n_fpm = 1 + small(64);
      for (int i = 0; i < s.n_fpm; ++i) {
        s.fpm_form[i] = static_cast<uint8_t>(small(6));
        s.fpm_prec[i] = static_cast<uint8_t>(small(18));
        s.fpm_fine[i] = static_cast<uint8_t>(small(16));
        s.fpm_ulp[i] = static_cast<int8_t>(small(9) - 4);
      }
      stages(s.stages);
      stages(s.stages2);
    } else if (s.kind == 2) {
      s.tok_mode = small(4);
      if (s.tok_mode == 3) {
        s.tok_sep = small(256);
        s.tok_flags = small(2);
        // Contexts run from 1 to 257, and every map value is drawn below that count, because a
        // value equal to it is refused.
        s.tok_ctx = 1 + small(257);
        s.ctx_map.assign(257, 0);
        for (int n = small(6); n > 0; --n) s.ctx_map[static_cast<size_t>(small(257))] = small(s.tok_ctx);
        stages(s.stages);
        // The second list is in the body only when the flag is set; stages put there without it
        // would be dropped by the round trip.
        if (s.tok_flags) stages(s.stages2);
      }
    } else {
      stages(s.stages);
    }
    return s;
  }
  tv::Frame frame() {
    tv::Frame f;
    f.delim = small(3) ? small(256) : 0;
    f.sep_class = i32();
    f.n_tmpl = small(5);
    f.src_mode = small(2);
    // At least one class, since a count of 0 is refused.
    for (int c = 0, n = 1 + small(4); c < n; ++c) {
      tv::Cls cls;
      cls.coded = small(4) != 0;
      cls.ref = i32();
      cls.runs = small(2);
      // A class that is not coded has no parts, latents or order in the body, so none are made for
      // it.
      if (cls.coded) {
        for (int p = small(6); p > 0; --p) {
          tv::Part part;
          part.lit = small(2);
          if (part.lit)
            part.text = std::string(static_cast<size_t>(small(5)), static_cast<char>('a' + small(26)));
          else
            part.slot = slot();
          cls.parts.push_back(std::move(part));
        }
        for (int l = small(3); l > 0; --l) {
          tv::LatPar par;
          const int kind = small(3);
          // Latents of kinds 0 and 1 store no parameters, so theirs stay at the default.
          if (kind == 2) par = {i32(), small(256), small(256)};
          cls.lat_kind.push_back(kind);
          cls.lat_par.push_back(par);
        }
        for (int o = small(4); o > 0; --o) cls.order.push_back({small(2), i32()});
      }
      f.classes.push_back(std::move(cls));
    }
    for (int s = small(3); s > 0; --s) {
      mcvec<tv::El> shape;
      for (int e = small(4); e > 0; --e) shape.push_back({i32(), small(6), static_cast<int64_t>(next())});
      f.shapes.push_back(std::move(shape));
    }
    for (int l = small(3); l > 0; --l) f.links.push_back({i32(), i32(), i32()});
    for (int q = small(3); q > 0; --q) f.quads.push_back({i32(), i32(), i32(), i32()});
    for (int o = small(4); o > 0; --o) f.order.push_back(i32());
    return f;
  }
};

TEST(ProgramBody, GeneratedProgramsReadBackAsWritten) {
  // The fixed seed keeps the 300 programs the same in every run, and the trace prints the index of
  // the one that failed.
  Gen g{0x5eed};
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const tv::Frame f = g.frame();
    const Bytes b = write_body(f);
    const tv::Frame back = read_body(b);
    // These few fields are compared directly, because a loss that the reader and writer share
    // would leave the bytes equal.
    ASSERT_EQ(back.classes.size(), f.classes.size());
    EXPECT_EQ(back.sep_class, f.sep_class);
    EXPECT_EQ(back.order.size(), f.order.size());
    ASSERT_EQ(write_body(back), b);
    // Every cut of the body fails cleanly.
    for (size_t cut = 0; cut < b.size(); cut += 1 + b.size() / 16)
      EXPECT_NE(message_of([&] { read_body(Bytes(b.begin(), b.begin() + static_cast<long>(cut))); }), "");
    // A flipped bit reads as another program or fails cleanly; what reads, writes back the same.
    for (int flip = 0; flip < 8; ++flip) {
      Bytes bad = b;
      // Flips one bit in a byte chosen at random; a new copy is made each time, so the flips do
      // not add up.
      bad[g.next() % bad.size()] ^= static_cast<unsigned char>(1u << g.small(8));
      Rd rd = reader(bad);
      try {
        // Calls parse_body itself and not read_body, since a changed count may end the program
        // before the last byte.
        const tv::Frame other = tv::parse_body(rd, 0);
        // The comparison starts from the written form and not from the changed bytes, as the
        // reader may accept an encoding the writer would not choose. Only std::runtime_error
        // counts as a clean failure; another exception type fails the test.
        EXPECT_EQ(write_body(read_body(write_body(other))), write_body(other));
      } catch (const std::runtime_error&) {
      }
    }
  }
}

}  // namespace
