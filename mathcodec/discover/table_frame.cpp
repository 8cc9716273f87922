/*
 * Builds the class list a table is parsed with and later adapts its token separators to the parsed
 * cells. table_frame discards the old frame, planned stages included, so it belongs before a
 * parse. table_fix_terms needs the cells and so comes after the parse, but before the emit.
 */
#include "mathcodec/discover/table_frame.h"

#include <string>

#include "mathcodec/columns/template_parts.h"

namespace m2::dtx {

namespace {

tv::Fmt integer_format() {
  tv::Fmt f;
  f.lead0 = 1;
  return f;
}

tv::Fmt token_format() {
  tv::Fmt f;
  f.kind = 2;
  f.align = 1;
  f.lead0 = 1;
  return f;
}

tv::Cls slots_class(size_t n, const tv::Fmt& fmt, const char* name) {
  mcvec<tv::Part> parts;
  for (size_t i = 0; i < n; ++i) tpl_slot(parts, fmt);
  tv::Cls c = tpl_cls(parts);
  c.name = name;
  return c;
}

}  // namespace

void table_frame(TF& tf, const mcvec<mcvec<tv::Part>>& templates) {
  const size_t C = tf.cols;
  tf.frame = tv::Frame();
  tf.frame.n_classes = static_cast<int32_t>(C + 3);
  tf.frame.n_tmpl = static_cast<int32_t>(C + 3);
  tf.frame.classes.resize(C + 3);
  // Positions matter: other code finds column c at class 3 + c. Two columns give five classes, L0
  // to L4.
  tf.frame.classes[0] = slots_class(2, integer_format(), "L0");
  tf.frame.classes[1] = slots_class(C, integer_format(), "L1");
  tf.frame.classes[2] = slots_class(1, token_format(), "L2");
  for (size_t c = 0; c < C; ++c) {
    tf.frame.classes[3 + c] = tpl_cls(templates[c]);
    tf.frame.classes[3 + c].name = "L" + std::to_string(3 + c);
  }
}

void table_fix_terms(TF& tf, const TParsed& parsed) {
  mcvec<tv::Cls>& classes = tf.frame.classes;
  if (classes.size() < 3) return;
  // Classes 0 and 1 are built from integer slots alone, so the search starts at the raw class.
  for (size_t i = 2; i < classes.size(); ++i) {
    tv::Cls& cls = classes[i];
    for (size_t j = 0; j < cls.slot_parts.size(); ++j) {
      tv::Slot& s = cls.parts[static_cast<size_t>(cls.slot_parts[j])].slot;
      if (s.kind != 2 || s.tok_mode != 3) continue;
      // Raw lines are kept apart in parsed.raw, not among the class tokens.
      const mcvec<std::string>& cells = i == 2 ? parsed.raw : parsed.classes[i].tokens[j];
      bool seen[256] = {};
      for (const std::string& t : cells)
        for (unsigned char b : t) seen[b] = true;
      if (!seen[static_cast<unsigned char>(s.tok_sep)]) continue;
      // If the cells use bytes 0 and 1 but not 2, the new separator is 2.
      int free = 0;
      while (free < 256 && seen[free]) ++free;
      if (free == 256) fail("table: a token column uses every byte value");
      s.tok_sep = free;
    }
  }
}

}  // namespace m2::dtx
