// Text whose numbers are binary floats, made at test time and planned by the text discovery
// driver: binary32 sensor readings printed as doubles, trade prices with converted amounts,
// positions summed in tenths, prices printed with banker's rounding, and binary floats in
// quarters, eighths and tenths, converted at a stepwise rate, or around a last price, which the
// planner codes as exact ticks over denominator, grid and factor latents. Each codes back
// through the real encoder and decoder as a text region, with the same program on every
// thread; damaged, its block fails cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/mathcodec/programs_on_threads.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/text.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The shortest text that reads back as x, with ".0" after a whole number.
std::string shortest(double x) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string clock(uint64_t t) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(t / 3600 % 24), static_cast<int>(t / 60 % 60),
                static_cast<int>(t % 60));
  return b;
}

Bytes sensors(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  long long temp = 215, hum = 450, pres = 10132;
  uint64_t t = 3600;
  for (int i = 0; i < lines; ++i) {
    t += 5 + rng.below(2);
    temp += static_cast<long long>(rng.below(3)) - 1;
    hum += static_cast<long long>(rng.below(3)) - 1;
    pres += static_cast<long long>(rng.below(3)) - 1;
    s += clock(t) + " sensor=" + std::to_string(1 + rng.below(4));
    s += " temp=" + shortest(static_cast<float>(static_cast<double>(temp) / 10));
    s += " hum=" + shortest(static_cast<float>(static_cast<double>(hum) / 10));
    s += " pres=" + shortest(static_cast<float>(static_cast<double>(pres) / 10)) + "\n";
  }
  return bytes_of(s);
}

Bytes trades(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  double px = 100, rate = 0.9137;
  uint64_t t = 34200;
  const int qty[] = {100, 200, 300, 500, 1000};
  for (int i = 0; i < lines; ++i) {
    t += rng.below(3);
    const double q = i < lines / 2 ? 4 : 8;
    px = std::max(1.0, px + (static_cast<double>(rng.below(3)) - 1) / q);
    if (i % 700 == 0) rate = std::round(rate * (0.97 + static_cast<double>(rng.below(600)) / 10000) * 10000) / 10000;
    const int n = qty[rng.below(5)];
    s += clock(t) + " TRADE px=" + shortest(px) + " qty=" + std::to_string(n) + " eur=" + shortest(px * rate);
    s += " notional=" + shortest(px * n) + "\n";
  }
  return bytes_of(s);
}

Bytes positions(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  double x = 0;
  for (int i = 0; i < lines; ++i) {
    x += static_cast<double>(1 + rng.below(3)) / 10;
    const double v = static_cast<double>(rng.below(100000)) / 1000;
    s += "run " + std::to_string(i) + " pos=" + shortest(x) + " val=" + shortest(v) + " half=" + shortest(v / 2) + "\n";
  }
  return bytes_of(s);
}

// Prices in cents with a half cent now and then, printed to cents with ties to even, beside the
// exact price.
Bytes banker(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  for (int i = 0; i < lines; ++i) {
    const long long half_cents = 2000 + static_cast<long long>(rng.below(4000));
    const double exact = static_cast<double>(half_cents) / 200;
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", exact);
    s += "item " + std::to_string(i) + " price=" + shortest(exact) + " shown=" + b + " ratio=" + shortest(exact / 3) + "\n";
  }
  return bytes_of(s);
}

// Bids in quarters and then eighths, and a binary32 level in quarters; or, with `tenths`, both
// in quarters and then in tenths. Each is nudged to the next binary value on a few rows, so that the slots keep binary
// floats (their exact ticks are what the planner finds).
Bytes nudged_quarters(int lines, uint64_t seed, bool tenths = false) {
  mctest::Rng rng{seed};
  std::string s;
  long long k = 40000;
  for (int i = 0; i < lines; ++i) {
    k = std::max(10ll, k + static_cast<long long>(rng.below(5)) - 2);
    double bid = static_cast<double>(k) / (i < lines / 2 ? 4 : 8);
    if (tenths && i >= lines / 2) bid = 10000 + static_cast<double>(k) / 10;
    if (rng.below(100) < 2) bid = std::nextafter(bid, 1e9);
    float lvl = tenths ? static_cast<float>(bid) : static_cast<float>(k) / 4;
    if (rng.below(100) < 1) lvl = std::nextafter(lvl, 1e9f);
    s += "t=" + std::to_string(i) + " bid=" + shortest(bid) + " lvl=" + shortest(static_cast<double>(lvl));
    s += " n=" + std::to_string(1 + rng.below(9)) + "\n";
  }
  return bytes_of(s);
}

// Binary32 prices in quarters (nudged on a few rows) and the same prices converted at a rate
// that changes every 700 rows, both printed as doubles.
Bytes converted32(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  float rate = 0.9137f;
  for (int i = 0; i < lines; ++i) {
    if (i % 700 == 0) rate = rate * (0.97f + static_cast<float>(rng.below(600)) / 10000);
    float px = static_cast<float>(400 + rng.below(40000)) / 4;
    if (rng.below(100) < 2) px = std::nextafter(px, 1e9f);
    const float eur = px * rate;
    s += "id=" + std::to_string(i) + " px=" + shortest(static_cast<double>(px)) + " eur=" + shortest(static_cast<double>(eur)) + "\n";
  }
  return bytes_of(s);
}

// A low and a high price in halves around a last price in eighths, nudged on a few rows.
Bytes prices_around(int lines, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  long long k = 80000;
  auto nudged = [&rng](double v) { return rng.below(100) < 2 ? std::nextafter(v, 1e9) : v; };
  for (int i = 0; i < lines; ++i) {
    k = std::max(100ll, k + static_cast<long long>(rng.below(41)) - 20);
    const long long lo = k - 4 * static_cast<long long>(rng.below(20)), hi = k + 4 * static_cast<long long>(rng.below(20));
    s += "lo=" + shortest(nudged(static_cast<double>(lo) / 8)) + " hi=" + shortest(nudged(static_cast<double>(hi) / 8));
    s += " last=" + shortest(nudged(static_cast<double>(k + static_cast<long long>(rng.below(9)) - 4) / 8)) + "\n";
  }
  return bytes_of(s);
}

TEST(FloatPlanRoundTrip, TextOfBinaryFloats) {
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"binary32 sensor readings", sensors(3000, 1)},
      {"quarter and eighth prices with converted amounts", trades(3000, 2)},
      {"positions summed in tenths", positions(3000, 3)},
      {"banker's rounding", banker(2000, 4)},
      {"nudged quarters and eighths", nudged_quarters(3000, 5)},
      {"nudged quarters and tenths", nudged_quarters(3000, 7, true)},
      {"binary32 prices and their conversions", converted32(3000, 8)},
      {"prices around a last price", prices_around(3000, 9)},
  };
  for (const Case& c : cases) EXPECT_TRUE(mctest::codes_back(c.data, "text")) << c.what;
}

// The stage tags of every slot of the text region the planner makes of the text, and the number
// of latent columns of its classes.
std::vector<int> slot_tags(const Bytes& data, size_t& latents) {
  std::vector<int> tags;
  latents = 0;
  for (const m2::Region& r : m2::discover(data.data(), data.size())) {
    const auto* ft = dynamic_cast<const m2::FT*>(r.params.get());
    if (!ft) continue;
    for (const tv::Cls& c : ft->frame.classes) latents += c.lat_kind.size();
    for (const tv::Cls& c : ft->frame.classes)
      for (const tv::Part& p : c.parts)
        for (const tv::TStage& st : p.slot.stages) tags.push_back(st.tag);
  }
  return tags;
}

// The round trips above code the nudged quarters through tick stages, the switch from quarters
// to tenths through the denominator latent, the conversions through step factors, and the
// prices around a last price through grids and relations.
TEST(FloatPlanRoundTrip, TicksReachTheProgram) {
  for (const bool tenths : {false, true}) {
    size_t latents = 0;
    const std::vector<int> tags = slot_tags(nudged_quarters(3000, tenths ? 7 : 5, tenths), latents);
    EXPECT_NE(std::find(tags.begin(), tags.end(), 8), tags.end()) << tenths;
    EXPECT_EQ(latents, tenths ? 1u : 0u);
  }
  // The conversions through the product stage over their factor latent.
  size_t latents = 0;
  const std::vector<int> tags = slot_tags(converted32(3000, 8), latents);
  EXPECT_NE(std::find(tags.begin(), tags.end(), 15), tags.end());
  EXPECT_EQ(latents, 1u);
  // Prices around a last price: ticks on a grid latent, related to one another.
  const std::vector<int> near = slot_tags(prices_around(3000, 9), latents);
  for (int tag : {8, 10, 13}) EXPECT_NE(std::find(near.begin(), near.end(), tag), near.end()) << tag;
  EXPECT_EQ(latents, 1u);
}

// Blocks coded with tick, grid, relation and product stages over their latents, cut or with bits
// flipped: the decoder gives some bytes or refuses, and never reads or writes out of bounds.
TEST(FloatPlanRoundTrip, DamagedBlocksFailCleanly) {
  for (const Bytes& data : {prices_around(1500, 10), converted32(1500, 11)}) {
    std::vector<unsigned char> packed;
    vorn::mathcodec::EncodeReport report;
    ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), {}, &packed, &report, nullptr)) << report.error;
    mctest::Rng rng{data.size()};
    size_t refused = 0;
    for (int m = 0; m < 120; ++m) {
      std::vector<unsigned char> bad = packed;
      if (m % 4 == 3) {
        bad.resize(rng.below(bad.size()));
      } else {
        for (int e = 0; e <= m % 3; ++e) bad[rng.below(bad.size())] ^= static_cast<unsigned char>(1u << rng.below(8));
      }
      std::vector<unsigned char> back(data.size());
      refused += !vorn::mathcodec::Decode(bad.data(), bad.size(), back.data(), back.size());
    }
    EXPECT_GT(refused, 0u);
  }
}

TEST(FloatPlanRoundTrip, SameProgramOnEveryThread) {
  const Bytes data = trades(2000, 5);
  const mc::mcvec<unsigned char> one = m2::write_prog(m2::discover(data.data(), data.size()));
  for (const auto& g : mctest::programs_on_threads(data, 4)) EXPECT_EQ(g, one);
}

}  // namespace
