// The region planner's text step on generated logs, pretty JSON and XML: the region it picks,
// that the region round-trips through the real encoder and decoder, and that a failing text
// trial leaves the segment to the later trials.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mathcodec/programs_on_threads.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/nlmap.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string kinds(const m2::Prog& prog) {
  std::string s;
  for (const m2::Region& r : prog) s += (s.empty() ? "" : "+") + std::string(m2::kind_name(r.kind));
  return s;
}

const char* kWords[] = {"accepted", "closed", "timeout", "retry", "queued", "refused"};

// A server log: timestamps, levels, hosts, request lines with numbers and words.
Bytes log_text(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  uint64_t t = 1700000000;
  for (int i = 0; i < lines; ++i) {
    t += rng.below(3);
    const uint64_t sec = t % 86400;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2024-05-%02d %02d:%02d:%02d", static_cast<int>(1 + t / 86400 % 28),
                  static_cast<int>(sec / 3600), static_cast<int>(sec / 60 % 60), static_cast<int>(sec % 60));
    s += stamp;
    s += rng.below(10) == 0 ? " WARN " : " INFO ";
    s += "host" + std::to_string(rng.below(12)) + " pid=" + std::to_string(1000 + rng.below(40));
    s += " GET /api/v1/item/" + std::to_string(rng.below(5000)) + " " + kWords[rng.below(6)];
    s += " " + std::to_string(rng.below(900)) + "ms\n";
  }
  return bytes_of(s);
}

// An indented JSON array of objects.
Bytes json_text(int objects, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s = "[\n";
  for (int i = 0; i < objects; ++i) {
    s += "  {\n";
    s += "    \"id\": " + std::to_string(1000 + i) + ",\n";
    s += "    \"name\": \"" + std::string(kWords[rng.below(6)]) + std::to_string(rng.below(100)) + "\",\n";
    s += "    \"price\": " + std::to_string(rng.below(10000)) + "." + std::to_string(10 + rng.below(90)) + ",\n";
    s += "    \"active\": " + std::string(rng.below(2) ? "true" : "false") + "\n";
    s += i + 1 < objects ? "  },\n" : "  }\n";
  }
  s += "]\n";
  return bytes_of(s);
}

// XML records, one element per line inside each record.
Bytes xml_text(int records, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s = "<?xml version=\"1.0\"?>\n<items>\n";
  for (int i = 0; i < records; ++i) {
    s += "  <item>\n";
    s += "    <id>" + std::to_string(i) + "</id>\n";
    s += "    <state>" + std::string(kWords[rng.below(6)]) + "</state>\n";
    s += "    <size>" + std::to_string(rng.below(100000)) + "</size>\n";
    s += "  </item>\n";
  }
  s += "</items>\n";
  return bytes_of(s);
}

TEST(PlannerText, TextRegions) {
  struct Case {
    const char* what;
    Bytes data;
    const char* want;
  } cases[] = {
      {"a server log", log_text(3000, 1), "text"},
      {"pretty JSON", json_text(1200, 2), "nlmap"},
      {"XML records", xml_text(1500, 3), "nlmap"},
  };
  for (const Case& c : cases) {
    const m2::Prog prog = m2::discover(c.data.data(), c.data.size());
    EXPECT_EQ(kinds(prog), c.want) << c.what;
    EXPECT_TRUE(mctest::codes_back(c.data)) << c.what;
  }
}

// The first 200000 bytes (whole lines) of a file of the iso-codes package; fails when missing.
Bytes iso_codes(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    ADD_FAILURE() << path << ": missing (tools/setup.sh installs iso-codes)";
    return {};
  }
  Bytes b(200000);
  b.resize(std::fread(b.data(), 1, b.size(), f));
  std::fclose(f);
  while (!b.empty() && b.back() != '\n') b.pop_back();
  return b;
}

TEST(PlannerText, RealMarkupRoundTrips) {
  for (const char* path : {"/usr/share/xml/iso-codes/iso_3166-2.xml", "/usr/share/iso-codes/json/iso_3166-2.json"}) {
    const Bytes data = iso_codes(path);
    ASSERT_GT(data.size(), 100000u) << path;
    const m2::Prog prog = m2::discover(data.data(), data.size());
    EXPECT_TRUE(kinds(prog) == "text" || kinds(prog) == "nlmap") << path << ": " << kinds(prog);
    EXPECT_TRUE(mctest::codes_back(data)) << path;
  }
}

TEST(PlannerText, SameProgramOnEveryThread) {
  const Bytes data = log_text(2000, 4);
  const mcvec<unsigned char> one = m2::write_prog(m2::discover(data.data(), data.size()));
  for (const auto& g : mctest::programs_on_threads(data, 4)) EXPECT_EQ(g, one);
}

// A re-lining that the forward cannot repeat makes the text trial throw: the trial fails, the
// printable segment stays raw and still codes.
bool refuse(const unsigned char*, uint64_t, mcvec<unsigned char>&, int&, int&) { return false; }

TEST(PlannerText, ThrowingTrialIsAFailedTrial) {
  const Bytes data = json_text(1200, 5);
  m2::set_markup_transform(&refuse);
  const m2::Prog prog = m2::discover(data.data(), data.size());
  m2::set_markup_transform(nullptr);
  EXPECT_EQ(kinds(prog), "raw");
  EXPECT_TRUE(mctest::codes_back(data));
}

}  // namespace
