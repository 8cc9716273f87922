#pragma once
// The shortest decimal form of a float or double as the standard library's std::to_chars writes it,
// as digits and a power of ten without trailing zeros: the reference the conversions are checked against.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace mctest {

template <class T>
void std_shortest(T v, uint64_t& digits, int32_t& exp10) {
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  *end = 0;
  char* e = std::strchr(buf, 'e');
  digits = 0;
  int frac = 0;
  bool point = false;
  for (char* p = buf; p != e; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    if (point) ++frac;
  }
  exp10 = std::atoi(e + 1) - frac;
  while (digits % 10 == 0) {
    digits /= 10;
    ++exp10;
  }
}

}  // namespace mctest
