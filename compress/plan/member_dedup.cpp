/*
 * Replaces container parts by entries for their pieces when enough of those bytes already exist
 * elsewhere. The pieces are first appended as trial entries and parts, duplicate detection runs
 * over them, and a union-find gathers the splits that depend on each other, so that a group is
 * accepted or dropped whole. Accepted splits rewrite the streams and recipes while indexes still
 * refer to the enlarged entry list; the last steps drop the unwanted entries, renumber the
 * references and compact streams, probe results and parts.
 */
#include "compress/plan/member_dedup.h"

#include <cstdio>
#include <map>
#include <numeric>
#include <set>

#include "compress/names.h"
#include "compress/plan/duplicates.h"
#include "core/filter_table.h"

namespace vorn {
namespace {

constexpr uint32_t kNone = ~0u;
constexpr uint64_t kMinCopies = 1024;

struct Proposal {
  uint32_t parent = 0;
  std::vector<uint32_t> members;
  size_t stream = 0;
};

struct Piece {
  uint64_t offset, length;
  std::string name;
};

// The pieces of a part: its members in order with the gaps between them; empty when the
// members are out of order, overlap or run past the part.
std::vector<Piece> Pieces(const std::vector<ContentMember>& members, uint64_t size) {
  std::vector<Piece> pieces;
  uint64_t p = 0;
  for (const ContentMember& m : members) {
    // A member of zero length rejects the whole list too. The offset is checked against size
    // first, so that size - m.offset cannot wrap.
    if (m.length == 0 || m.offset < p || m.offset > size || m.length > size - m.offset) return {};
    // Gaps become pieces as well, so the pieces joined in order give back the part: size 100 with
    // members at 10 (length 20) and 30 (length 50) yields 0-10, 10-30, 30-80 and 80-100.
    if (p < m.offset) pieces.push_back({p, m.offset - p, "stream metadata"});
    pieces.push_back({m.offset, m.length, m.name});
    p = m.offset + m.length;
  }
  if (p < size) pieces.push_back({p, size - p, "stream metadata"});
  return pieces;
}

// Keeps the entries of `keep` of one per-stream vector, in order.
template <typename T>
void Compact(std::vector<T>& v, const std::vector<uint8_t>& keep) {
  size_t to = 0;
  for (size_t from = 0; from < v.size(); ++from)
    if (keep[from]) {
      if (to != from) v[to] = std::move(v[from]);
      ++to;
    }
  v.resize(to);
}

struct UnionFind {
  std::vector<size_t> up;
  explicit UnionFind(size_t n) : up(n) { std::iota(up.begin(), up.end(), 0); }
  // Points visited nodes at their grandparents on the way up, which shortens later lookups. A
  // later Join can make a returned root stale.
  size_t Root(size_t x) {
    while (up[x] != x) x = up[x] = up[up[x]];
    return x;
  }
  // Links b's root under a's root.
  void Join(size_t a, size_t b) {
    const size_t ra = Root(a), rb = Root(b);
    if (ra != rb) up[rb] = ra;
  }
};

}  // namespace

bool DeduplicateMembers(MemberDedup& m, std::string* error) {
  std::vector<Entry>& entries = m.entries;
  const size_t original = entries.size();
  std::vector<uint8_t> target(entries.size(), 0);
  for (const Entry& e : entries)
    if (e.IsDuplicate() && e.duplicate_of < target.size()) target[e.duplicate_of] = 1;

  std::vector<Proposal> proposals;
  std::set<uint64_t> sizes;
  std::vector<std::vector<uint8_t>> member_bytes;
  for (size_t s = 0; s < m.streams.size(); ++s) {
    const uint8_t filter = m.streams[s].filter;
    if (filter != 0 && !BuiltFilters().Streaming(filter)) continue;  // whole-file filters
    for (uint32_t f : m.streams[s].files) {
      const auto listed = m.members.find(f);
      const std::vector<uint8_t>* bytes = m.parts.Part(f);
      // A part that other entries already duplicate must keep its entry, since their marks refer
      // to it.
      if (listed == m.members.end() || target[f] || !bytes) continue;
      const std::vector<Piece> pieces = Pieces(listed->second, bytes->size());
      if (pieces.size() < 2) continue;
      Proposal p{f, {}, s};
      for (const Piece& piece : pieces) {
        Entry e = entries[f];
        e.name = PartName(piece.name);
        e.size = piece.length;
        p.members.push_back(static_cast<uint32_t>(entries.size()));
        entries.push_back(std::move(e));
        member_bytes.emplace_back(bytes->begin() + static_cast<ptrdiff_t>(piece.offset),
                                  bytes->begin() + static_cast<ptrdiff_t>(piece.offset + piece.length));
        sizes.insert(piece.length);
      }
      proposals.push_back(std::move(p));
    }
  }
  if (proposals.empty()) return true;
  // Added in the order their entries were appended, so both numberings stay in step, and after the
  // loop's last use of a pointer from Part.
  for (std::vector<uint8_t>& bytes : member_bytes) m.parts.AddPart(std::move(bytes));
  auto undo = [&] {
    entries.resize(original);
    // Parts correspond to the entries from Given() on, so original - Given() of them were there
    // before; those stay and the trial ones at the end go.
    std::vector<uint8_t> keep(original - m.parts.Given() + member_bytes.size(), 1);
    std::fill(keep.end() - static_cast<ptrdiff_t>(member_bytes.size()), keep.end(), 0);
    m.parts.KeepParts(keep);
  };

  // Only members may become duplicates here: the other entries' marks were settled before.
  std::vector<uint32_t> list;
  // An entry can equal a piece only if their sizes agree, so entries of other sizes are left out.
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.directory && !e.IsLink() && !e.IsDuplicate() && !e.rebuilt && e.size != 0 && sizes.count(e.size))
      list.push_back(i);
  }
  std::vector<uint32_t> marks(original);
  for (uint32_t i = 0; i < original; ++i) marks[i] = entries[i].duplicate_of;
  if (!FindDuplicates(list, entries, m.parts, m.threads, m.cancel, error)) {
    undo();
    return false;
  }
  // An entry that already has its place in a stream keeps its mark as it was.
  for (uint32_t i = 0; i < original; ++i) entries[i].duplicate_of = marks[i];

  // Which proposal each member entry and each parent belongs to.
  std::vector<uint32_t> member_of(entries.size(), kNone), parent_of(entries.size(), kNone);
  for (uint32_t q = 0; q < proposals.size(); ++q) {
    parent_of[proposals[q].parent] = q;
    for (uint32_t e : proposals[q].members) member_of[e] = q;
  }
  UnionFind groups(proposals.size());
  std::map<size_t, uint32_t> first_of_stream;
  for (uint32_t q = 0; q < proposals.size(); ++q) {
    const auto [it, fresh] = first_of_stream.emplace(proposals[q].stream, q);
    if (!fresh) groups.Join(it->second, q);
  }
  for (uint32_t q = 0; q < proposals.size(); ++q)
    for (uint32_t e : proposals[q].members) {
      const uint32_t of = entries[e].duplicate_of;
      // A mark on another proposal's piece ties the two together: if that proposal alone were
      // turned down, its pieces would go and the mark would refer to a removed entry.
      if (of != kNotDuplicate && member_of[of] != kNone) groups.Join(q, member_of[of]);
    }
  // Totals of one group, gathered in the slot of its root; the set of streams lets raw count a
  // stream once, however many of its parts are proposed.
  struct Group {
    uint64_t raw = 0, copies = 0;
    bool fixed = false;
    std::set<size_t> streams;
  };
  std::vector<Group> group(proposals.size());
  for (uint32_t q = 0; q < proposals.size(); ++q) {
    Group& g = group[groups.Root(q)];
    if (g.streams.insert(proposals[q].stream).second) g.raw += m.streams[proposals[q].stream].raw_size;
    for (uint32_t e : proposals[q].members) {
      const uint32_t of = entries[e].duplicate_of;
      if (of == kNotDuplicate) continue;
      g.copies += entries[e].size;
      // The duplicated entry is itself a proposed parent. Splitting it would remove what this
      // member refers to, so the parent's whole group stays unsplit, while the member's own group,
      // if different, may still go ahead.
      if (of < parent_of.size() && parent_of[of] != kNone) group[groups.Root(parent_of[of])].fixed = true;
    }
  }
  std::vector<uint8_t> selected(proposals.size(), 0);
  for (uint32_t q = 0; q < proposals.size(); ++q) {
    const Group& g = group[groups.Root(q)];
    // The sixteenth is rounded up: raw 40000 needs 2500 copied bytes, raw 40001 needs (40001 + 15)
    // / 16 = 2501. Up to raw 16384 the floor of 1024 decides.
    selected[q] = !g.fixed && g.copies >= kMinCopies && g.copies >= (g.raw + 15) / 16;
    if (m.debug)
      std::fprintf(stderr, "members: parent %u stream %zu group %zu raw %llu copies %llu fixed %d selected %d\n",
                   proposals[q].parent, proposals[q].stream, groups.Root(q), static_cast<unsigned long long>(g.raw),
                   static_cast<unsigned long long>(g.copies), g.fixed ? 1 : 0, selected[q]);
  }

  // Carry out the selected proposals.
  std::vector<uint8_t> keep(entries.size(), 1);
  std::vector<uint8_t> rebuild(m.streams.size(), 0);
  for (uint32_t q = 0; q < proposals.size(); ++q) {
    if (selected[q]) {
      keep[proposals[q].parent] = 0;
      rebuild[proposals[q].stream] = 1;
    } else {
      for (uint32_t e : proposals[q].members) keep[e] = 0;
    }
  }
  for (size_t s = 0; s < m.streams.size(); ++s) {
    if (!rebuild[s]) continue;
    StreamReport& stream = m.streams[s];
    std::vector<uint32_t> files;
    for (uint32_t f : stream.files) {
      const uint32_t q = parent_of[f];
      if (q == kNone || !selected[q]) {
        files.push_back(f);
        continue;
      }
      // Duplicated pieces take no room in the stream: a 64-byte header followed by a 4096-byte
      // copy leaves 64 bytes of that part.
      for (uint32_t e : proposals[q].members)
        if (!entries[e].IsDuplicate()) files.push_back(e);
    }
    stream.files = std::move(files);
    stream.raw_size = 0;
    for (uint32_t f : stream.files) stream.raw_size += entries[f].size;
    // The stream's file list has changed, so its routed mark is cleared and its kept bytes are
    // dropped; the swap also releases their storage, which clear() need not do.
    if (m.probes.routed[s]) {
      m.probes.routed[s] = 0;
      std::vector<uint8_t>().swap(m.probes.kept[s]);
    }
  }
  for (Recipe& r : m.recipes)
    for (RecipeSegment& seg : r.segments) {
      if (!seg.by_record || seg.part >= parent_of.size() || parent_of[seg.part] == kNone) continue;
      const Proposal& p = proposals[parent_of[seg.part]];
      if (!selected[parent_of[seg.part]]) continue;
      // Duplicated pieces are listed too, because all of them in order make up the replaced part.
      // These are still old indexes, renumbered below.
      seg.parts = p.members;
      seg.part = p.members.front();
    }

  // Compact the entries and renumber every reference to them.
  std::vector<uint32_t> renumber(entries.size(), kNone);
  std::vector<Entry> kept_entries;
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (keep[i]) {
      renumber[i] = static_cast<uint32_t>(kept_entries.size());
      kept_entries.push_back(std::move(entries[i]));
    }
  // The marks still hold old indexes. A member's mark survives the renumbering because a parent it
  // refers to is not split, and pieces linked by a mark share one decision.
  for (Entry& e : kept_entries)
    if (e.IsDuplicate()) e.duplicate_of = renumber[e.duplicate_of];
  for (Recipe& r : m.recipes) {
    r.target = renumber[r.target];
    r.skeleton = renumber[r.skeleton];
    for (RecipeSegment& seg : r.segments) {
      if (!seg.stream) continue;
      seg.part = renumber[seg.part];
      for (uint32_t& p : seg.parts) p = renumber[p];
    }
  }
  std::vector<uint8_t> keep_stream(m.streams.size(), 1);
  for (size_t s = 0; s < m.streams.size(); ++s) {
    // A rebuilt stream whose pieces are all duplicates has raw size 0 and goes. The mask uses old
    // stream positions, so the same one serves all the probe vectors.
    keep_stream[s] = m.streams[s].raw_size != 0;
    for (uint32_t& f : m.streams[s].files) f = renumber[f];
  }
  Compact(m.streams, keep_stream);
  ProbeResults& p = m.probes;
  Compact(p.codecs.candidates, keep_stream);
  Compact(p.codecs.chosen, keep_stream);
  Compact(p.errors, keep_stream);
  Compact(p.dotnet, keep_stream);
  Compact(p.mathcodec, keep_stream);
  Compact(p.mathcodec_logs, keep_stream);
  Compact(p.routed, keep_stream);
  Compact(p.reference_per_mib, keep_stream);
  Compact(p.second_test_text, keep_stream);
  Compact(p.mathcodec_names, keep_stream);
  Compact(p.kept, keep_stream);
  Compact(p.alternative, keep_stream);
  // keep has one flag per entry, but KeepParts takes one per part, hence the start at Given().
  m.parts.KeepParts(std::vector<uint8_t>(keep.begin() + static_cast<ptrdiff_t>(m.parts.Given()), keep.end()));
  entries = std::move(kept_entries);
  return true;
}

}  // namespace vorn
