// Planning rows for the tuple field tests: one row per string, its only cell the whole string.
#pragma once

#include <string>
#include <vector>

#include "mathcodec/discover/tuple_fields.h"

namespace mctest {

struct TupleRows {
  std::vector<std::string> texts;
  mc::mcvec<m2::TRow> rows;
  explicit TupleRows(std::vector<std::string> t) : texts(std::move(t)) {
    for (const std::string& s : texts) {
      m2::TRow r;
      r.body = reinterpret_cast<const unsigned char*>(s.data());
      r.len = s.size();
      r.cells.push_back({0, static_cast<uint32_t>(s.size())});
      rows.push_back(std::move(r));
    }
  }
};

}  // namespace mctest
