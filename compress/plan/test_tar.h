// A ustar archive built in memory, for the tests of the tar checks and of tars inside archives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vorn::plantest {

// Every member gets the same type flag ('0' a file, '5' a folder).
inline std::vector<uint8_t> Tar(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                                char type = '0') {
  std::vector<uint8_t> out;
  for (const auto& [name, data] : members) {
    std::vector<uint8_t> h(512, 0);
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(h.data() + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011o", static_cast<unsigned>(data.size()));
    h[156] = static_cast<uint8_t>(type);
    std::memcpy(h.data() + 257, "ustar\0" "00", 8);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

}  // namespace vorn::plantest
