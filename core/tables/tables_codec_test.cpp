// The tables codec: round trips of header tables and end records of many shapes, the choice
// of each column's method, the codec's registration, and payloads that must not decode.
#include "core/tables/tables_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "core/codec.h"
#include "core/tables/column_model.h"
#include "core/varint.h"
#include "tests/support/table_samples.h"

namespace vorn::tables {
namespace {

using testtables::Tables;

// Returns a reference into `t`, which must outlive its use.
const std::vector<uint8_t>& Input(const Tables& t, bool end_record) { return end_record ? t.end_content : t.body; }

bool Decodes(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> out(expected.size());
  return Decode(payload.data(), payload.size(), out.data(), out.size()) && out == expected;
}

TEST(TablesCodec, RoundTripsEveryShape) {
  for (const Tables& t : testtables::Samples())
    for (bool end_record : {false, true}) {
      const std::vector<uint8_t>& input = Input(t, end_record);
      SCOPED_TRACE(t.name + (end_record ? ", end record" : ", body"));
      std::vector<uint8_t> payload = {0xEE};  // Encode appends
      std::vector<StreamStat> stats;
      ASSERT_TRUE(Encode(input.data(), input.size(), end_record, true, &payload, &stats));
      ASSERT_GE(payload.size(), 3u);
      EXPECT_EQ(payload[0], 0xEE);
      payload.erase(payload.begin());
      EXPECT_EQ(payload[0], 1);
      // 2 is the component-names flag, which Encode always sets; an end record adds 1.
      EXPECT_EQ(payload[1], end_record ? 3 : 2);
      EXPECT_TRUE(Decodes(payload, input));
      std::vector<uint8_t> out(input.size() + 1);
      // The payload does not store the length of its input, so a caller's length that is off by
      // one either way has to be refused by the decoder.
      EXPECT_FALSE(Decode(payload.data(), payload.size(), out.data(), input.size() + 1));
      EXPECT_FALSE(Decode(payload.data(), payload.size(), out.data(), input.size() - 1));

      // One record per column (and per bits column), whose sizes add up to the payload's tail.
      uint64_t records = 0;
      for (const StreamStat& s : stats) {
        records += s.bytes;
        if (s.raw_length <= 1) {
          EXPECT_EQ(s.method, kRaw) << s.name;
        }
      }
      // A lower bound only, because a number column with bits adds a second record.
      EXPECT_GE(stats.size(), static_cast<size_t>(end_record ? kColumnCount : kFirstEndColumn));
      EXPECT_LT(records, payload.size());
      EXPECT_EQ(stats.front().name, "flags");
      // rfind with position 0 tests for a prefix, so the last record may be the column itself or
      // its \" bits\" companion.
      EXPECT_EQ(stats.back().name.rfind(end_record ? "block pos" : "filtered", 0), 0u);
    }
}

TEST(TablesCodec, RealTreeShrinksWellBelowItsPlainForm) {
  std::vector<Tables> samples = testtables::Samples();
  for (const Tables& t : samples) {
    if (t.name != "system tree" && t.name != "long shared prefixes") continue;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(Encode(t.body.data(), t.body.size(), false, true, &payload, nullptr));
    EXPECT_LT(payload.size() * 3, t.body.size()) << t.name;
    // The codec's own block path gives the same bytes without the surcharge on bsc.
    const Codec* codec = DecoderFor(kCodecTables);
    // The lookup by id gives a codec that also encodes, so this covers both directions of the
    // block interface.
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->Name(), "tables");
    std::vector<uint8_t> block;
    ASSERT_TRUE(codec->Encode(t.body.data(), t.body.size(), BlockHint(), &block));
    std::vector<uint8_t> out(t.body.size());
    ASSERT_TRUE(codec->Decode(block.data(), block.size(), out.data(), out.size(), nullptr));
    EXPECT_EQ(out, t.body);
  }
}

// Each column's method: constant for two or more equal bytes, raw for one byte or none, and
// otherwise the cheapest, with bsc paying its surcharge.
TEST(TablesCodec, ChoosesEachColumnsMethod) {
  std::vector<Entry> entries;
  for (int i = 0; i < 3000; ++i) {
    Entry e;
    e.name = "dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt";
    // 7919 shares no factor with 100000, so the 3000 sizes are all different and lie between 1000
    // and 100999. That keeps the size columns from being constant.
    e.size = 1000 + (i * 7919) % 100000;
    e.mtime = 1700000000000000000ll;
    e.file_class = kClassText;
    e.mode = 0644;
    entries.push_back(e);
  }
  // Sorting is by text, not by number: dir0/file14.txt comes before dir0/file7.txt.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  Tables t;
  ASSERT_TRUE(testtables::MakeTables("uniform", entries, {}, testtables::StreamsByClass(entries), 1 << 16, &t));
  for (bool surcharge : {false, true}) {
    std::vector<uint8_t> payload;
    std::vector<StreamStat> stats;
    ASSERT_TRUE(Encode(t.end_content.data(), t.end_content.size(), true, surcharge, &payload, &stats));
    std::map<std::string, StreamStat> by_name;
    for (const StreamStat& s : stats) by_name[s.name] = s;
    EXPECT_EQ(by_name["flags"].method, kConstant);  // all plain files with a mode
    // The method byte, two bytes for the length 3000 and the repeated value: 4 bytes.
    EXPECT_EQ(by_name["flags"].bytes, 1u + VarintLength(3000) + 1);
    EXPECT_EQ(by_name["link"].method, kRaw);
    EXPECT_EQ(by_name["link"].raw_length, 0u);
    // An empty column still takes a record, made of the method byte and a length of 0.
    EXPECT_EQ(by_name["link"].bytes, 2u);
    EXPECT_EQ(by_name["tables crc"].raw_length, 4u);
    EXPECT_EQ(by_name.count("mode bits"), 1u);  // 0644 is above 15
    // The equal mtimes leave no bits here, so the record is missing altogether. This asks with
    // count, since by_name[...] would insert the name it looks for.
    EXPECT_EQ(by_name.count("mtime far bits"), 0u);
    EXPECT_NE(by_name["name suffix"].method, kRaw);
    EXPECT_NE(by_name["size bits"].method, kConstant);
    EXPECT_TRUE(Decodes(payload, t.end_content));
  }
}

TEST(TablesCodec, RefusesInputsItCannotModel) {
  std::vector<uint8_t> out = {7};
  const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_FALSE(Encode(junk, 0, false, false, &out, nullptr));
  EXPECT_FALSE(Encode(junk, sizeof junk, false, false, &out, nullptr));
  EXPECT_FALSE(Encode(junk, sizeof junk, true, false, &out, nullptr));
  // The byte put in beforehand shows that a refused input leaves `out` as it was.
  EXPECT_EQ(out, std::vector<uint8_t>{7});
}

// The header of a payload and where its column records start.
struct Layout {
  std::vector<uint8_t> payload;
  std::vector<StreamStat> stats;
  size_t records_at = 0;
};

Layout Encoded(const std::vector<uint8_t>& input, bool end_record) {
  Layout l;
  // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and so cannot be used in
  // a function that returns a Layout.
  EXPECT_TRUE(Encode(input.data(), input.size(), end_record, false, &l.payload, &l.stats));
  uint64_t tail = 0;
  for (const StreamStat& s : l.stats) tail += s.bytes;
  // The records are the tail of the payload, so subtracting their sizes gives the end of the
  // header without parsing its varints.
  l.records_at = l.payload.size() - tail;
  return l;
}

TEST(TablesCodec, RefusesMalformedPayloads) {
  // A single file of the largest size but one: its bits column is raw and 8 bytes long.
  Tables t;
  t.body = {0x01, 0x00, 0x03, 'b', 'i', 'g', 0x00};
  // 2^64 - 2 takes ten varint bytes, which makes the body 7 + 10 + 3 = 20 bytes long.
  PutVarint(&t.body, ~0ull - 1);
  t.body.insert(t.body.end(), {kClassBinary, 0x00, 0x00});
  const Layout l = Encoded(t.body, false);
  ASSERT_TRUE(Decodes(l.payload, t.body));

  auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> p = l.payload;
    change(p);
    return p;
  };
  // Adds up the records in front of \"size bits\" to find where that record starts.
  size_t bits_at = l.records_at;
  for (const StreamStat& s : l.stats) {
    if (s.name == "size bits") break;
    bits_at += s.bytes;
  }
  struct Bad {
    const char* what;
    std::vector<uint8_t> payload;
  };
  // Each change starts from the intact payload. A body's header ends with the time unit, so the
  // byte before the first record belongs to it. The length 0x7F is 127, above the 20 + 8 bytes a
  // column may hold here. The overlong bits column gets both a length of 9 and a ninth byte, so
  // its record reads well and only the comparison with the tokens' bit count can refuse it. The
  // bytes 1, 2 pass the version and flag tests but have no numbers after them.
  const Bad bad[] = {
      {"a byte left over", changed([](auto& p) { p.push_back(0); })},
      {"cut short", changed([](auto& p) { p.pop_back(); })},
      {"version 2", changed([](auto& p) { p[0] = 2; })},
      {"flags 4", changed([](auto& p) { p[1] = 4; })},
      {"flags of an end record", changed([](auto& p) { p[1] = 3; })},
      {"time unit 0", changed([&](auto& p) { p[l.records_at - 1] = 0; })},
      {"method 6", changed([&](auto& p) { p[l.records_at] = 6; })},
      {"constant of no bytes", changed([&](auto& p) {
         p[l.records_at] = kConstant;
         p[l.records_at + 1] = 0;
       })},
      {"a column longer than the output allows", changed([&](auto& p) {
         p[l.records_at] = kConstant;
         p[l.records_at + 1] = 0x7F;
       })},
      {"a bits column one byte too long", changed([&](auto& p) {
         ASSERT_EQ(p[bits_at], kRaw);
         ASSERT_EQ(p[bits_at + 1], 8);
         p[bits_at + 1] = 9;
         p.insert(p.begin() + bits_at + 2, 0);
       })},
      {"nothing", {}},
      {"two bytes", {1, 2}},
  };
  for (const Bad& b : bad) {
    // The buffer has the true output length, so a refusal cannot be put down to a wrong length.
    std::vector<uint8_t> out(t.body.size());
    EXPECT_FALSE(Decode(b.payload.data(), b.payload.size(), out.data(), out.size())) << b.what;
  }
}

// Random damage to payloads of every shape: decoding ends cleanly (ASan watches the buffers).
TEST(TablesCodec, DamagedPayloadsDecodeSafely) {
  std::mt19937_64 rng(5);
  uint64_t runs = 0, refused = 0;
  for (const Tables& t : testtables::Samples()) {
    if (t.body.size() > 20000) continue;
    for (bool end_record : {false, true}) {
      const std::vector<uint8_t>& input = Input(t, end_record);
      const Layout l = Encoded(input, end_record);
      for (int trial = 0; trial < 150; ++trial, ++runs) {
        std::vector<uint8_t> p = l.payload;
        for (int k = 0; k < 1 + trial % 3; ++k) {
          const size_t at = rng() % p.size();
          switch (rng() % 4) {
            // % binds tighter than <<, so this flips exactly one of the eight bits.
            case 0: p[at] ^= static_cast<uint8_t>(1 << rng() % 8); break;
            case 1: p[at] = static_cast<uint8_t>(rng()); break;
            case 2: p.insert(p.begin() + at, static_cast<uint8_t>(rng())); break;
            default: p.erase(p.begin() + at); break;
          }
          // Erasing may have removed the last byte, and the next round would then take a remainder
          // by zero.
          if (p.empty()) break;
        }
        std::vector<uint8_t> out(input.size());
        const bool ok = Decode(p.data(), p.size(), out.data(), out.size());
        refused += !ok;
      }
    }
  }
  // Not every run can be refused: case 1, for one, may write the value that was already there.
  EXPECT_GT(refused, runs * 3 / 4);
}

TEST(TablesCodec, SameInputGivesTheSamePayloadOnAnyThread) {
  const std::vector<Tables> samples = testtables::Samples();
  const Tables* tree = &samples.back();
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(Encode(tree->end_content.data(), tree->end_content.size(), true, false, &first, nullptr));
  // By now the long columns may come from the cache, so equality also shows that a cached coding
  // gives the same payload as a fresh one.
  ASSERT_TRUE(Encode(tree->end_content.data(), tree->end_content.size(), true, false, &second, nullptr));
  EXPECT_EQ(first, second);
  // Several encodes at once share the cache.
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  // `results` has its full size before the threads start, so each writes to its own element and
  // none moves. Odd indexes code the last sample and even ones the sample before it.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      const Tables& t = i % 2 ? *tree : samples[samples.size() - 2];
      // The return value is not looked at here; a failed encode would leave its result empty and
      // fail the comparisons after the join.
      Encode(t.end_content.data(), t.end_content.size(), true, false, &results[i], nullptr);
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(results[1], first);
  EXPECT_EQ(results[3], first);
  EXPECT_EQ(results[0], results[2]);
  EXPECT_TRUE(Decodes(results[0], samples[samples.size() - 2].end_content));
}

}  // namespace
}  // namespace vorn::tables
