// Tuple discovery in six steps: the chain search over every layout (tag bytes 0 to 8, length
// form, alignment) on the first MiB, the tag extras found from where each tag's first string
// begins, the default header and extension bytes, the body layout of gaps and strings walked on
// a sample of bodies, the parse of every body by it, and the planning and writing of the segments.
#include "mathcodec/discover/tuple_discover.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/tile_pipelines.h"

namespace m2 {
namespace {

constexpr uint64_t kSample = 1u << 20;
constexpr uint64_t kStarts = 1024;
constexpr int kProbe = 48;

struct Config {
  int hdr = 0, w = 1, be = 0;
  uint64_t align = 1;
};

uint64_t read_len(const unsigned char* p, const Config& c) {
  if (c.w == 1) return p[0];
  return c.be ? (uint64_t{p[0]} << 8 | p[1]) : (uint64_t{p[1]} << 8 | p[0]);
}

// The end of the record at p of a chain that starts at s, or 0 when it does not fit.
uint64_t rec_end(uint64_t n, uint64_t s, uint64_t p, const Config& c, uint64_t L) {
  const uint64_t span = p - s + static_cast<uint64_t>(c.hdr + c.w) + L;
  const uint64_t e = s + (span + c.align - 1) / c.align * c.align;
  return e > n ? 0 : e;
}

// Whether 48 records parse from s with lengths 1 to 4096 and at most six distinct tags.
bool probe(const unsigned char* d, uint64_t n, uint64_t s, const Config& c) {
  std::set<std::string> tags;
  uint64_t p = s;
  for (int k = 0; k < kProbe; ++k) {
    if (p + static_cast<uint64_t>(c.hdr + c.w) > n) return false;
    const uint64_t L = read_len(d + p + c.hdr, c);
    if (L < 1 || L > 4096) return false;
    const uint64_t e = rec_end(n, s, p, c, L);
    if (e == 0) return false;
    if (c.hdr > 0) {
      tags.emplace(reinterpret_cast<const char*>(d + p), static_cast<size_t>(c.hdr));
      if (tags.size() > 6) return false;
    }
    p = e;
  }
  return true;
}

struct Chain {
  bool found = false;
  Config c;
  uint64_t start = 0, end = 0;
};

// The best chain over every configuration, searched in the order of its nesting.
Chain chain_search(const unsigned char* d, uint64_t n) {
  Chain best;
  mcvec<uint32_t> owner;  // chain that first reached a position, + 1
  mcvec<uint64_t> chain_end;
  for (int hdr = 0; hdr <= 8; ++hdr)
    for (int form = 0; form < 3; ++form)
      for (uint64_t align : {1u, 2u, 4u}) {
        const Config c{hdr, form == 0 ? 1 : 2, form == 2 ? 1 : 0, align};
        mcvec<uint64_t> starts;
        for (uint64_t s = 0; s < kStarts && s < n && starts.size() <= 128; ++s)
          if (probe(d, n, s, c)) starts.push_back(s);
        if (starts.empty() || starts.size() > 128) continue;
        // Chains that meet at a position go on together: a later chain takes the end of the
        // earlier one from there (positions stay congruent to the start modulo the alignment).
        owner.assign(n + 1, 0);
        chain_end.clear();
        for (uint64_t s : starts) {
          uint64_t p = s, last = s;
          const uint32_t id = static_cast<uint32_t>(chain_end.size()) + 1;
          for (;;) {
            if (owner[p] != 0) {
              last = chain_end[owner[p] - 1];
              break;
            }
            owner[p] = id;
            if (n - p < static_cast<uint64_t>(c.hdr + c.w)) break;
            const uint64_t L = read_len(d + p + c.hdr, c);
            if (L == 0) break;
            const uint64_t e = rec_end(n, s, p, c, L);
            if (e == 0) break;
            p = last = e;
          }
          chain_end.push_back(last);
          const uint64_t cover = last - s;
          const uint64_t old = best.end - best.start;
          if (!best.found || cover > old ||
              (cover == old && (c.hdr < best.c.hdr || (c.hdr == best.c.hdr && c.align < best.c.align))))
            best = {true, c, s, last};
        }
      }
  return best;
}

// Whether a string (a nonzero length byte and as many printable bytes) stands at p[e].
bool string_at(const unsigned char* p, uint64_t L, uint64_t e) {
  if (e >= L || p[e] == 0 || e + 1 + p[e] > L) return false;
  for (uint64_t i = e + 1; i <= e + p[e]; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// The smallest offset below 160 where at least `need` of the payloads hold a string, or -1.
int string_offset(const mcvec<const unsigned char*>& pays, const mcvec<uint64_t>& lens, double need) {
  for (uint64_t e = 0; e < 160; ++e) {
    uint64_t hits = 0;
    for (size_t i = 0; i < pays.size(); ++i) hits += string_at(pays[i], lens[i], e);
    if (static_cast<double>(hits) >= need) return static_cast<int>(e);
  }
  return -1;
}

struct Hist {
  uint32_t count[256] = {};
  uint32_t rank[256] = {};
  uint32_t total = 0;
  void add(unsigned char b) {
    if (count[b]++ == 0) rank[b] = total;
    ++total;
  }
  int mode() const {
    int m = 0;
    for (int b = 1; b < 256; ++b)
      if (count[b] > count[m] || (count[b] == count[m] && count[b] != 0 && rank[b] < rank[m])) m = b;
    return count[m] == 0 ? 0 : m;
  }
};

struct Entry {
  bool str = false;
  uint32_t n = 0;  // gap bytes
};

// The layout of gaps and strings walked on the first 4000 bodies.
mcvec<Entry> body_layout(const mcvec<TRow>& bodies) {
  const size_t m = std::min<size_t>(bodies.size(), 4000);
  const double need = 0.95 * static_cast<double>(m);
  mcvec<uint64_t> cur(m, 0);
  mcvec<Entry> out;
  for (int strings = 0; strings < 12; ++strings) {
    int found = -1;
    for (uint64_t e = 0; e < 160 && found < 0; ++e) {
      uint64_t hits = 0;
      for (size_t i = 0; i < m; ++i) hits += cur[i] + e < bodies[i].len && string_at(bodies[i].body, bodies[i].len, cur[i] + e);
      if (static_cast<double>(hits) >= need) found = static_cast<int>(e);
    }
    if (found < 0) break;
    if (found > 0) out.push_back({false, static_cast<uint32_t>(found)});
    out.push_back({true, 0});
    for (size_t i = 0; i < m; ++i) {
      const uint64_t u = cur[i] + static_cast<uint64_t>(found), L = bodies[i].len;
      cur[i] = u < L ? u + 1 + bodies[i].body[u] : L + 1000000;
    }
  }
  std::set<int64_t> tails;
  for (size_t i = 0; i < m; ++i)
    if (cur[i] < bodies[i].len + 100000)
      tails.insert(static_cast<int64_t>(bodies[i].len) - static_cast<int64_t>(cur[i]));
  // A single negative tail would be a gap of negative width: only a positive one is a gap.
  if (tails.size() == 1 && *tails.begin() > 0) out.push_back({false, static_cast<uint32_t>(*tails.begin())});
  return out;
}

// The cells of a body by the layout; false when it does not fit.
bool parse_body(TRow& row, const mcvec<Entry>& layout) {
  uint64_t pos = 0;
  const uint64_t L = row.len;
  row.cells.clear();
  for (size_t i = 0; i < layout.size(); ++i) {
    if (!layout[i].str) {
      if (pos + layout[i].n > L) return false;
      row.cells.push_back({static_cast<uint32_t>(pos), layout[i].n});
      pos += layout[i].n;
      continue;
    }
    if (pos >= L) return false;
    const uint64_t b = row.body[pos];
    if (i + 1 == layout.size()) {
      row.cells.push_back({static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(L - pos - 1)});
      pos = L;
    } else {
      if (pos + 1 + b > L) return false;
      row.cells.push_back({static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(b)});
      pos += 1 + b;
    }
  }
  return true;
}

bool printable_gap(const mcvec<TRow>& sample, size_t e) {
  uint64_t all = 0, text = 0;
  for (const TRow& r : sample) {
    const auto [off, n] = r.cells[e];
    for (uint64_t i = off; i < uint64_t{off} + n; ++i) text += r.body[i] >= 0x20 && r.body[i] <= 0x7E;
    all += n;
  }
  return all != 0 && static_cast<double>(text) > 0.97 * static_cast<double>(all);
}

}  // namespace

bool discover_tuple_body(const uint8_t* data, size_t len, TupleFound& found) {
  const uint64_t n = std::min<uint64_t>(len, kSample);
  if (n == 0) return false;
  const Chain chain = chain_search(data, n);
  if (!chain.found || static_cast<double>(chain.end - chain.start) / static_cast<double>(n) < 0.9) return false;

  FTu tu;
  tu.tag_width = chain.c.hdr;
  tu.len_width = chain.c.w;
  tu.big_endian = chain.c.be;
  tu.rec_align = chain.c.align;
  const unsigned char* base = data + chain.start;
  const uint64_t span = chain.end - chain.start;
  const uint64_t H = static_cast<uint64_t>(tu.tag_width + tu.len_width);
  mcvec<KindTuple::Rec> recs;
  uint64_t covered = 0;
  KindTuple::records(tu, base, span, recs, covered);
  if (recs.empty()) return false;

  // Tag extras: where each tag's strings begin, against the earliest of them.
  std::map<std::string, std::pair<mcvec<const unsigned char*>, mcvec<uint64_t>>> groups;
  for (size_t i = 0; i < recs.size() && i < 6000; ++i) {
    auto& g = groups[std::string(reinterpret_cast<const char*>(base + recs[i].start), static_cast<size_t>(tu.tag_width))];
    g.first.push_back(base + recs[i].start + H);
    g.second.push_back(recs[i].payload_len);
  }
  std::map<std::string, int> offsets;
  int least = -1;
  for (auto& [tag, g] : groups) {
    if (g.first.size() < 20) continue;
    const size_t m = std::min<size_t>(g.first.size(), 600);
    g.first.resize(m);
    g.second.resize(m);
    const int e = string_offset(g.first, g.second, 0.95 * static_cast<double>(m));
    if (e < 0) continue;
    offsets[tag] = e;
    if (least < 0 || e < least) least = e;
  }
  if (least < 0) return false;
  for (const auto& [tag, e] : offsets)
    if (e > least) tu.tag_ext[tag] = e - least;
  KindTuple::records(tu, base, span, recs, covered);
  if (recs.empty()) return false;

  // Default bytes: the most frequent header and extension byte per position and length residue.
  std::map<std::pair<int32_t, int32_t>, Hist> hh, eh;
  for (const KindTuple::Rec& r : recs) {
    const int32_t res = tu.rec_align >= 2 ? static_cast<int32_t>(r.payload_len % tu.rec_align) : 0;
    for (int32_t j = 0; j < tu.tag_width; ++j) hh[{j, res}].add(base[r.start + static_cast<uint64_t>(j)]);
    for (uint64_t j = 0; j < r.ext_len; ++j) eh[{static_cast<int32_t>(j), res}].add(base[r.start + H + j]);
  }
  for (const auto& [key, h] : hh)
    if (const int m = h.mode()) tu.hdr_pred[key] = m;
  for (const auto& [key, h] : eh)
    if (const int m = h.mode()) tu.ext_pred[key] = m;

  mcvec<TRow> bodies(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    bodies[i].body = base + recs[i].start + H + recs[i].ext_len;
    bodies[i].len = recs[i].payload_len;
  }
  const mcvec<Entry> layout = body_layout(bodies);
  if (layout.empty()) return false;
  mcvec<TRow> parsed;
  for (TRow& b : bodies)
    if (parse_body(b, layout)) parsed.push_back(std::move(b));
  if (static_cast<double>(parsed.size()) < 0.95 * static_cast<double>(recs.size())) return false;

  const mcvec<TRow> sample(parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(parsed.size(), 5000)));
  mcvec<DSeg> segs;
  TextSlots text_slots;
  for (size_t e = 0; e < layout.size(); ++e) {
    if (layout[e].str)
      segs.push_back(plan_string_segment(sample, e, text_slots));
    else if (printable_gap(sample, e))
      segs.push_back(plan_char_segment(sample, e, layout[e].n));
    else
      segs.push_back(plan_binary_segment(parsed, e, layout[e].n));
  }
  plan_tile_stages(sample, segs, text_slots);
  found.prog = write_tuple_body(tu, segs);
  found.start = chain.start;
  found.end = chain.start + covered;
  return true;
}

Prog make_tuple_prog(const mcvec<unsigned char>& body, size_t start, size_t length, size_t total) {
  Prog prog;
  if (start > 0) {
    Region lead;
    lead.length = start;
    lead.kind = 0;
    lead.params = mk_raw();
    prog.push_back(std::move(lead));
  }
  Region t;
  t.length = length;
  t.kind = 9;
  Rd rd{body.data(), body.data() + body.size()};
  t.params = K_TUPLE.read(rd, length);
  t.body.assign(body.begin(), body.end());
  prog.push_back(std::move(t));
  if (total > start + length) {
    Region rest;
    rest.length = total - start - length;
    rest.kind = 0;
    rest.params = mk_raw();
    prog.push_back(std::move(rest));
  }
  return prog;
}

}  // namespace m2
