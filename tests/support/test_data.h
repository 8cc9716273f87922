// Sample inputs for round-trip tests: synthetic shapes and real files of the system.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::testdata {

// The file's bytes, at most `limit`; a fixture that cannot be read stops the test loudly instead of
// passing on empty input.
inline std::vector<uint8_t> ReadFile(const std::string& path, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("test fixture missing or unreadable: " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

inline std::vector<uint8_t> Random(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Words drawn from a small vocabulary: compressible text, different for every seed.
inline std::vector<uint8_t> Words(size_t n, uint32_t seed = 1) {
  static const char* const kWords[] = {"archive ", "stream ", "block ", "codec ", "memory ",
                                       "thread ",  "order\n",  "file ",  "budget ", "record "};
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t x = seed * 2654435761u + 1;
  while (v.size() < n) {
    x = x * 1103515245 + 12345;
    for (const char* w = kWords[(x >> 16) % 10]; *w && v.size() < n; ++w) v.push_back(static_cast<uint8_t>(*w));
  }
  return v;
}

// Printable bytes of a skewed distribution with few repeats: an LZ coder codes them mostly as
// literals and a Huffman coder shrinks them by about a quarter.
inline std::vector<uint8_t> Skewed(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& b : v) {
    x = x * 1103515245 + 12345;
    const uint32_t a = (x >> 8) % 95, c = (x >> 20) % 95;
    b = static_cast<uint8_t>(0x20 + (a < c ? a : c));
  }
  return v;
}

struct Sample {
  std::string name;
  std::vector<uint8_t> bytes;
};

// One byte, random, zeros, text and a real binary.
inline std::vector<Sample> Samples() {
  std::vector<Sample> s;
  s.push_back({"one byte", {42}});
  s.push_back({"random", Random(100000)});
  s.push_back({"zeros", std::vector<uint8_t>(300000, 0)});
  s.push_back({"text", ReadFile("/usr/share/common-licenses/GPL-3")});
  s.push_back({"binary", ReadFile("/bin/ls", 400000)});
  return s;
}

}  // namespace vorn::testdata
