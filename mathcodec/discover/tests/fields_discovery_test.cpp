// The fields trial: which segments it takes and how it cuts them, that its regions round-trip
// through the real encoder and decoder, that a crafted segment cannot make its start scan
// quadratic, and that a trial that throws leaves the segment to the other trials.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mathcodec/discover/fields_discovery.h"
#include "mathcodec/discover/fields_relations.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/plan/stage_sandbox.h"
#include "tests/support/heap_meter.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/fields.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One JSON object; records with a note have a second shape.
std::string object(int i, bool note) {
  std::string s = "{\"id\": " + std::to_string(1000 + 3 * i) + ", \"v\": " + std::to_string(i * 7919 % 1000) +
                  ", \"s\": \"w" + std::to_string(i % 5) + "\"";
  if (note) s += ", \"note\": \"n" + std::to_string(i % 3) + "\"";
  return s + "}";
}

// n objects separated by `sep`, the first `plain` of them without a note, the others with one
// on every other record.
std::string objects(int n, const std::string& sep, int plain = 0) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += sep;
    s += object(i, i >= plain && (plain > 0 || i % 2 == 1));
  }
  return s;
}

// JSON lines of varied members: optional, quoted or not, with words and decimals of up to two
// places (no trailing zeros) whose cents stay below 25 on 99 % of the lines.
std::string json_lines(int n, uint64_t seed) {
  mctest::Rng rng{seed};
  static const char* const kWords[] = {"open", "closed", "pending", "late", "gone", "new"};
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "{\"id\": " + std::to_string(5000 + i) + ", \"state\": \"" + kWords[rng.below(6)] + "\"";
    const uint64_t cents = i % 100 == 0 ? 77 : rng.below(25);
    std::string price = std::to_string(rng.below(90000) + 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
    while (price.back() == '0') price.pop_back();
    if (price.back() == '.') price.pop_back();
    s += ", \"price\": " + price;
    if (rng.below(3) == 0) s += ", \"tag\": \"t" + std::to_string(rng.below(40)) + "\"";
    if (rng.below(4) == 0) s += ", \"qty\": " + std::to_string(rng.below(50));
    s += "}\n";
  }
  return s;
}

// XML records of child elements, some optional, between a header and a footer.
std::string xml_records(int n, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s = "<?xml version=\"1.0\"?>\n<rows>\n";
  for (int i = 0; i < n; ++i) {
    s += "<row><id>" + std::to_string(i) + "</id><name>item" + std::to_string(rng.below(300)) + "</name>";
    if (rng.below(2)) s += "<size>" + std::to_string(rng.below(100000)) + "</size>";
    s += "<when>2024-0" + std::to_string(1 + rng.below(9)) + "-1" + std::to_string(rng.below(10)) + "</when></row>\n";
  }
  return s + "</rows>\n";
}

// XML elements of attributes with text between them that is no record.
std::string xml_gaps(int n, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "<p x=\"" + std::to_string(rng.below(1000)) + "\" y=\"" + std::to_string(rng.below(1000)) + "\"";
    if (rng.below(2)) s += " z=\"" + std::to_string(rng.below(9)) + "\"";
    s += "/>";
    s += rng.below(10) == 0 ? " -" + std::to_string(i % 10) + "\n" : "\n";
  }
  return s;
}

std::string kinds(const m2::Prog& prog) {
  std::string s;
  for (const m2::Region& r : prog) s += (s.empty() ? "" : "+") + std::string(m2::kind_name(r.kind));
  return s;
}

struct Taken {
  bool ok = false;
  std::string kinds;
  int32_t flags = -1;
  uint64_t total = 0;
};

Taken take(const std::string& s) {
  m2::Prog prog;
  Taken t;
  t.ok = m2::dtx::discover_fields_impl(bytes(s), s.size(), prog);
  t.kinds = kinds(prog);
  for (const m2::Region& r : prog) {
    t.total += r.length;
    if (r.kind == 11) {
      t.flags = static_cast<const m2::FF&>(*r.params).flags;
      EXPECT_EQ(r.body, std::vector<unsigned char>{1});
    }
  }
  return t;
}

TEST(FieldsDiscovery, TakesOrDeclines) {
  const std::string lines = objects(200, "\n");
  std::string broken = objects(100, "\n") + "\n#\n" + objects(100, "\n") + "\n";
  const std::string far = std::string(0x10000, 'x') + "\n" + objects(400, "\n");
  const std::string wide = objects(2, "\n          ") + "\n" + objects(200, "\n");
  // A value of 19 digits among the integers of a member: no integer slot reads it.
  std::string beyond = objects(200, "\n");
  beyond.replace(beyond.find("\"v\": ") + 5, 1, "9223372036854775807");
  const struct {
    const char* name;
    std::string text;
    bool taken;
    const char* kinds;
    int32_t flags;
  } cases[] = {
      {"empty", "", false, "", -1},
      {"comma separated", objects(200, ", "), true, "fields", 0},
      {"separator after the last", objects(200, ", ") + ", ", true, "fields", m2::kFieldsSepAfterLast},
      {"touching records", objects(200, ""), true, "fields", m2::kFieldsSepAfterLast},
      {"raw before and after", "head\n" + lines + "\n" + "tail bytes", true, "raw+fields+raw", m2::kFieldsSepAfterLast},
      {"63 records", objects(63, "\n"), false, "", -1},
      {"one shape", objects(1000, "\n", 1000), false, "", -1},
      {"950 of 1000 in one shape", objects(1000, "\n", 950), false, "", -1},
      {"949 of 1000 in one shape", objects(1000, "\n", 949), true, "fields", 0},
      {"a stray line breaks the chain", broken, true, "fields", m2::kFieldsGaps},
      {"first record past 64 KiB", far, false, "", -1},
      {"more than 8 separator bytes after the first", wide, true, "raw+fields", 0},
      {"records with text between", xml_gaps(600, 3), true, "fields", m2::kFieldsGaps},
      {"a value beyond int64", beyond, true, "fields", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Taken t = take(c.text);
    EXPECT_EQ(t.ok, c.taken);
    EXPECT_EQ(t.kinds, c.kinds);
    EXPECT_EQ(t.flags, c.flags);
    if (t.ok) {
      EXPECT_EQ(t.total, c.text.size());
    }
  }
}

// Every '{' starts an object whose last value runs to the end of the segment, where the object
// fails: each of the 64 Ki start positions would parse the rest of the segment again.
TEST(FieldsDiscovery, StartScanIsBounded) {
  std::string s = "{\"x\":";
  while (s.size() < 0x60000) s += "1{\"x\":";
  m2::dtx::ChainStart start;
  EXPECT_FALSE(m2::dtx::find_chain_start(bytes(s), s.size(), start));
  m2::Prog prog;
  EXPECT_FALSE(m2::dtx::discover_fields_impl(bytes(s), s.size(), prog));
}

// JSON lines whose member names are their own, as in a dump keyed by ids: `names` such members
// in every record beside two shared ones, each name used by `uses` records in a row.
std::string own_names(int n, int names, int uses) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "{";
    for (int k = 0; k < names; ++k) {
      const uint64_t id = (static_cast<uint64_t>(i / uses) * 2 + static_cast<uint64_t>(k)) * 0x9E3779B97F4A7C15ULL;
      char name[24];
      std::snprintf(name, sizeof name, "\"%016llx\": ", static_cast<unsigned long long>(id));
      s += name + std::to_string(i * 7919 % 1000) + ", ";
    }
    s += "\"seq\": " + std::to_string(i) + ", \"state\": \"w" + std::to_string(i % 3) + "\"}\n";
  }
  return s;
}

// As many names and shapes as records: the trial holds its model and plans within a small
// multiple of the segment, not with the square of the records.
TEST(FieldsDiscovery, OwnMemberNamesMemory) {
  if (!vorn::testing::HeapMeterWorks()) GTEST_SKIP() << "the heap is watched only in builds with AddressSanitizer";
  const struct {
    int names, uses;
  } cases[] = {{1, 1}, {2, 1}, {1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.names) + " names, each in " + std::to_string(c.uses) + " records");
    const std::string s = own_names(4000, c.names, c.uses);
    m2::Prog prog;
    vorn::testing::ResetHeapPeak();
    ASSERT_TRUE(m2::dtx::discover_fields_impl(bytes(s), s.size(), prog));
    const uint64_t peak = vorn::testing::HeapPeak();
    EXPECT_LE(peak, 40 * s.size()) << s.size() << " bytes";
  }
}

m2::Prog fields_only(const unsigned char* data, uint64_t n) {
  m2::Prog prog;
  if (m2::dtx::discover_fields_impl(data, n, prog)) return prog;
  return m2::raw_prog(n);
}

TEST(FieldsDiscovery, RealRecordsRoundTrip) {
  const std::string texts[] = {json_lines(3000, 1), xml_records(2500, 2), xml_gaps(3000, 4)};
  m2::set_discover(&fields_only);
  for (const std::string& s : texts) {
    EXPECT_TRUE(take(s).ok);
    EXPECT_TRUE(mctest::codes_back(Bytes(s.begin(), s.end()), "fields"));
  }
  m2::set_discover(nullptr);
}

// Slots of the region's program coded as a dictionary of tokens.
int dictionaries(const m2::Prog& prog) {
  int n = 0;
  for (const m2::Region& r : prog)
    if (r.kind == 11)
      for (const tv::Cls& cls : static_cast<const m2::FF&>(*r.params).frame.classes)
        for (const tv::Part& p : cls.parts) n += !p.lit && p.slot.kind == 2 && p.slot.tok_mode == 3;
  return n;
}

// Slots of the region's program whose pipeline splits residues.
int residue_splits(const m2::Prog& prog) {
  int n = 0;
  for (const m2::Region& r : prog)
    if (r.kind == 11)
      for (const tv::Cls& cls : static_cast<const m2::FF&>(*r.params).frame.classes)
        for (const tv::Part& p : cls.parts)
          for (const tv::TStage& st : p.slot.stages) n += !p.lit && st.tag == 27;
  return n;
}

// The planner takes real records as fields regions, which the real decoder reads back; the
// many names of the XML rows become a dictionary, the JSON prices split their few cents off.
TEST(FieldsDiscovery, PlannerTakesRecords) {
  const struct {
    std::string s;
    const char* wanted;
    int dictionaries, splits;
  } texts[] = {{json_lines(2000, 7), "fields", 0, 1}, {xml_records(1500, 8), "raw+fields+raw", 1, 0}};
  for (const auto& [s, wanted, dicts, splits] : texts) {
    const m2::Prog prog = m2::discover(bytes(s), s.size());
    EXPECT_EQ(kinds(prog), wanted);
    EXPECT_GE(dictionaries(prog), dicts) << wanted;
    EXPECT_EQ(residue_splits(prog), splits) << wanted;
    EXPECT_TRUE(mctest::codes_back(Bytes(s.begin(), s.end()), "fields"));
  }
}

// A key given once unquoted and once quoted in one record puts two values of one record in one
// column: the trial throws, and the planner goes on with the other trials.
TEST(FieldsDiscovery, ThrowingTrialIsAFailedTrial) {
  std::string s;
  for (int i = 0; i < 1500; ++i) {
    s += "{\"a\": " + std::to_string(i * 13 % 777) + ", \"n\": " + std::to_string(i);
    if (i % 2) s += ", \"n\": \"x" + std::to_string(i % 7) + "\"";
    s += "}\n";
  }
  m2::Prog prog;
  EXPECT_THROW(m2::dtx::discover_fields_impl(bytes(s), s.size(), prog), std::exception);
  EXPECT_TRUE(prog.empty());
  const std::string taken = kinds(m2::discover(bytes(s), s.size()));
  EXPECT_EQ(taken.find("fields"), std::string::npos) << taken;
  const Bytes data(s.begin(), s.end());
  std::vector<unsigned char> packed;
  vorn::mathcodec::EncodeReport report;
  if (vorn::mathcodec::Encode(data.data(), data.size(), {}, &packed, &report, nullptr)) {
    Bytes back(data.size());
    ASSERT_TRUE(vorn::mathcodec::Decode(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
  }
}

// Keys of the program's pipelines that read a slot of another value class on the same record.
int cross_class_keys(const m2::Prog& prog) {
  int n = 0;
  for (const m2::Region& r : prog)
    if (r.kind == 11)
      for (const tv::Cls& cls : static_cast<const m2::FF&>(*r.params).frame.classes)
        for (const tv::Part& p : cls.parts)
          for (const tv::TStage& st : p.slot.stages)
            for (const tv::Key& k : st.keys) n += !p.lit && k.kind == 8 && k.w1 != 0;
  return n;
}

// A member present on every other record that follows a member of every record: its class reads
// the other class's column on the same record, and the decoder follows.
TEST(FieldsDiscovery, SlotsReadOtherClasses) {
  mctest::Rng rng{11};
  std::string s;
  for (int i = 0; i < 3000; ++i) {
    const uint64_t base = rng.below(1000000);
    s += "{\"k\": " + std::to_string(i) + ", \"base\": " + std::to_string(base);
    if (i % 2) s += ", \"near\": " + std::to_string(base + rng.below(8));
    s += "}\n";
  }
  const m2::Prog prog = m2::discover(bytes(s), s.size());
  EXPECT_EQ(kinds(prog), "fields");
  EXPECT_GE(cross_class_keys(prog), 1);
  EXPECT_TRUE(mctest::codes_back(Bytes(s.begin(), s.end()), "fields"));
}

// Slots of the region's program whose pipeline starts from a ratio of two other slots.
int ratios(const m2::Prog& prog) {
  int n = 0;
  for (const m2::Region& r : prog)
    if (r.kind == 11)
      for (const tv::Cls& cls : static_cast<const m2::FF&>(*r.params).frame.classes)
        for (const tv::Part& p : cls.parts) n += !p.lit && !p.slot.stages.empty() && p.slot.stages[0].tag == 26;
  return n;
}

// JSON lines whose share is a percentage of two other members and whose rate the failures per
// thousand tries, off on a tenth of the lines; with `odd`, some lines carry values at the edges:
// the largest that parse (their products overflow), zero and negative divisors, and texts of
// int64's extremes, which no slot parses and which stay exceptions.
std::string ratio_lines(int n, uint64_t seed, bool odd) {
  mctest::Rng rng{seed};
  static const char* const kOdd[][3] = {{"999999999999999999", "3", "0"},
                                        {"-999999999999999999", "-1", "5"},
                                        {"-5000", "-250", "2000"},
                                        {"77", "0", "-3"},
                                        {"-9223372036854775808", "9223372036854775807", "1"}};
  std::string s;
  for (int i = 0; i < n; ++i) {
    const long long part = static_cast<long long>(rng.below(100000));
    const long long whole = part + 1 + static_cast<long long>(rng.below(900000));
    const long long tries = 100 + static_cast<long long>(rng.below(5000));
    const long long fails = static_cast<long long>(rng.below(static_cast<uint64_t>(tries) / 4));
    long long pct = m2::dtx::ratio_predict(100, part, whole), rate = m2::dtx::ratio_predict(1000, fails, tries);
    if (i % 10 == 3) pct += 1 + static_cast<long long>(rng.below(9));
    if (i % 10 == 7) rate += 1 + static_cast<long long>(rng.below(99));
    std::string p = std::to_string(part), w = std::to_string(whole), q = std::to_string(pct);
    if (odd && i % 100 == 11) {
      const auto& o = kOdd[(i / 100) % 5];
      p = o[0], w = o[1], q = o[2];
    }
    s += "{\"part\": " + p + ", \"whole\": " + w + ", \"share\": " + q + ", \"tries\": " + std::to_string(tries) +
         ", \"fails\": " + std::to_string(fails) + ", \"rate\": " + std::to_string(rate);
    if (rng.below(3) == 0) s += ", \"note\": \"n" + std::to_string(rng.below(7)) + "\"";
    s += "}\n";
  }
  return s;
}

// XML rows of child elements whose speed is their distance by their time, off on an eighth of
// the rows.
std::string ratio_rows(int n, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s = "<?xml version=\"1.0\"?>\n<trips>\n";
  for (int i = 0; i < n; ++i) {
    const long long dist = 1 + static_cast<long long>(rng.below(200));
    const long long mins = 30 + static_cast<long long>(rng.below(900));
    long long speed = m2::dtx::ratio_predict(60, dist, mins);
    if (i % 8 == 5) speed += 1 + static_cast<long long>(rng.below(20));
    s += "<trip><id>" + std::to_string(i) + "</id><dist>" + std::to_string(dist) + "</dist><mins>" +
         std::to_string(mins) + "</mins><speed>" + std::to_string(speed) + "</speed>";
    if (rng.below(4) == 0) s += "<via>stop" + std::to_string(rng.below(30)) + "</via>";
    s += "</trip>\n";
  }
  return s + "</trips>\n";
}

// Members that are ratios of others are coded from that ratio, and the real decoder follows,
// also where the ratio's product overflows or its divisor is zero or negative.
TEST(FieldsDiscovery, RatiosOfOtherSlots) {
  const struct {
    const char* name;
    std::string s;
    int ratios;
  } texts[] = {{"percentages and means", ratio_lines(3000, 21, false), 2},
               {"edges of int64", ratio_lines(3000, 22, true), 2},
               {"speeds", ratio_rows(2000, 23), 1}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    const m2::Prog prog = m2::discover(bytes(t.s), t.s.size());
    EXPECT_NE(kinds(prog).find("fields"), std::string::npos) << kinds(prog);
    EXPECT_GE(ratios(prog), t.ratios);
    EXPECT_TRUE(mctest::codes_back(Bytes(t.s.begin(), t.s.end()), "fields"));
  }
}

// JSON lines whose price is a decimal of up to two places whose cents stay below 25 on nearly
// every line, and whose "rate" is 100000 times the count by the price's residue-split code: the
// ratio reads the price through its split, which the decoder must rebuild the same way.
std::string split_ratio_lines(int n, uint64_t seed) {
  mctest::Rng rng{seed};
  mcvec<long long> cents;
  mcvec<long long> counts;
  for (int i = 0; i < n; ++i) {
    cents.push_back(100 * static_cast<long long>(100 + rng.below(90000)) +
                    (i % 200 == 0 ? 77 : static_cast<long long>(rng.below(25))));
    counts.push_back(1 + static_cast<long long>(rng.below(40)));
  }
  tv::Slot decimal;
  decimal.kind = 5;
  decimal.dec = 2;
  const auto split = m2::dtx::residue_split(decimal, cents);
  EXPECT_TRUE(split.has_value());
  m2::Sandbox sand;
  tv::Col codes = cents;
  tv::Streams side;
  if (split) sand.fwd.forward(*split, codes, codes.size(), side);
  std::string s;
  for (int i = 0; i < n; ++i) {
    const size_t r = static_cast<size_t>(i);
    std::string price = std::to_string(cents[r] / 100) + "." + (cents[r] % 100 < 10 ? "0" : "") +
                        std::to_string(cents[r] % 100);
    while (price.back() == '0') price.pop_back();
    if (price.back() == '.') price.pop_back();
    long long rate = m2::dtx::ratio_predict(100000, counts[r], codes[r]);
    if (i % 7 == 3) rate += 1 + static_cast<long long>(rng.below(50));
    s += "{\"price\": " + price + ", \"count\": " + std::to_string(counts[r]) + ", \"rate\": " + std::to_string(rate);
    if (rng.below(3) == 0) s += ", \"tag\": \"t" + std::to_string(rng.below(9)) + "\"";
    s += "}\n";
  }
  return s;
}

// Keys of ratio stages that read an operand through its split.
int split_operands(const m2::Prog& prog) {
  int n = 0;
  for (const m2::Region& r : prog)
    if (r.kind == 11)
      for (const tv::Cls& cls : static_cast<const m2::FF&>(*r.params).frame.classes)
        for (const tv::Part& p : cls.parts)
          for (const tv::TStage& st : p.slot.stages)
            for (const tv::Key& k : st.keys) n += !p.lit && st.tag == 26 && k.kind == 6;
  return n;
}

TEST(FieldsDiscovery, RatiosOfSplitSlots) {
  const std::string s = split_ratio_lines(3000, 51);
  const m2::Prog prog = m2::discover(bytes(s), s.size());
  EXPECT_EQ(kinds(prog), "fields");
  EXPECT_EQ(ratios(prog), 1);
  EXPECT_EQ(split_operands(prog), 1);
  EXPECT_EQ(residue_splits(prog), 1);
  EXPECT_TRUE(mctest::codes_back(Bytes(s.begin(), s.end()), "fields"));
}

// A block whose program holds ratio stages, cut short or with bits flipped, fails cleanly or
// decodes to bytes of its length, never to a fault under the sanitizers.
TEST(FieldsDiscovery, DamagedRatioBlocks) {
  const std::string s = ratio_rows(300, 31);
  ASSERT_GE(ratios(m2::discover(bytes(s), s.size())), 1);
  const Bytes data(s.begin(), s.end());
  std::vector<unsigned char> block;
  vorn::mathcodec::EncodeReport report;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), {}, &block, &report, nullptr));
  ASSERT_NE(report.kinds.find("fields"), std::string::npos) << report.kinds;
  int failed = 0, decoded = 0;
  auto check = [&](const std::vector<unsigned char>& bad) {
    Bytes back(data.size());
    vorn::mathcodec::Decode(bad.data(), bad.size(), back.data(), back.size()) ? ++decoded : ++failed;
  };
  for (size_t cut = 0; cut < block.size(); cut += 1 + block.size() / 97)
    check(std::vector<unsigned char>(block.begin(), block.begin() + static_cast<long>(cut)));
  mctest::Rng rng{41};
  for (int i = 0; i < 1500; ++i) {
    std::vector<unsigned char> bad = block;
    for (int flips = 1 + static_cast<int>(rng.below(3)); flips > 0; --flips)
      bad[rng.below(bad.size())] ^= static_cast<unsigned char>(1u << rng.below(8));
    check(bad);
  }
  EXPECT_GT(failed, 97);
  EXPECT_GT(decoded, 0);
}

}  // namespace

namespace {

// Every field of a value format, for comparing formats whole.
std::vector<int32_t> fmt_fields(const tv::Fmt& f) {
  return {f.kind, f.width, f.align, f.zero_pad, f.dec, f.plus, f.lead0, f.nz, f.bits, f.min_dec, f.exc, f.style, f.ext, f.n_fpm};
}

const tv::Slot& slot_at(const tv::Cls& cls, size_t s) { return cls.parts[static_cast<size_t>(cls.slot_parts[s])].slot; }

// Records whose every member is constant, in two shapes, after each a line feed or (`gaps`) a
// comment that is no record.
std::string constant_records(bool gaps) {
  std::string s;
  for (int i = 0; i < 600; ++i) {
    s += i % 2 ? "<p x=\"4\" y=\"9\"/>" : "<p x=\"4\"/>";
    s += gaps && i % 10 == 3 ? " -" + std::to_string(i % 7) + "\n" : "\n";
  }
  return s;
}

}  // namespace

// The frame a fields region carries: class 0 holds each record's template id (and in gaps mode
// the text after it), class c its c-th group of varying slots, named "L" and the class number.
TEST(FieldsDiscovery, FrameOfTheRecordClasses) {
  tv::Fmt ids;
  ids.lead0 = 1;
  tv::Fmt gap_texts;
  gap_texts.kind = 2;
  gap_texts.align = 1;
  gap_texts.lead0 = 1;
  const struct {
    const char* name;
    std::string text;
    int32_t flags;
    size_t classes;  // 0: more than one
  } cases[] = {
      {"every member constant", constant_records(false), m2::kFieldsSepAfterLast, 1},
      {"every member constant, with gaps", constant_records(true), m2::kFieldsGaps, 1},
      {"varying members", objects(200, "\n"), 0, 0},
      {"varying members, with gaps", xml_gaps(600, 3), m2::kFieldsGaps, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m2::Prog prog;
    ASSERT_TRUE(m2::dtx::discover_fields_impl(bytes(c.text), c.text.size(), prog));
    const m2::Region* region = nullptr;
    for (const m2::Region& r : prog)
      if (r.kind == 11) region = &r;
    ASSERT_NE(region, nullptr);
    const m2::FF& ff = static_cast<const m2::FF&>(*region->params);
    ASSERT_EQ(ff.flags, c.flags);
    const tv::Frame& f = ff.frame;
    EXPECT_EQ(f.delim, 0);
    EXPECT_EQ(f.sep_class, -1);
    EXPECT_EQ(f.n_classes, static_cast<int32_t>(f.classes.size()));
    EXPECT_EQ(f.n_tmpl, f.n_classes);
    EXPECT_EQ(f.src_mode, 0);
    if (c.classes) {
      EXPECT_EQ(f.classes.size(), c.classes);
    } else {
      EXPECT_GT(f.classes.size(), 1u);
    }
    for (size_t k = 0; k < f.classes.size(); ++k) {
      const tv::Cls& cls = f.classes[k];
      EXPECT_EQ(cls.name, "L" + std::to_string(k));
      EXPECT_TRUE(cls.coded);
      EXPECT_FALSE(cls.runs);
      EXPECT_EQ(cls.ref, -1);
      EXPECT_EQ(cls.slot_parts.size(), cls.parts.size());
      EXPECT_EQ(cls.n_slots, static_cast<int32_t>(cls.slot_parts.size()));
    }
    const tv::Cls& record = f.classes.at(0);
    const bool gaps = c.flags == m2::kFieldsGaps;
    ASSERT_EQ(record.n_slots, gaps ? 2 : 1);
    EXPECT_EQ(fmt_fields(slot_at(record, 0)), fmt_fields(ids));
    if (gaps) EXPECT_EQ(fmt_fields(slot_at(record, 1)), fmt_fields(gap_texts));
  }
}
