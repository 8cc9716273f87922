/*
 * Checks the codec that splits a region of JSON-like or markup records into columns and rebuilds
 * the exact text from them. Builder functions pair a hand-made program with a text it describes;
 * the tests write that program to bytes, read it back, turn the text into streams with forward and
 * turn the streams into text with inverse. Version 0 keeps the program in the region's body,
 * version 1 in the first streams. Further tests edit one property of a valid program, text or
 * stream list and expect an exact message. The last ones send whole blocks through the public
 * encoder and decoder, using a global program that a discovery hook returns.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/columns/template_parts.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/fields.h"

using namespace mc;

namespace {

using mctest::message_of;
using Bytes = std::vector<unsigned char>;

// Builds a format of the given kind; set, when given, changes further members, and an empty
// function is skipped.
tv::Fmt fmt(int kind, const std::function<void(tv::Fmt&)>& set = nullptr) {
  tv::Fmt f;
  f.kind = kind;
  if (set) set(f);
  return f;
}
const tv::Fmt kInt = fmt(0);
const tv::Fmt kTok = fmt(2);

// A frame of classes of slots, each class coding its slots in order, the classes in index order.
tv::Frame frame_of(const std::vector<std::vector<tv::Fmt>>& classes) {
  // Each step {1, i} in a class's order codes slot i; a step starting with 0 would name a latent,
  // which ReadErrors uses as a bad case. The frame's own order is 0, 1, 2 and so on, which keeps
  // class 0 first as forward demands.
  tv::Frame f;
  for (const auto& slots : classes) {
    mcvec<tv::Part> parts;
    for (const tv::Fmt& s : slots) m2::tpl_slot(parts, s);
    tv::Cls c = m2::tpl_cls(parts);
    for (int32_t i = 0; i < c.n_slots; ++i) c.order.push_back({1, i});
    f.order.push_back(static_cast<int32_t>(f.classes.size()));
    f.classes.push_back(std::move(c));
  }
  f.n_classes = static_cast<int32_t>(f.classes.size());
  return f;
}

// The open text of a kind 0 field is a bare tag name that derive expands, a becoming <a> and </a>;
// for kind 1 both texts are used literally.
m2::FFld field(int kind, std::string open, std::string close, int cls, int slot) {
  m2::FFld f;
  f.kind = kind;
  f.open = std::move(open);
  f.close = std::move(close);
  f.cls = cls;
  f.slot = slot;
  return f;
}

// A constant's value lives in the program and takes no column, so the class 0 and slot 0 given
// here are placeholders. On a field that is not constant, class 0 is refused as a bad column.
m2::FFld constant(std::string open, std::string close, std::string value) {
  m2::FFld f = field(1, std::move(open), std::move(close), 0, 0);
  f.is_const = true;
  f.value = std::move(value);
  return f;
}

// A program and a region it describes.
struct Case {
  m2::FF ff;
  std::string text;
};

// The version-0 body of a program: the version byte, then the program inline.
Bytes body_v0(const m2::FF& ff) {
  // Both outputs of the writer point at the same vector, so string bytes land between the numbers
  // in the order they are written.
  mcvec<unsigned char> out = {0};
  m2::W2 w{&out, &out};
  m2::write_fields_prog(w, ff, m2::dtx::wr_text_body(ff.frame));
  return Bytes(out.begin(), out.end());
}

// The length bounds the record count: a program claiming more records than len bytes is refused.
std::shared_ptr<m2::FF> read_body(const Bytes& body, uint64_t len) {
  Rd rd{body.data(), body.data() + body.size()};
  return std::static_pointer_cast<m2::FF>(m2::K_FIELDS.read(rd, len));
}

// The program as the encoder carries it: version 1, its sequences in the streams.
std::shared_ptr<m2::FF> as_v1(const m2::FF& ff) {
  // Works on a copy, so the caller's program keeps its version. Numbers and string bytes go to two
  // separate buffers here, unlike in body_v0, and they are cleared first because the writer is
  // given them as its outputs.
  auto p = std::make_shared<m2::FF>(ff);
  p->version = 1;
  p->has_prog = true;
  p->prog_b.clear();
  p->prog_s.clear();
  m2::W2 w{&p->prog_b, &p->prog_s};
  m2::write_fields_prog(w, ff, m2::dtx::wr_text_body(ff.frame));
  p->derive();
  return p;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

mcvec<mcvec<long long>> forward(const m2::FF& ff, const std::string& text) {
  mcvec<mcvec<long long>> streams;
  m2::K_FIELDS.forward(ff, bytes(text), text.size(), streams);
  return streams;
}

// The output starts filled with 0xEE, a byte none of the texts contain, so a position that inverse
// leaves unwritten shows up as a difference.
std::string inverse(const m2::FF& ff, const mcvec<mcvec<long long>>& streams, uint64_t len) {
  mctest::PackedStreams packed(streams);
  std::string out(len, '\xEE');
  m2::K_FIELDS.inverse(ff, *packed.src, reinterpret_cast<unsigned char*>(out.data()), len);
  packed.src->check_end();
  return out;
}

// JSON lines: a constant member, an id, a name with escaped quotes, a price that is sometimes
// not a number, and an optional note (a second template); the separator ends every line.
Case json_lines(int n) {
  // Record 0 is id 1000, name0, price 100.10 without a note; record 1 is id 1003, name7, price
  // 137.11 with the note n1. Some cases appear only with enough records: an escaped quote from
  // record 2, the price n/a from record 4 and the price 007.50 from record 6.
  Case c;
  m2::FF& ff = c.ff;
  ff.sep = "\n";
  ff.flags = m2::kFieldsSepAfterLast;
  ff.wraps.push_back({1, "{", "}"});
  // Templates refer to these fields by index and the error tests edit them by index, so the order
  // matters: type, id, name, price, note.
  ff.fields = {constant("\"type\": \"", "\"", "item"), field(1, "\"id\": ", "", 1, 0), field(1, "\"name\": \"", "\"", 1, 1),
               field(1, "\"price\": ", "", 1, 2), field(1, "\"note\": \"", "\"", 2, 0)};
  // The two templates differ only in field 4, the note. Its column is in class 2, which therefore
  // has a row just for the records that carry one.
  ff.tpls.push_back({0, ", ", {0, 1, 2, 3}});
  ff.tpls.push_back({0, ", ", {0, 1, 2, 3, 4}});
  ff.frame = frame_of({{kInt},
                       {kInt, kTok, fmt(1, [](tv::Fmt& f) {
                          // Two places with exceptions allowed: n/a is no number, and 007.50 would
                          // print back as 7.50, so neither can be stored as a plain value.
                          f.dec = 2;
                          f.exc = 1;
                        })},
                       {kTok}});
  for (int i = 0; i < n; ++i) {
    const std::string name = i % 5 == 2 ? "say \\\"hi\\\" " + std::to_string(i) : "name" + std::to_string(i * 7 % 13);
    const std::string price = i % 9 == 4 ? "n/a" : i % 11 == 6 ? "007.50" : std::to_string(100 + i * 37) + "." + std::to_string(10 + i % 90);
    c.text += "{\"type\": \"item\", \"id\": " + std::to_string(1000 + 3 * i) + ", \"name\": \"" + name + "\", \"price\": " + price;
    if (i % 3 == 1) c.text += ", \"note\": \"n" + std::to_string(i) + "\"";
    c.text += "}\n";
  }
  ff.records = static_cast<uint64_t>(n);
  ff.has_prog = true;
  ff.derive();
  return c;
}

// Markup in gaps mode: child-form rows with an optional child, attribute-form elements, and
// lines that do not parse kept as gap text.
Case markup_gaps(int n) {
  // Class 0 needs a second slot, a token column, because the gaps flag stores the text after each
  // record there.
  Case c;
  m2::FF& ff = c.ff;
  ff.flags = m2::kFieldsGaps;
  ff.wraps.push_back({0, "row", ""});
  ff.wraps.push_back({1, "<e", "/>"});
  // The child form and the attribute form feed the same columns: fields 0 and 3 both fill slot 0
  // of class 1, fields 1 and 4 slot 1. A record uses one form, so each slot still gets one value
  // per row.
  ff.fields = {field(0, "id", "", 1, 0), field(0, "v", "", 1, 1), field(0, "opt", "", 2, 0), field(1, " id=\"", "\"", 1, 0),
               field(1, " v=\"", "\"", 1, 1)};
  ff.tpls.push_back({0, "", {0, 1}});
  ff.tpls.push_back({0, "", {0, 1, 2}});
  ff.tpls.push_back({1, "", {3, 4}});
  ff.frame = frame_of({{kInt, kTok}, {kInt, kTok}, {fmt(0, [](tv::Fmt& f) { f.exc = 1; })}});
  for (int i = 0; i < n; ++i) {
    // An empty value every fourth record checks that a field of no bytes keeps its row.
    const std::string v = i % 4 == 0 ? "" : "text & \"q\" " + std::to_string(i % 6);
    if (i % 5 == 3)
      c.text += "  <e id=\"" + std::to_string(i) + "\" v=\"" + v.substr(0, 6) + "\"/>";  // no quote in a value
    else
      c.text += "<row><id>" + std::to_string(i * i) + "</id><v>" + v + "</v>" +
                (i % 3 == 0 ? "<opt>" + std::string(i % 7 == 0 ? "x" : std::to_string(-i)) + "</opt>" : "") + "</row>";
    // The space between the two children makes the parser refuse this row, so it stays in the gap
    // and is not counted in records. The two spaces in front of an attribute-form element also
    // belong to the gap before it.
    c.text += i % 8 == 5 ? "\n<row><id>1</id> <v>kept raw</v></row>\n<!-- note -->\n" : "\n";
  }
  ff.records = static_cast<uint64_t>(n);
  ff.has_prog = true;
  ff.derive();
  return c;
}

// Objects that touch, without a separator; some empty, some of a constant member only.
Case touching(int n) {
  // Record i takes the empty template when i % 4 is 3, the constant one when i % 6 is 4, and
  // otherwise holds 5i - 20. Only that last kind adds a row to class 1, so the class has fewer
  // rows than there are records.
  Case c;
  m2::FF& ff = c.ff;
  ff.wraps.push_back({1, "{", "}"});
  ff.fields = {field(1, "\"a\":", "", 1, 0), constant("\"c\":", "", "1")};
  ff.tpls.push_back({0, "", {0}});
  ff.tpls.push_back({0, "", {}});
  ff.tpls.push_back({0, "", {1}});
  ff.frame = frame_of({{kInt}, {kInt}});
  for (int i = 0; i < n; ++i)
    c.text += i % 4 == 3 ? "{}" : i % 6 == 4 ? "{\"c\":1}" : "{\"a\":" + std::to_string(i * 5 - 20) + "}";
  ff.records = static_cast<uint64_t>(n);
  ff.has_prog = true;
  ff.derive();
  return c;
}

// Deep nesting the parser refuses, kept whole as the gap after a record.
Case nested_gap() {
  Case c;
  m2::FF& ff = c.ff;
  ff.flags = m2::kFieldsGaps;
  ff.wraps.push_back({1, "{", "}"});
  ff.tpls.push_back({0, "", {}});
  ff.frame = frame_of({{kInt, kTok}});
  c.text = "{}";
  // Nine bytes repeated 50000 times give a single gap of 450000 bytes after the two-byte record.
  for (int i = 0; i < 50000; ++i) c.text += "<a>{\"a\":[";
  ff.records = 1;
  ff.has_prog = true;
  ff.derive();
  return c;
}

TEST(Fields, ProgramBytes) {
  m2::FF ff;
  ff.records = 2;
  ff.sep = "\n";
  ff.flags = 1;
  ff.wraps.push_back({0, "r", ""});
  ff.fields.push_back(field(0, "a", "", 1, 0));
  ff.tpls.push_back({0, "", {0}});
  const mcvec<unsigned char> body = {7, 8};
  mcvec<unsigned char> b, s, one;
  m2::W2 w1{&b, &s};
  m2::write_fields_prog(w1, ff, body);
  // Split output: the 18 values here and the 3 string bytes below make up the 21 of the joined
  // layout. Each string's length stays with the numbers, and only its characters move to the
  // second buffer.
  EXPECT_EQ(b, (mcvec<unsigned char>{2, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 7, 8}));
  EXPECT_EQ(s, (mcvec<unsigned char>{0x0A, 0x72, 0x61}));
  m2::W2 w0{&one, &one};
  m2::write_fields_prog(w0, ff, body);
  EXPECT_EQ(one, (mcvec<unsigned char>{2, 1, 0x0A, 1, 1, 0, 1, 0x72, 1, 0, 1, 0x61, 1, 0, 1, 0, 0, 1, 0, 7, 8}));

  // Adds a literal field, a constant, a template that lists the constant twice and one made of the
  // constant alone, then fixes what derive computes from them.
  ff.fields.push_back(field(1, "\"k\": \"", "", 1, 0));
  ff.fields.push_back(constant("<c>", "</c>", "v"));
  ff.tpls.push_back({0, ", ", {2, 1, 2}});
  ff.tpls.push_back({0, "", {2}});
  ff.frame = frame_of({{kInt}, {kInt}});
  ff.derive();
  EXPECT_EQ(ff.field_open, (mcvec<std::string>{"<a>", "\"k\": \"", "<c>"}));
  EXPECT_EQ(ff.field_close, (mcvec<std::string>{"</a>", "", "</c>"}));
  EXPECT_EQ(ff.wrap_open, mcvec<std::string>{"<r>"});
  // Constants add no class: fields 2, 1, 2 need only class 1, and the template holding field 2
  // alone needs none.
  EXPECT_EQ(ff.tpl_classes, (mcvec<mcvec<int32_t>>{{1}, {1}, {}}));
  // Read back in both layouts: the same program.
  for (bool v1 : {false, true}) {
    m2::FF back;
    if (v1) {
      const auto p = as_v1(ff);
      // One reader for each buffer, matching the two outputs as_v1 wrote.
      Rd rb{p->prog_b.data(), p->prog_b.data() + p->prog_b.size()}, rs{p->prog_s.data(), p->prog_s.data() + p->prog_s.size()};
      m2::R2 r{&rb, &rs};
      m2::read_fields_prog(r, back, 100);
    } else {
      back = *read_body(body_v0(ff), 100);
    }
    // Writing the program again and comparing bytes covers all that the writer stores; the two
    // checks after it cover derived members, which the reader must have rebuilt.
    EXPECT_EQ(body_v0(back), body_v0(ff));
    EXPECT_EQ(back.field_open, ff.field_open);
    EXPECT_EQ(back.tpl_classes, ff.tpl_classes);
  }
  // A version 1 body is the version byte alone. Reading it succeeds without a program, which
  // inverse later takes from the streams.
  const auto v1 = read_body({1}, 10);
  EXPECT_EQ(v1->version, 1);
  EXPECT_FALSE(v1->has_prog);
}

TEST(Fields, Registered) {
  EXPECT_EQ(&m2::kind_of(11), &m2::K_FIELDS);
  EXPECT_STREQ(m2::kind_of(11).name, "fields");
  // Identifiers on both sides of 11, and a negative one, must be refused with the number in the
  // message.
  for (int id : {4, 5, 6, 7, 13, -1})
    EXPECT_EQ(message_of([&] { m2::kind_of(id); }), "unknown frame kind " + std::to_string(id));
  // The general write entry always refuses; bodies come from write_fields_prog or are kept as
  // bytes in the region.
  EXPECT_EQ(message_of([&] {
              mcvec<unsigned char> out;
              m2::K_FIELDS.write(m2::FF(), out);
            }),
            "fields programs are written by discovery (the body bytes are kept in the region)");
}

TEST(Fields, ReadErrors) {
  const Case json = json_lines(3);
  const Case gaps = markup_gaps(3);
  struct Row {
    const char* name;
    std::function<void(m2::FF&)> edit;
    const char* message;
    // Selects the markup program as the base, since the check on the gaps column needs the gaps
    // flag and a second slot in class 0.
    bool gap_program = false;
  };
  // The writer does not validate, so each edit reaches the reader as bytes. An edit should break
  // one rule only, since the exact message shows which check refused it. The first row asks for
  // 101 records where the loop below allows 100 bytes.
  const Row rows[] = {
      {"more records than bytes", [](m2::FF& f) { f.records = 101; }, "fields: more records than bytes"},
      {"wrapper kind 2", [](m2::FF& f) { f.wraps[0].kind = 2; }, "fields: bad wrapper"},
      {"field kind 2", [](m2::FF& f) { f.fields[1].kind = 2; }, "fields: bad field"},
      {"empty wrapper opening", [](m2::FF& f) { f.wraps[0].open.clear(); }, "fields: bad wrapper"},
      {"empty field opening", [](m2::FF& f) { f.fields[0].open.clear(); }, "fields: bad field"},
      {"template wrapper past the wrappers", [](m2::FF& f) { f.tpls[0].wrap = 1; }, "fields: bad template wrapper"},
      {"negative template wrapper", [](m2::FF& f) { f.tpls[0].wrap = -1; }, "fields: bad template wrapper"},
      {"template field past the fields", [](m2::FF& f) { f.tpls[1].fields.push_back(5); }, "fields: bad template field"},
      {"gaps flag with one slot in class 0", [](m2::FF& f) { f.flags = 2; }, "fields: class 0 must hold the template id (and the gaps)"},
      {"class 0 of two slots without gaps", [](m2::FF& f) { f.frame = frame_of({{kInt, kTok}, {kInt, kTok, kInt}, {kTok}}); },
       "fields: class 0 must hold the template id (and the gaps)"},
      {"class repeated in the order", [](m2::FF& f) { f.frame.order = {0, 1, 1}; }, "fields: class order"},
      {"class left out of the order", [](m2::FF& f) { f.frame.order = {0, 1}; }, "fields: class order"},
      {"unmatched-lines class", [](m2::FF& f) { f.frame.classes[2] = tv::Cls(); }, "fields: a column class without slots"},
      {"slot step past the slots", [](m2::FF& f) { f.frame.classes[1].order.push_back({1, 3}); }, "fields: op out of range"},
      {"latent step without latents", [](m2::FF& f) { f.frame.classes[1].order.push_back({0, 0}); }, "fields: op out of range"},
      {"literal part", [](m2::FF& f) {
         // The slot step stays valid, so the literal in front of it is the only thing to refuse.
         mcvec<tv::Part> parts;
         m2::tpl_lit(parts, "x");
         m2::tpl_slot(parts, kTok);
         f.frame.classes[2] = m2::tpl_cls(parts);
         f.frame.classes[2].order = {{1, 0}};
       },
       "fields: a literal in a column class"},
      {"min_frac 19", [](m2::FF& f) { f.frame.classes[1].parts[2].slot.min_dec = 19; }, "fields: format out of range"},
      {"gaps not a token column", [](m2::FF& f) { f.frame.classes[0].parts[1].slot = tv::Slot(); }, "fields: the gaps must be a token column", true},
      {"field class 0", [](m2::FF& f) { f.fields[1].cls = 0; }, "fields: bad column"},
      {"field class past the classes", [](m2::FF& f) { f.fields[1].cls = 3; }, "fields: bad column"},
      {"field slot past its class", [](m2::FF& f) { f.fields[4].slot = 1; }, "fields: bad column"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row keeps the edits from piling up.
    m2::FF ff = row.gap_program ? gaps.ff : json.ff;
    row.edit(ff);
    EXPECT_EQ(message_of([&] { read_body(body_v0(ff), 100); }), row.message);
  }
  // The constant field carries no column and is never checked against the frame.
  EXPECT_EQ(message_of([&] { read_body(body_v0(json.ff), 100); }), "");
  // The unedited program gives the byte sequence for the cuts at the end of this test.
  const Bytes good = body_v0(json.ff);
  EXPECT_EQ(message_of([&] { read_body({}, 10); }), "truncated");
  EXPECT_EQ(message_of([&] { read_body({2}, 10); }), "fields: unknown version");
  // Counts and strings beyond the bytes left.
  EXPECT_EQ(message_of([&] { read_body({0, 1, 9, 'x'}, 10); }), "truncated string");
  EXPECT_EQ(message_of([&] { read_body({0, 1, 0, 0, 0x80, 0x80, 0x04}, 10); }), "truncated");
  EXPECT_EQ(message_of([&] { read_body({0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0x03, 0}, 10); }), "truncated");
  // Each proper prefix, the empty one included, must fail. The message is not fixed, because the
  // read that runs out depends on where the cut falls.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_NE(message_of([&] { read_body(Bytes(good.begin(), good.begin() + static_cast<long>(cut)), 100); }), "") << cut;
}

TEST(Fields, RoundTrips) {
  // Besides the large cases, this covers a single record and a region that is nearly all gap.
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole text, 450002 bytes for
  // nested_gap.
  for (const Case& c : {json_lines(120), markup_gaps(150), touching(40), json_lines(1), nested_gap()}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Version 0 from its body; version 1 with the program in the streams.
    const auto v0 = read_body(body_v0(c.ff), c.text.size());
    EXPECT_TRUE(inverse(*v0, forward(*v0, c.text), c.text.size()) == c.text);
    const auto v1 = as_v1(c.ff);
    const auto streams = forward(*v1, c.text);
    ASSERT_GE(streams.size(), 2u);
    // The program's numbers travel one byte per value in stream 0, ahead of the column streams.
    EXPECT_EQ(streams[0].size(), v1->prog_b.size());
    // The reader gets only the version byte, so the program used here can have come from nowhere
    // but the streams.
    EXPECT_TRUE(inverse(*read_body({1}, c.text.size()), streams, c.text.size()) == c.text);
  }
  // An empty separator ends the region the same way whether the flags say it follows the last
  // record or not.
  Case t = touching(9);
  // Only the flag changes; the separator stays empty.
  t.ff.flags = m2::kFieldsSepAfterLast;
  EXPECT_EQ(inverse(t.ff, forward(t.ff, t.text), t.text.size()), t.text);
}

TEST(Fields, ForwardStreams) {
  Case c = json_lines(4);
  const auto streams = forward(c.ff, c.text);
  // Class 0's template ids first, then class 1's ids; last the length of the one note.
  ASSERT_GE(streams.size(), 1u);
  // Of the records 0 to 3 only record 1 has a note, so it alone uses template 1. Its text n1 has
  // two characters, which is the 2 expected in the last stream.
  EXPECT_EQ(streams[0], (mcvec<long long>{0, 1, 0, 0}));
  EXPECT_EQ(streams[1], (mcvec<long long>{1000, 1003, 1006, 1009}));
  EXPECT_EQ(streams.back(), (mcvec<long long>{2}));
}

TEST(Fields, ForwardErrors) {
  struct Row {
    const char* name;
    std::function<void(Case&)> edit;
    const char* message;
  };
  // An edit changes either the program or the text, so that the two no longer agree. Most rows
  // fail at one step of matching: splitting into records, then wrapper, fields, template, constant
  // and column values.
  const Row rows[] = {
      {"no program", [](Case& c) { c.ff.has_prog = false; }, "fields: forward needs the program"},
      {"record count", [](Case& c) { c.ff.records = 5; }, "fields: record count"},
      {"empty region", [](Case& c) { c.text.clear(); }, "fields: the region does not parse"},
      {"no separator after the last", [](Case& c) { c.text.pop_back(); }, "fields: the region does not parse"},
      {"separator after the last unflagged", [](Case& c) { c.ff.flags = 0; }, "fields: the region does not parse"},
      {"different separator", [](Case& c) { c.ff.sep = "\r\n"; }, "fields: the region does not parse"},
      {"unknown wrapper", [](Case& c) { c.ff.wraps[0].open = "{ "; }, "fields: unknown wrapper"},
      {"unknown field", [](Case& c) { c.ff.fields[4].open = "\"memo\": \""; }, "fields: unknown field"},
      {"repeated field", [](Case& c) { c.text.insert(c.text.size() - 2, ", \"id\": 1"); }, "fields: field repeated more often than the dictionary has"},
      {"other member separator", [](Case& c) { c.ff.tpls[1].sep = ","; }, "fields: unknown template"},
      {"constant differs", [](Case& c) { c.ff.fields[0].value = "thing"; }, "fields: a constant field differs"},
      {"number without exceptions", [](Case& c) { c.ff.frame.classes[1].parts[2].slot.exc = 0; }, "fields: a value does not parse"},
      {"two fields of a class in one slot", [](Case& c) { c.ff.fields[3].slot = 0; }, "fields: a class has missing values"},
      {"class 0 not first", [](Case& c) { c.ff.frame.order = {1, 0, 2}; }, "fields: class 0 must be decoded first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Six records are enough to include record 4, whose price n/a is what fails once exceptions
    // are turned off.
    Case c = json_lines(6);
    row.edit(c);
    // The edits change openings, separators and slots that derived members depend on, so derive
    // must run again before forward.
    c.ff.derive();
    EXPECT_EQ(message_of([&] { forward(c.ff, c.text); }), row.message);
  }
}

// Values that parse only to print differently, or that are too long to be numbers, are kept
// as exceptions; an exception row takes the last good value of its slot.
TEST(Fields, ParseClassExceptions) {
  tv::Frame f = frame_of({{fmt(0, [](tv::Fmt& s) { s.exc = 1; })}});
  // The views in texts point into this string, so it must outlive them. Its 193 digits are too
  // long for a number, while the first 18 fit in 64 bits.
  const std::string long_number(193, '7');
  const mcvec<mcvec<std::string_view>> texts = {{"x", "+5", "12", "012", long_number, std::string_view(long_number).substr(0, 18)}};
  tv::ParsedClass pc;
  m2::KindFields::fields_parse_class(f.classes[0], texts, 6, pc);
  // Rows 0 and 1 fail before any good value exists and take 0. Row 2 is good with 12, and rows 3
  // and 4 repeat that 12. Row 5 is good again.
  EXPECT_EQ(pc.exc_rows[0], (mcvec<int32_t>{0, 1, 3, 4}));
  EXPECT_EQ(pc.values[0], (mcvec<long long>{0, 0, 12, 12, 12, 777777777777777777}));
  // Exception texts are indexed by exception, not by row: entry 2 is the third exception, from row
  // 3.
  EXPECT_EQ(pc.exc_text[0][2], "012");
  // With exceptions off, the first text, x, already stops the parse.
  f.classes[0].parts[0].slot.exc = 0;
  EXPECT_EQ(message_of([&] { m2::KindFields::fields_parse_class(f.classes[0], texts, 6, pc); }), "fields: a value does not parse");
  // Six values for five rows are refused for the count, before x is looked at.
  EXPECT_EQ(message_of([&] { m2::KindFields::fields_parse_class(f.classes[0], texts, 5, pc); }), "fields: a class has missing values");
}

// Streams that do not fit the program fail with their own messages, never writing past the
// region.
TEST(Fields, DamagedStreams) {
  const Case c = touching(4);  // {"a":-20}{"a":-15}{"a":-10}{}
  // Three objects of 9 bytes and an empty one of 2 make 29 bytes.
  const uint64_t len = c.text.size();
  const auto good = forward(c.ff, c.text);
  struct Row {
    const char* name;
    mcvec<mcvec<long long>> streams;
    uint64_t len;
    const char* message;
  };
  // The good template ids are 0, 0, 0, 1 and the program has three templates, so -1 and 3 lie just
  // outside on either side. Three ids are too few for four records, and the two values 1, 2 are
  // too few for the three rows of template 0.
  const Row rows[] = {
      {"template id -1", {{0, -1, 0, 1}}, len, "fields: bad template id"},
      {"template id past the templates", {{0, 3, 0, 1}}, len, "fields: bad template id"},
      {"fewer template ids than records", {{0, 0, 0}}, len, "fields: template ids"},
      {"fewer values than rows", {{0, 0, 0, 1}, {1, 2}}, len, "fields: column row"},
      {"a byte short", good, len - 1, "fields: output overrun"},
      {"a byte long", good, len + 1, "fields: output length mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(message_of([&] { inverse(c.ff, row.streams, row.len); }), row.message);
  }
  // Without templates no id can be valid, and this is reported even though no streams are given.
  m2::FF none = c.ff;
  none.tpls.clear();
  none.derive();
  EXPECT_EQ(message_of([&] { inverse(none, {}, len); }), "fields: bad template id");
  // A version-1 program read from its streams takes the low eight bits of every value, and is
  // refused when it holds more records than the region has bytes.
  auto v1 = as_v1(c.ff);
  auto streams = forward(*v1, c.text);
  // Adding 768, three times 256, leaves the low eight bits as they were: 4 becomes 772, which
  // still reads as 4.
  for (long long& v : streams[0]) v += 256 * 3;
  EXPECT_EQ(inverse(*read_body({1}, len), streams, len), c.text);
  // Four records cannot fit in 3 bytes. The body alone does not reveal this, so the check comes
  // when the program is read from the streams.
  EXPECT_EQ(message_of([&] { inverse(*read_body({1}, 3), streams, 3); }), "fields: more records than bytes");
}

// The discovery hook receives only the text and its length, so the program to return has to wait
// in this variable. encode_block must fill it before it calls Encode.
m2::Prog g_program;
m2::Prog given(const unsigned char*, uint64_t) { return g_program; }

// A block whose program is one fields region over the whole text, through the real encoder.
Bytes encode_block(const Case& c) {
  g_program.clear();
  m2::Region r;
  // One region covers the whole text, so the program list needs no other entry. Kind 11 is the
  // fields codec, and the body is just the version byte because params carries the program.
  r.length = c.text.size();
  r.kind = 11;
  r.params = as_v1(c.ff);
  r.body = {1};
  g_program.push_back(r);
  m2::set_discover(given);
  std::vector<unsigned char> out;
  vorn::mathcodec::EncodeReport report;
  const bool ok = vorn::mathcodec::Encode(bytes(c.text), c.text.size(), vorn::mathcodec::EncodeOptions(), &out, &report, nullptr);
  // The hook is taken out again before the checks, so a later Encode call does not get this
  // program.
  m2::set_discover(nullptr);
  EXPECT_TRUE(ok) << report.error;
  EXPECT_EQ(report.kinds, "fields");
  return out;
}

// Returns the buffer even when decoding fails; ok tells the caller whether its content counts.
std::string decoded(const Bytes& block, uint64_t len, bool& ok) {
  std::string back(len, '\0');
  ok = vorn::mathcodec::Decode(block.data(), block.size(), reinterpret_cast<unsigned char*>(back.data()), len);
  return back;
}

TEST(Fields, BlocksRoundTrip) {
  for (const Case& c : {json_lines(200), markup_gaps(200)}) {
    const Bytes block = encode_block(c);
    bool ok = false;
    EXPECT_TRUE(decoded(block, c.text.size(), ok) == c.text);
    EXPECT_TRUE(ok);
  }
}

// Every cut of a small fields block fails cleanly, and every single bit flipped decodes without
// a fault under the sanitizers.
TEST(Fields, CutAndFlippedBlocks) {
  // Twelve records reach both unusual prices, n/a and 007.50, so cuts and flips also strike the
  // exception data.
  const Case c = json_lines(12);
  const Bytes block = encode_block(c);
  int failed = 0, right = 0, wrong = 0;
  // Each damaged block adds to exactly one counter: refused, decoded to the same text, or decoded
  // to another.
  auto check = [&](const Bytes& bad) {
    bool ok = false;
    const std::string back = decoded(bad, c.text.size(), ok);
    ok ? (back == c.text ? ++right : ++wrong) : ++failed;
  };
  for (size_t cut = 0; cut < block.size(); ++cut) check(Bytes(block.begin(), block.begin() + static_cast<long>(cut)));
  // All cuts, from the empty block to one byte short, must have failed, which leaves failed equal
  // to the block size.
  EXPECT_EQ(failed, static_cast<int>(block.size()));
  for (size_t at = 0; at < block.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      // A new copy for each flip, so that a damaged block differs from the good one in a single
      // bit.
      Bytes bad = block;
      bad[at] ^= static_cast<unsigned char>(1u << bit);
      check(bad);
    }
  // The cuts already account for the block size, so a larger count shows that some flips were
  // refused as well.
  EXPECT_GT(failed, static_cast<int>(block.size()));
  // The block carries no check of its own (the archive's checksums catch damage): a flip may
  // decode to other bytes of the region's length, never to a crash or more bytes.
  EXPECT_GT(right, 0);
  EXPECT_GT(wrong, 0);
}

}  // namespace
