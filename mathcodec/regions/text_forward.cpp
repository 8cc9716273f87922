// The text forward: lines cut at line feeds and assigned to classes as the hints say, grouped
// and described by shapes, coded lines parsed into columns, and the streams appended in the
// order the decoder takes them. The stage context's decoder tables are filled class by class in
// the frame's class order, as the decoder fills them, so that no key reaches a column here that
// the decoder has not decoded yet.
#include <map>
#include <string>
#include <tuple>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/regions/text.h"

namespace tv {

namespace {

// The cast through uint32_t turns a negative number into a very large index, -1 into 4294967295,
// so a single upper-bound comparison such as the one on the link source below rejects both ends of
// the range.
size_t idx(long long w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

struct Line {
  uint64_t start = 0;
  uint64_t end = 0;  // at its line feed
};

// A stretch of consecutive lines of one class inside one group; a run does not continue past a
// group's end.
struct Run {
  int32_t cls = 0;
  uint64_t lines = 0;
};

// Column row r is the r-th line of this class, not a line number of the region; pc.rows maps it
// back to the region's line.
void parse_class(const Cls& cls, size_t c, const mcvec<Line>& lines, const unsigned char* data, ParsedClass& pc) {
  const size_t ns = cls.slot_parts.size(), n = pc.rows.size();
  // The row list is taken out first because the next statement replaces pc with freshly sized
  // columns.
  mcvec<uint64_t> rows = std::move(pc.rows);
  pc = ParsedClass(ns, n);
  pc.rows = std::move(rows);
  mcvec<Cell> cells(ns);
  mcvec<std::string> toks(ns), excs(ns);
  Col last(ns);
  for (size_t r = 0; r < n; ++r) {
    const Line& l = lines[pc.rows[r]];
    if (!parse_row(cls, data + l.start, l.end - l.start, cells, toks, excs))
      fail("line " + std::to_string(pc.rows[r]) + " does not parse as class " + std::to_string(c));
    for (size_t s = 0; s < ns; ++s) {
      if (cls.parts[idx(cls.slot_parts[s])].slot.kind == 2) {
        pc.tokens[s].push_back(toks[s]);
      } else if (cells[s].state == 1) {
        pc.exc_rows[s].push_back(static_cast<int32_t>(r));
        pc.exc_text[s].push_back(excs[s]);
        // The number column still needs an entry where the text was an exception, so it repeats
        // the last parsed value: 5, exception, 7 is stored as 5, 5, 7, and an exception in the
        // first row stores the initial 0.
        pc.values[s][r] = last[s];
      } else {
        pc.values[s][r] = cells[s].value;
        pc.neg_zero[s][r] = cells[s].neg_zero;
        last[s] = cells[s].value;
      }
    }
  }
}

}  // namespace

Streams forward_frame(const Frame& frame, const Hints& hints, const unsigned char* data, uint64_t len) {
  mcvec<Line> lines;
  uint64_t tail = 0;
  for (uint64_t i = 0; i < len; ++i)
    if (data[i] == '\n') {
      // With "ab\ncd" this records one line {0, 2} and leaves tail at 3. The bytes after the last
      // line feed belong to no line and go out in the final stream.
      lines.push_back({tail, i});
      tail = i + 1;
    }
  const size_t n = lines.size(), nc = frame.classes.size();
  if (hints.line_class.size() != n) fail("hint line count differs");
  if (frame.src_mode > 0) fail("text: source streams are not written");

  // Where each class stands in the class order; a class with lines must be listed once.
  mcvec<long long> place(nc, -1);
  for (size_t k = 0; k < frame.order.size(); ++k) {
    long long& p = place[idx(frame.order[k])];
    if (p >= 0) fail("text: class " + std::to_string(frame.order[k]) + " is listed twice in the order");
    p = static_cast<long long>(k);
  }

  mcvec<ParsedClass> parsed(nc);
  mcvec<Col> row_line(nc);
  mcvec<Run> runs;
  mcvec<uint64_t> group_end;  // per group: the end of its runs in `runs`
  uint64_t group_start = 0;
  bool open = false;
  for (size_t i = 0; i < n; ++i) {
    const int32_t c = static_cast<int32_t>(hints.line_class[i]);
    if (place[idx(c)] < 0) fail("text: class " + std::to_string(c) + " has lines but is not in the order");
    // Remembers the first run of the group being opened, so that the merge test below cannot
    // extend a run of the previous group.
    if (!open) group_start = runs.size();
    open = true;
    if (runs.size() > group_start && runs.back().cls == c)
      ++runs.back().lines;
    else
      runs.push_back({c, 1});
    // Two parallel lists grow together: rows takes the line's index in the region, row_line the
    // number of the group it falls in, which is the count of groups closed so far.
    parsed[idx(c)].rows.push_back(i);
    row_line[idx(c)].push_back(static_cast<long long>(group_end.size()));
    // A separator line belongs to the group it closes. Classes A A S A with S as separator give
    // runs (A,2) (S,1) (A,1) and group_end 2, 3. A negative sep_class leaves all lines in one
    // group.
    if (frame.sep_class >= 0 && c == frame.sep_class) {
      group_end.push_back(runs.size());
      open = false;
    }
  }
  if (open) group_end.push_back(runs.size());
  const uint64_t G = group_end.size();
  // The group tables of the classes with lines, as the decoder builds them.
  mcvec<Col> line_row(nc);
  // Each class with lines costs one table entry per group, so the total is checked against the cap
  // before the table is allocated.
  uint64_t group_tables = 0;
  for (size_t c = 0; c < nc; ++c) {
    if (frame.classes[c].coded) parse_class(frame.classes[c], c, lines, data, parsed[c]);
    if (row_line[c].empty()) continue;
    group_tables += G;
    if (group_tables > group_table_cap(len)) fail("text: skeleton larger than the region");
    line_row[c].assign(G, 0);
    long long at = 0;
    size_t r = 0;
    for (uint64_t g = 0; g < G; ++g) {
      // The entry is the number of this class's rows in earlier groups, hence its first row in
      // group g when it has one there. Rows in groups 0, 0, 2 of three give the table 0, 2, 2. The
      // single forward walk works because row_line never decreases.
      line_row[c][g] = at;
      for (; r < row_line[c].size() && static_cast<uint64_t>(row_line[c][r]) == g; ++r) ++at;
    }
  }

  // Shapes of the groups against the dictionary.
  using Key3 = std::tuple<int64_t, int64_t, int64_t>;
  std::map<mcvec<Key3>, uint64_t> dictionary;
  for (size_t k = 0; k < frame.shapes.size(); ++k) {
    mcvec<Key3> key;
    for (const El& e : frame.shapes[k]) key.emplace_back(e.cls, e.kind, e.k);
    // emplace keeps an existing entry, so of two equal shapes the lower index is used.
    dictionary.emplace(std::move(key), k);
  }
  const mcvec<const Link*> links = last_links(frame);
  Col skel;
  mcvec<mcvec<El>> escaped;
  mcvec<Col> run_lists(nc);
  uint64_t from = 0;
  for (uint64_t g = 0; g < G; ++g) {
    mcvec<unsigned char> seen(nc);
    mcvec<El> shape;
    for (uint64_t r = from; r < group_end[g]; ++r) {
      const int32_t c = runs[r].cls;
      const long long L = static_cast<long long>(runs[r].lines);
      // Kind says where the decoder finds the run length: 0 in a value of a linked class, 1 in the
      // element's own k, 2 in the class's runs stream. The stream is the fallback, tried after the
      // other two.
      El e{c, 2, 0};
      const Link* link = links[idx(c)];
      // The source must have had a one-line run earlier in this group and must stand earlier in
      // the class order, because its column has to be known before the length is taken from it. A
      // source line holding 3, followed by three lines of class c, gives the element {c, 0, 0}.
      if (link && idx(link->src_cls) < nc && seen[idx(link->src_cls)] && place[idx(link->src_cls)] < place[idx(c)]) {
        const size_t b = idx(link->src_cls);
        const Cls& src = frame.classes[b];
        const size_t s = idx(link->src_slot);
        // Token slots are excluded since they fill no number column to compare with.
        if (src.coded && s < src.slot_parts.size() && src.parts[idx(src.slot_parts[s])].slot.kind != 2 &&
            parsed[b].values[s][static_cast<uint64_t>(line_row[b][g])] == L)
          e = {c, 0, 0};
      }
      if (e.kind == 2) {
        for (long long k : hints.run_lens[idx(c)])
          if (k == L) e = {c, 1, L};
      }
      if (e.kind == 2) {
        if (!frame.classes[idx(c)].runs) fail("text: class " + std::to_string(c) + " has no runs stream");
        run_lists[idx(c)].push_back(L);
      }
      shape.push_back(e);
      // Marked after the link test, so a run can serve as source for later runs but not for
      // itself.
      if (L == 1) seen[idx(c)] = 1;
    }
    from = group_end[g];
    mcvec<Key3> key;
    for (const El& e : shape) key.emplace_back(e.cls, e.kind, e.k);
    auto it = dictionary.find(key);
    if (it != dictionary.end()) {
      skel.push_back(static_cast<long long>(it->second));
    } else {
      // The index one past the dictionary marks an escaped group, whose shape is written out in
      // full below.
      skel.push_back(static_cast<long long>(frame.shapes.size()));
      escaped.push_back(std::move(shape));
    }
  }

  Streams out;
  out.push_back(std::move(skel));
  // The four escape streams exist just when some skeleton entry holds the escape index. The
  // elements of all escaped shapes are laid end to end and cut apart by sizes: shapes of two and
  // one elements give sizes 2, 1 and three entries in each other stream.
  if (!escaped.empty()) {
    Col sizes, cls, kind, k;
    for (const mcvec<El>& shape : escaped) {
      sizes.push_back(static_cast<long long>(shape.size()));
      for (const El& e : shape) {
        cls.push_back(e.cls);
        kind.push_back(e.kind);
        k.push_back(e.k);
      }
    }
    out.push_back(std::move(sizes));
    out.push_back(std::move(cls));
    out.push_back(std::move(kind));
    out.push_back(std::move(k));
  }
  // A class with the runs flag gets its stream even when the list is empty, so the number of
  // streams here follows from the frame alone.
  for (size_t c = 0; c < nc; ++c)
    if (frame.classes[c].runs) out.push_back(std::move(run_lists[c]));

  Fwd fwd;
  fwd.dec.setup(frame);
  fwd.dec.lines = static_cast<long long>(G);
  for (int32_t c : frame.order) {
    const size_t ci = idx(c);
    // Both tables are moved in before the class is emitted, and for uncoded classes too, since a
    // later class may refer to them.
    fwd.dec.line_row[ci] = std::move(line_row[ci]);
    fwd.dec.row_line[ci] = std::move(row_line[ci]);
    if (frame.classes[ci].coded) emit_class(frame, hints, c, parsed[ci], parsed[ci].rows.size(), fwd, out);
  }
  // Uncoded classes follow in index order, not in the frame's class order, with the line feeds put
  // back that the line bounds leave out.
  for (size_t c = 0; c < nc; ++c) {
    if (frame.classes[c].coded) continue;
    Col bytes;
    for (uint64_t row : parsed[c].rows) {
      for (uint64_t b = lines[row].start; b < lines[row].end; ++b) bytes.push_back(data[b]);
      bytes.push_back('\n');
    }
    out.push_back(std::move(bytes));
  }
  // Pushed even when empty, so the last stream is the unterminated tail in every case.
  Col rest;
  for (uint64_t b = tail; b < len; ++b) rest.push_back(data[b]);
  out.push_back(std::move(rest));
  return out;
}

}  // namespace tv
