/*
 * Tests the worksheet filter from exact encoded bytes up to whole workbooks. A table of small
 * inputs pins the encoded form and the round trip, and further tests cover the choice of coding,
 * the output limit, damaged input, sheets written by openpyxl and the name and content checks.
 * Most go through the framed calls, so frame byte 1 or 0 tells whether an input was coded or
 * stored. Framed makes the frame and Shown turns control bytes into visible ones for comparison.
 */
#include "filters/worksheet/worksheet_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/tool_fixtures.h"

namespace vorn {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// The skeleton, header and values of an encoded form, with the separators and markers shown as
// "|" and "*".
std::string Shown(const std::vector<uint8_t>& encoded) {
  std::string s = Text(encoded);
  for (char& c : s) {
    // The replacement cannot be undone, as | and * may also occur in the text, so the result
    // serves only for comparing.
    if (c == 3) c = '|';
    if (c == 1) c = '*';
  }
  return s;
}

std::vector<uint8_t> Framed(const std::string& xml) {
  std::vector<uint8_t> out;
  XlsxFilterFile(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &out);
  return out;
}

// Rows numbered from 1 to n, each with its cell in column A.
std::string Rows(int n) {
  // Each row is a self-closing element with only its r attribute, so the encoded form has a single
  // column of integers.
  std::string xml = "<sheetData>";
  for (int r = 1; r <= n; ++r) xml += "<row r=\"" + std::to_string(r) + "\"/>";
  return xml + "</sheetData>";
}

struct Case {
  const char* name;
  std::string xml;
  std::string encoded;  // the encoded form as Shown() prints it; empty: stored with frame 00
};

TEST(WorksheetFilter, EncodesEachShapeAsWritten) {
  // Expected forms list the skeleton, the counts and the values. In the case with differences both
  // ways, the plain tokens cost 7+6+6+2+6+3 = 30 bytes and the differences 7+4+3+2+3+7 = 26, so
  // differences win. In the one where they cost more, it is 13 plain against 4+4+3+5 = 16.
  const Case cases[] = {
      {"attribute without =", "<a>\n  <b x/>\n</a>", ""},
      {"no values", "<a>\n  <b/>\n</a >", "<a>\n  <b/>\n</a >||"},
      {"cell in its row", "<row r=\"7\"><c r=\"B7\"><v>5</v></c></row>",
       "<row r=\"*\"><c r=\"*\"><v>*</></></>|1\n1\n1\n|7|B|5|"},
      {"cell in another row", "<row r=\"8\"><c r=\"B7\"><v>5</v></c></row>",
       "<row r=\"*\"><c r=\"*\"><v>*</></></>|1\n1\n1\n|8|B7|5|"},
      {"reference of letters only", "<row r=\"1\"><c r=\"AB\"/></row>", ""},
      {"rows 1 to 9 stay plain", Rows(9), "<sheetData>" + [] {
         // Nine equal row elements, since only the value behind the marker differs between them.
         std::string s;
         for (int r = 1; r <= 9; ++r) s += "<row r=\"*\"/>";
         return s;
       }() + "</>|9\n|1|2|3|4|5|6|7|8|9|"},
      {"repeated strings", "<a>x</a><a>x</a><a>x</a>", "<a>*</><a>*</><a>*</>|3\n|x|=|=|"},
      {"escaped tokens", "<a>=x</a><a>+12</a><a>!</a><a>~</a>", "<a>*</><a>*</><a>*</><a>*</>|4\n|!=x|!+12|!!|!~|"},
      {"never differences", "<a>-0</a><a>-1</a><a>007</a><a>8</a><a>1234567890123456789</a><a>1</a>",
       "<a>*</><a>*</><a>*</><a>*</><a>*</><a>*</>|6\n|-0|-1|007|8|1234567890123456789|1|"},
      {"differences both ways", "<n>100000</n><n>99990</n><n>99995</n><n>99995</n><n>99990</n><n>-5</n>",
       "<n>*</><n>*</><n>*</><n>*</><n>*</><n>*</>|6\n|100000|~10|+5|=|~5|~99995|"},
      {"differences cost more", "<n>100</n><n>90</n><n>95</n><n>-5</n>", "<n>*</><n>*</><n>*</><n>*</>|4\n|100|90|95|-5|"},
      {"closing tags", "<c>1</c ><c>2</c>", "<c>*</c ><c>*</>|2\n|1|2|"},
      {"comment and CDATA untouched",
       "<a><!-- <b x=\"1\">t</b> --><![CDATA[<c>v</c>]]><?pi <x>?><!DOCTYPE a></a>",
       "<a><!-- <b x=\"1\">t</b> --><![CDATA[<c>v</c>]]><?pi <x>?><!DOCTYPE a></>||"},
      {"unterminated comment", "<a><!-- x </a>", ""},
      {"comment closed by its own dashes", "<!-->x", ""},
      {"byte 01", std::string("<a>\x01</a>"), ""},
      {"byte 03", std::string("<a>\x03</a>"), ""},
      {"text around markup", " lead <a> x y </a> tail", "*<a>*</>*|2\n1\n| lead | tail| x y |"},
      {"quotes of both kinds", "<a x='1' y = \"it's\"/>", "<a x='*' y = \"*\"/>|1\n1\n|1|it's|"},
      {"empty values", "<a x=\"\">\t</a>", "<a x=\"*\">\t</>|1\n||"},
      {"open elements at the end", "<a><b>t", "<a><b>*|1\n|t|"},
      {"lone <", "<a>x<", ""},
      {"closing tag of no element", "</a>", ""},
      {"mismatched closing tag", "<a></b>", ""},
      {"attribute without space", "<a x=\"1\"y=\"2\"/>", ""},
      {"attribute without quote", "<a x=1/>", ""},
      {"attribute without its closing quote", "<a x=\"1/>", ""},
      {"tag cut off", "<a x=\"1\"", ""},
      {"empty element name", "< a/>", ""},
      {"self-closing without >", "<a/ >", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> framed = Framed(c.xml);
    // Even a refused input has its frame byte, and the checks below read framed[0].
    ASSERT_FALSE(framed.empty());
    if (c.encoded.empty()) {
      EXPECT_EQ(framed[0], 0);
      // A stored file follows its 0 byte unchanged.
      EXPECT_EQ(Text(framed).substr(1), c.xml);
    } else {
      EXPECT_EQ(framed[0], 1);
      EXPECT_EQ(Shown(std::vector<uint8_t>(framed.begin() + 1, framed.end())), c.encoded);
    }
    std::vector<uint8_t> back;
    // The round trip runs for stored inputs as well as coded ones.
    EXPECT_TRUE(XlsxUnfilterFile(framed.data(), framed.size(), c.xml.size(), &back));
    EXPECT_EQ(Text(back), c.xml);
  }
}

TEST(WorksheetFilter, ChoosesDifferencesByCost) {
  std::vector<uint8_t> encoded;
  const std::string rows = Rows(1000);
  ASSERT_TRUE(XlsxEncode(reinterpret_cast<const uint8_t*>(rows.data()), rows.size(), &encoded));
  const std::string shown = Shown(encoded);
  // Plain tokens for 1 to 1000 would cost 9*2 + 90*3 + 900*4 + 5 = 3893 bytes. Differences cost 2
  // for the first value and 3 for each of the other 999, 2999 in all, so the column switches to +1
  // tokens.
  std::string tokens = "1|";
  for (int r = 2; r <= 1000; ++r) tokens += "+1|";
  EXPECT_TRUE(shown.ends_with("|1000\n|" + tokens)) << shown.substr(shown.size() - 40);
}

// Any encoded form, however damaged, decodes to at most the size it is given, and a frame whose
// size is not the recorded one fails.
TEST(WorksheetFilter, DecodingIsBoundedBySize) {
  // C3 and D3 lie in row 3, so they are stored as C and D, and decoding has to add the row number
  // within the limit too.
  const std::string xml = "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>12</v></c><c r=\"D3\"><v>13</v></c></row>";
  const std::vector<uint8_t> framed = Framed(xml);
  // With frame 0 the sizes below would be refused by the frame alone, and the decoder would go
  // untested.
  ASSERT_EQ(framed[0], 1);
  std::vector<uint8_t> out;
  // The two smaller sizes stop the decoder at its limit; the larger one lets it finish, and the
  // frame then refuses the length.
  for (uint64_t size : {uint64_t(0), uint64_t(xml.size() - 1), uint64_t(xml.size() + 1)})
    EXPECT_FALSE(XlsxUnfilterFile(framed.data(), framed.size(), size, &out)) << size;
  std::vector<uint8_t> stored = {0, 'a', 'b'};
  // Two bytes follow the frame byte, so only size 2 fits.
  EXPECT_FALSE(XlsxUnfilterFile(stored.data(), stored.size(), 3, &out));
  EXPECT_TRUE(XlsxUnfilterFile(stored.data(), stored.size(), 2, &out));
  // Only 0 and 1 are known as frame bytes.
  stored[0] = 2;
  EXPECT_FALSE(XlsxUnfilterFile(stored.data(), stored.size(), 2, &out));
  // Length 0 has no frame byte to read, so it fails even though size 0 is asked for.
  EXPECT_FALSE(XlsxUnfilterFile(stored.data(), 0, 0, &out));

  // One long value repeated by a million "=" tokens: refused as soon as it passes the size.
  std::string bomb = "\x01";
  for (int k = 0; k < 1000000; ++k) bomb += "<a>\x01</>";
  // The literals are split because a hex escape would take the digits after it as its own. The
  // count covers the long value and the 999999 repeats that follow.
  bomb += "\x03" "1000000\n" "\x03" + std::string(4096, 'x') + "\x03";
  for (int k = 1; k < 1000000; ++k) bomb += "=\x03";
  const std::vector<uint8_t> b = Bytes(bomb);
  // Each element decodes to 3 + 4096 + 4 = 4103 bytes. The limit of 1048576 holds 255 of them,
  // 1046265 bytes, and the value of the 256th no longer fits.
  EXPECT_FALSE(XlsxUnfilterFile(b.data(), b.size(), 1 << 20, &out));
  // Checks the memory held and not just the length, so reserving by the input's size alone would
  // show up here.
  EXPECT_LE(out.capacity(), size_t(2) << 20);
}

// Byte flips, cuts and insertions over encoded worksheets never crash the decoder, and whatever
// it accepts fits the size it was given.
TEST(WorksheetFilter, MutatedFormsFailCleanly) {
  // Thirty rows of three cells give the changes a mix of shortened references, repeats and plain
  // numbers to hit.
  std::string xml = "<worksheet><sheetData>";
  for (int r = 1; r <= 30; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\">";
    for (char col : std::string("ABC"))
      xml += std::string("<c r=\"") + col + std::to_string(r) + "\" s=\"1\"><v>" + std::to_string(r * 7 % 11) +
             "</v></c>";
    xml += "</row>";
  }
  xml += "</sheetData><!-- end --></worksheet>";
  const std::vector<uint8_t> framed = Framed(xml);
  ASSERT_EQ(framed[0], 1);
  // A fixed start makes every run try the same 3000 changes; the unsigned arithmetic below wraps
  // by rule.
  uint32_t x = 12345;
  std::vector<uint8_t> out;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> m = framed;
    x = x * 1103515245 + 12345;
    // Never 0, so the frame byte stays 1 and the damaged bytes reach the decoder.
    const size_t at = 1 + (x >> 8) % (m.size() - 1);
    switch (round % 4) {
      // The mask lies between 1 and 255, so the byte always changes.
      case 0: m[at] ^= static_cast<uint8_t>(1 + (x >> 3) % 255); break;
      case 1: m.resize(at); break;
      // Inserts a byte from 0 to 4, a range that includes the marker 1 and the separator 3.
      case 2: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>((x >> 4) % 5)); break;
      default: m.erase(m.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
    // A changed digit can still decode, to other text of the same length, so only the size is
    // compared.
    if (XlsxUnfilterFile(m.data(), m.size(), xml.size(), &out)) {
      EXPECT_EQ(out.size(), xml.size());
    }
  }
}

// Worksheets of a workbook written by openpyxl: numbers, text, dates, formulas, gaps, styles and
// merged cells, in several sheets; each is coded, comes back and gets much smaller columns.
TEST(WorksheetFilter, RealWorksheetsRoundTrip) {
  fixtures::ScratchDir dir;
  // The fixed seed repeats the same numbers and words. Notes hold + and = away from the start,
  // where no escape is needed, and column 28 gives references with two letters, AB.
  const std::string script = R"(
import datetime, openpyxl, random
from openpyxl.styles import Font
random.seed(7)
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'sales'
ws.append(['date', 'region', 'units', 'price', 'total', 'note'])
for r in range(2, 400):
    ws.append([datetime.date(2024, 1, 1) + datetime.timedelta(days=r), random.choice(['north', 'south', 'east']),
               random.randint(1, 500), round(random.uniform(1, 99), 2), '=C%d*D%d' % (r, r),
               None if r % 5 else 'check +1 =x'])
ws['A1'].font = Font(bold=True)
ws.merge_cells('G1:H2')
other = wb.create_sheet('ids')
for r in range(1, 300):
    other.cell(row=r, column=1, value=r * 1000)
    other.cell(row=r, column=3, value='item %d' % (r % 17))
    if r % 7 == 0:
        other.cell(row=r, column=28, value=-r)
wb.create_sheet('empty')
wb.save('book.xlsx')
)";
  dir.Write("make.py", Bytes(script));
  // The system Python, which the setup script gives openpyxl.
  dir.Run({"/usr/bin/python3", "unzip"}, "/usr/bin/python3 make.py && unzip -q book.xlsx 'xl/worksheets/*.xml'");
  int sheets = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir / "xl/worksheets")) {
    const std::string name = "xl/worksheets/" + file.path().filename().string();
    SCOPED_TRACE(name);
    EXPECT_TRUE(XlsxSheetName(name));
    const std::vector<uint8_t> xml = dir.Read(name);
    // Passes at most 512 bytes, the head length in the filter's table row, so the test sees what
    // the detector would.
    EXPECT_TRUE(LooksLikeXlsxSheet(xml.data(), std::min<size_t>(xml.size(), 512)));
    std::vector<uint8_t> framed, back;
    XlsxFilterFile(xml.data(), xml.size(), &framed);
    ASSERT_EQ(framed[0], 1);
    ASSERT_TRUE(XlsxUnfilterFile(framed.data(), framed.size(), xml.size(), &back));
    EXPECT_EQ(back, xml);
    ++sheets;
  }
  // One file each for sales, ids and empty; without this count, an empty folder would pass
  // unnoticed.
  EXPECT_EQ(sheets, 3);
}

TEST(WorksheetFilter, Names) {
  // The pairs cover case and backslashes, a bare .xml name, folders below worksheets/ and endings
  // that only resemble .xml. In myworksheets/worksheets/a.xml the first match follows a y, and the
  // later one is not tried.
  const std::pair<const char*, bool> cases[] = {
      {"xl/worksheets/sheet1.xml", true},           {"XL\\Worksheets\\Sheet2.XML", true},
      {"worksheets/.xml", true},                     {"xl/worksheets/_rels/sheet1.xml.rels", false},
      {"myworksheets/a.xml", false},                 {"worksheets/a.xmlx", false},
      {"xl/worksheets/sub/a.xml", false},            {"myworksheets/worksheets/a.xml", false},
      {"xl/chartsheets/sheet1.xml", false},          {"worksheets/a.xml.bak", false},
  };
  for (const auto& [name, sheet] : cases) EXPECT_EQ(XlsxSheetName(name), sheet) << name;
  const std::string both = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  EXPECT_TRUE(LooksLikeXlsxSheet(reinterpret_cast<const uint8_t*>(both.data()), both.size()));
  // Twenty bytes reach only the start of the address, so worksheet is found but spreadsheetml is
  // not.
  EXPECT_FALSE(LooksLikeXlsxSheet(reinterpret_cast<const uint8_t*>(both.data()), 20));
}

}  // namespace
}  // namespace vorn
