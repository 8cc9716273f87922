// The text decoder: the skeleton and its shapes, the line counts of every run, the columns of
// each class in the frame's class order, and the lines printed run by run in skeleton order
// before the tail. Every run holds at least one line, so the skeleton's tables are bounded by the
// lines the region can hold; every byte is counted against the region's length before it is
// produced, so damaged streams never build more than the region.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mathcodec/columns/slot_values.h"
#include "mathcodec/engine/decode_bounds.h"
#include "mathcodec/regions/text.h"

namespace tv {

namespace {

size_t idx(long long w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// Bytes produced for the region so far, bounded by its length.
struct Budget {
  uint64_t used = 0;
  uint64_t limit = 0;
  void take(uint64_t n) {
    if (n > limit - used) fail("text: lines longer than the region");
    used += n;
  }
};

void append(mcvec<unsigned char>& out, const void* p, uint64_t n, Budget& budget) {
  budget.take(n);
  const unsigned char* b = static_cast<const unsigned char*>(p);
  out.insert(out.end(), b, b + n);
}

// Prints the rows of a coded class, run by run, straight into the region's bytes.
class ClassPrinter {
 public:
  ClassPrinter(const Cls& cls, size_t c, uint64_t rows, uint64_t len) : cls_(cls), c_(c), len_(len) {
    uint64_t lit = 0;
    for (const Part& p : cls.parts)
      if (p.lit) lit += p.text.size();
    if (lit > 0 && (len + 1) / lit < rows) fail("text: literals longer than the region");
    charge_work(rows * cls.parts.size());  // parts may print nothing
    next_exc_.assign(cls.slot_parts.size(), 0);
  }

  // The class's next `count` rows.
  void print(uint64_t count, Decoder& dec, Budget& budget, mcvec<unsigned char>& out) {
    for (uint64_t end = row_ + count; row_ < end; ++row_) print_row(row_, dec, budget, out);
  }

 private:
  void print_row(uint64_t r, Decoder& dec, Budget& budget, mcvec<unsigned char>& out) {
    uint64_t token_len = 0;
    for (size_t s = 0; s < cls_.slot_parts.size(); ++s)
      if (cls_.parts[idx(cls_.slot_parts[s])].slot.kind == 2) token_len += dec.toks[c_][s].len[r];
    if (token_len > len_) fail("text: tokens longer than the region");
    uint8_t buf[128];
    size_t s = 0;
    for (const Part& p : cls_.parts) {
      if (p.lit) {
        append(out, p.text.data(), p.text.size(), budget);
        continue;
      }
      const Slot& slot = p.slot;
      if (slot.kind == 2) {
        const TokCol& t = dec.toks[c_][s];
        const uint64_t start = t.start[r], n = t.len[r];
        if (start > t.bytes.size() || n > t.bytes.size() - start) fail("text: token past its dictionary");
        const uint64_t w = static_cast<uint64_t>(slot.width);
        const uint64_t fill = slot.width > 0 && slot.align != 2 && n < w ? w - n : 0;
        budget.take(fill);
        if (fill && slot.align != 1) out.insert(out.end(), fill, ' ');
        append(out, t.bytes.data() + start, n, budget);
        if (fill && slot.align == 1) out.insert(out.end(), fill, ' ');
      } else {
        const NZ& z = dec.nzs[c_][s];
        const Col& col = dec.cols[c_][s];
        if (slot.kind != 3 && z.has_exc && next_exc_[s] < z.exc_rows.size() &&
            static_cast<uint64_t>(static_cast<uint32_t>(z.exc_rows[next_exc_[s]])) == r) {
          const std::string& e = z.exc_text[next_exc_[s]++];
          append(out, e.data(), e.size(), budget);
        } else {
          const bool neg = slot.kind != 3 && z.has_neg_zero && z.neg_zero[r] != 0;
          const uint8_t* end = render_value(slot, col[r], neg, buf);
          append(out, buf, static_cast<uint64_t>(end - buf), budget);
        }
      }
      ++s;
    }
    const unsigned char nl = '\n';
    append(out, &nl, 1, budget);
  }

  const Cls& cls_;
  size_t c_;
  uint64_t len_;
  uint64_t row_ = 0;
  mcvec<size_t> next_exc_;
};

// The kept bytes of a raw class, handed out line by line.
class RawLines {
 public:
  void read(const Frame& frame, const Cls& cls, Src& src, Budget& budget) {
    const Src::Name name(src, cls.name.c_str());
    bytes_ = src.get_bytes("bytes");
    if (frame.src_mode > 0) {
      const Col s = src.get("src");
      if (s.empty() || s[0] != 0) fail("text: bad source stream");
    }
    budget.take(bytes_.size());
  }

  // The class's next `count` lines, each ending in a line feed.
  void copy(uint64_t count, mcvec<unsigned char>& out) {
    const unsigned char* const base = bytes_.data();
    const unsigned char* const end = base + bytes_.size();
    const unsigned char* p = base + at_;
    for (uint64_t k = 0; k < count; ++k) {
      const void* nl = p == end ? nullptr : std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (!nl) fail("line count mismatch");
      p = static_cast<const unsigned char*>(nl) + 1;
    }
    out.insert(out.end(), base + at_, p);
    at_ = static_cast<uint64_t>(p - base);
  }

 private:
  mcvec<unsigned char> bytes_;
  uint64_t at_ = 0;
};

// Whether any key of the frame reads row maps (pairs and joins); other classes need theirs only
// when a link counts runs from them.
bool keys_read_row_maps(const Frame& frame) {
  for (const Cls& c : frame.classes)
    for (const Part& p : c.parts) {
      if (p.lit) continue;
      for (const mcvec<TStage>* list : {&p.slot.stages, &p.slot.stages2})
        for (const TStage& st : *list)
          for (const Key& k : st.keys)
            if (k.kind == 7 || k.kind == 8) return true;
    }
  return false;
}

// The escaped shapes that the skeleton's `used` escaping groups take, in order. Shapes listed
// after them are never used: their entries are only counted, so that a list running out of
// entries fails as it would if they were built.
mcvec<mcvec<El>> escaped_shapes(Src& src, uint64_t used) {
  const Col sizes = src.get("esc.len");
  const Col cls = src.get("esc.cls");
  const Col kind = src.get("esc.kind");
  const Col k = src.get("esc.k");
  const uint64_t entries = std::min({cls.size(), kind.size(), k.size()});
  mcvec<mcvec<El>> shapes;
  uint64_t at = 0;
  for (uint64_t i = 0; i < sizes.size(); ++i) {
    const uint64_t L = sizes[i] > 0 ? static_cast<uint64_t>(sizes[i]) : 0;
    if (L > entries - at) mcvec<int>::out_of_range();
    if (i >= used) {
      at += L;
      continue;
    }
    mcvec<El> shape(L);
    for (El& e : shape) {
      e = {static_cast<int32_t>(cls[at]), static_cast<int32_t>(kind[at]), k[at]};
      ++at;
    }
    shapes.push_back(std::move(shape));
  }
  return shapes;
}

}  // namespace

void decode_frame(const Frame& frame, Src& src, mcvec<unsigned char>& out) {
  const uint64_t len = frame.len;
  const size_t nc = frame.classes.size();
  const Src::Name region(src, "r0");
  const Col skel = src.get("skel");
  const uint64_t G = skel.size();
  if (G > len + 1) fail("text: skeleton larger than the region");
  const uint64_t n_dict = frame.shapes.size();
  uint64_t escaping = 0;
  for (long long v : skel) escaping += static_cast<uint64_t>(v) >= n_dict;
  mcvec<mcvec<El>> escaped;
  if (escaping > 0) escaped = escaped_shapes(src, escaping);
  // The shape of every group, and where its runs' line counts start. Every run holds at least
  // one line, so the runs are no more than the lines a region can hold.
  mcvec<const mcvec<El>*> shapes(G);
  mcvec<uint64_t> first(G + 1);
  uint64_t next_escape = 0;
  for (uint64_t i = 0; i < G; ++i) {
    const uint64_t v = static_cast<uint64_t>(skel[i]);
    shapes[i] = v < n_dict ? &frame.shapes[v] : &escaped[next_escape++];
    first[i + 1] = first[i] + shapes[i]->size();
    if (first[i + 1] > len + 1) fail("text: skeleton larger than the region");
  }
  mcvec<Col> run_lists(nc);
  for (size_t c = 0; c < nc; ++c)
    if (frame.classes[c].runs) {
      const Src::Name name(src, frame.classes[c].name.c_str());
      run_lists[c] = src.get("runs");
    }

  // The runs of each class, in skeleton order. A class missing from the class order has no
  // lines, so a run of it could only be empty.
  mcvec<unsigned char> listed(nc);
  for (int32_t ci : frame.order)
    if (idx(ci) < nc) listed[idx(ci)] = 1;
  mcvec<mcvec<uint64_t>> runs_of(nc);
  for (uint64_t i = 0; i < G; ++i)
    for (uint64_t j = 0; j < shapes[i]->size(); ++j) {
      const size_t c = idx((*shapes[i])[j].cls);
      if (c >= nc) continue;
      if (!listed[c]) fail("text: a run of a class missing from the order");
      runs_of[c].push_back(first[i] + j);
    }

  Decoder dec;
  dec.setup(frame);
  dec.src = &src;
  dec.byte_limit = len;
  dec.lines = static_cast<long long>(G);
  mcvec<uint64_t> counts(first[G]);
  mcvec<uint64_t> rows(nc);
  mcvec<unsigned char> handled(nc);
  mcvec<uint64_t> runs_taken(nc);
  uint64_t all_rows = 0, group_tables = 0;
  const mcvec<const Link*> links = last_links(frame);
  // The row maps of a class are made only where something reads them.
  const bool keyed_maps = keys_read_row_maps(frame);
  mcvec<unsigned char> link_source(nc);
  for (const Link& l : frame.links)
    if (idx(l.src_cls) < nc) link_source[idx(l.src_cls)] = 1;
  for (int32_t ci : frame.order) {
    const size_t c = idx(ci);
    const Cls& cls = frame.classes[c];
    if (handled[c]) fail("text: class listed twice in the order");
    uint64_t R = 0;
    uint64_t g = 0;  // the group of the run, walked forward as the runs are in skeleton order
    for (uint64_t e : runs_of[c]) {
      while (first[g + 1] <= e) ++g;
      const El& el = (*shapes[g])[e - first[g]];
      long long n = 0;
      if (el.kind == 2) {
        n = run_lists[c][runs_taken[c]++];
      } else if (el.kind == 1) {
        n = el.k;
      } else {
        const Link* link = links[c];
        if (!link) mcvec<int>::out_of_range();
        const size_t b = idx(link->src_cls);
        if (!handled[b]) mcvec<int>::out_of_range();
        n = dec.cols[b][idx(link->src_slot)][static_cast<uint64_t>(dec.line_row[b][g])];
      }
      if (n < 1 || static_cast<uint64_t>(n) > len + 1) fail("text: bad line count");
      counts[e] = static_cast<uint64_t>(n);
      R += static_cast<uint64_t>(n);
      if (R > len + 1) fail("text: more lines than bytes");
    }
    all_rows += R;
    if (all_rows > len + 1) fail("text: more lines than bytes");
    // The group tables of a class with lines: its first row in each group, each row's group.
    if (R > 0 && (keyed_maps || link_source[c])) {
      group_tables += G;
      if (group_tables > group_table_cap(len)) fail("text: skeleton larger than the region");
      Col& line_row = dec.line_row[c];
      Col& row_line = dec.row_line[c];
      line_row.assign(G, 0);
      row_line.assign(R, 0);
      uint64_t r = 0;
      size_t k = 0;
      for (uint64_t i = 0; i < G; ++i) {
        line_row[i] = static_cast<long long>(r);
        for (; k < runs_of[c].size() && runs_of[c][k] < first[i + 1]; ++k)
          for (uint64_t m = 0; m < counts[runs_of[c][k]]; ++m) row_line[r++] = static_cast<long long>(i);
      }
    }
    rows[c] = R;
    if (cls.coded) {
      const Src::Name name(src, cls.name.c_str());
      for (const ColRef& ref : cls.order) {
        if (ref.is_slot)
          dec.decode_slot(ci, ref.index, R);
        else
          dec.decode_latent(ci, ref.index, R);
      }
    }
    handled[c] = 1;
  }

  // The raw classes' bytes come after every column, in class order.
  Budget budget{0, len};
  mcvec<RawLines> raw_lines(nc);
  for (size_t c = 0; c < nc; ++c)
    if (!frame.classes[c].coded) raw_lines[c].read(frame, frame.classes[c], src, budget);

  // The lines in skeleton order, each run from its class's next rows.
  std::vector<std::unique_ptr<ClassPrinter>> printers(nc);
  for (size_t c = 0; c < nc; ++c)
    if (frame.classes[c].coded) printers[c] = std::make_unique<ClassPrinter>(frame.classes[c], c, rows[c], len);
  out.clear();
  out.reserve(len + 16);
  for (uint64_t i = 0; i < G; ++i)
    for (uint64_t j = 0; j < shapes[i]->size(); ++j) {
      const size_t c = idx((*shapes[i])[j].cls);
      if (c >= nc) mcvec<int>::out_of_range();
      const uint64_t n = counts[first[i] + j];
      if (printers[c])
        printers[c]->print(n, dec, budget, out);
      else
        raw_lines[c].copy(n, out);
    }
  const Col tail = src.get("tail");
  budget.take(tail.size());
  for (long long b : tail) out.push_back(static_cast<unsigned char>(b));
}

}  // namespace tv
