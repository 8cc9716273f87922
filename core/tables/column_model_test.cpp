// The column model: byte-exact rebuilding of header tables and end records of many shapes,
// the values the model gives names, times, classes and block positions, and the inputs it
// refuses.
#include "core/tables/column_model.h"

#include <gtest/gtest.h>

#include "core/format/container.h"
#include "core/varint.h"
#include "tests/support/table_samples.h"

namespace vorn::tables {
namespace {

using testtables::Tables;

// The numbers of a column, read back from its tokens and bits.
std::vector<uint64_t> Numbers(const Column& c) {
  // One bit cursor runs through the whole column, because the extra bits of successive numbers
  // follow each other with no padding to a byte boundary. Restarting it for each token would read
  // the first number's bits again.
  std::vector<uint64_t> out;
  uint64_t bit = 0;
  for (uint8_t t : c.bytes) {
    if (t < 16) {
      out.push_back(t);
      continue;
    }
    // Undoes the token split: k is the position of the highest set bit, and t & 3 the two bits
    // below it. Token 39 gives k = 9 and (3 + 4) << 7 = 896; its 7 extra bits, 104 for the number
    // 1000, fill in the rest.
    const int k = t >> 2;
    uint64_t v = static_cast<uint64_t>((t & 3) + 4) << (k - 2);
    for (int b = 0; b < k - 2; ++b, ++bit) v |= static_cast<uint64_t>((c.bits[bit / 8] >> (bit % 8)) & 1) << b;
    out.push_back(v);
  }
  return out;
}

// Built from the iterator range so that the 0 bytes ending the suffixes stay in the string.
std::string Text(const Column& c) { return std::string(c.bytes.begin(), c.bytes.end()); }

TEST(ColumnModel, RebuildsEveryShapeExactly) {
  const std::vector<Tables> samples = testtables::Samples();
  // Keeps the loop below from passing with few or no samples.
  ASSERT_GE(samples.size(), 11u);
  // Names by bytes (components false) are covered here alone; the other tests analyse with
  // components.
  for (const Tables& t : samples)
    for (bool end_record : {false, true})
      for (bool components : {true, false}) {
        const std::vector<uint8_t>& input = end_record ? t.end_content : t.body;
        SCOPED_TRACE(t.name + (end_record ? ", end record" : ", body") + (components ? ", components" : ", bytes"));
        Model model;
        ASSERT_TRUE(Analyze(input.data(), input.size(), end_record, components, &model));
        std::vector<uint8_t> rebuilt;
        ASSERT_TRUE(Synthesize(model, input.size(), &rebuilt));
        EXPECT_EQ(rebuilt, input);
        // Synthesize must fail when the wanted length is off by one in either direction. These
        // calls come after the comparison because they are handed the same output vector.
        EXPECT_FALSE(Synthesize(model, input.size() - 1, &rebuilt));
        EXPECT_FALSE(Synthesize(model, input.size() + 1, &rebuilt));
        // The condition on end_record skips the loop for end records, whose last seven columns may
        // be filled.
        for (int id = kFirstEndColumn; id < kColumnCount && !end_record; ++id)
          EXPECT_TRUE(model.columns[id].bytes.empty()) << kColumnKinds[id].name;
        // A body ends with its stream table, so the whole input counts. An end record carries the
        // header without its 4-byte CRC and goes on with more fields after that.
        EXPECT_EQ(model.body_end, end_record ? t.header.size() - 4 : t.body.size());
      }
}

// The body of a table of entries given by name, folders when the name ends in '/'.
std::vector<uint8_t> Body(const std::vector<Entry>& entries) {
  testtables::Tables t;
  // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(testtables::MakeTables("", entries, {}, testtables::StreamsByClass(entries), 1 << 20, &t));
  return t.body;
}

Entry Named(const std::string& name, int64_t mtime = 0, uint8_t file_class = kClassText, uint64_t size = 1) {
  Entry e;
  e.name = name;
  e.mtime = mtime;
  e.size = size;
  e.file_class = file_class;
  return e;
}

TEST(ColumnModel, CodesNamesByComponents) {
  struct Case {
    std::vector<std::string> names;
    std::vector<uint64_t> prefixes;
    std::string suffixes;  // with '|' for each 0 byte
  };
  // With p components in the previous name and s of them shared, the number is p - s when a suffix
  // follows, and p + 1 + (p - s) when the shared part is already the whole name, which then adds
  // nothing to the suffixes. So "a/b/d" to "a/b/c" gives 3 - 2 = 1, and "a/b/c" to "a/b" gives 3 +
  // 1 + 1 = 5. Only whole components count: "x/yy/z" and "x/y/z" share just "x".
  const Case cases[] = {
      {{"a/b/d", "a/b/c"}, {0, 1}, "a/b/d|c|"},
      {{"a/b/c", "a/b"}, {0, 5}, "a/b/c|"},
      {{"a/b", "a/b"}, {0, 3}, "a/b|"},
      {{"a", "a/b", "a/b/c/d"}, {0, 0, 0}, "a|b|c/d|"},
      {{"x/yy/z", "x/y/z"}, {0, 2}, "x/yy/z|y/z|"},
      {{"a/b/c", "a"}, {0, 6}, "a/b/c|"},
      {{"lib/x.h", "src/x.h"}, {0, 2}, "lib/x.h|src/x.h|"},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (const std::string& n : c.names) entries.push_back(Named(n));
    const std::vector<uint8_t> body = Body(entries);
    Model model;
    ASSERT_TRUE(Analyze(body.data(), body.size(), false, true, &model));
    EXPECT_EQ(Numbers(model.columns[kNamePrefix]), c.prefixes) << c.names.back();
    std::string suffixes = Text(model.columns[kNameSuffix]);
    // The expected strings are built from literals, which would end at the first 0 byte, so the
    // terminators are made visible instead.
    std::replace(suffixes.begin(), suffixes.end(), '\0', '|');
    EXPECT_EQ(suffixes, c.suffixes) << c.names.back();
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(Synthesize(model, body.size(), &rebuilt));
    EXPECT_EQ(rebuilt, body);
  }
}

TEST(ColumnModel, CodesTimesAsTokensAndScaledDifferences) {
  const int64_t s = 1000000000;
  // Whole seconds: the zigzag form doubles them, so the unit is a multiple of 2 s.
  std::vector<Entry> entries;
  // The squares make each time new and the steps uneven: 1 s, 3 s, 5 s and so on, which the zigzag
  // form turns into 2 s, 6 s, 10 s.
  for (int i = 0; i < 100; ++i) entries.push_back(Named("f" + std::to_string(1000 + i), (1600000000 + i * i) * s));
  std::vector<uint8_t> body = Body(entries);
  Model model;
  ASSERT_TRUE(Analyze(body.data(), body.size(), false, true, &model));
  EXPECT_EQ(model.time_unit % (2 * s), 0u);

  // Repeats of the last 64 distinct times cost one token; older ones a far distance.
  entries.clear();
  const int64_t times[] = {5 * s, 7 * s, 5 * s, 5 * s, 7 * s, -3 * s};
  for (int64_t t : times) entries.push_back(Named("t" + std::to_string(entries.size()), t));
  for (int i = 0; i < 70; ++i) entries.push_back(Named("u" + std::to_string(100 + i), (100 + i) * s));
  entries.push_back(Named("v0", 7 * s));    // 70 new times since: far
  entries.push_back(Named("v1", 169 * s));  // the latest
  body = Body(entries);
  ASSERT_TRUE(Analyze(body.data(), body.size(), false, true, &model));
  const std::vector<uint8_t>& tokens = model.columns[kMtimeToken].bytes;
  // The model still held 100 tokens from the first table, so a count of 78 also shows that Analyze
  // starts afresh. The fixed indices below rely on it.
  ASSERT_EQ(tokens.size(), entries.size());
  // 64 marks a new time, smaller values a place in the list of recent times. After 5 s and 7 s the
  // list is 7, 5, so 5 s is at place 1 and moves to the front; its repeat is 0, 7 s is then at
  // place 1, and -3 s is new.
  EXPECT_EQ(std::vector<uint8_t>(tokens.begin(), tokens.begin() + 6), (std::vector<uint8_t>{64, 64, 1, 0, 1, 64}));
  EXPECT_EQ(tokens[76], 65);
  EXPECT_EQ(tokens[77], 1);  // v0's far time went to the front
  // Places count from 0: the 70 "u" times and then -3 s stand before 7 s, which puts it at 71.
  EXPECT_EQ(Numbers(model.columns[kMtimeFar]), std::vector<uint64_t>{71});
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(Synthesize(model, body.size(), &rebuilt));
  EXPECT_EQ(rebuilt, body);
}

TEST(ColumnModel, PredictsClassesAndSizesOfDuplicates) {
  std::vector<Entry> entries = {Named("a.txt", 0, kClassText, 10),  Named("b.txt", 0, kClassText, 20),
                                Named("c.txt", 0, kClassCode, 30),  Named("d.txt", 0, kClassCode, 40),
                                Named("e", 0, kClassBinary, 50),    Named("f", 0, kClassBinary, 20),
                                Named("g.TXT", 0, kClassText, 60),  Named("h.", 0, kClassBinary, 70)};
  // "f" has the same size, 20, as entry 1, as a duplicate must. Its size is therefore left out of
  // the size column below, and its link is stored as the difference 5 - 1 = 4.
  entries[5].duplicate_of = 1;
  const std::vector<uint8_t> body = Body(entries);
  Model model;
  // In the classes expected next, 255 means "as predicted", the prediction being the last class
  // seen with that extension. "c.txt" breaks the run of text files and is written out; "d.txt"
  // then follows it and costs only 255.
  ASSERT_TRUE(Analyze(body.data(), body.size(), false, true, &model));
  // Files without extension ("e", "h.") share one slot.
  EXPECT_EQ(model.columns[kClass].bytes, (std::vector<uint8_t>{0, 255, 5, 255, 4, 255, 0, 255}));
  EXPECT_EQ(Numbers(model.columns[kSize]), (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(Numbers(model.columns[kDup]), std::vector<uint64_t>{4});
}

TEST(ColumnModel, StoresPredictedBlockPositionsAsZero) {
  const std::vector<Tables> samples = testtables::Samples();
  for (const Tables& t : samples) {
    Model model;
    ASSERT_TRUE(Analyze(t.end_content.data(), t.end_content.size(), true, true, &model));
    const std::vector<uint64_t> pos = Numbers(model.columns[kBlockPos]);
    ASSERT_EQ(pos.size(), model.blocks) << t.name;
    // The prediction does not include the header, so block 0 carries its length, doubled by the
    // zigzag form: a header of 100 bytes would give 200. Later blocks need no correction.
    for (size_t b = 0; b < pos.size(); ++b) {
      // The first block's correction is the header's length (zigzag), the others 0.
      if (b == 0)
        EXPECT_EQ(pos[b], ZigZag(static_cast<int64_t>(t.header.size()))) << t.name;
      else
        EXPECT_EQ(pos[b], 0u) << t.name;
    }
    uint64_t body_end = 0;
    // Finds the same end as Analyze does, without a model.
    ASSERT_TRUE(CopyBodyEnd(t.end_content.data(), t.end_content.size(), &body_end));
    EXPECT_EQ(body_end, t.header.size() - 4);
  }
}

TEST(ColumnModel, NumbersSplitIntoTokensAndBits) {
  struct Case {
    uint64_t v;
    uint8_t token;
    int bits;
  };
  // 16 and 17 share a token and differ only in their extra bits. The largest number has its top
  // bit at 63, so its token is 4 * 63 + 3 = 255 and still fits a byte.
  const Case cases[] = {{0, 0, 0}, {15, 15, 0}, {16, 16, 2}, {17, 16, 2}, {20, 17, 2}, {31, 19, 2},
                        {32, 20, 3}, {1000, 39, 7}, {~0ull, 255, 61}, {1ull << 63, 252, 61}};
  for (const Case& c : cases) {
    Column column;
    PutNumber(&column, c.v);
    EXPECT_EQ(column.bytes, std::vector<uint8_t>{c.token}) << c.v;
    EXPECT_EQ(column.bit_count, static_cast<uint64_t>(c.bits)) << c.v;
    EXPECT_EQ(TokenBits(column.bytes.data(), 1), static_cast<uint64_t>(c.bits)) << c.v;
    EXPECT_EQ(Numbers(column), std::vector<uint64_t>{c.v});
  }
  Column sixteen;
  PutNumber(&sixteen, 16);
  // Extra bits that are all 0 still take up a byte.
  EXPECT_EQ(sixteen.bits, std::vector<uint8_t>{0});
  Column largest;
  PutNumber(&largest, ~0ull);
  // 61 bits fill seven bytes and the low 5 bits of an eighth, whose unused upper bits stay 0.
  EXPECT_EQ(largest.bits, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}));
}

TEST(ColumnModel, RefusesInputsOfAnotherLayout) {
  // One folder "a" with time 0 and no recipes or streams.
  const std::vector<uint8_t> good = {0x01, 0x01, 0x01, 'a', 0x00, 0x00, 0x00};
  Model model;
  // This must pass first, so that the refusals of its altered forms below can be put down to the
  // alteration.
  ASSERT_TRUE(Analyze(good.data(), good.size(), false, true, &model));
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
    bool end_record;
  };
  // Several of these are refused because the columns could not give them back exactly. A longer
  // LEB128 form such as 0x81 0x00 for 1 would be rebuilt as 0x01, a 0 byte in a name would read as
  // its terminator, and class 255 would read as "as predicted".
  const Bad bad[] = {
      {"empty", {}, false},
      {"a byte left over", {0x01, 0x01, 0x01, 'a', 0x00, 0x00, 0x00, 0x00}, false},
      {"cut short", {0x01, 0x01, 0x01, 'a', 0x00, 0x00}, false},
      {"a 0 byte in the name", {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, false},
      {"a longer time form than needed", {0x01, 0x01, 0x01, 'a', 0x80, 0x00, 0x00, 0x00}, false},
      {"a longer count form than needed", {0x81, 0x00, 0x01, 0x01, 'a', 0x00, 0x00, 0x00}, false},
      {"flags above 63", {0x01, 0x41, 0x01, 'a', 0x00, 0x00, 0x00}, false},
      {"more entries than bytes", {0x7F, 0x01, 0x01, 'a', 0x00, 0x00, 0x00}, false},
      {"a name past the end", {0x01, 0x01, 0x09, 'a', 0x00, 0x00, 0x00}, false},
      {"a 0 byte in a link", {0x01, 0x20, 0x01, 'a', 0x00, 0x01, 0x00, 0x00, 0x00}, false},
      {"class 255", {0x01, 0x00, 0x01, 'a', 0x00, 0x05, 0xFF, 0x00, 0x00}, false},
      {"a duplicate of itself", {0x01, 0x02, 0x01, 'a', 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}, false},
      {"a segment kind of 6", {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x01, 0x06, 0x00}, false},
      {"an end record without magic", {'V', 'O', 'R', 'X', 1, 0, 1, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x00}, true},
      {"an end record shorter than 7 bytes", {'V', 'O', 'R', 'N', 1, 0}, true},
      {"an end record without its block table", {'V', 'O', 'R', 'N', 1, 0, 1, 0x00, 0x00, 0x00}, true},
  };
  for (const Bad& b : bad) EXPECT_FALSE(Analyze(b.bytes.data(), b.bytes.size(), b.end_record, true, &model)) << b.what;
  // A duplicate of an entry of another size, and a body refused as an end record.
  const std::vector<uint8_t> twin = {0x02, 0x00, 0x01, 'a', 0x00, 0x05, 0x00, 0x02, 0x01, 'b',
                                     0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
  EXPECT_FALSE(Analyze(twin.data(), twin.size(), false, true, &model));
  EXPECT_FALSE(Analyze(good.data(), good.size(), true, true, &model));
}

}  // namespace
}  // namespace vorn::tables
