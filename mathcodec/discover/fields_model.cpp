/*
 * Turns parsed records into wrapper, field and template tables plus the value columns to be coded.
 * A first pass numbers envelopes, fields and shapes, each new id being the size of its table just
 * before the push, so the two must stay in step. After the check for a dominant shape, fields are
 * gathered into groups by group_key, the groups' values are collected in record order, and each
 * group becomes either a constant or a slot of a class. The columns hold views of the record
 * texts, which must outlive the model.
 */
#include "mathcodec/discover/fields_model.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

namespace m2::dtx {

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// An element: "<name>" ... "</name>"; the name when it is one.
bool element_name(std::string_view h, std::string_view t, std::string_view& name) {
  // The size test comes first so that front and back never see an empty text. An opening tag with
  // attributes fails against its plain closing tag, and both texts are then kept as kind 1.
  if (h.size() < 3 || h.front() != '<' || h.back() != '>' || t.size() != h.size() + 1 || t.substr(0, 2) != "</" ||
      t.substr(2) != h.substr(1))
    return false;
  name = h.substr(1, h.size() - 2);
  return true;
}

// Kind 0 with the element name, else kind 1 with both texts.
template <class T>
void set_literals(T& out, std::string_view h, std::string_view t) {
  std::string_view name;
  if (element_name(h, t, name)) {
    out.kind = 0;
    out.open = std::string(name);
  } else {
    out.kind = 1;
    out.open = std::string(h);
    out.close = std::string(t);
  }
}

// A fixed four bytes per id, lowest first, so that neighbouring ids in a key cannot run together.
void put32(std::string& key, uint32_t v) {
  for (int b = 0; b < 4; ++b) key.push_back(static_cast<char>(v >> (8 * b)));
}

// The slot group of a field: its key texts and occurrence, a quoted JSON value and an unquoted
// one under the same key falling together.
std::string group_key(const FFld& f, int32_t occurrence) {
  std::string a = f.open, b = f.close;
  // An opening "id":" with closing " is cut to "id": with an empty closing, the texts of the
  // unquoted form.
  if (f.kind == 1 && !a.empty() && a.back() == '"' && b == "\"") {
    a.pop_back();
    b.clear();
  }
  return std::to_string(f.kind) + '\1' + a + '\1' + b + '\1' + std::to_string(occurrence);
}

}  // namespace

bool build_fields_model(const mcvec<PRec>& recs, FF& ff, FieldsModel& model) {
  const size_t R = recs.size();
  std::unordered_map<PairKey, int32_t, PairHash> wrap_of;
  std::unordered_map<PairKey, mcvec<int32_t>, PairHash> fields_of;
  mcvec<int64_t> last_rec;
  mcvec<int32_t> uses, occurrence;
  mcvec<mcvec<int32_t>> rec_fields(R);
  std::unordered_map<std::string, int32_t> tpl_of;
  model.record_tpl.assign(R, 0);
  for (size_t r = 0; r < R; ++r) {
    const PRec& rec = recs[r];
    const auto [w, new_wrap] = wrap_of.emplace(PairKey{rec.open, rec.close}, static_cast<int32_t>(ff.wraps.size()));
    if (new_wrap) {
      FWrap wrap;
      set_literals(wrap, rec.open, rec.close);
      ff.wraps.push_back(std::move(wrap));
    }
    for (const auto& item : rec.items) {
      mcvec<int32_t>& ids = fields_of[PairKey{item[0], item[2]}];
      // c is the id of the key's first field, or for a new key the id that field is about to get;
      // it indexes last_rec and uses.
      const size_t c = ids.empty() ? ff.fields.size() : idx(ids[0]);
      if (c >= last_rec.size()) {
        last_rec.resize(c + 1, -1);
        uses.resize(c + 1, 0);
      }
      // Counts are reset on a key's first use in a record, not for all keys per record. A key used
      // twice gives k = 0 and then k = 1, and the second makes a new field if no earlier record
      // repeated the key.
      if (last_rec[c] != static_cast<int64_t>(r)) {
        last_rec[c] = static_cast<int64_t>(r);
        uses[c] = 0;
      }
      const int32_t k = uses[c]++;
      if (idx(k) >= ids.size()) {
        ids.push_back(static_cast<int32_t>(ff.fields.size()));
        occurrence.push_back(k);
        FFld f;
        set_literals(f, item[0], item[2]);
        ff.fields.push_back(std::move(f));
      }
      rec_fields[r].push_back(ids[idx(k)]);
    }
    // Records share a template only with the same wrapper, the same inner separator and the same
    // fields in the same order.
    std::string key;
    put32(key, static_cast<uint32_t>(w->second));
    key.append(rec.sep);
    key.push_back('\1');
    for (int32_t f : rec_fields[r]) put32(key, static_cast<uint32_t>(f));
    const auto [t, new_tpl] = tpl_of.emplace(std::move(key), static_cast<int32_t>(ff.tpls.size()));
    if (new_tpl) {
      FTpl tpl;
      tpl.wrap = w->second;
      tpl.sep = std::string(rec.sep);
      tpl.fields = rec_fields[r];
      ff.tpls.push_back(std::move(tpl));
    }
    model.record_tpl[r] = t->second;
  }

  const size_t T = ff.tpls.size();
  mcvec<size_t> per_tpl(T, 0);
  for (int32_t t : model.record_tpl) ++per_tpl[idx(t)];
  size_t most = 0;
  for (size_t n : per_tpl) most = n > most ? n : most;
  // With 100 records, 95 of one shape are refused and 94 pass. ff is already filled by now, so on
  // false the caller has to drop it.
  if (T < 2 || static_cast<double>(most) >= 0.95 * static_cast<double>(R)) return false;

  // Where each field is present: its templates in increasing order. Held sparsely, as lists as
  // long as the templates' field lists together, since records whose member names are their own
  // make as many fields and templates as records.
  const size_t F = ff.fields.size();
  mcvec<mcvec<int32_t>> presence(F);
  for (size_t t = 0; t < T; ++t)
    for (int32_t f : ff.tpls[t].fields) presence[idx(f)].push_back(static_cast<int32_t>(t));

  std::map<std::string, int32_t> group_of_key;
  mcvec<int32_t> group_of(F);
  mcvec<mcvec<int32_t>> members;
  mcvec<mcvec<int32_t>> group_presence;
  for (size_t f = 0; f < F; ++f) {
    const auto [g, added] = group_of_key.emplace(group_key(ff.fields[f], occurrence[f]), static_cast<int32_t>(members.size()));
    if (added) {
      members.emplace_back();
      group_presence.emplace_back();
    }
    mcvec<int32_t>& where = group_presence[idx(g->second)];
    where.insert(where.end(), presence[f].begin(), presence[f].end());
    members[idx(g->second)].push_back(static_cast<int32_t>(f));
    group_of[f] = g->second;
  }
  presence = {};
  for (mcvec<int32_t>& where : group_presence) {
    // Sorted and without repeats, two lists are equal exactly when the groups occur in the same
    // templates, which lets them serve as map keys below.
    std::sort(where.begin(), where.end());
    where.erase(std::unique(where.begin(), where.end()), where.end());
  }
  mcvec<mcvec<std::string_view>> columns(members.size());
  for (size_t r = 0; r < R; ++r)
    for (size_t i = 0; i < rec_fields[r].size(); ++i)
      columns[idx(group_of[idx(rec_fields[r][i])])].push_back(recs[r].items[i][1]);

  std::map<mcvec<int32_t>, int32_t> class_of;
  model.class_texts.assign(1, {});
  for (size_t g = 0; g < members.size(); ++g) {
    const mcvec<std::string_view>& col = columns[g];
    // Each field came from some record, so no column is empty and col[0] exists; a group seen once
    // counts as constant.
    bool constant = true;
    for (std::string_view v : col) constant = constant && v == col[0];
    if (constant) {
      for (int32_t f : members[g]) {
        ff.fields[idx(f)].is_const = true;
        ff.fields[idx(f)].value = std::string(col[0]);
      }
      continue;
    }
    const auto [c, added] = class_of.emplace(std::move(group_presence[g]), static_cast<int32_t>(model.class_texts.size()));
    if (added) model.class_texts.emplace_back();
    mcvec<mcvec<std::string_view>>& slots = model.class_texts[idx(c->second)];
    for (int32_t f : members[g]) {
      ff.fields[idx(f)].cls = c->second;
      // This is the index the column takes at the push below, so it has to be read before it.
      ff.fields[idx(f)].slot = static_cast<int32_t>(slots.size());
    }
    slots.push_back(std::move(columns[g]));
  }
  return true;
}

}  // namespace m2::dtx
