// Context keys resolved to columns: the decoder's own tables for the direct kinds, and cached
// derived columns (magnitude classes, pairs, joins) for the others.
#include <bit>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/decode_bounds.h"

namespace tv {

namespace {

// 0..15 as themselves, then 80 minus the leading zeros, at most 40.
long long magnitude_class(long long v) {
  // Negated as unsigned, so the most negative value gives 2^63 instead of overflowing.
  const uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (u < 16) return static_cast<long long>(u);
  // 16 has 59 leading zeros and gives 21; each doubling adds one, and from 2^23 on the class stays
  // 40.
  const long long c = 80 - std::countl_zero(u);
  return c > 40 ? 40 : c;
}

// Going through uint32_t turns -1 into 4294967295, not into the largest size_t.
size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

}  // namespace

// A dense class uses the shared ident as its row map; a class past the end of dense counts as not
// dense.
const Col& Decoder::rows_of(int32_t cls) {
  const size_t c = idx(cls);
  if (c < dense.size() && dense[c]) return ident;
  return row_line[c];
}

const mcvec<unsigned long long>& Decoder::rD(const Key& k) {
  if (k.kind != 4) fail("real key must be a latent");
  return lat_reals[idx(k.w1)][idx(k.w2)];
}

const Col& Decoder::rI(const Key& k) {
  switch (k.kind) {
    case 0:
      return cols[idx(k.w1)][idx(k.w2)];
    case 1:
      return raw[idx(k.w1)][idx(k.w2)];
    case 4:
      return lat_cols[idx(k.w1)][idx(k.w2)];
    case 6:
      return tapped[idx(k.w1)][idx(k.w2)];
    case 8:
      // When both classes have equal row maps and the column has one value per row, the column
      // itself serves as the join, with no copy and no cache entry.
      if (idx(k.w1) < row_line.size() && idx(k.w3) < row_line.size() && idx(k.w1) < line_row.size() &&
          line_row[idx(k.w1)].empty()) {
        const Col& c = cols[idx(k.w1)][idx(k.w2)];
        const bool dense_a = idx(k.w1) < dense.size() && dense[idx(k.w1)];
        const bool dense_b = idx(k.w3) < dense.size() && dense[idx(k.w3)];
        if (dense_a && dense_b) {
          if (c.size() == ident.size()) return c;
        } else {
          const Col& A = rows_of(k.w1);
          const Col& B = rows_of(k.w3);
          charge_work(B.size());  // the maps are compared on every resolve
          if (A.size() == B.size() && B.size() == c.size() && (k.w1 == k.w3 || A == B)) return c;
        }
      }
      return cached(k);
    default:
      return cached(k);
  }
}

const Col& Decoder::cached(const Key& k) {
  const std::array<int32_t, 5> id = {k.kind, k.w1, k.w2, k.w3, k.w4};
  // The id holds all five words of the key; a hit returns the column as first built, without
  // looking at its sources again.
  auto it = key_cache.find(id);
  if (it != key_cache.end()) return it->second;
  Col out;
  switch (k.kind) {
    case 2: {
      const Col& r = raw[idx(k.w1)][idx(k.w2)];
      charge_work(r.size());
      out.resize(r.size());
      for (size_t i = 0; i < r.size(); ++i) out[i] = magnitude_class(r[i]);
      break;
    }
    case 3: {
      const Col& r = raw[idx(k.w1)][idx(k.w2)];
      charge_work(r.size());
      out.resize(r.size());
      // Each row takes the class of the row before it, so row 0 is not assigned: raw values 5,
      // 100, 7 give 5 at row 1 and 23 at row 2.
      for (size_t i = 1; i < r.size(); ++i) out[i] = magnitude_class(r[i - 1]);
      break;
    }
    case 7:
      out = pairs(k);
      break;
    case 8:
      out = join(k);
      break;
    case 5:
      out = runs(k);
      break;
    default:
      fail("bad key resolve");
  }
  return key_cache.emplace(id, std::move(out)).first->second;
}

// Gives each row of A the lowest row paired with it from below in the same record, or -1. P and Q
// are positions from 1 among the record's A rows. With 2 A rows in record 0 and 3 in record 1,
// start is 0, 2; a B row of record 1 with P = 3 and Q = 1 sets out[4] to 2. The offsets count on
// A's rows being ordered by record.
Col Decoder::pairs(const Key& k) {
  const Col& A_rows = row_line[idx(k.w1)];
  const Col& B_rows = row_line[idx(k.w2)];
  const mcvec<Col>& b_cols = cols[idx(k.w2)];
  const Col& P = b_cols[idx(k.w3)];
  const Col& Q = b_cols[idx(k.w4)];
  charge_work(A_rows.size() + B_rows.size());
  if (lines < 0) mcvec<int>::out_of_range();
  // Records are counted only up to what the rows of A name; a record number past `lines` fails.
  Col cnt;
  for (size_t r = 0; r < A_rows.size(); ++r) {
    const uint64_t j = static_cast<uint64_t>(A_rows[r]);
    if (j >= static_cast<uint64_t>(lines)) mcvec<int>::out_of_range();
    if (j >= cnt.size()) cnt.resize(j + 1, 0);
    ++cnt[j];
  }
  Col start(cnt.size());
  for (size_t j = 1; j < cnt.size(); ++j) start[j] = start[j - 1] + cnt[j - 1];
  const long long R = static_cast<long long>(A_rows.size());
  // R + 1 exceeds every row number, so the minimum below needs no special first case; what remains
  // of it becomes -1.
  Col out(A_rows.size(), R + 1);
  for (size_t r = 0; r < B_rows.size(); ++r) {
    const long long p = P[r], q = Q[r];
    const long long lo = p < q ? p : q, hi = p < q ? q : p;
    if (lo <= 0) continue;
    const uint64_t j = static_cast<uint64_t>(B_rows[r]);
    if (j >= static_cast<uint64_t>(lines)) mcvec<int>::out_of_range();
    const long long c = j < cnt.size() ? cnt[j] : 0;
    // Drops a row paired with itself and positions past the record's A rows. A record beyond cnt
    // has c = 0, so start[j] is not read for it.
    if (lo < hi && hi <= c) {
      const long long t = start[j] + hi - 1, s = start[j] + lo - 1;
      if (s < out[static_cast<size_t>(t)]) out[static_cast<size_t>(t)] = s;
    }
  }
  for (auto& v : out)
    if (v > R) v = -1;
  return out;
}

// Numbers the runs of rows over which no integer latent changes: latents 3,3,5,5 and 1,1,1,2 give
// 0,0,1,2. The first latent sets the length, so the others must be at least as long.
Col Decoder::runs(const Key& k) {
  if (!frame) mcvec<int>::out_of_range();
  const Cls& c = frame->classes[idx(k.w1)];
  mcvec<const Col*> ints;
  for (size_t t = 0; t < c.lat_kind.size(); ++t)
    if (c.lat_kind[t] == 0) ints.push_back(&lat_cols[idx(k.w1)][t]);
  if (ints.empty()) return {};
  const size_t n = ints[0]->size();
  charge_work(n * ints.size());
  Col out(n);
  long long run = 0;
  for (size_t i = 1; i < n; ++i) {
    bool changed = false;
    for (const Col* col : ints) changed |= (*col)[i - 1] != (*col)[i];
    run += changed;
    out[i] = run;
  }
  return out;
}

// Carries a column of class w1 over to the rows of class w3 by equal record number; rows without a
// partner keep the initial value of out.
Col Decoder::join(const Key& k) {
  const Col& c = cols[idx(k.w1)][idx(k.w2)];
  const Col& MA = rows_of(k.w1);
  const Col& MB = rows_of(k.w3);
  const Col& L = line_row[idx(k.w1)];
  charge_work(MA.size() + MB.size());
  Col out(MB.size());
  if (L.empty()) {
    // A merge that needs both maps ascending. kk stays put on a match, so repeated records share a
    // value: MA 0,2,5 and MB 2,2,4 take c[1], c[1] and nothing.
    size_t kk = 0;
    for (size_t i = 0; i < MB.size(); ++i) {
      while (kk < MA.size() && MA[kk] < MB[i]) ++kk;
      if (kk == MA.size()) break;
      if (MA[kk] == MB[i] && kk < c.size()) out[i] = c[kk];
    }
  } else {
    for (size_t i = 0; i < MB.size(); ++i) {
      const uint64_t j = static_cast<uint64_t>(MB[i]);
      if (j >= L.size()) continue;
      const uint64_t o = static_cast<uint64_t>(L[j]);
      // The entry of L counts only if MA leads from row o back to record j.
      if (o < MA.size() && o < c.size() && static_cast<uint64_t>(MA[o]) == j) out[i] = c[o];
    }
  }
  return out;
}

}  // namespace tv
