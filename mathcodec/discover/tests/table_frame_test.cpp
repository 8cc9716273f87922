/*
 * Builds table frames from one hand-made template, checks the classes that come out, and checks
 * which separator a token slot ends up with once its cells are known. The first test only reads
 * what table_frame leaves in tf.frame. The second builds a new frame for each case, sets a
 * separator on one token slot, supplies the cells and calls table_fix_terms, so table_frame has to
 * run before there is a slot to set.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/table_frame.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using mctest::message_of;

TEST(TableFrame, Classes) {
  m2::TF tf;
  tf.cols = 1;
  mcvec<mcvec<tv::Part>> templates(1);
  m2::tpl_lit(templates[0], "#");
  tv::Fmt f;
  m2::tpl_slot(templates[0], f);
  m2::dtx::table_frame(tf, templates);
  const tv::Frame& fr = tf.frame;
  ASSERT_EQ(fr.classes.size(), 4u);
  EXPECT_EQ(fr.n_classes, 4);
  EXPECT_EQ(fr.n_tmpl, 4);
  EXPECT_EQ(fr.sep_class, -1);
  EXPECT_EQ(fr.delim, 0);
  EXPECT_EQ(fr.src_mode, 0);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(fr.classes[c].name, "L" + std::to_string(c));
    EXPECT_TRUE(fr.classes[c].coded);
    EXPECT_EQ(fr.classes[c].ref, -1);
  }
  EXPECT_EQ(fr.classes[0].n_slots, 2);
  EXPECT_EQ(fr.classes[1].n_slots, 1);
  const tv::Slot& raw = fr.classes[2].parts[0].slot;
  EXPECT_EQ(raw.kind, 2);
  EXPECT_EQ(raw.align, 1);
  EXPECT_EQ(raw.lead0, 1);
  EXPECT_EQ(fr.classes[0].parts[1].slot.kind, 0);
  EXPECT_EQ(fr.classes[0].parts[1].slot.lead0, 1);
  // Class 3 keeps the template's own order: "#" is part 0, so the class's one slot sits at part 1.
  EXPECT_EQ(fr.classes[3].slot_parts, mcvec<int32_t>({1}));
  EXPECT_EQ(fr.classes[3].parts[0].text, "#");
}

// A dictionary token slot whose separator its cells hold gets the smallest free byte value.
TEST(TableFrame, SeparatorRepair) {
  struct Case {
    const char* name;
    std::string cells;  // every byte value in it occurs in a cell
    int sep;
    int repaired;  // -1: the repair fails
  };
  std::string all_but_0, all;
  for (int b = 1; b < 256; ++b) all_but_0 += static_cast<char>(b);
  // Adding a char keeps the zero byte; adding the literal "\0" would append nothing.
  all = all_but_0 + '\0';
  // A free separator stays as it is, even when a smaller byte is free too: 'x' is kept although 0
  // occurs in no cell. In "a\nb" the separator 10 is taken, so it becomes 0.
  const std::vector<Case> rows = {
      {"separator free, a smaller byte free too", "abc", 'x', 'x'},
      {"separator used", "a\nb", '\n', 0},
      {"every byte but 0", all_but_0, '\n', 0},
      {"every byte", all, '\n', -1},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    // Class 2 reads its cells from parsed.raw and class 3 from its own token list, so both sources
    // are tried.
    for (int cls : {2, 3}) {
      m2::TF tf;
      tf.cols = 1;
      tv::Fmt tok;
      tok.kind = 2;
      mcvec<mcvec<tv::Part>> templates(1);
      m2::tpl_slot(templates[0], tok);
      m2::dtx::table_frame(tf, templates);
      // A reference into the frame, so the change table_fix_terms makes there is visible in the
      // check below.
      tv::Slot& s = tf.frame.classes[static_cast<size_t>(cls)].parts[0].slot;
      s.tok_mode = 3;
      s.tok_sep = c.sep;
      m2::TParsed parsed;
      parsed.classes.resize(4);
      parsed.classes[3] = tv::ParsedClass(1, 0);
      mcvec<std::string>& cells = cls == 2 ? parsed.raw : parsed.classes[3].tokens[0];
      // The bytes are split over two cells, "abc" into "a" and "bc", so a scan that looked at one
      // cell only would miss used values.
      cells.push_back(c.cells.substr(0, c.cells.size() / 2));
      cells.push_back(c.cells.substr(c.cells.size() / 2));
      if (c.repaired < 0) {
        EXPECT_EQ(message_of([&] { m2::dtx::table_fix_terms(tf, parsed); }),
                  "table: a token column uses every byte value");
        continue;
      }
      m2::dtx::table_fix_terms(tf, parsed);
      EXPECT_EQ(s.tok_sep, c.repaired);
    }
  }
}

}  // namespace
