/*
 * Checks the fixed layouts and byte tables that slot lookups rest on, and the running state
 * QelContexts keeps about the bytes it has seen. The Shelf tests build one through make_shelf and
 * compare its offset tables and region starts with worked values. The context tests pass a string
 * to fed(), which calls Update byte by byte and returns the resulting state. Words, columns and
 * stems depend on switches or a ring set before the first byte, so fed() sets them up front.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "cm/byte_contexts.h"
#include "cm/byte_tables.h"
#include "cm/shelf.h"

namespace {

// One sample of a table or function: the input and the result expected for it.
struct Point {
  int index;
  int value;
};

// The default limit of all ones leaves the size to the level alone.
std::unique_ptr<qelshelf::Shelf> make_shelf(bool text, uint32_t level, uint64_t limit = ~uint64_t(0),
                                             uint64_t base = 0) {
  auto shelf = std::make_unique<qelshelf::Shelf>();
  shelf->init(qelshelf::Settings{text, level, limit, base}, nullptr);
  return shelf;
}

// An index is a leading 1 followed by the bits known so far. Up to 15 the nibble offset is the
// index less 1; beyond that it is 64 + 15 * first nibble + node - 1, where node is a leading 1 and
// the bits of the second nibble. Index 34 is 1 0001 0: nibble 1, node 2, so 64 + 15 + 1 = 80.
// node_row follows the same rule with 15 in place of 64.
TEST(CmShelf, NodeLayout) {
  auto shelf = make_shelf(true, 0);
  const Point nibble[] = {{0, 0},   {1, 0},   {15, 14},  {16, 64},  {17, 79},  {31, 289}, {32, 65},
                          {33, 66}, {34, 80}, {63, 291}, {64, 67},  {127, 295}, {128, 71}, {255, 303}};
  for (const Point& p : nibble) EXPECT_EQ(shelf->nibble_offset[p.index], p.value) << p.index;
  const Point row[] = {{1, 0}, {15, 14}, {16, 15}, {31, 240}, {32, 16}, {64, 18}, {128, 22}, {255, 254}};
  for (const Point& p : row) EXPECT_EQ(shelf->node_row[p.index], p.value) << p.index;
  const Point guess[] = {{0, 37}, {15, 45}, {156, 16}, {212, 63}, {255, 42}};
  for (const Point& p : guess) EXPECT_EQ(shelf->guess_offset[p.index], p.value) << p.index;

  std::set<int> offsets, rows;
  for (int f = 1; f < 256; ++f) {
    offsets.insert(shelf->nibble_offset[f]);
    rows.insert(shelf->node_row[f]);
    // The nibble offsets leave 15 to 63 free, and the guess offsets checked below stay within 16
    // to 63, so the two never collide.
    EXPECT_TRUE(shelf->nibble_offset[f] < 15 || shelf->nibble_offset[f] > 63) << f;
  }
  EXPECT_EQ(offsets.size(), 255u);
  EXPECT_EQ(*offsets.rbegin(), 303);
  // 255 different rows with 254 as the highest leave no gap from 0 up.
  EXPECT_EQ(rows.size(), 255u);
  EXPECT_EQ(*rows.rbegin(), 254);
  for (int s = 0; s < 256; ++s) {
    EXPECT_GE(shelf->guess_offset[s], 16) << s;
    EXPECT_LE(shelf->guess_offset[s], 63) << s;
  }
}

// The hashed share starts at 0x200000 << level, capped at 0x80000000. It is halved until it fits
// the limit together with the fixed 0x2080200 bytes, but not below 0x200. One byte short of an
// exact fit therefore costs half of it, 0x200000 down to 0x100000.
TEST(CmShelf, Regions) {
  struct Case {
    const char* name;
    bool text;
    uint32_t level;
    uint64_t limit, base;
    uint64_t b;  // the hashed share that results
  } const cases[] = {
      {"text level 0", true, 0, ~uint64_t(0), 0, 0x200000},
      {"binary level 0", false, 0, ~uint64_t(0), 0, 0x200000},
      {"level 6", true, 6, ~uint64_t(0), 0, 0x8000000},
      {"level 10", false, 10, ~uint64_t(0), 0, 0x80000000},
      {"level 12 capped", true, 12, ~uint64_t(0), 0, 0x80000000},
      {"base rounded down", true, 0, ~uint64_t(0), 1000, 0x200000},
      {"limit fits exactly", true, 0, 0x200000 + 0x2080200, 0, 0x200000},
      {"limit one short", true, 0, 0x200000 + 0x2080200 - 1, 0, 0x100000},
      {"limit too small", false, 0, 0, 0, 0x200},
  };
  for (const Case& c : cases) {
    auto shelf = make_shelf(c.text, c.level, c.limit, c.base);
    // The base is rounded down to a multiple of 512, so 1000 counts as 512.
    const uint64_t top = (c.base & ~uint64_t(511)) + c.b;
    // Text puts the order2 region first and counts it in hashed_size; binary puts it after order0
    // and order1. The three take the same total either way, so region3 starts at the same offset
    // in both.
    if (c.text) {
      EXPECT_EQ(shelf->order2, top) << c.name;
      EXPECT_EQ(shelf->order0, top + 0x2000000) << c.name;
      EXPECT_EQ(shelf->order1, top + 0x2000200) << c.name;
      EXPECT_EQ(shelf->hashed_size, top + 0x2000000) << c.name;
    } else {
      EXPECT_EQ(shelf->order0, top) << c.name;
      EXPECT_EQ(shelf->order1, top + 0x200) << c.name;
      EXPECT_EQ(shelf->order2, top + 0x20200) << c.name;
      EXPECT_EQ(shelf->hashed_size, top) << c.name;
    }
    EXPECT_EQ(shelf->region3, top + 0x2020200) << c.name;
    EXPECT_EQ(shelf->region4, top + 0x2040200) << c.name;
    EXPECT_EQ(shelf->region5, top + 0x2060200) << c.name;
    EXPECT_EQ(shelf->direct.base[0], shelf->order0) << c.name;
    EXPECT_EQ(shelf->direct.base[1], shelf->order1) << c.name;
    EXPECT_EQ(shelf->direct.base[2], shelf->order2) << c.name;
    EXPECT_EQ(shelf->direct.stride[2], 512u) << c.name;
  }
}

TEST(CmByteTables, TextOrder) {
  uint8_t order[256];
  qelbytes::text_order(order);
  const Point points[] = {{0, 16},   {15, 31},  {16, 32},  {17, 10},  {18, 13},  {19, 9},   {20, 0},
                          {31, 14},  {32, '.'}, {36, '!'}, {63, '~'}, {64, 'A'}, {79, 'P'}, {80, '0'},
                          {89, '9'}, {90, 'Q'}, {96, 'W'}, {97, 'a'}, {122, 'z'}, {123, 'X'}, {125, 'Z'},
                          {126, 127}, {127, 15}, {128, 128}, {255, 255}};
  for (const Point& p : points) EXPECT_EQ(order[p.index], p.value) << p.index;
  std::set<int> bytes(order, order + 256);
  // 256 different values in 256 entries make the table a permutation, with no byte lost or
  // doubled.
  EXPECT_EQ(bytes.size(), 256u);
}

TEST(CmByteTables, Classes) {
  const Point text[] = {{0x7f, 7}, {0x80, 0}, {0xff, 0}, {'?', 5}, {'(', 6}, {'a', 1}, {'z', 1}, {'A', 2},
                        {'Z', 2},  {'5', 2},  {'\n', 3}, {'\r', 3}, {'\t', 4}, {' ', 4}, {0, 7},  {31, 7},
                        {'}', 5},  {'{', 6},  {'~', 6},  {'"', 5}, {'\'', 5}, {'!', 5}, {']', 5}, {'[', 6}};
  for (const Point& p : text) EXPECT_EQ(qelbytes::text_class(uint8_t(p.index)), p.value) << p.index;
  // Many of these points sit on both sides of a step, such as 15 and 16, 131 and 132 or 254 and
  // 255, so a shifted boundary shows up.
  const Point binary[] = {{0, 0},   {1, 1},    {15, 1},   {16, 2},   {63, 2},   {64, 3},   {80, 4},
                          {127, 5}, {128, 6},  {131, 6},  {132, 7},  {143, 9},  {144, 10}, {191, 10},
                          {192, 11}, {232, 13}, {233, 13}, {234, 14}, {254, 14}, {255, 15}};
  for (const Point& p : binary) EXPECT_EQ(qelbytes::binary_class(uint8_t(p.index)), p.value) << p.index;
}

QelContexts fed(const std::string& s, bool stems = true, bool ring = false) {
  QelContexts c;
  c.words_on = 1;
  c.stems_on = stems ? 1 : 0;
  // Without a ring, column stays 0, as the Column test checks first.
  if (ring) c.ring.assign(QelContexts::kRingBytes, 0);
  // char may be signed, and the cast keeps bytes such as 0xC3 from turning negative.
  for (char ch : s) c.Update(uint8_t(ch));
  return c;
}

// The text must not end in a separator, since that finishes the word and resets word to 0.
uint64_t word_hash(const std::string& letters) { return fed(letters).word; }

TEST(CmQelContexts, Words) {
  // With stems off, finishing a word still clears the current hash but records nothing in
  // last_word or after_word.
  QelContexts first = fed("abc ", false);
  EXPECT_EQ(first.word, 0u);
  EXPECT_EQ(first.letters, 0u);
  EXPECT_EQ(first.last_word, 0u);
  EXPECT_EQ(first.after_word, 0);
  EXPECT_NE(fed("abc", false).word, 0u);

  struct Case {
    std::string text;
    std::string stem;
    uint8_t after_word;
  } const cases[] = {
      {"running ", "runn", 1},  {"RUNNING\n", "runn", 1}, {"red ", "red", 1},    {"cars ", "car", 1},
      {"boxes.", "box", 0},     {"dated ", "dat", 1},     {"quickly ", "quick", 1}, {"sing ", "sing", 1},
      {"bus ", "bus", 1},       {"sings ", "sing", 1},    {"ring ", "ring", 1},
  };
  for (const Case& c : cases) {
    QelContexts ctx = fed(c.text);
    // Comparing with the hash of the bare stem shows that a dropped suffix leaves no trace. One
    // ending is removed without further repair: "running" gives "runn", and "sings" gives "sing",
    // not "s".
    EXPECT_EQ(ctx.last_word, word_hash(c.stem)) << c.text;
    EXPECT_EQ(ctx.after_word, c.after_word) << c.text;
    EXPECT_EQ(ctx.word, 0u) << c.text;
  }
  QelContexts two = fed("red cars ");
  EXPECT_EQ(two.word_before, word_hash("red"));
  EXPECT_EQ(two.last_word, word_hash("car"));
  EXPECT_EQ(fed("Red").word, word_hash("red"));
  QelContexts off;  // word tracking off
  for (char ch : std::string("abc def ")) off.Update(uint8_t(ch));
  EXPECT_EQ(off.word, 0u);
  EXPECT_EQ(off.letters, 0u);
}

TEST(CmQelContexts, Brackets) {
  // Seventeen openers meet a stack of 16, so the '{' at the bottom is lost.
  QelContexts deep = fed("{" + std::string(16, '('));
  EXPECT_EQ(deep.depth, 16);
  EXPECT_EQ(deep.brackets[0], '(');  // the oldest entry was dropped
  // A closer pops the top entry even when the kinds differ, and does nothing on an empty stack.
  EXPECT_EQ(fed("[)").depth, 0);
  EXPECT_EQ(fed("]").depth, 0);
  EXPECT_EQ(fed("(()").depth, 1);
  EXPECT_EQ(fed("<[]").depth, 1);
  EXPECT_EQ(fed("a\"b\n").depth, 2);
  EXPECT_EQ(fed("(ab").since_bracket, 2);
  EXPECT_EQ(fed("(ab)").since_bracket, 0);
  // The distance is held at 255 instead of wrapping.
  EXPECT_EQ(fed(std::string(300, 'a')).since_bracket, 255);
}

// Letters of either case and '_' count as 'a', digits as '0', and blanks as ' '; repeats of these
// merge into one entry. Line feeds and brackets are added each time. The newest entry is in the
// low byte.
TEST(CmQelContexts, Runs) {
  struct Case {
    std::string text;
    uint64_t runs;
  } const cases[] = {
      {"aaaa", 'a'},
      {"Ab_c", 'a'},
      {"1234", '0'},
      {"a1a", ('a' << 16) | ('0' << 8) | 'a'},
      {" \t\r ", ' '},
      {"\n\n", ('\n' << 8) | '\n'},
      {"((", ('(' << 8) | '('},
  };
  for (const Case& c : cases) EXPECT_EQ(fed(c.text).runs, c.runs) << c.text;
}

// What the contexts tell of a byte before taking it is what taking it makes
// of them, at every step of text with words, nested and unmatched brackets,
// a deep stack and runs.
TEST(CmQelContexts, KnownBeforeTheByte) {
  const std::string text = "if (a[i] < b) { x = \"(y]\"; } // done\n" + std::string(18, '(') + "z)) 12, 345 <ok>";
  QelContexts c;
  c.words_on = 1;
  for (char ch : text) {
    const uint8_t b = uint8_t(ch);
    // These must be read before Update, which changes the state they are derived from.
    const uint64_t word = c.word_after(b), runs = c.runs_after(b);
    const uint8_t bracket = c.bracket_after(b);
    c.Update(b);
    EXPECT_EQ(word, c.word) << ch;
    EXPECT_EQ(runs, c.runs) << ch;
    // An empty stack reads as 0. After a closer, the value is the entry uncovered beneath it.
    EXPECT_EQ(bracket, c.depth > 0 ? c.brackets[c.depth - 1] : 0) << ch;
  }
}

TEST(CmQelContexts, Kinds) {
  // Each byte adds one hex digit at the low end: 'a', 'A', '0' and ' ' give 0, 1, 2 and 3 in
  // kinds_a, while kinds_b tells just the space apart from the others.
  QelContexts c = fed("aA0 ");
  EXPECT_EQ(c.kinds_a, 0x0123u);
  EXPECT_EQ(c.kinds_b, 0x0001u);
  QelContexts d = fed("\n\t_([{)]}\"=!,;:.#?");
  // kinds_a keeps 48 bits, the last twelve bytes, so the mask cuts the two leading digits of the
  // constant.
  EXPECT_EQ(d.kinds_a, 0x778889AABBBCDEull & 0xFFFFFFFFFFFF);
  EXPECT_EQ(d.kinds_b, 0x9ABCDEFFu);
  QelContexts high = fed("\xC3\xA9");
  EXPECT_EQ(high.kinds_a, 0xFFu);
  EXPECT_EQ(high.kinds_b, 0u);

  const uint8_t kinds[] = {0, 1, 4, 16, ' ', '!', '0', 'A', 'a', 127, 144, 192, 224, 240, 254, 255};
  QelContexts k;
  for (uint8_t b : kinds) k.Update(b);
  // The field holds eight digits, so the first eight of the sixteen bytes have already been
  // shifted out.
  EXPECT_EQ(k.byte_kinds, 0x89ABCDEFu);
}

TEST(CmQelContexts, Lines) {
  // A tab adds 8 and a space 1, so the indent is 9.
  QelContexts tabbed = fed("\t x");
  EXPECT_EQ(tabbed.indent, 9);
  EXPECT_EQ(tabbed.line_start, 'x');
  // The indent is a byte: 252 + 8 = 260 becomes 4. Once it has reached 255 it no longer changes,
  // as the next check shows.
  EXPECT_EQ(fed(std::string(252, ' ') + "\t").indent, 4);
  EXPECT_EQ(fed(std::string(255, ' ') + "\t").indent, 255);
  EXPECT_EQ(fed("  x  ").indent, 2);
  QelContexts lines = fed("ab\ncd\n  e");
  // The three lines start at offsets 0, 3 and 6.
  EXPECT_EQ(lines.line_at, 6u);
  EXPECT_EQ(lines.prev_line_at, 3u);
  EXPECT_EQ(lines.indent, 2);
  EXPECT_EQ(lines.line_start, 'e');
  EXPECT_EQ(lines.count, 9u);
  EXPECT_EQ(lines.recent & 0xFFFFFF, uint64_t(' ' << 16 | ' ' << 8 | 'e'));
}

// The low byte is the latest byte, and bits from 12 up hold the byte above the next position, not
// above the latest one: after "x" under "abcdef" that is 'b'. Bits from 8 up hold a column code,
// here the bytes since the line start plus 1. Further along it grows by one per four bytes, so 30
// bytes give 24 + 1 + 1 = 26 and 39 give 28, before it jumps to 44 at 40.
TEST(CmQelContexts, Column) {
  EXPECT_EQ(fed("abcdef\nxy").column, 0u);  // no ring: not computed
  struct Case {
    std::string text;
    uint64_t column;
  } const cases[] = {
      {"abcdef\n", '\n' | ('a' << 12)},
      {"abcdef\nx", 'x' | ('b' << 12) | (2 << 8)},
      {"abcdef\nxy", 'y' | ('c' << 12) | (3 << 8)},
      {"abcdef\nxyzuvw", 'w' | ('\n' << 12) | (7 << 8)},  // the line feed above counts as a byte
      {"abcdef\nxyzuvwq", 'q' | (8 << 8)},                // past the line above
      {"x", 'x' | (2 << 8)},                              // first line: nothing above
      {std::string(30, 'a'), 'a' | ((24 + 6 / 4 + 1) << 8)},
      {std::string(39, 'a'), 'a' | ((24 + 15 / 4 + 1) << 8)},
      {std::string(40, 'a'), 'a' | (44 << 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(fed(c.text, true, true).column, c.column) << c.text;
}

}  // namespace
