// Tuple field planning. Character segments split where the suffix classes of the sampled rows
// first outnumber a twentieth of the sample; binary segments are cut into tiles by a shortest
// path over candidate fields priced by their cheapest light coding (values, deltas, or ranks of
// few distinct values).
#include "mathcodec/discover/tuple_fields.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/token_mode.h"

namespace m2 {
namespace {

// The token slot of a fixed-width text field, its mode chosen from the sampled strings.
void add_char_field(DSeg& seg, const mcvec<TRow>& sample, size_t e, uint64_t off, uint64_t len) {
  mcvec<std::string> strings;
  strings.reserve(sample.size());
  for (const TRow& r : sample) {
    const auto [at, n] = r.cells[e];
    // Both ends are clamped to the cell, so a cell that ends before the field gives an empty
    // string.
    const uint64_t from = std::min<uint64_t>(off, n), to = std::min<uint64_t>(off + len, n);
    strings.emplace_back(reinterpret_cast<const char*>(r.body + at + from), static_cast<size_t>(to - from));
  }
  tv::Slot s;
  s.kind = 2;
  s.width = static_cast<int32_t>(len);
  s.align = 2;
  s.lead0 = 1;
  s.bits = 32;
  s.tok_mode = choose_token_mode(strings, static_cast<int>(len));
  // Field and slot are appended together, so equal indexes in the two lists belong to each other.
  seg.char_fields.push_back({off, len});
  seg.slots.push_back(std::move(s));
}

// Fields of at most 64 bytes over [off, off + len).
void add_char_fields(DSeg& seg, const mcvec<TRow>& sample, size_t e, uint64_t off, uint64_t len) {
  // A run of 150 bytes gives fields of 64, 64 and 22.
  for (uint64_t at = 0; at < len; at += tv::kMaxSlotWidth)
    add_char_field(seg, sample, e, off + at, std::min(tv::kMaxSlotWidth, len - at));
}

// Reads little-endian: bytes 34 12 give 0x1234. Sizes below 8 are zero-extended. Nothing is
// bounds-checked here, so the cell must hold at least off + size bytes.
long long column_value(const TRow& r, size_t e, uint64_t off, int size) {
  const unsigned char* p = r.body + r.cells[e].first + off;
  uint64_t v = 0;
  for (int i = size; i-- > 0;) v = v << 8 | p[i];
  return static_cast<long long>(v);
}

// Whether a float column is mostly finite with few sign-and-exponent values.
bool float_like(const mcvec<long long>& col, int size) {
  const int e = size == 4 ? 23 : 52;
  const uint64_t all_ones = size == 4 ? 0xFF : 0x7FF;
  std::unordered_map<uint64_t, uint64_t> se;
  uint64_t finite = 0;
  for (long long v : col) {
    // Four-byte floats arrive sign-extended; the cast drops the copied sign bits so that the shift
    // leaves just sign and exponent.
    const uint64_t bits = size == 4 ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
    const uint64_t top = bits >> e;
    // An exponent of all ones marks infinity or NaN.
    finite += (top & all_ones) != all_ones;
    ++se[top];
  }
  const double R = static_cast<double>(col.size());
  if (static_cast<double>(finite) < 0.99 * R) return false;
  // Returning here also guarantees that the sum below finds 24 counts to add.
  if (se.size() <= 24) return true;
  mcvec<uint64_t> counts;
  for (const auto& [k, c] : se) counts.push_back(c);
  std::sort(counts.begin(), counts.end(), [](uint64_t a, uint64_t b) { return a > b; });
  uint64_t top24 = 0;
  for (size_t i = 0; i < 24; ++i) top24 += counts[i];
  return static_cast<double>(top24) >= 0.9 * R;
}

// The least estimate among the plain values, their deltas and, when under a quarter of the rows
// are distinct, ranks into a sorted value list.
double light_cost(const mcvec<long long>& col) {
  const size_t R = col.size();
  double best = scost(col.data(), R, false);
  if (R >= 2) {
    mcvec<long long> d(R);
    d[0] = col[0];
    // Subtracting as unsigned wraps, where signed overflow would be undefined.
    for (size_t i = 1; i < R; ++i)
      d[i] = static_cast<long long>(static_cast<uint64_t>(col[i]) - static_cast<uint64_t>(col[i - 1]));
    best = std::min(best, scost(d.data(), R, false));
  }
  mcvec<long long> vals(col.begin(), col.end());
  std::sort(vals.begin(), vals.end());
  vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
  if (vals.size() < R / 4) {
    mcvec<long long> ranks(R);
    for (size_t i = 0; i < R; ++i)
      ranks[i] = std::lower_bound(vals.begin(), vals.end(), col[i]) - vals.begin();
    // The value list is paid for as well, as deltas: distinct values 5 and 9 give ranks 0 and 1
    // and a list of 5, 4.
    mcvec<long long> dv(vals.size());
    for (size_t i = 0; i < vals.size(); ++i)
      dv[i] = i == 0 ? vals[0]
                     : static_cast<long long>(static_cast<uint64_t>(vals[i]) - static_cast<uint64_t>(vals[i - 1]));
    best = std::min(best, scost(ranks.data(), R, false) + scost(dv.data(), dv.size(), false));
  }
  return best;
}

struct Ent {
  uint64_t off;
  int type, size;
  double cost;
};

}  // namespace

// Walks from the last column to the left, keeping for each row a class number shared by the rows
// whose suffixes from that column on are equal. The column that brings the classes above the
// threshold stays in the left part: stopping at a = 7 of width 10 gives [0, 7) and [7, 10).
DSeg plan_char_segment(const mcvec<TRow>& sample, size_t e, uint64_t width) {
  DSeg seg;
  seg.kind = 1;
  seg.width = width;
  const size_t S = sample.size();
  // 5000 rows allow 250 classes; fewer than 60 rows allow 2.
  const size_t t = S / 20 >= 3 ? S / 20 : 2;
  mcvec<uint32_t> cls(S, 0);
  uint64_t a = width;
  while (a > 0) {
    std::unordered_map<uint64_t, uint32_t> dense;
    for (size_t i = 0; i < S; ++i) {
      const auto [off, n] = sample[i].cells[e];
      const uint64_t b = a - 1 < n ? sample[i].body[off + a - 1] : 256;
      // Nine bits hold the byte or 256, the mark for a position past the cell's end, so no two
      // pairs share a key.
      const uint64_t key = uint64_t{cls[i]} << 9 | b;
      cls[i] = dense.emplace(key, static_cast<uint32_t>(dense.size())).first->second;
    }
    if (dense.size() > t) break;
    --a;
  }
  if (a > 0) add_char_fields(seg, sample, e, 0, a);
  if (width > a) add_char_fields(seg, sample, e, a, width - a);
  return seg;
}

// Prices every numeric field that fits at each offset, then finds the cheapest run of adjoining
// fields from 0 to width. One-byte integers are candidates at every offset, so a full cover
// exists. Each row's cell must be width bytes long, as column_value relies on it.
DSeg plan_binary_segment(const mcvec<TRow>& parsed, size_t e, uint64_t width) {
  DSeg seg;
  seg.kind = 0;
  seg.width = width;
  const size_t P = parsed.size(), win = 131072;
  mcvec<const TRow*> rows;
  if (P <= (size_t{1} << 20)) {
    for (const TRow& r : parsed) rows.push_back(&r);
  } else {
    // More than 8 * 131,072 rows put the window starts at least one window apart, so no row is
    // taken twice; the last window ends at the last row.
    for (size_t c = 0; c < 8; ++c)
      for (size_t i = c * (P - win) / 7, k = 0; k < win; ++k) rows.push_back(&parsed[i + k]);
  }
  static const int kTypes[6][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {2, 4}, {2, 8}};
  mcvec<Ent> ents;
  mcvec<long long> col(rows.size());
  for (uint64_t p = 0; p < width; ++p)
    for (const auto& [type, size] : kTypes) {
      if (p + static_cast<uint64_t>(size) > width) continue;
      for (size_t i = 0; i < rows.size(); ++i) {
        const long long v = column_value(*rows[i], e, p, size);
        // Four-byte floats are sign-extended: the bits of -1.0, 0xBF800000, become -1082130432.
        col[i] = type == 2 && size == 4 ? static_cast<long long>(static_cast<int32_t>(v)) : v;
      }
      if (type == 2 && !float_like(col, size)) continue;
      double cost = light_cost(col) + (type == 2 ? 8 : 0);
      if (type == 0 && size >= 4) cost *= 0.98;
      // The flat 32 per tile makes many narrow tiles dearer than one wide tile of equal coding
      // cost.
      ents.push_back({p, type, size, cost + 16 + 16});
    }
  mcvec<double> best(width + 1, 1e300);
  mcvec<long> chosen(width + 1, -1);
  best[0] = 0;
  // Candidates are stored by rising offset and each one ends past its start, so best[c.off] is
  // final when it is read.
  for (size_t k = 0; k < ents.size(); ++k) {
    const Ent& c = ents[k];
    if (best[c.off] >= 1e299) continue;
    const uint64_t to = c.off + static_cast<uint64_t>(c.size);
    // On a tie the earlier candidate stays: the wider tile, or the integer before the float of the
    // same size.
    if (best[c.off] + c.cost < best[to]) {
      best[to] = best[c.off] + c.cost;
      chosen[to] = static_cast<long>(k);
    }
  }
  // Follows the chosen tiles back from the end, hence the reversal into offset order afterwards.
  for (uint64_t at = width; at > 0;) {
    const Ent& c = ents[static_cast<size_t>(chosen[at])];
    seg.tiles.push_back({c.off, c.type, c.size});
    at = c.off;
  }
  std::reverse(seg.tiles.begin(), seg.tiles.end());
  return seg;
}

}  // namespace m2
