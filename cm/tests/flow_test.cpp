/*
 * Checks the small record stored in front of a coded block and the byte helpers under it. Byte
 * rows are parsed through MemoryInput into a BlockRecord and its fields, validity and consumed
 * length compared; the reverse path builds a record, stores it through VectorOutput and parses it
 * again. The record also lowers its model set for small blocks and hands out the line-wrap layer
 * for text. read_varint and ByteWriter are tested on their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cm/block_record.h"
#include "cm/flow.h"

namespace {

using qelcoder::Content;
using qelcoder::ModelSet;
using qeldrive::BlockRecord;

// Bytes stand in wire order: level, model set, version, flags, content, then a varint; 0xA0 0xC2
// 0x1E is 32 + 66 * 128 + 30 * 16384 = 500000.
struct StoredCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
  // Expected from flag bit 0x40 alone, so it can be true for a record that is not valid.
  bool line_wrap;
};

TEST(CmBlockRecord, ReadsStoredForms) {
  const StoredCase cases[] = {
      {"text max", {6, 15, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}, true, true},
      {"binary bal", {6, 14, 1, 0x00, 1, 0xA0, 0xC2, 0x1E}, true, false},
      {"super level 14", {14, 16, 1, 0x00, 1, 0xA0, 0xC2, 0x1E}, true, false},
      {"bit 7 ignored", {6, 15, 1, 0xC0, 0, 0xA0, 0xC2, 0x1E}, true, true},
      {"low flag bit", {6, 15, 1, 0x41, 0, 0xA0, 0xC2, 0x1E}, false, true},
      {"version 2", {6, 15, 2, 0x40, 0, 0xA0, 0xC2, 0x1E}, false, true},
      {"content 2", {6, 15, 1, 0x40, 2, 0xA0, 0xC2, 0x1E}, false, true},
      {"level 15", {15, 15, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}, false, true},
      {"model set 13", {6, 13, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}, false, true},
      {"model set 17", {6, 17, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}, false, true},
      {"other varint", {6, 15, 1, 0x40, 0, 0x05}, true, true},
      {"ten-byte varint", {6, 15, 1, 0x40, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, true},
      {"varint cut", {6, 15, 1, 0x40, 0, 0xA0, 0xC2}, false, true},
      {"no varint", {6, 15, 1, 0x40, 1}, false, true},
      {"content missing", {6, 15, 1, 0x40}, false, true},
      {"empty", {}, false, false},
  };
  for (const StoredCase& c : cases) {
    qelflow::MemoryInput in(c.bytes.data(), c.bytes.size());
    BlockRecord r(&in);
    EXPECT_EQ(r.valid(), c.valid) << c.name;
    EXPECT_EQ(r.line_wrap(), c.line_wrap) << c.name;
    // A refused record is still consumed to its last byte here: a bad level or version does not
    // end the parse early.
    EXPECT_EQ(in.total_read(), c.bytes.size()) << c.name;
    // Without a fifth byte content() must report 0.
    if (c.bytes.size() < 5) {
      EXPECT_EQ(r.content(), 0) << c.name;
    }
  }
}

TEST(CmBlockRecord, StoresAndReadsBack) {
  struct Case {
    ModelSet set;
    unsigned level;
    Content content;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {ModelSet::bal, 6, Content::text, {6, 14, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}},
      {ModelSet::max, 11, Content::binary, {11, 15, 1, 0x00, 1, 0xA0, 0xC2, 0x1E}},
      {ModelSet::super, 8, Content::text, {8, 16, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}},
  };
  for (const Case& c : cases) {
    BlockRecord r(c.set, c.level, c.content);
    ASSERT_TRUE(r.valid());
    std::vector<uint8_t> out;
    qelflow::VectorOutput vo(&out);
    r.store(&vo);
    EXPECT_EQ(out, c.wire);
    qelflow::MemoryInput in(out.data(), out.size());
    BlockRecord back(&in);
    EXPECT_TRUE(back.valid());
    EXPECT_EQ(back.level(), c.level);
    EXPECT_EQ(back.model_set(), uint8_t(c.set));
    EXPECT_EQ(back.content(), uint8_t(c.content));
    EXPECT_EQ(back.line_wrap(), c.content == Content::text);
  }
  // The constructor takes out-of-range values, cast into the enums here, and reports them through
  // valid().
  EXPECT_FALSE(BlockRecord(ModelSet::max, 15, Content::text).valid());
  EXPECT_FALSE(BlockRecord(ModelSet(13), 6, Content::text).valid());
  EXPECT_FALSE(BlockRecord(ModelSet::max, 6, Content(2)).valid());
}

// Super falls back to 15 (max) below 4 MiB = 4194304 bytes and keeps 16 from there on; the other
// two sets stay as they are even for one byte.
TEST(CmBlockRecord, FitToBlock) {
  struct Case {
    ModelSet set;
    uint64_t n;
    uint8_t expect;
  } const cases[] = {
      {ModelSet::super, 4194303, 15}, {ModelSet::super, 4194304, 16}, {ModelSet::super, 1, 15},
      {ModelSet::bal, 1, 14},         {ModelSet::max, 1, 15},
  };
  for (const Case& c : cases) {
    BlockRecord r(c.set, 6, Content::binary);
    r.fit_to_block(c.n);
    EXPECT_EQ(r.model_set(), c.expect) << c.n;
  }
}

// A null layer is the normal answer for binary content, so callers must test for it.
TEST(CmBlockRecord, LayerOnlyForLineWrap) {
  qelflow::MemoryInput in(nullptr, 0);
  std::vector<uint8_t> v;
  qelflow::VectorOutput out(&v);
  BlockRecord text(ModelSet::max, 6, Content::text);
  BlockRecord binary(ModelSet::max, 6, Content::binary);
  EXPECT_NE(text.new_layer(&in), nullptr);
  EXPECT_NE(text.new_layer(&out), nullptr);
  EXPECT_EQ(binary.new_layer(&in), nullptr);
  EXPECT_EQ(binary.new_layer(&out), nullptr);
}

TEST(CmReadVarint, Cases) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t value;
  };
  // Nine bytes carry 63 bits, so a tenth may add just bit 63: 0x01 is accepted, 0x02 overflows and
  // 0x81 asks for an eleventh byte.
  const std::vector<uint8_t> nine_ff(9, 0xFF), nine_80(9, 0x80);
  auto with = [](std::vector<uint8_t> v, uint8_t last) {
    v.push_back(last);
    return v;
  };
  const Case cases[] = {
      {{0x00}, true, 0},
      {{0x7F}, true, 127},
      {{0x80, 0x01}, true, 128},
      {{0xA0, 0xC2, 0x1E}, true, 500000},
      {{0x80, 0x00}, true, 0},
      {with(nine_80, 0x01), true, uint64_t(1) << 63},
      {with(nine_ff, 0x01), true, ~uint64_t(0)},
      {with(nine_ff, 0x00), true, ~uint64_t(0) >> 1},
      {with(nine_80, 0x02), false, 0},
      {with(nine_80, 0x81), false, 0},
      {{}, false, 0},
      {{0x80}, false, 0},
      {nine_ff, false, 0},
  };
  for (const Case& c : cases) {
    qelflow::MemoryInput in(c.bytes.data(), c.bytes.size());
    // A sentinel: a failed read must leave the caller's value at 12345.
    uint64_t v = 12345;
    EXPECT_EQ(qelflow::read_varint(in, &v), c.ok) << c.bytes.size();
    EXPECT_EQ(v, c.ok ? c.value : 12345) << c.bytes.size();
  }
}

class RecordingOutput : public qelflow::Output {
 public:
  // Sizes are kept per call, since the bytes alone would not show where one write ended.
  void write(const uint8_t* src, size_t n) override {
    sizes.push_back(n);
    bytes.insert(bytes.end(), src, src + n);
  }
  uint64_t total_written() const override { return bytes.size(); }
  std::vector<size_t> sizes;
  std::vector<uint8_t> bytes;
};

TEST(CmByteWriter, SendsFullBuffersThenRest) {
  RecordingOutput out;
  qelflow::ByteWriter<4096> w(&out);
  for (int i = 0; i < 10000; ++i) w.put(uint8_t(i * 7));
  w.flush();
  w.flush();  // nothing pending: no empty write
  // 10000 = 2 * 4096 + 1808, and the rest goes out at the first flush.
  EXPECT_EQ(out.sizes, (std::vector<size_t>{4096, 4096, 1808}));
  ASSERT_EQ(out.bytes.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(out.bytes[i], uint8_t(i * 7));
}

}  // namespace
