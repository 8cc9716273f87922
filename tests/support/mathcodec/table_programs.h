// Test helpers: table programs made with the table frame builder from column templates, written
// and read back as the decoder reads them, and table blocks through the real encoder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mathcodec/discover/table_frame.h"
#include "tests/support/mathcodec/text_programs.h"

namespace mctest {

inline tv::Part token_slot() { return slot(2); }
inline tv::Part int_slot() { return slot(0); }
inline tv::Part decimal_slot(int dec) {
  return slot(5, [dec](tv::Slot& s) { s.dec = dec; });
}

// The TF of `cols` templates with every class coded in index order and every slot coded.
inline m2::TF table_tf(unsigned delim, unsigned quote, unsigned flags, const std::vector<std::vector<tv::Part>>& cols) {
  m2::TF tf;
  tf.delim = delim;
  tf.quote = quote;
  tf.flags = flags;
  tf.cols = cols.size();
  mcvec<mcvec<tv::Part>> templates;
  for (const auto& c : cols) templates.emplace_back(c.begin(), c.end());
  m2::dtx::table_frame(tf, templates);
  for (size_t c = 0; c < tf.frame.classes.size(); ++c) {
    tv::Cls& cls = tf.frame.classes[c];
    for (int32_t s = 0; s < cls.n_slots; ++s) cls.order.push_back({1, s});
    tf.frame.order.push_back(static_cast<int32_t>(c));
  }
  return tf;
}

inline mcvec<unsigned char> table_prog_bytes(const m2::TF& tf) {
  mcvec<unsigned char> prog;
  m2::write_table_prog(prog, tf, m2::dtx::wr_text_body(tf.frame));
  return prog;
}

// The version-1 program of the data: its row count from a parse, its bytes written and read
// back, as discovery will hand it over.
inline std::shared_ptr<m2::TF> table_program(const std::vector<unsigned char>& data, unsigned delim, unsigned quote,
                                             bool crlf, const std::vector<std::vector<tv::Part>>& cols) {
  const bool nolf = !data.empty() && data.back() != '\n';
  m2::TF tf = table_tf(delim, quote, (crlf ? 1u : 0u) | (nolf ? 2u : 0u), cols);
  m2::TParsed parsed;
  EXPECT_TRUE(m2::table_parse(tf, data.data(), data.size(), parsed, 0));
  tf.rows = parsed.row_kinds.size();
  auto out = std::make_shared<m2::TF>();
  out->prog = table_prog_bytes(tf);
  Rd rd{out->prog.data(), out->prog.data() + out->prog.size()};
  m2::read_table_prog(rd, *out, data.size());
  out->version = 1;
  out->has_prog = true;
  return out;
}

inline m2::Prog g_table_block;
inline m2::Prog given_table(const unsigned char*, uint64_t) { return g_table_block; }

// A block whose program is one table region over the whole data, through the real encoder with
// its check decode.
inline std::vector<unsigned char> encode_table_block(const std::shared_ptr<m2::TF>& tf,
                                                     const std::vector<unsigned char>& data) {
  m2::Region r;
  r.length = data.size();
  r.kind = 12;
  r.params = tf;
  r.body = {1};
  g_table_block = {r};
  m2::set_discover(given_table);
  std::vector<unsigned char> out;
  vorn::mathcodec::EncodeReport report;
  const bool ok = vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &out, &report,
                                          nullptr);
  m2::set_discover(nullptr);
  EXPECT_TRUE(ok) << report.error;
  EXPECT_EQ(report.kinds, "table");
  return out;
}

}  // namespace mctest
