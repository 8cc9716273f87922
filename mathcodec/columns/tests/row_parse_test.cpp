/*
 * Checks how tv::parse_row splits one text line over the parts of a class, through a single table
 * of cases. lit and slot build the parts, cls_of joins them into a class with its slot index, and
 * the loop parses each line into fresh cells, tokens and exception texts. Each slot's outcome
 * becomes one string, so numbers, tokens and exceptions can stand side by side in the table.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/row_parse.h"

using namespace mc;

namespace {

// p.lit keeps its default, which cls_of has to see as true, or the text would be counted as a
// slot.
tv::Part lit(const std::string& text) {
  tv::Part p;
  p.text = text;
  return p;
}

// set runs last, so a row can override any slot field; a null set leaves the defaults.
tv::Part slot(int kind, const std::function<void(tv::Slot&)>& set = nullptr) {
  tv::Part p;
  p.lit = false;
  p.slot.kind = kind;
  if (set) set(p.slot);
  return p;
}

tv::Cls cls_of(const std::vector<tv::Part>& parts) {
  tv::Cls c;
  c.coded = true;
  for (const tv::Part& p : parts) {
    // The index is taken before the push, so it is the place the part is about to get: slot,
    // literal, slot gives slot_parts {0, 2} and n_slots 2.
    if (!p.lit) c.slot_parts.push_back(static_cast<int32_t>(c.parts.size()));
    c.parts.push_back(p);
  }
  c.n_slots = static_cast<int32_t>(c.slot_parts.size());
  return c;
}

// What a slot became: "=value", "=value-0" for a flagged negative zero, "tok:text" or "exc:text".
struct Case {
  const char* name;
  std::vector<tv::Part> parts;
  std::string line;
  bool parses;
  // Empty where parses is false, since the loop compares no slots of a rejected line.
  std::vector<std::string> slots;
};

TEST(RowParse, Examples) {
  auto exc = [](tv::Slot& s) { s.exc = 1; };
  const std::string long_digits(193, '1');
  // With dec 2, "3.14159" is read up to "3.14", gives 314 and leaves "159" for the literal. The
  // broken date kept as exception takes no bytes itself, so its text is empty and the literal
  // matches the whole line.
  const std::vector<Case> rows = {
      {"date pattern broken, with exceptions", {slot(6, [](tv::Slot& s) { s.style = 1, s.exc = 1; }), lit("12/31/20x9")}, "12/31/20x9", true, {"exc:"}},
      {"date pattern broken, without exceptions", {slot(6, [](tv::Slot& s) { s.style = 1; }), lit("12/31/20x9")}, "12/31/20x9", false, {}},
      {"fixed decimal stops after its digits", {slot(1, [](tv::Slot& s) { s.dec = 2; }), lit("159")}, "3.14159", true, {"=314"}},
      {"fixed decimal without its point", {slot(1, [](tv::Slot& s) { s.dec = 2; })}, "314", false, {}},
      {"token ends at the next literal", {slot(2), lit(","), slot(2)}, "a,b,c", true, {"tok:a", "tok:b,c"}},
      {"token without the next literal", {slot(2), lit(";"), slot(2)}, "a,b,c", false, {}},
      {"token padded behind", {slot(2, [](tv::Slot& s) { s.width = 4, s.align = 1; })}, "ab  ", true, {"tok:ab"}},
      {"token padded in front", {slot(2, [](tv::Slot& s) { s.width = 4, s.align = 0; })}, "  ab", true, {"tok:ab"}},
      {"token of fixed width", {slot(2, [](tv::Slot& s) { s.width = 4, s.align = 2; })}, "ab  ", true, {"tok:ab  "}},
      {"token keeps the spaces on its other side", {slot(2, [](tv::Slot& s) { s.width = 4, s.align = 1; })}, " ab ", true, {"tok: ab"}},
      {"token shorter than its width", {slot(2, [](tv::Slot& s) { s.width = 4, s.align = 1, s.exc = 1; })}, "1", false, {}},
      {"plain integer", {slot(0), lit(" "), slot(0)}, "-12 345", true, {"=-12", "=345"}},
      {"integer with a leading zero", {slot(0)}, "007", false, {}},
      {"integer with a leading zero kept as exception", {slot(0, exc)}, "007", true, {"exc:007"}},
      {"integer sign at the end", {slot(0)}, "-", false, {}},
      {"value text of 193 bytes", {slot(4, exc)}, long_digits, true, {"exc:" + long_digits}},
      {"value text of 193 bytes, no exceptions", {slot(4)}, long_digits, false, {}},
      {"negative zero with marks", {slot(1, [](tv::Slot& s) { s.dec = 1, s.lead0 = 1, s.nz = 1; })}, "-0.0", true, {"=0-0"}},
      {"negative zero without marks", {slot(1, [](tv::Slot& s) { s.dec = 1, s.lead0 = 1; })}, "-0.0", false, {}},
      {"negative zero without marks, as exception", {slot(1, [](tv::Slot& s) { s.dec = 1, s.lead0 = 1, s.exc = 1; })}, "-0.0", true, {"exc:-0.0"}},
      {"hexadecimal never takes exceptions", {slot(3, exc)}, "zz", false, {}},
      {"hexadecimal", {slot(3), lit("h")}, "ff0h", true, {"=4080"}},
      {"hexadecimal upper case", {slot(3, [](tv::Slot& s) { s.style = 1; })}, "FF", true, {"=255"}},
      {"fixed width integer past the line", {slot(0, [](tv::Slot& s) { s.width = 5; })}, "12", false, {}},
      {"bytes left after the parts", {slot(0)}, "12x", false, {}},
      {"class without parts, empty line", {}, "", true, {}},
      {"class without parts, a byte", {}, "x", false, {}},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    const tv::Cls cls = cls_of(c.parts);
    // No row has more than two slots, so four entries are enough; new vectors per row keep one
    // case's results out of the next.
    mcvec<tv::Cell> cells(4);
    mcvec<std::string> toks(4), excs(4);
    const bool ok = tv::parse_row(cls, reinterpret_cast<const uint8_t*>(c.line.data()), c.line.size(), cells, toks, excs);
    // A wrong verdict ends the test, as the slots would mean nothing after it.
    ASSERT_EQ(ok, c.parses);
    if (!ok) continue;
    for (size_t s = 0; s < c.slots.size(); ++s) {
      const tv::Slot& sl = cls.parts[static_cast<size_t>(cls.slot_parts[s])].slot;
      std::string got;
      // Kind 2 is tested before the cell state because its text is read from toks, not from cells.
      if (sl.kind == 2)
        got = "tok:" + toks[s];
      else if (cells[s].state == 1)
        got = "exc:" + excs[s];
      else
        got = "=" + std::to_string(cells[s].value) + (cells[s].neg_zero ? "-0" : "");
      EXPECT_EQ(got, c.slots[s]) << "slot " << s;
    }
  }
}

}  // namespace
