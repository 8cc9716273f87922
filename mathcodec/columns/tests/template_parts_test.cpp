// The template builders: literals merging, slots with their defaults, and the class over them
// taking rows as the row parser reads them.
#include <string>

#include <gtest/gtest.h>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"

using namespace mc;

namespace {

tv::Fmt fmt_of(int kind) {
  tv::Fmt f;
  f.kind = kind;
  return f;
}

TEST(TemplateParts, LiteralsMergeAndEmptyOnesVanish) {
  mcvec<tv::Part> parts;
  m2::tpl_lit(parts, "");
  EXPECT_TRUE(parts.empty());
  m2::tpl_lit(parts, "a");
  m2::tpl_lit(parts, "b");
  m2::tpl_slot(parts, fmt_of(0));
  m2::tpl_lit(parts, "");
  m2::tpl_lit(parts, "c");
  // The size is asserted rather than expected, because the indexing below needs all three parts to
  // exist.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].lit);
  EXPECT_EQ(parts[0].text, "ab");
  EXPECT_FALSE(parts[1].lit);
  EXPECT_TRUE(parts[1].text.empty());
  EXPECT_TRUE(parts[2].lit);
  EXPECT_EQ(parts[2].text, "c");
  // A literal carries the default slot; a slot its format and the slot defaults otherwise.
  EXPECT_EQ(parts[0].slot.kind, 0);
  EXPECT_EQ(parts[0].slot.bits, 32);
  EXPECT_EQ(parts[0].slot.tok_ctx, 1);
  tv::Fmt f = fmt_of(1);
  f.dec = 2;
  f.lead0 = 1;
  // The format's own fields reach the slot unchanged, while what the format lacks, such as the
  // token mode and the stage lists, stays at the slot defaults.
  m2::tpl_slot(parts, f);
  // The reference is taken after the last append, since growing the vector could move its
  // elements.
  const tv::Slot& s = parts.back().slot;
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.dec, 2);
  EXPECT_EQ(s.lead0, 1);
  EXPECT_EQ(s.tok_mode, 0);
  EXPECT_EQ(s.tok_ctx, 1);
  EXPECT_TRUE(s.stages.empty());
  EXPECT_TRUE(s.stages2.empty());
}

TEST(TemplateParts, ClassListsItsSlotsAndParsesRows) {
  mcvec<tv::Part> parts;
  m2::tpl_lit(parts, "id ");
  m2::tpl_slot(parts, fmt_of(0));
  m2::tpl_lit(parts, " at ");
  tv::Fmt dec = fmt_of(1);
  dec.dec = 1;
  m2::tpl_slot(parts, dec);
  const tv::Cls c = m2::tpl_cls(parts);
  EXPECT_TRUE(c.coded);
  EXPECT_FALSE(c.runs);
  EXPECT_EQ(c.ref, -1);
  EXPECT_TRUE(c.name.empty());
  EXPECT_EQ(c.parts.size(), 4u);
  ASSERT_EQ(c.slot_parts.size(), 2u);
  // Slots are listed by their position among all parts: the literals hold 0 and 2, so the slots
  // are 1 and 3.
  EXPECT_EQ(c.slot_parts[0], 1);
  EXPECT_EQ(c.slot_parts[1], 3);
  EXPECT_EQ(c.n_slots, 2);
  EXPECT_TRUE(c.order.empty());

  mcvec<tv::Cell> cells(2);
  // One cell, token and exception text per slot, so two of each for this class.
  mcvec<std::string> toks(2), excs(2);
  const std::string row = "id 42 at -3.5";
  ASSERT_TRUE(tv::parse_row(c, reinterpret_cast<const uint8_t*>(row.data()), row.size(), cells, toks, excs));
  EXPECT_EQ(cells[0].value, 42);
  // A fixed decimal is read as a scaled integer: with one decimal, -3.5 becomes -35.
  EXPECT_EQ(cells[1].value, -35);
  // Only the second literal differs here and both values would still read, so the mismatch alone
  // must reject the row.
  const std::string other = "id 42 to -3.5";
  EXPECT_FALSE(tv::parse_row(c, reinterpret_cast<const uint8_t*>(other.data()), other.size(), cells, toks, excs));
  EXPECT_EQ(m2::tpl_cls({}).n_slots, 0);
}

}  // namespace
