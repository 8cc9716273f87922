// String segment templates on hand-made strings: literal parts where the strings of the
// dominant shape agree, slots where they differ, one slot when no shape dominates, and the
// numeric slots' columns as the tuple coding takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcodec/discover/tests/tuple_rows.h"
#include "mathcodec/discover/tuple_template.h"

using namespace mc;

namespace {

using Rows = mctest::TupleRows;

// "[text]" for a literal, "<kind>" for a slot ("<kind.dec>" with decimals).
std::string describe(const mcvec<tv::Part>& parts) {
  std::string out;
  for (const tv::Part& p : parts) {
    if (p.lit) {
      out += "[" + p.text + "]";
      continue;
    }
    out += "<" + std::to_string(p.slot.kind);
    if (p.slot.dec) out += "." + std::to_string(p.slot.dec);
    out += ">";
  }
  return out;
}

TEST(TupleTemplate, PartsOfTheDominantShape) {
  std::vector<std::string> numbers, ids, mixed, spaced, shapeless;
  for (int i = 0; i < 200; ++i) {
    numbers.push_back("id=" + std::to_string(100 + 7 * i) + " t=" + std::to_string(10 + i % 50) + "." +
                      std::to_string(10 + i % 89) + "s");
    ids.push_back(std::string("user ") + static_cast<char>('a' + i % 26) + "x #" + std::to_string(i));
    // Every tenth string has another shape: 90 % is below the 95 % a template needs.
    mixed.push_back(i % 10 ? "n " + std::to_string(i) : "n:" + std::to_string(i));
    // One shape, but its space runs vary: a token slot that would swallow the number after it.
    spaced.push_back("n" + std::string(1 + i % 3, ' ') + std::to_string(i));
    shapeless.push_back("");
  }
  const struct {
    std::vector<std::string>* texts;
    const char* parts;
  } cases[] = {
      {&numbers, "[id=]<0>[ t=]<1.2>[s]"},
      {&ids, "[user ]<2>[ #]<0>"},
      {&mixed, "<2>"},
      {&spaced, "<2>"},
      {&shapeless, "<2>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts->front());
    const Rows r(*c.texts);
    m2::TextSlots slots;
    const m2::DSeg seg = m2::plan_string_segment(r.rows, 0, slots);
    EXPECT_EQ(seg.kind, 2u);
    EXPECT_EQ(describe(seg.parts), c.parts);
    // Every numeric slot is registered under (segment, slot number) with a value per row.
    size_t k = 0, numeric = 0;
    for (const tv::Part& p : seg.parts) {
      if (p.lit) continue;
      if (p.slot.kind != 2) {
        ++numeric;
        ASSERT_TRUE(slots.values.count({0, static_cast<int32_t>(k)}));
        EXPECT_EQ(slots.values.at({0, static_cast<int32_t>(k)}).size(), r.rows.size());
        EXPECT_EQ(slots.fmts.at({0, static_cast<int32_t>(k)}).kind, p.slot.kind);
      }
      ++k;
    }
    EXPECT_EQ(slots.values.size(), numeric);
  }
  const Rows r(numbers);
  m2::TextSlots slots;
  m2::plan_string_segment(r.rows, 0, slots);
  EXPECT_EQ(slots.values.at({0, 0})[5], 135);
  EXPECT_EQ(slots.values.at({0, 1})[5], 1515);
}

// A string that the template does not parse gives zeros and starts the slots afresh; a number
// kept as an exception repeats the slot's previous value.
TEST(TupleTemplate, ColumnsOfRowsThatDoNotParse) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("v=" + std::to_string(i % 2) + ":" + std::to_string(1000 + i));
  texts[50] = "v=1:0x";       // another shape, so no parse
  texts[60] = "v=0:-0";  // the dominant shape, but a negative zero the slot cannot mark
  const Rows r(texts);
  m2::TextSlots slots;
  const m2::DSeg seg = m2::plan_string_segment(r.rows, 0, slots);
  ASSERT_EQ(describe(seg.parts), "[v=]<0>[:]<0>");
  const mcvec<long long>& col = slots.values.at({0, 1});
  EXPECT_EQ(col[49], 1049);
  EXPECT_EQ(col[50], 0);
  EXPECT_EQ(col[51], 1051);
  EXPECT_EQ(col[60], 0);
  EXPECT_EQ(col[61], 1061);
  EXPECT_EQ(slots.values.at({0, 0})[50], 0);
  EXPECT_EQ(slots.values.at({0, 0})[51], 1);

  // Numbers with a few "." among them: too many shapes for a template, so one slot that keeps
  // the dots as exceptions, whose rows repeat the value before them.
  texts.clear();
  for (int i = 0; i < 100; ++i) texts.push_back(i % 10 == 5 ? "." : std::to_string(500 + i));
  const Rows dots(texts);
  m2::TextSlots one;
  const m2::DSeg single = m2::plan_string_segment(dots.rows, 0, one);
  ASSERT_EQ(describe(single.parts), "<0>");
  EXPECT_EQ(single.parts[0].slot.exc, 1);
  EXPECT_EQ(one.values.at({0, 0})[4], 504);
  EXPECT_EQ(one.values.at({0, 0})[5], 504);
  EXPECT_EQ(one.values.at({0, 0})[6], 506);
}

}  // namespace
