// The region planner's thresholds between its image and record candidates: which record widths
// are tried after the images, which candidate is chosen, and the slice test a record winner must
// pass, on records that beat raw on a known number of slices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcodec/discover/candidate_choice.h"
#include "mathcodec/discover/region_program.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using m2::Candidate;

constexpr double R = 1000;  // the raw baseline

// A candidate whose program is one raw region of `id` bytes, so that the chosen one shows.
Candidate candidate(double cost, uint64_t id, uint64_t width = 0) {
  Candidate c;
  c.cost = cost;
  c.prog = m2::raw_prog(id);
  c.width = width;
  return c;
}

uint64_t id_of(const m2::Prog& prog) { return prog.at(0).length; }

TEST(CandidateChoice, RecordWidthsAfterTheImages) {
  struct Case {
    const char* name;
    std::vector<double> images;
    std::vector<double> widths;  // the cost each width prices at, negative for a failed plan
    std::vector<unsigned long> tried, kept;
  } cases[] = {
      {"no image", {}, {900, 880, 870}, {8, 12, 16}, {8, 12, 16}},
      {"image at 0.8 R", {800}, {900}, {8}, {8}},
      {"image just below 0.8 R", {900, 799.9}, {900}, {}, {}},
      {"width at 0.85 R goes on", {}, {850, 700}, {8, 12}, {8, 12}},
      {"width just below 0.85 R stops", {}, {849.9, 700}, {8}, {8}},
      {"a failed plan is passed over", {}, {-1, 600, 500}, {8, 12}, {12}},
  };
  for (const Case& c : cases) {
    mc::mcvec<Candidate> candidates;
    for (double cost : c.images) candidates.push_back(candidate(cost, 1));
    mc::mcvec<unsigned long> widths;
    for (size_t i = 0; i < c.widths.size(); ++i) widths.push_back(8 + 4 * i);
    std::vector<unsigned long> tried;
    m2::add_record_candidates(candidates, R, widths, [&](uint64_t w, Candidate& out) {
      tried.push_back(w);
      const double cost = c.widths[(w - 8) / 4];
      if (cost < 0) return false;
      out = candidate(cost, w, w);
      return true;
    });
    EXPECT_EQ(tried, c.tried) << c.name;
    std::vector<unsigned long> kept;
    for (const Candidate& k : candidates)
      if (k.width != 0) kept.push_back(k.width);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST(CandidateChoice, CheapestBelowTheBaselineWithSlicesForRecords) {
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    std::vector<uint64_t> slices_fail;  // records whose slice test fails, by id
    uint64_t chosen;                   // 0: the raw program
    std::vector<uint64_t> tested;
  } cases[] = {
      {"nothing below 0.995 R", {candidate(995, 1), candidate(999, 2, 8)}, {}, 0, {}},
      {"just below 0.995 R", {candidate(995, 1), candidate(994.9, 2)}, {}, 2, {}},
      {"the earlier of equal costs", {candidate(700, 1), candidate(700, 2)}, {}, 1, {}},
      {"records at 0.5 R skip the slices", {candidate(500, 1, 8)}, {1}, 1, {}},
      {"records above 0.5 R pass the slices", {candidate(500.1, 1, 8)}, {}, 1, {1}},
      {"failed records make way", {candidate(900, 1), candidate(600, 2, 8), candidate(700, 3, 12)}, {2}, 3, {2, 3}},
      {"down to raw", {candidate(600, 2, 8), candidate(700, 3, 12)}, {2, 3}, 0, {2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> tested;
    const m2::Prog got = m2::choose_candidate(mc::mcvec<Candidate>(c.candidates.begin(), c.candidates.end()), R,
                                              m2::raw_prog(0), [&](const Candidate& k) {
                                                const uint64_t id = id_of(k.prog);
                                                tested.push_back(id);
                                                for (uint64_t f : c.slices_fail)
                                                  if (f == id) return false;
                                                return true;
                                              });
    EXPECT_EQ(id_of(got), c.chosen) << c.name;
    EXPECT_EQ(tested, c.tested) << c.name;
  }
}

// Records of 16 bytes, a counter and a slow reading then eight fixed bytes, planned as two
// differenced fields; from the start of slice `good` on the bytes are noise, which the records
// code worse than raw.
struct SliceCase {
  m2::RecPlan plan;
  std::vector<unsigned char> data;

  explicit SliceCase(uint64_t good) {
    plan.width = 16;
    for (uint64_t offset : {0, 4}) {
      m2::Slot s;
      s.offset = offset;
      s.size = 4;
      mc::Stage delta;
      delta.kind = mc::kStageDelta;
      s.stages.push_back(delta);
      plan.slots.push_back(s);
    }
    const uint64_t m = 0x8000 / 16, rows = 16 * m + 1;
    const uint64_t noise_from = good * (rows - m) / 15;  // the first record of slice `good`
    mctest::Rng rng{7};
    uint32_t reading = 5000;
    for (uint64_t r = 0; r < rows; ++r) {
      reading += static_cast<uint32_t>(rng.below(3));
      for (int k = 0; k < 16; ++k) {
        const uint32_t field = k < 4 ? static_cast<uint32_t>(r) : reading;
        data.push_back(r >= noise_from ? static_cast<unsigned char>(rng.next())
                       : k < 8         ? static_cast<unsigned char>(field >> (8 * (k % 4)))
                                       : static_cast<unsigned char>(k));
      }
    }
  }
};

TEST(CandidateChoice, RecordsMustWinTwelveOfSixteenSlices) {
  for (uint64_t good : {12, 11}) {
    const SliceCase c(good);
    EXPECT_EQ(m2::slices_win(c.plan, c.data.data(), c.data.size()), good == 12) << good;
  }
  // With 16 slices' worth of records or fewer there is no test.
  const SliceCase short_case(0);
  EXPECT_TRUE(m2::slices_win(short_case.plan, short_case.data.data(), 16 * 16 * 0x800));
}

}  // namespace
