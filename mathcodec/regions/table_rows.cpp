// The row bookkeeping of a table region that the column decoder keeps for key resolution: how
// many rows each class has and, for the classes keys read, which region rows they are. The
// encoder calls it with the parsed rows, the decoder with the decoded ones.
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

// A negative class number becomes a huge index, -1 turning into 4294967295, so the one comparison
// with nc in keyed_classes refuses it too.
size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// The classes keys of kind 8 name, in any stage list of any slot.
mcvec<unsigned char> keyed_classes(const tv::Frame& f) {
  const size_t nc = f.classes.size();
  mcvec<unsigned char> need(nc);
  for (const tv::Cls& c : f.classes)
    for (const tv::Part& p : c.parts) {
      if (p.lit) continue;
      for (const mcvec<tv::TStage>* list : {&p.slot.stages, &p.slot.stages2})
        for (const tv::TStage& st : *list)
          for (const tv::Key& k : st.keys) {
            if (k.kind != 8) continue;
            if (idx(k.w1) < nc) need[idx(k.w1)] = 1;
            if (idx(k.w3) < nc) need[idx(k.w3)] = 1;
          }
    }
  return need;
}

// Walks the table rows with their current cell states; `visit(row, states, flagged)`.
template <class Visit>
void walk(const mcvec<long long>& kinds, const mcvec<long long>& flags, const mcvec<mcvec<long long>>& states,
          uint64_t cols, mcvec<unsigned char>& cur, Visit visit) {
  // k counts the flagged rows met so far, and entry k of each column's states belongs to that row.
  // The states in cur carry over, so a row without a flag repeats those of the last flagged row
  // above it; raw lines neither read nor change them.
  uint64_t k = 0;
  for (size_t r = 0; r < kinds.size(); ++r) {
    if (kinds[r] == 1) {
      visit(r, true, false);
      continue;
    }
    const bool flagged = flags[r] == 1;
    if (flagged) {
      for (size_t j = 0; j < cols; ++j) {
        if (states[j].size() <= k) fail("table: states");
        const long long s = states[j][k];
        if (s < 0 || s > 3) fail("table: bad state");
        cur[j] = static_cast<unsigned char>(s);
      }
      ++k;
    }
    visit(r, false, flagged);
  }
}

}  // namespace

// Fills class 1, the flagged rows. Entry r of starts is the number of flagged rows before r: flags
// 1, 0, 1 give the rows 0, 2 and the starts 0, 1, 1, 2. Both tables of dec must already have an
// entry for class 1.
void table_flag_rows(const mcvec<long long>& flags, tv::Decoder& dec) {
  tv::Col& rows = dec.row_line[1];
  tv::Col& starts = dec.line_row[1];
  rows.clear();
  starts.assign(flags.size() + 1, 0);
  for (size_t r = 0; r < flags.size(); ++r) {
    starts[r] = static_cast<long long>(rows.size());
    if (flags[r] == 1) rows.push_back(static_cast<long long>(r));
  }
  starts[flags.size()] = static_cast<long long>(rows.size());
}

// Passes the largest possible length, so the byte bound in table_rows sets no practical limit
// here.
void table_setup_rows(const TF& tf, const mcvec<long long>& kinds, const mcvec<long long>& flags,
                      const mcvec<mcvec<long long>>* states, tv::Decoder& dec, bool all) {
  dec.setup(tf.frame);
  table_rows(tf, kinds, flags, states, dec, all, ~0ull);
}

// Class 0 holds every row, class 1 the flagged ones, class 2 the raw lines and the cells in state
// 3, and class 3 + j the cells of column j in state 1 or 2, so the frame needs at least cols + 3
// classes. Without states only class 0 is filled. With all set, each class from 2 up gets its own
// list and none is marked dense.
void table_rows(const TF& tf, const mcvec<long long>& kinds, const mcvec<long long>& flags,
                const mcvec<mcvec<long long>>* states, tv::Decoder& dec, bool all, uint64_t len) {
  const size_t nc = tf.frame.classes.size(), n = kinds.size();
  const uint64_t cols = tf.cols;
  dec.lines = static_cast<long long>(n);
  dec.class_rows.assign(nc, 0);
  dec.class_rows[0] = n;
  dec.row_line.assign(nc, {});
  dec.line_row.assign(nc, {});
  dec.row_line[0].resize(n);
  dec.line_row[0].resize(n + 1);
  for (size_t r = 0; r <= n; ++r) {
    if (r < n) dec.row_line[0][r] = static_cast<long long>(r);
    dec.line_row[0][r] = static_cast<long long>(r);
  }
  dec.dense.assign(nc, 0);
  dec.ident.clear();
  if (!states) return;
  if (flags.size() != n) fail("table: row kinds");

  mcvec<unsigned char> need(nc, all ? 1 : 0);
  if (!all) need = keyed_classes(tf.frame);
  // table_flag_rows lists class 1 whatever the keys read, so the walks below leave it out.
  need[1] = 0;
  // A table row holds cols - 1 delimiters at least: rows beyond the region's bytes fail here,
  // before anything is counted per cell.
  uint64_t table_bytes = 0, raw_lines = 0;
  for (size_t r = 0; r < n; ++r) {
    if (kinds[r] < 0 || kinds[r] > 1 || flags[r] < 0 || flags[r] > 1) fail("table: bad row kind");
    if (kinds[r] == 1) {
      if (flags[r] == 1) fail("table: a raw line with states");
      ++raw_lines;
      continue;
    }
    // With 5 columns a row takes at least 4 bytes, so a len of 10 fails at the third table row.
    table_bytes += cols - 1;
    if (table_bytes > len) fail("table: rows longer than the region");
  }
  table_flag_rows(flags, dec);
  mcvec<unsigned char> cur(cols);
  // The first walk only counts. Cells start in state 0, which adds to no class.
  walk(kinds, flags, *states, cols, cur, [&](size_t, bool raw, bool flagged) {
    if (raw) {
      ++dec.class_rows[2];
      return;
    }
    if (flagged) ++dec.class_rows[1];
    for (size_t j = 0; j < cols; ++j) {
      if (cur[j] == 1 || cur[j] == 2) ++dec.class_rows[3 + j];
      if (cur[j] == 3) ++dec.class_rows[2];
    }
  });

  const uint64_t T = n - raw_lines;
  if (!all) {
    bool any = false;
    for (size_t c = 3; c < nc; ++c)
      if (need[c] && dec.class_rows[c] == T) {
        // A column with a value in every table row shares the one list in ident instead of storing
        // its own copy.
        dec.dense[c] = 1;
        need[c] = 0;
        any = true;
      }
    if (any)
      for (size_t r = 0; r < n; ++r)
        if (kinds[r] == 0) dec.ident.push_back(static_cast<long long>(r));
  }
  bool rest = false;
  for (size_t c = 2; c < nc; ++c) rest |= need[c] != 0;
  if (!rest) return;
  for (size_t c = 2; c < nc; ++c)
    if (need[c]) dec.row_line[c].reserve(dec.class_rows[c]);
  // The second walk must start from the same zero states as the first, or rows before the first
  // flag would take the states left at the end and the lists would not match the counts.
  cur.assign(cols, 0);
  walk(kinds, flags, *states, cols, cur, [&](size_t r, bool raw, bool) {
    const long long row = static_cast<long long>(r);
    if (raw) {
      if (need[2]) dec.row_line[2].push_back(row);
      return;
    }
    for (size_t j = 0; j < cols; ++j) {
      if ((cur[j] == 1 || cur[j] == 2) && need[3 + j]) dec.row_line[3 + j].push_back(row);
      // A row with two cells in state 3 is listed twice, just as class_rows[2] counted it.
      if (cur[j] == 3 && need[2]) dec.row_line[2].push_back(row);
    }
  });
}

}  // namespace m2
