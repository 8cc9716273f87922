/*
 * Runs markup_transform over generated text and checks that it can be undone. In mode 0 the line
 * feeds inside repeated JSON or XML blocks are swapped for a substitute byte, so a block lies on
 * one line; in mode 1 text with bare carriage returns gains line feeds. The generators build an
 * input, reline() calls the transform and gathers its results, and unreline() is the tests' own
 * inverse, whose output is compared with the input. Inputs that do not qualify must be refused
 * with the caller's output arguments left as they were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/regions/markup_relining.h"

using namespace mc;

namespace {

// A refusal leaves substitute and mode at -1, which is neither a byte value nor one of the two
// modes.
struct Relined {
  bool ok = false;
  std::string out;
  int substitute = -1;
  int mode = -1;
};

Relined reline(const std::string& text) {
  mcvec<unsigned char> out;
  Relined r;
  r.ok = m2::dtx::markup_transform(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, r.substitute,
                                   r.mode);
  r.out.assign(out.begin(), out.end());
  return r;
}

// The inverse: in mode 1 every line feed goes, then every substitute becomes a line feed.
std::string unreline(const Relined& r) {
  std::string s;
  for (char c : r.out) {
    // A line feed in mode 1 output was added by the transform; the input's own one is carried by
    // the substitute before it. So "b\2\n" goes back to "b\n", and keeping the line feed would
    // double the break.
    if (r.mode == 1 && c == '\n') continue;
    // The cast keeps bytes from 0x80 up positive where char is signed, so they compare correctly
    // with the int substitute.
    s += static_cast<unsigned char>(c) == r.substitute ? '\n' : c;
  }
  return s;
}

// Linear congruential generator: the caller owns the state x, which wraps modulo 2^32, and gets
// the upper 16 bits, 0 to 65535. The low bits are dropped because they repeat with short periods.
uint32_t next(uint32_t& x) {
  x = x * 1103515245 + 12345;
  return x >> 16;
}

// An indented JSON array of `n` objects, one member per line; `indent` is the array's members'.
std::string pretty_json(int n, const std::string& indent = "  ") {
  std::string s = "[\n";
  uint32_t x = 1;
  for (int i = 0; i < n; ++i) {
    s += indent + "{\n";
    s += indent + indent + "\"id\": " + std::to_string(i) + ",\n";
    s += indent + indent + "\"name\": \"user" + std::to_string(next(x) % 1000) + "\",\n";
    s += indent + indent + "\"tags\": [\"a\", \"b\"],\n";
    s += indent + indent + "\"score\": " + std::to_string(next(x) % 100) + "." + std::to_string(next(x) % 10) + "\n";
    s += indent + (i + 1 < n ? "},\n" : "}\n");
  }
  return s + "]\n";
}

// An XML document of `n` records with attributes on their open tags; `blank_every` puts a blank
// line into every so-many-th record (0: none).
std::string pretty_xml(int n, int blank_every = 0) {
  std::string s = "<?xml version=\"1.0\"?>\n<records>\n";
  uint32_t x = 5;
  for (int i = 0; i < n; ++i) {
    s += "  <record id=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(next(x) % 7) + "\">\n";
    s += "    <name>item " + std::to_string(next(x) % 500) + "</name>\n";
    // Testing blank_every first also keeps the modulo from dividing by zero.
    if (blank_every && i % blank_every == 0) s += "\n";
    s += "    <empty/>\n";
    s += "    <price>" + std::to_string(next(x) % 90) + ".95</price>\n";
    s += "  </record>\n";
  }
  return s + "</records>\n";
}

// Lines ended by a bare carriage return, padded with 'x' lines to at least `size` bytes.
std::string cr_lines(const std::string& head, size_t size) {
  // The size is a lower bound, as the last entry is written whole; a caller that needs an exact
  // length cuts the result.
  std::string s = head;
  for (int i = 0; s.size() < size; ++i) s += "entry " + std::to_string(i) + "\r";
  return s;
}

// Which lines of the output hold a re-lined block: those with the substitute in them.
int joined_lines(const Relined& r) {
  int n = 0;
  size_t start = 0;
  // A line counts once however many substitutes it holds. When none is left, find gives npos,
  // which is not below lf, so the line adds 0. Text after the last line feed is not counted.
  for (size_t lf = r.out.find('\n'); lf != std::string::npos; start = lf + 1, lf = r.out.find('\n', start))
    n += r.out.find(static_cast<char>(r.substitute), start) < lf;
  return n;
}

TEST(MarkupRelining, JoinsEveryBlockOfTheLargestElement) {
  struct Row {
    std::string name;
    std::string text;
    int joined;
  };
  // A blank line inside a block keeps it from being joined: with 150 records and one in ten
  // affected, records 0, 10, ... 140 are 15 blocks, which leaves 135.
  const std::vector<Row> rows = {
      {"json", pretty_json(200), 200},
      {"json with tabs", pretty_json(200, "\t"), 200},
      {"xml with attributes", pretty_xml(150), 150},
      {"xml with blank lines", pretty_xml(150, 10), 135},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Relined r = reline(row.text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.mode, 0);
    EXPECT_EQ(r.substitute, 2);
    // Mode 0 swaps one byte for another, so the length cannot change.
    EXPECT_EQ(r.out.size(), row.text.size());
    EXPECT_EQ(joined_lines(r), row.joined);
    EXPECT_EQ(unreline(r), row.text);
  }
}

// Each object becomes one line, its inner line feeds substitutes; the array's own lines stay.
TEST(MarkupRelining, JoinedJsonObjectIsOneLine) {
  const std::string text = pretty_json(200);
  const Relined r = reline(text);
  ASSERT_TRUE(r.ok);
  // The match starts at the line feed before the closing brace; 5 further on is the line feed
  // after "},", which must survive because it ends the joined line.
  const size_t object_end = text.find("\n  },\n") + 5;
  std::string object = text.substr(2, object_end - 2);
  for (char& c : object)
    if (c == '\n') c = '\2';
  EXPECT_EQ(r.out.substr(0, object_end + 1), "[\n" + object + "\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "  }\n]\n");
}

// Blocks of 16 bytes under two elements: the one that sorts first (XML names before brackets) is
// joined; larger bytes win whatever the order.
TEST(MarkupRelining, ChoiceByBytesThenKeyOrder) {
  auto text = [](size_t brace_fill) {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "<a>\n xxxxxx\n</a>\n";
    for (int i = 0; i < 200; ++i) s += "{\n " + std::string(brace_fill, 'y') + "\n}\n";
    return s;
  };
  // With 11 fill bytes both blocks are 16 bytes without their last line feed: 3+1+7+1+4 for the
  // tag, 1+1+1+11+1+1 for the brace. 200 of each give 3200 bytes a side, a tie.
  const Relined same = reline(text(11));
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(same.out.substr(0, 12), "<a>\2 xxxxxx\2");
  EXPECT_EQ(same.out.substr(same.out.size() - 17), "{\n yyyyyyyyyyy\n}\n");
  // One more fill byte makes the brace blocks 17 bytes, 3400 against 3200, so the choice flips and
  // the tag blocks keep their line feeds.
  const Relined larger = reline(text(12));
  ASSERT_TRUE(larger.ok);
  EXPECT_EQ(larger.out.substr(0, 12), "<a>\n xxxxxx\n");
  EXPECT_EQ(larger.out.substr(larger.out.size() - 18), "{\2 yyyyyyyyyyyy\2}\n");
}

TEST(MarkupRelining, LinesThatAreNotOpenOrClose) {
  auto records = [](const std::string& open, const std::string& close) {
    std::string s;
    // 300 records keep even the shortest row, "{" with "]", at 4990 bytes, above the 4096 the
    // transform asks for, so a refusal here comes from the open and close lines and not from the
    // size.
    for (int i = 0; i < 300; ++i) s += open + "\n  <v>" + std::to_string(i) + "</v>\n" + close + "\n";
    return s;
  };
  struct Row {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"plain", records("<r>", "</r>"), true},
      {"open tag without '>'", records("<r", "</r>"), false},
      {"lone '<'", records("<", "</r>"), false},
      {"close tag without '>'", records("<r>", "</r"), false},
      {"self-closing open", records("<r/>", "</r>"), false},
      {"'>' before the end", records("<r>x", "</r>"), false},
      {"name after '<' not a letter", records("<1>", "</1>"), false},
      {"other close name", records("<r>", "</s>"), false},
      {"brace closed by bracket", records("{", "]"), false},
      {"bracket closed by bracket and comma", records("[", "],"), true},
      {"trailing blanks and carriage return", records("<r>  ", "</r>\t\r"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Relined r = reline(row.text);
    EXPECT_EQ(r.ok, row.ok);
    if (r.ok) {
      EXPECT_EQ(r.mode, 0);
      EXPECT_EQ(unreline(r), row.text);
    }
  }
}

TEST(MarkupRelining, BareCarriageReturns) {
  const Relined r = reline(cr_lines("a\rb\nc\r\n", 5000));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.substitute, 2);
  // A bare carriage return gets a line feed after it, and an original line feed becomes the
  // substitute plus a line feed. The 7 bytes of the head hold 3 breaks and so become 10.
  EXPECT_EQ(r.out.substr(0, 10), "a\r\nb\2\nc\r\2\n");
  const std::string input = cr_lines("a\rb\nc\r\n", 5000);
  // Counts the bytes added: one per line feed and one per bare carriage return. A "\r\n" pair
  // counts once, through its line feed, and a carriage return at the very end counts as bare.
  size_t breaks = 0;
  for (size_t i = 0; i < input.size(); ++i)
    breaks += input[i] == '\n' || (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] != '\n'));
  EXPECT_EQ(r.out.size(), input.size() + breaks);
  EXPECT_EQ(unreline(r), input);
}

TEST(MarkupRelining, Refusals) {
  std::string every_substitute = cr_lines("", 5000);
  // Bytes 1 to 31 all occur, so no control byte is free to stand for a line feed.
  for (int b = 1; b < 32; ++b) every_substitute += static_cast<char>(b);
  std::string windows;
  for (int i = 0; windows.size() < 5000; ++i) windows += "row " + std::to_string(i) + "\r\n";
  std::string few_bare;  // 63 bare carriage returns
  for (int i = 0; i < 63; ++i) few_bare += "x " + std::to_string(i) + "\r";
  few_bare += std::string(5000, 'y');
  // The 5000 bytes hold 511 carriage returns, so 20000 line feeds come to about 39 for each.
  std::string many_lf = cr_lines("", 5000);  // more than 20 line feeds per bare carriage return
  many_lf += std::string(20 * 1000, '\n');
  struct Row {
    std::string name;
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"4095 bytes", cr_lines("", 4096).substr(0, 4095), false},
      {"4096 bytes", cr_lines("", 4096).substr(0, 4096), true},
      {"every substitute in use, markup", pretty_json(200) + every_substitute, false},
      {"every substitute in use, carriage returns", every_substitute, false},
      {"windows line ends", windows, false},
      {"63 bare carriage returns", few_bare, false},
      {"too many line feeds", many_lf, false},
      {"15 blocks", pretty_json(15) + std::string(10, '\n'), false},
      {"blocks below 30 % of the input", pretty_json(200) + std::string(60000, 'z') + "\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Marker values show whether a refusal wrote anything: the one byte in out, 77 and 88 must all
    // come back untouched.
    mcvec<unsigned char> out{'k'};
    int substitute = 77, mode = 88;
    EXPECT_EQ(m2::dtx::markup_transform(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size(), out,
                                        substitute, mode),
              row.ok);
    if (!row.ok) {
      EXPECT_EQ(out.size(), 1u);
      EXPECT_EQ(substitute, 77);
      EXPECT_EQ(mode, 88);
    }
  }
}

// Whatever the input, a re-lining undoes exactly and the transform gives the same answer twice.
TEST(MarkupRelining, RoundTripOnVariedText) {
  std::vector<std::string> texts = {pretty_json(300), pretty_xml(300, 7), cr_lines("head\n", 20000)};
  std::string mixed;
  uint32_t x = 3;
  for (int i = 0; mixed.size() < 60000; ++i) {
    const uint32_t r = next(x) % 8;
    if (r == 0) mixed += pretty_json(static_cast<int>(next(x) % 30), std::string(next(x) % 3 + 1, ' '));
    if (r == 1) mixed += pretty_xml(static_cast<int>(next(x) % 30), static_cast<int>(next(x) % 5));
    if (r == 2) mixed += std::string(next(x) % 4, ' ') + "}\r" + std::string(next(x) % 3, '\t') + "{\n";
    if (r >= 3) mixed += std::string(next(x) % 6, ' ') + "<t" + std::to_string(r) + ">\n";
  }
  texts.push_back(mixed);
  std::string noise;
  // The literal has 15 characters, so index 15 picks its terminating zero and the noise also
  // contains zero bytes. Byte 2 occurs too, which rules it out as the substitute.
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>("<>{}[] \t\r\n/ab,\2"[next(x) % 16]);
  texts.push_back(noise);
  // Indented markup with structure bytes scattered over it: lines that look half like open or
  // close lines, blocks cut short or closed twice.
  for (int round = 0; round < 8; ++round) {
    std::string damaged = round % 2 ? pretty_xml(200) : pretty_json(200);
    // The edits double each round, from 10 up to 1280. The modulus 13 equals the literal's length,
    // so no zero byte is written here.
    for (int i = 0; i < 10 << round; ++i) damaged[next(x) % damaged.size()] = "<>/{}[],\n\r \t\2"[next(x) % 13];
    texts.push_back(damaged);
  }
  // Refused texts are skipped below, so this count keeps the test from passing without having
  // checked any round trip.
  int relined = 0;
  for (const std::string& text : texts) {
    const Relined r = reline(text);
    const Relined again = reline(text);
    EXPECT_EQ(r.ok, again.ok);
    EXPECT_EQ(r.out, again.out);
    if (!r.ok) continue;
    ++relined;
    // Holds because these texts contain line feeds: the substitute stands only for those, so in
    // mode 1 a text with carriage returns alone would have none in its output.
    EXPECT_EQ(r.out.find(static_cast<char>(r.substitute)) == std::string::npos, false);
    // A substitute already present in the input would come back from the inverse as a false line
    // feed.
    EXPECT_EQ(text.find(static_cast<char>(r.substitute)), std::string::npos);
    EXPECT_EQ(unreline(r), text);
  }
  EXPECT_GE(relined, 6);
}

}  // namespace
