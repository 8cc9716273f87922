// Small helpers shared by the engine's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mathcodec/engine/bit_io.h"

using namespace mc;

namespace mctest {

inline std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Bits written through a BW, as a string of '0' and '1' in stream order.
inline std::string bit_string(const std::function<void(BW&)>& write) {
  mcvec<unsigned char> bytes;
  BW w{&bytes};
  write(w);
  const uint64_t n = w.bits();
  w.finish();
  std::string s;
  for (uint64_t i = 0; i < n; ++i) s += ((bytes[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return s;
}

// A reader over bytes written by `write`, with the spare zero bytes a block buffer has.
struct Written {
  std::vector<unsigned char> bytes;
  uint64_t bits = 0;
  BR reader() const { return BR{bytes.data(), 0, bytes.size(), 0}; }
};
inline Written written(const std::function<void(BW&)>& write) {
  mcvec<unsigned char> bytes;
  BW w{&bytes};
  write(w);
  Written out;
  out.bits = w.bits();
  w.finish();
  out.bytes.assign(bytes.begin(), bytes.end());
  out.bytes.resize(out.bytes.size() + 8, 0);
  return out;
}

// Bits from a string of '0' and '1' in stream order.
inline Written from_bits(const std::string& s) {
  return written([&](BW& w) {
    for (char ch : s) w.put64(ch == '1', 1);
  });
}

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

}  // namespace mctest
