// What the table trial learns from the first parse of its sample before it plans: the share of
// quoted and empty cells, whether the table is narrow and simple, and whether it holds a column of
// long decimals that text discovery codes better. And the planning settings the trial holds
// while it plans its columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "mathcodec/regions/table.h"

namespace m2::dtx {

struct CellStats {
  uint64_t rows = 0;  // table rows (kind 0)
  uint64_t cells = 0;
  uint64_t quoted = 0;
  uint64_t empty = 0;
  bool narrow = false;  // fewer than 33 columns
  bool simple = false;  // narrow, nothing quoted, fewer than 10 % empty cells
};
// The cell states of the table rows of a parse of `cols` columns.
CellStats cell_stats(const TParsed& parsed, uint64_t cols);

// Digits from the first non-zero one on.
uint64_t significant_digits(std::string_view cell);
// A plain decimal of at least 12 significant digits, such as 3.14159265358979.
bool long_decimal(std::string_view cell);
// Whether a narrow table without any quoted cell has a column that mostly holds long decimals:
// the cells of each column (one token slot of class 3 + c) sampled at most 512 times.
bool high_precision_table(const TParsed& parsed, uint64_t cols);

// The thread's planning settings while a table's columns are planned: the context-group cache and
// the pipeline memo emptied, no rational scales, small rational and token caps, and the factor
// from the sample to the whole table. The defaults come back when it goes, also by an exception.
class TablePlanning {
 public:
  explicit TablePlanning(double sample_to_table);
  ~TablePlanning();
  TablePlanning(const TablePlanning&) = delete;
  TablePlanning& operator=(const TablePlanning&) = delete;
};

}  // namespace m2::dtx
