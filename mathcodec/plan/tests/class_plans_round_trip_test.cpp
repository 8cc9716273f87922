// Numeric class plans on texts made at test time: the text search plans their classes, and the
// text codes back through the real encoder and decoder. Dates on business days, integer prices
// whose step changes from stretch to stretch, prices with two decimals, measurements, timestamps
// and floats printed from binary values.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_columns.h"
#include "mathcodec/discover/text_discovery.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

// The text search run phase by phase, keeping its state for inspection.
struct Searched {
  std::string text;
  m2::dtx::TD td;
  int result = -1;

  explicit Searched(std::string t) : text(std::move(t)) {
    // The pointer comes from the member, since the parameter of the constructor has already been
    // moved from.
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    uint64_t lines = 0;
    for (char c : text) lines += c == '\n';
    td = m2::dtx::make_state(p, text.size(), false, m2::dtx::min_support(lines, false));
    // Each later phase runs only after a result of 0, so result ends up as the code of the first
    // phase that failed, or 0.
    result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, false));
    if (result == 0) result = m2::dtx::find_records(td);
    if (result == 0) result = m2::dtx::plan_columns(td);
  }

  // "kinds/tags" of every slot of every class, for a failing case's message.
  std::string describe() const {
    std::string s;
    const tv::Frame& f = td.sand->frame;
    for (size_t c = 0; c < f.classes.size(); ++c) {
      const tv::Cls& cls = f.classes[c];
      s += "class " + std::to_string(c) + " lat " + std::to_string(cls.lat_kind.size()) + ":";
      for (int32_t part : cls.slot_parts) {
        const tv::Slot& sl = cls.parts[static_cast<size_t>(part)].slot;
        s += " " + std::to_string(sl.kind) + "/";
        for (const tv::TStage& st : sl.stages) s += std::to_string(st.tag) + ",";
      }
      s += "\n";
    }
    return s;
  }
};

std::string date_of(long long day) {
  // Civil date of a day number counted from 0001-01-01 = 1.
  long long z = day - 1 + 719468 - 719162;
  // The Gregorian calendar repeats every 146097 days, or 400 years; the adjustment makes the
  // division floor for negative z.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, so that a leap day falls at the end of the counted year and
  // does not shift the other months.
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  const long long y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

std::string business_days(int rows, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  long long day = 738000;
  for (int i = 0; i < rows; ++i) {
    // (day - 1) % 7 is 0 on Mondays, so 5 and 6 are the weekend. From 738000, a Thursday, the
    // first row is Friday 738001 and the second is Monday 738004.
    do ++day; while ((day - 1) % 7 >= 5);
    s += date_of(day) + " settled " + std::to_string(rng.below(90000)) + " lots " + std::to_string(rng.below(50)) + "\n";
  }
  return s;
}

std::string stepped_prices(int rows, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  for (int i = 0; i < rows; ++i) {
    // With 1500 rows, each third is 500 rows long and its prices are multiples of 500, 50 and then
    // 5. Each step divides the one before it, which is the pattern the quantum level latent
    // follows.
    const long long step = i < rows / 3 ? 500 : i < 2 * rows / 3 ? 50 : 5;
    char buf[96];
    std::snprintf(buf, sizeof buf, "quote %lld size %g\n", step * static_cast<long long>(20 + rng.below(400)),
                  static_cast<double>(rng.below(4000)) / 4);
    s += buf;
  }
  return s;
}

std::string timestamps(int rows, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  long long t = 0;
  for (int i = 0; i < rows; ++i) {
    // Adding at least one second keeps the times strictly increasing. A thousand rows advance by
    // at most 90000 seconds, so the date reaches the second day at most and the wrap after 28 days
    // is not met.
    t += 1 + static_cast<long long>(rng.below(90));
    char buf[96];
    std::snprintf(buf, sizeof buf, "2024-03-%02d %02d:%02d:%02d temp %g load %d\n", static_cast<int>(1 + t / 86400 % 28),
                  static_cast<int>(t / 3600 % 24), static_cast<int>(t / 60 % 60), static_cast<int>(t % 60),
                  static_cast<double>(150 + static_cast<int>(rng.below(200))) / 10, static_cast<int>(rng.below(100)));
    s += buf;
  }
  return s;
}

std::string binary_floats(int rows, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  double x = 1;
  for (int i = 0; i < rows; ++i) {
    x = x * 1.0001 + static_cast<double>(rng.below(100)) * 0.01;
    char buf[96];
    // Seventeen significant digits identify a binary64 value and nine a binary32 value. The ratio
    // is rounded to float before printing, so its text stands for an exact single-precision
    // number.
    std::snprintf(buf, sizeof buf, "step %d value %.17g ratio %.9g\n", i, x, static_cast<double>(static_cast<float>(x / 7)));
    s += buf;
  }
  return s;
}

std::string measurements(int rows, uint64_t seed) {
  mctest::Rng rng{seed};
  std::string s;
  for (int i = 0; i < rows; ++i) {
    char buf[96];
    // The three measurements have different grids: tenths, thousandths and eighths. The last is
    // printed with %g, so its number of decimals varies from row to row, as in 49.875, 12.5 and 3.
    std::snprintf(buf, sizeof buf, "sensor %d: %.1f mm, %.3f V, %g kg\n", static_cast<int>(rng.below(8)),
                  static_cast<double>(rng.below(20000)) / 10, static_cast<double>(rng.below(5000)) / 1000,
                  static_cast<double>(rng.below(400)) / 8);
    s += buf;
  }
  return s;
}

bool has_stage(const tv::Frame& f, int tag) {
  for (const tv::Cls& cls : f.classes)
    for (int32_t part : cls.slot_parts)
      for (const tv::TStage& st : cls.parts[static_cast<size_t>(part)].slot.stages)
        if (st.tag == tag) return true;
  return false;
}

bool has_latent(const tv::Frame& f) {
  for (const tv::Cls& cls : f.classes)
    if (!cls.lat_kind.empty()) return true;
  return false;
}

TEST(ClassPlansRoundTrip, Texts) {
  struct Case {
    const char* name;
    std::string text;
    // Checks the planned frame where a certain plan is expected: a stage with tag 14 for business
    // days, and one with tag 9 plus a latent for stepped prices. The cases with nullptr are tested
    // for the round trip alone.
    std::function<bool(const tv::Frame&)> planned;
  } cases[] = {
      {"business days", business_days(1200, 1), [](const tv::Frame& f) { return has_stage(f, 14); }},
      {"stepped prices", stepped_prices(1500, 2), [](const tv::Frame& f) { return has_stage(f, 9) && has_latent(f); }},
      {"timestamps", timestamps(1000, 3), nullptr},
      {"binary floats", binary_floats(800, 4), nullptr},
      {"measurements", measurements(1000, 5), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Searched s(c.text);
    // A failed search ends the test here, because the frame check below is only meaningful once
    // all phases have finished.
    ASSERT_EQ(s.result, 0);
    if (c.planned) {
      EXPECT_TRUE(c.planned(s.td.sand->frame)) << s.describe();
    }
    // This gets only the text, not the state searched above, so encoder and decoder are tested
    // independently of the phase-by-phase run.
    EXPECT_TRUE(mctest::codes_back(std::vector<unsigned char>(c.text.begin(), c.text.end()), "text"));
  }
}

}  // namespace
