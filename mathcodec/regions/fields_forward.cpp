// The fields forward: the region parsed into records again, every record mapped to the
// program's wrappers, fields and templates, and its values handed to the column model class by
// class, class 0 (the template ids) first, with the rows the inverse will give each class.
#include <string>
#include <unordered_map>

#include "mathcodec/columns/slot_values.h"
#include "mathcodec/regions/fields.h"
#include "mathcodec/regions/fields_parse.h"

namespace m2 {

MC_TLS tv::Hints* g_fields_hints_p = nullptr;

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// Appends one stream with a value from 0 to 255 per byte. Empty input still appends an empty
// stream, which keeps the positions of the streams after it.
void byte_stream(const mcvec<unsigned char>& bytes, mcvec<mcvec<long long>>& out) {
  mcvec<long long> s;
  for (unsigned char b : bytes) s.push_back(b);
  out.push_back(std::move(s));
}

// pos must not exceed len, or the unsigned difference wraps and the length test passes wrongly.
bool starts_with(const unsigned char* data, uint64_t len, uint64_t pos, const std::string& text) {
  return len - pos >= text.size() && std::string_view(reinterpret_cast<const char*>(data) + pos, text.size()) == text;
}

// The records of a contiguous region: each followed by the separator, the last one too when
// the flags say so. With an empty separator both endings are the same bytes, so both pass.
void contiguous_records(const FF& ff, const unsigned char* data, uint64_t len, mcvec<PRec>& recs) {
  const bool after_last = (ff.flags & kFieldsSepAfterLast) != 0;
  uint64_t pos = 0;
  for (;;) {
    PRec rec;
    if (!parse_rec(data, len, pos, rec)) fail("fields: the region does not parse");
    recs.push_back(std::move(rec));
    // With a line feed as separator, "A\nB" ends here when the flag is clear, while "A\nB\n" ends
    // at the test after the separator and needs the flag set.
    if (pos == len && (!after_last || ff.sep.empty())) return;
    if (!starts_with(data, len, pos, ff.sep)) fail("fields: the region does not parse");
    pos += ff.sep.size();
    if (pos == len) {
      if (!after_last) fail("fields: the region does not parse");
      return;
    }
  }
}

// A template's shape as a key: wrapper, separator length and bytes, field indexes.
std::string shape_key(int32_t wrap, std::string_view sep, const mcvec<int32_t>& fields) {
  // Numbers take four bytes, low byte first, and the separator's length precedes its bytes, so
  // separator bytes can't be mistaken for field indexes and two different shapes never share a
  // key.
  std::string key;
  auto put32 = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b) key.push_back(static_cast<char>(v >> (8 * b)));
  };
  put32(static_cast<uint32_t>(wrap));
  put32(static_cast<uint32_t>(sep.size()));
  key.append(sep);
  for (int32_t f : fields) put32(static_cast<uint32_t>(f));
  return key;
}

}  // namespace

// Works slot by slot: a token slot (kind 2) copies its texts, any other slot parses them to
// numbers and sets aside those that fail as exceptions with row and text.
void KindFields::fields_parse_class(const tv::Cls& cls, const mcvec<mcvec<std::string_view>>& texts, uint64_t rows,
                                    tv::ParsedClass& out) {
  const size_t slots = cls.slot_parts.size();
  out = tv::ParsedClass(slots, rows);
  for (size_t s = 0; s < slots; ++s) {
    const mcvec<std::string_view>& list = texts[s];
    if (list.size() != rows) fail("fields: a class has missing values");
    const tv::Slot& slot = cls.parts[idx(cls.slot_parts[s])].slot;
    if (slot.kind == 2) {
      for (std::string_view t : list) out.tokens[s].emplace_back(t);
      continue;
    }
    // An exception row repeats the last parsed value, which leaves no jump in the column: the
    // texts 5, x, 7 give the values 5, 5, 7 with x kept for row 1. Exceptions before the first
    // parsed value get 0.
    long long last = 0;
    uint8_t buf[128];
    for (uint64_t r = 0; r < rows; ++r) {
      const std::string_view t = list[r];
      const uint8_t* text = reinterpret_cast<const uint8_t*>(t.data());
      int64_t v = 0;
      bool neg_zero = false;
      if (t.size() <= 192 && tv::parse_val(slot, text, t.size(), v, neg_zero)) {
        const uint8_t* end = tv::render_value(slot, v, neg_zero, buf);
        if (std::string_view(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf)) == t) {
          out.values[s][r] = v;
          out.neg_zero[s][r] = neg_zero;
          last = v;
          continue;
        }
      }
      if (!slot.exc) fail("fields: a value does not parse");
      out.exc_rows[s].push_back(static_cast<int32_t>(r));
      out.exc_text[s].emplace_back(t);
      out.values[s][r] = last;
    }
  }
}

// Parses the whole region and collects the value texts per class and slot before it emits a class.
// The texts are views into data, so that buffer must stay in place until the last class is parsed.
void KindFields::forward(const FP& params, const unsigned char* data, uint64_t n,
                         mcvec<mcvec<long long>>& streams) const {
  const FF& ff = static_cast<const FF&>(params);
  if (!ff.has_prog) fail("fields: forward needs the program");
  // The program's two streams go first, ahead of those of the classes.
  if (ff.version == 1) {
    byte_stream(ff.prog_b, streams);
    byte_stream(ff.prog_s, streams);
  }
  mcvec<PRec> recs;
  mcvec<std::string_view> gaps;
  const bool gap_mode = (ff.flags & kFieldsGaps) != 0;
  if (gap_mode) {
    if (!parse_region_gaps(data, n, recs, gaps, 0)) fail("fields: the region does not parse");
  } else {
    contiguous_records(ff, data, n, recs);
  }
  if (recs.size() != ff.records) fail("fields: record count");

  // Fields with the same literals form one group, in dictionary order, and the nth occurrence of a
  // key in a record takes the nth field of its group. If fields 2 and 5 are both "<a>", the first
  // a of a record is field 2, the second field 5, and a third fails.
  std::unordered_map<PairKey, size_t, PairHash> group_of;
  mcvec<mcvec<int32_t>> groups;
  for (size_t f = 0; f < ff.fields.size(); ++f) {
    const auto [it, added] = group_of.emplace(PairKey{ff.field_open[f], ff.field_close[f]}, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(static_cast<int32_t>(f));
  }
  // The keys are views of the program's own strings, so ff must not change while the maps are in
  // use. Among equal literals the first wrapper is kept.
  std::unordered_map<PairKey, int32_t, PairHash> wrap_of;
  for (size_t w = 0; w < ff.wraps.size(); ++w)
    wrap_of.emplace(PairKey{ff.wrap_open[w], ff.wrap_close[w]}, static_cast<int32_t>(w));
  std::unordered_map<std::string, long long> tpl_of;
  for (size_t t = 0; t < ff.tpls.size(); ++t)
    tpl_of[shape_key(ff.tpls[t].wrap, ff.tpls[t].sep, ff.tpls[t].fields)] = static_cast<long long>(t);

  const tv::Frame& frame = ff.frame;
  const size_t C = frame.classes.size();
  mcvec<mcvec<mcvec<std::string_view>>> texts(C);
  for (size_t c = 0; c < C; ++c) texts[c].resize(frame.classes[c].slot_parts.size());
  tv::Col ids;
  // used_in holds the record that last touched a group; a different number means that the group's
  // count is stale and restarts at 0, which saves a reset of all groups per record.
  mcvec<size_t> used_in(groups.size(), ~size_t{0}), used(groups.size());
  mcvec<int32_t> fields;
  for (size_t r = 0; r < recs.size(); ++r) {
    const PRec& rec = recs[r];
    const auto w = wrap_of.find(PairKey{rec.open, rec.close});
    if (w == wrap_of.end()) fail("fields: unknown wrapper");
    fields.clear();
    for (const auto& item : rec.items) {
      const auto g = group_of.find(PairKey{item[0], item[2]});
      if (g == group_of.end()) fail("fields: unknown field");
      const size_t k = g->second;
      if (used_in[k] != r) {
        used_in[k] = r;
        used[k] = 0;
      }
      if (used[k] >= groups[k].size()) fail("fields: field repeated more often than the dictionary has");
      fields.push_back(groups[k][used[k]++]);
    }
    const auto t = tpl_of.find(shape_key(w->second, rec.sep, fields));
    if (t == tpl_of.end()) fail("fields: unknown template");
    ids.push_back(t->second);
    // One field was pushed per item, so fields[i] belongs to items[i].
    for (size_t i = 0; i < fields.size(); ++i) {
      const FFld& f = ff.fields[idx(fields[i])];
      const std::string_view value = rec.items[i][1];
      if (f.is_const) {
        // A constant's text goes into no column, so a differing value would be lost.
        if (value != f.value) fail("fields: a constant field differs");
      } else {
        texts[idx(f.cls)][idx(f.slot)].push_back(value);
      }
    }
  }

  // The rows of the other classes follow from the template ids, so class 0 has to come before
  // them.
  if (frame.order.empty() || frame.order[0] != 0) fail("fields: class 0 must be decoded first");
  const tv::Hints& hints = mc_tls_obj(g_fields_hints_p);
  tv::Fwd fwd;
  // Setup must come before the row functions, which index the decoder's row lists directly.
  fwd.dec.setup(frame);
  const uint64_t R = recs.size();
  tv::ParsedClass record_class(frame.classes[0].slot_parts.size(), R);
  // Slot 0 takes the template ids. In gaps mode slot 1 receives them too and is cleared again
  // below, where the gap texts become its tokens.
  for (tv::Col& values : record_class.values) values = ids;
  if (gap_mode) {
    record_class.values[1].clear();
    for (std::string_view g : gaps) record_class.tokens[1].emplace_back(g);
  }
  fields_record_rows(fwd.dec, R);
  tv::emit_class(frame, hints, 0, record_class, R, fwd, streams);
  // Run after class 0 is emitted, because that class is coded while the other classes still have
  // no rows.
  fields_setup_rows(ff, ids, fwd.dec, n);
  for (size_t k = 1; k < frame.order.size(); ++k) {
    const int32_t c = frame.order[k];
    // The row count comes from the templates and the texts from the records; fields_parse_class
    // fails when they disagree, as when two fields of one template share a class and slot and give
    // two texts for one row.
    const uint64_t rows = fwd.dec.row_line[idx(c)].size();
    tv::ParsedClass parsed;
    fields_parse_class(frame.classes[idx(c)], texts[idx(c)], rows, parsed);
    tv::emit_class(frame, hints, c, parsed, rows, fwd, streams);
  }
}

}  // namespace m2
