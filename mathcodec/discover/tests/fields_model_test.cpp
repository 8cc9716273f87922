// The fields program model of parsed records: wrappers, fields with their occurrence, templates,
// constant fields, and the classes of fields that occur together.
#include <gtest/gtest.h>

#include <string>

#include "mathcodec/discover/fields_model.h"

using namespace mc;

namespace {

// The records of a text, each starting at a line start.
mcvec<m2::PRec> records(const std::string& text) {
  mcvec<m2::PRec> out;
  const auto* d = reinterpret_cast<const unsigned char*>(text.data());
  uint64_t pos = 0;
  while (pos < text.size()) {
    m2::PRec rec;
    EXPECT_TRUE(m2::parse_rec(d, text.size(), pos, rec)) << pos;
    if (out.size() > 10000) break;
    out.push_back(std::move(rec));
    while (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return out;
}

// What the model made of the records, in a short notation: wrappers, fields (kind, constant or
// class.slot, each with its literal), templates.
std::string describe(const m2::FF& ff) {
  std::string s;
  for (const m2::FWrap& w : ff.wraps) s += "w" + std::to_string(w.kind) + ":" + w.open + (w.kind ? "|" + w.close : "") + " ";
  for (const m2::FFld& f : ff.fields) {
    s += "f" + std::to_string(f.kind) + ":" + f.open + (f.kind ? "|" + f.close : "");
    s += f.is_const ? "=" + f.value : "@" + std::to_string(f.cls) + "." + std::to_string(f.slot);
    s += " ";
  }
  for (const m2::FTpl& t : ff.tpls) {
    s += "t" + std::to_string(t.wrap) + "[" + t.sep + "]";
    for (int32_t f : t.fields) s += std::to_string(f);
    s += " ";
  }
  return s;
}

TEST(FieldsModel, Programs) {
  const struct {
    const char* name;
    std::string text;
    bool taken;
    const char* program;
  } cases[] = {
      {"element wrapper, a repeated child a field of its own (one value: constant)",
       "<r><a>1</a></r>\n<r><a>2</a><a>5</a></r>\n", true,
       "w0:r f0:a@1.0 f0:a=5 t0[]0 t0[]01 "},
      {"brace wrapper, quoted and unquoted values in one group, a constant",
       "{\"k\": \"x\", \"n\": 7}\n{\"k\": \"x\", \"n\": \"8\"}\n", true,
       "w1:{|} f1:\"k\": \"|\"=x f1:\"n\": |@1.0 f1:\"n\": \"|\"@1.0 t0[, ]01 t0[, ]02 "},
      {"the separator inside a record makes the shape",
       "{\"a\": 1, \"b\": 2}\n{\"a\": 3,\"b\": 4}\n", true,
       "w1:{|} f1:\"a\": |@1.0 f1:\"b\": |@1.1 t0[, ]01 t0[,]01 "},
      {"a self-closing element of attributes is a literal wrapper",
       "<p x=\"1\"/>\n<p x=\"2\" y=\"3\"/>\n", true,
       "w1:<p|/> f1: x=\"|\"@1.0 f1: y=\"|\"=3 t0[]0 t0[]01 "},
      {"one shape", "<r><a>1</a></r>\n<r><a>2</a></r>\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m2::FF ff;
    m2::dtx::FieldsModel model;
    ASSERT_EQ(m2::dtx::build_fields_model(records(c.text), ff, model), c.taken);
    if (c.taken) {
      EXPECT_EQ(describe(ff), c.program);
    }
  }
}

// Fields present in exactly the same templates share a class and a row per record.
TEST(FieldsModel, ClassesByPresence) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += "{\"a\": " + std::to_string(i) + ", \"b\": " + std::to_string(i * 3);
    if (i % 2) text += ", \"c\": " + std::to_string(i * 5);
    text += "}\n";
  }
  m2::FF ff;
  m2::dtx::FieldsModel model;
  ASSERT_TRUE(m2::dtx::build_fields_model(records(text), ff, model));
  ASSERT_EQ(model.class_texts.size(), 3u);
  EXPECT_EQ(model.class_texts[1].size(), 2u);
  EXPECT_EQ(model.class_texts[1][1].size(), 10u);
  ASSERT_EQ(model.class_texts[2].size(), 1u);
  EXPECT_EQ(model.class_texts[2][0].size(), 5u);
  EXPECT_EQ(model.class_texts[2][0][0], "5");
  EXPECT_EQ(model.record_tpl[0], 0);
  EXPECT_EQ(model.record_tpl[1], 1);
}

}  // namespace
