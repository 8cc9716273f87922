/*
 * Keeps one process-wide table of filter rows, which static registration objects fill and the rest
 * of the program reads through BuiltFilters(). Add keeps the rows sorted by id, so lookups by id
 * use a binary search, while lookups by class, kind or file name scan the rows and let the lowest
 * matching id win.
 */
#include "core/filter_table.h"

#include <algorithm>

namespace vorn {
namespace {

FilterTable& Registered() {
  // Built on first use, so a registration object in another source file can add rows whatever the
  // order of static initialization.
  static FilterTable table;
  return table;
}

}  // namespace

const FilterRow* FilterTable::Find(uint8_t id) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), id, [](const FilterRow& r, uint8_t i) { return r.id < i; });
  // The search stops at the first id not below the wanted one: with rows 3 and 7, asking for 5
  // lands on 7, and the comparison turns that into null.
  return it != rows_.end() && it->id == id ? &*it : nullptr;
}

const char* FilterTable::Name(uint8_t id) const {
  if (id == 0) return "none";
  const FilterRow* row = Find(id);
  return row && row->name ? row->name : "unknown";
}

bool FilterTable::Streaming(uint8_t id) const {
  const FilterRow* row = Find(id);
  return row && row->streaming;
}

bool FilterTable::Usable(uint8_t id) const {
  const FilterRow* row = Find(id);
  if (!row) return false;
  return row->streaming ? row->pass != nullptr : row->forward != nullptr && row->inverse != nullptr;
}

const FilterRow* FilterTable::Claiming(uint8_t file_class, uint8_t kind) const {
  for (const FilterRow& row : rows_)
    if (row.claims && row.claims(file_class, kind)) return &row;
  return nullptr;
}

const FilterRow* FilterTable::Naming(const std::string& name) const {
  for (const FilterRow& row : rows_)
    if (row.detector.named && row.detector.named(name)) return &row;
  return nullptr;
}

const FilterRow* FilterTable::Detecting(uint8_t file_class) const {
  for (const FilterRow& row : rows_)
    if (row.detector.detect && row.detector.file_class == file_class) return &row;
  return nullptr;
}

void FilterTable::Add(const FilterRow& row) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row.id,
                             [](const FilterRow& r, uint8_t i) { return r.id < i; });
  if (it != rows_.end() && it->id == row.id)
    *it = row;
  else
    rows_.insert(it, row);
}

const FilterTable& BuiltFilters() { return Registered(); }

const char* FilterName(uint8_t id) { return BuiltFilters().Name(id); }

FilterRegistration::FilterRegistration(std::initializer_list<FilterRow> rows) {
  for (const FilterRow& row : rows) Registered().Add(row);
}

}  // namespace vorn
