/*
 * Gathers cheap facts from a parsed table sample and holds the thread's planning settings for a
 * scope. The cell counts and the long-decimal test only read the parse and do not depend on each
 * other. TablePlanning works through globals: its constructor empties two caches and sets limits,
 * its destructor writes fixed defaults back.
 */
#include "mathcodec/discover/table_screen.h"

#include "mathcodec/discover/table_memo.h"
#include "mathcodec/plan/context_trials.h"

namespace m2::dtx {

namespace {

constexpr uint64_t kNarrow = 33;
constexpr uint64_t kLongDigits = 12;
constexpr uint64_t kScreenCells = 512;
constexpr uint64_t kScreenMin = 16;
constexpr int kFirstColumn = 3;

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CellStats cell_stats(const TParsed& parsed, uint64_t cols) {
  CellStats s;
  mcvec<long long> cur(cols, 0);
  // Counts the rows flagged 1, because a column's states hold one entry per such row; the rows
  // between repeat the last states. Flags 1, 0, 1 with states 0, 2 read as 0, 0, 2.
  size_t flagged = 0;
  for (size_t r = 0; r < parsed.row_kinds.size(); ++r) {
    const bool changed = r < parsed.layout_flags.size() && parsed.layout_flags[r] == 1;
    if (changed) {
      for (uint64_t j = 0; j < cols && j < parsed.states.size(); ++j)
        if (flagged < parsed.states[j].size()) cur[j] = parsed.states[j][flagged];
      ++flagged;
    }
    // Comes after the state update, so that flagged rows of other kinds still move the index on.
    if (parsed.row_kinds[r] != 0) continue;
    ++s.rows;
    for (long long st : cur) {
      s.quoted += st == 2;
      s.empty += st == 0;
    }
  }
  s.cells = s.rows * cols;
  s.narrow = cols < kNarrow;
  s.simple = s.narrow && s.quoted == 0 && 0.1 * static_cast<double>(s.cells) > static_cast<double>(s.empty);
  return s;
}

uint64_t significant_digits(std::string_view cell) {
  uint64_t n = 0;
  for (char c : cell) {
    // Leading zeros do not count, later ones do: 0.00120 has 3 digits.
    if (!digit(c) || (n == 0 && c == '0')) continue;
    ++n;
  }
  return n;
}

bool long_decimal(std::string_view cell) {
  if (cell.size() < 2 || cell.find('.') == std::string_view::npos) return false;
  if (!digit(cell[0]) && cell[0] != '-' && cell[0] != '.') return false;
  for (size_t i = 1; i < cell.size(); ++i)
    if (!digit(cell[i]) && cell[i] != '.') return false;
  return significant_digits(cell) >= kLongDigits;
}

bool high_precision_table(const TParsed& parsed, uint64_t cols) {
  if (cols >= kNarrow) return false;
  for (const auto& column : parsed.states)
    for (long long st : column)
      if (st == 2) return false;
  for (uint64_t c = 0; c < cols; ++c) {
    const size_t cls = kFirstColumn + c;
    if (cls >= parsed.classes.size() || parsed.classes[cls].tokens.empty()) continue;
    const auto& cells = parsed.classes[cls].tokens[0];
    const size_t n = cells.size();
    // Integer division: 1300 cells give step 2 and 650 samples, and below 1024 cells each one is
    // read.
    const size_t k = n / kScreenCells > 1 ? n / kScreenCells : 1;
    uint64_t sampled = 0, longs = 0;
    for (size_t i = 0; i < n; i += k) {
      ++sampled;
      longs += long_decimal(cells[i]);
    }
    if (sampled >= kScreenMin && 2 * longs >= sampled) return true;
  }
  return false;
}

TablePlanning::TablePlanning(double sample_to_table) {
  ctx_cache().clear();
  // The entries name classes by number, which mean nothing in another table's frame.
  pipe_memo().clear();
  g_no_rat = true;
  g_rat_cap = 4096;
  g_tok_cap = 1024;
  g_kr_scale = sample_to_table;
}

// Writes constants, not the values found at the start, so an inner scope would end the settings of
// an outer one.
TablePlanning::~TablePlanning() {
  g_no_rat = false;
  g_rat_cap = 200000;
  g_tok_cap = 0;
  g_kr_scale = 0;
}

}  // namespace m2::dtx
