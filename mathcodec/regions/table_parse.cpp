// The table parser: the region split into rows and cells exactly as the inverse rebuilds them.
// A line that does not split into the table's columns is a raw line and a cell that does not
// parse under its column is a raw cell; both are kept as raw texts, so only the end of the
// region can make a parse fail.
#include <cstring>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/columns/row_parse.h"
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

struct Field {
  uint64_t start = 0;
  uint64_t end = 0;
  bool quoted = false;
  bool doubled = false;
};

// How a column's cells are read: a single token without a width, a single float print slot, or
// through the class's parts. A float print slot among other parts has no reading: its cells are
// kept raw.
enum class Path { token, float_print, general, raw };

Path path_of(const tv::Cls& c) {
  const bool single = c.parts.size() == 1 && !c.parts[0].lit;
  for (const tv::Part& p : c.parts)
    if (!p.lit && p.slot.ext == 1) return single ? Path::float_print : Path::raw;
  if (single && c.parts[0].slot.kind == 2 && c.parts[0].slot.width == 0) return Path::token;
  return Path::general;
}

struct Column {
  Path path = Path::general;
  const tv::Cls* cls = nullptr;
  mcvec<tv::Cell> cells;
  mcvec<std::string> toks, excs;
  mcvec<int64_t> last;
  int mode = 0;  // float print column: the print mode of its last value
};

enum class Scan { table, raw, failed };

struct Parser {
  const TF& tf;
  const unsigned char* data;
  uint64_t len;
  TParsed& out;
  unsigned char D, Q;
  bool crlf, nolf;
  uint64_t n;
  mcvec<Field> fields;
  mcvec<Column> columns;
  mcvec<long long> prev, cur;
  std::string text;

  // Finds the end of the quoted field at s; false when its closing quote is missing.
  bool quoted_end(uint64_t s, Field& f) {
    uint64_t from = s + 1;
    for (;;) {
      const void* q = from < len ? std::memchr(data + from, Q, len - from) : nullptr;
      if (!q) return false;
      const uint64_t at = static_cast<uint64_t>(static_cast<const unsigned char*>(q) - data);
      if (at + 1 == len || data[at + 1] != Q) {
        f.end = at + 1;
        return true;
      }
      f.doubled = true;
      from = at + 2;
    }
  }

  // Scans the fields of the row at p; on a table row `next` is where the next row starts.
  Scan scan(uint64_t p, uint64_t& next) {
    uint64_t s = p;
    for (uint64_t i = 0;; ++i) {
      if (i == fields.size()) return Scan::raw;
      Field& f = fields[i];
      f = Field{s, s, false, false};
      uint64_t e = s;
      if (Q && s < len && data[s] == Q) {
        f.quoted = true;
        if (!quoted_end(s, f)) return Scan::raw;
        e = f.end;
      } else {
        while (e < len && data[e] != D && data[e] != '\n') ++e;
        if (crlf && e < len && data[e] == '\n' && s < e && data[e - 1] == '\r') --e;
        f.end = e;
      }
      if (e == len) {
        if (i + 1 != n) return Scan::raw;
        if (!nolf) return Scan::failed;
        next = len;
        return Scan::table;
      }
      if (data[e] == D) {
        if (i + 1 == n) return Scan::raw;
        s = e + 1;
        continue;
      }
      const bool ends = crlf ? data[e] == '\r' && e + 1 < len && data[e + 1] == '\n' : data[e] == '\n';
      if (!ends || i + 1 != n) return Scan::raw;
      next = e + (crlf ? 2 : 1);
      return Scan::table;
    }
  }

  // The cell text of a field: between its quotes with doubled quotes made single.
  void cell_text(const Field& f) {
    if (!f.quoted) {
      text.assign(reinterpret_cast<const char*>(data + f.start), f.end - f.start);
      return;
    }
    const uint64_t a = f.start + 1, b = f.end - 1;
    text.clear();
    for (uint64_t k = a; k < b; ++k) {
      text.push_back(static_cast<char>(data[k]));
      if (f.doubled && data[k] == Q) ++k;
    }
  }

  // Parses a general cell; false makes it a raw cell with nothing stored.
  bool general(size_t j, tv::ParsedClass& pc) {
    Column& col = columns[j];
    const tv::Cls& cls = *col.cls;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
    if (!tv::parse_row(cls, t, text.size(), col.cells, col.toks, col.excs) || !table_cell_kept(cls, col.cells))
      return false;
    const size_t ns = cls.slot_parts.size();
    for (size_t s = 0; s < ns; ++s) {
      const tv::Slot& slot = cls.parts[idx(cls.slot_parts[s])].slot;
      const tv::Cell& c = col.cells[s];
      if (slot.kind == 2) {
        pc.tokens[s].push_back(col.toks[s]);
      } else if (c.state == 1) {
        pc.exc_rows[s].push_back(static_cast<int32_t>(pc.values[s].size()));
        pc.exc_text[s].push_back(col.excs[s]);
        pc.values[s].push_back(col.last[s]);
        pc.neg_zero[s].push_back(0);
      } else {
        pc.values[s].push_back(c.value);
        pc.neg_zero[s].push_back(c.neg_zero ? 1 : 0);
        col.last[s] = c.value;
      }
    }
    return true;
  }

  // Parses a float print cell into its value, print mode and fine part; false makes it raw.
  bool float_print(size_t j, tv::ParsedClass& pc) {
    Column& col = columns[j];
    const tv::Slot& slot = col.cls->parts[0].slot;
    int64_t value = 0, fine = 0;
    int mode = 0;
    if (!tv::fp_parse(slot, reinterpret_cast<const uint8_t*>(text.data()), text.size(), value, mode, fine, col.mode))
      return false;
    pc.values[0].push_back(value);
    pc.neg_zero[0].push_back(0);
    pc.fp_modes[0].push_back(mode);
    if (slot.fpm_fine[static_cast<size_t>(mode)] != 0) pc.fp_fine[0].push_back(fine);
    col.mode = mode;
    return true;
  }

  void table_row() {
    for (size_t j = 0; j < n; ++j) {
      const Field& f = fields[j];
      if (!f.quoted && f.start == f.end) {
        cur[j] = 0;
        continue;
      }
      cell_text(f);
      tv::ParsedClass& pc = out.classes[3 + j];
      const long long value_state = f.quoted ? 2 : 1;
      bool ok = false;
      switch (columns[j].path) {
        case Path::token:
          pc.tokens[0].push_back(text);
          ok = true;
          break;
        case Path::float_print:
          ok = float_print(j, pc);
          break;
        case Path::general:
          ok = general(j, pc);
          break;
        case Path::raw:
          break;
      }
      cur[j] = ok ? value_state : 3;
      if (!ok) out.raw.emplace_back(reinterpret_cast<const char*>(data + f.start), f.end - f.start);
    }
    const bool changed = cur != prev;
    out.row_kinds.push_back(0);
    out.layout_flags.push_back(changed ? 1 : 0);
    if (!changed) return;
    for (size_t j = 0; j < n; ++j) out.states[j].push_back(cur[j]);
    prev = cur;
  }

  bool run(uint64_t expected_rows) {
    out.row_kinds.clear();
    out.layout_flags.clear();
    out.states.assign(n, {});
    out.raw.clear();
    const size_t nc = tf.frame.classes.size();
    out.classes.assign(nc, tv::ParsedClass());
    fields.assign(n, Field());
    prev.assign(n, 0);
    cur.assign(n, 0);
    columns.assign(n, Column());
    for (size_t j = 0; j < n; ++j) {
      const tv::Cls& cls = tf.frame.classes[3 + j];
      const size_t ns = cls.slot_parts.size();
      columns[j].path = path_of(cls);
      columns[j].cls = &cls;
      columns[j].cells.resize(ns + 1);
      columns[j].toks.resize(ns + 1);
      columns[j].excs.resize(ns + 1);
      columns[j].last.assign(ns, 0);
      tv::ParsedClass& pc = out.classes[3 + j];
      pc = tv::ParsedClass(ns, 0);
      pc.fp_modes.assign(ns, {});
      pc.fp_fine.assign(ns, {});
    }
    uint64_t p = 0;
    while (p < len) {
      uint64_t next = p;
      const Scan s = scan(p, next);
      if (s == Scan::failed) return false;
      if (s == Scan::table) {
        table_row();
        p = next;
        continue;
      }
      const void* lf = std::memchr(data + p, '\n', len - p);
      const uint64_t end = lf ? static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - data) : len;
      out.raw.emplace_back(reinterpret_cast<const char*>(data + p), end - p);
      out.row_kinds.push_back(1);
      out.layout_flags.push_back(0);
      if (!lf) {
        if (!nolf) return false;
        break;
      }
      p = end + 1;
    }
    if (expected_rows != 0 && expected_rows != out.row_kinds.size()) return false;
    return (len > 0 && data[len - 1] != '\n') == nolf;
  }
};

}  // namespace

bool table_cell_kept(const tv::Cls& cls, const mcvec<tv::Cell>& cells) {
  constexpr int64_t limit = int64_t{1} << 56;
  for (size_t s = 0; s < cls.slot_parts.size(); ++s) {
    const tv::Slot& slot = cls.parts[idx(cls.slot_parts[s])].slot;
    const tv::Cell& c = cells[s];
    if (slot.kind == 2 || c.state == 1) continue;
    if ((c.neg_zero && !slot.nz) || c.value <= -limit || c.value >= limit) return false;
  }
  return true;
}

bool table_parse(const TF& tf, const unsigned char* data, uint64_t len, TParsed& out, uint64_t expected_rows) {
  Parser p{tf,
           data,
           len,
           out,
           static_cast<unsigned char>(tf.delim),
           static_cast<unsigned char>(tf.quote),
           (tf.flags & 1) != 0,
           (tf.flags & 2) != 0,
           tf.cols,
           {},
           {},
           {},
           {},
           {}};
  return p.run(expected_rows);
}

}  // namespace m2
