// Numbers printed the way float printers write binary64 values (the shortest digits that read
// back the same value: 99.85000000000001 for a running sum of cents) in a share of rows and
// short in the others, and the float-print format table discovery gives such a column.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "mathcodec/discover/float_print_formats.h"

namespace mctest {

inline std::string shortest64(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

inline std::string fixed(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  return buf;
}

// A trade log: id, a price that moves by cents as a binary64 running sum, a quantity and a
// running total. The price and the total are printed at full precision in `full_percent` of the
// rows (chosen by a fixed hash of the row) and with two and four decimals in the others.
inline std::string trade_log(int rows, int full_percent) {
  std::string s = "id,price,qty,total\n";
  double price = 100.0, total = 0.0;
  unsigned x = 12345;
  for (int i = 0; i < rows; ++i) {
    x = x * 1103515245u + 12345u;
    const int step = static_cast<int>((x >> 16) % 13) - 6;
    price += step * 0.01;
    const int qty = 1 + static_cast<int>((x >> 8) % 300);
    total += qty * 0.0001;
    const bool full = static_cast<int>((static_cast<unsigned>(i) * 2654435761u >> 7) % 100) < full_percent;
    s += std::to_string(100000 + i) + "," + (full ? shortest64(price) : fixed(price, 2)) + "," + std::to_string(qty) +
         "," + (full ? shortest64(total) : fixed(total, 4)) + "\n";
  }
  return s;
}

// The float-print format of a column of cells, as table discovery finds it; false when the
// cells do not have one.
inline bool float_print_format(const std::vector<std::string>& cells, tv::Fmt& fmt) {
  m2::Cells views;
  for (const std::string& c : cells) views.push_back(c);
  tv::Fmt token;
  token.kind = 2;
  token.align = 1;
  token.lead0 = 1;
  double cost = 0, span = 0;
  return m2::dtx::fprint_fmt(views, token, fmt, cost, span);
}

}  // namespace mctest
