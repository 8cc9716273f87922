#include "mathcodec/regions/line_sample.h"

#include <array>
#include <cstring>

namespace m2::dtx {

namespace {

constexpr size_t kAllLines = 600;
constexpr size_t kWindows = 15;
constexpr size_t kWindowLines = 40;
constexpr size_t kWindowBytes = 6666;

const uint8_t* find_lf(const uint8_t* from, size_t n) { return static_cast<const uint8_t*>(std::memchr(from, '\n', n)); }

// One past the last line feed of data[0, n), or 0 when there is none.
size_t after_last_lf(const uint8_t* data, size_t n) {
  const void* p = n > 0 ? memrchr(data, '\n', n) : nullptr;
  return p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - data) + 1 : 0;
}

std::string_view view(const uint8_t* data, size_t start, size_t lf) {
  return {reinterpret_cast<const char*>(data + start), lf - start};
}

}  // namespace

bool pick_sample(const uint8_t* data, size_t len, mcvec<std::string_view>& lines, size_t* line_feeds) {
  size_t count = 0;
  for (const uint8_t* p = data; count <= kAllLines && p < data + len; ++count) {
    p = find_lf(p, static_cast<size_t>(data + len - p));
    if (!p) break;
    ++p;
  }
  if (line_feeds) *line_feeds = count;
  if (count <= 64) return false;
  const size_t end = after_last_lf(data, len);
  if (count <= kAllLines) {
    for (size_t pos = 0; pos < end;) {
      const size_t lf = static_cast<size_t>(find_lf(data + pos, end - pos) - data);
      lines.push_back(view(data, pos, lf));
      pos = lf + 1;
    }
    return true;
  }
  std::array<size_t, kWindows> starts{};
  for (size_t i = 0; i < kWindows; ++i) {
    const auto t = static_cast<size_t>((static_cast<double>(i) + 0.5) * static_cast<double>(end) / kWindows);
    starts[i] = t >= 2 ? after_last_lf(data, t - 1) : 0;
  }
  // The windows start in increasing order and each takes consecutive lines, so a line at or after
  // the current window's start has been taken exactly when it starts at or before the last line
  // taken so far.
  bool any_taken = false;
  size_t last_taken = 0;
  for (size_t i = 0; i < kWindows; ++i) {
    size_t pos = starts[i], taken = 0, bytes = 0;
    while (pos < end && !(any_taken && pos <= last_taken)) {
      const size_t lf = static_cast<size_t>(find_lf(data + pos, end - pos) - data);
      if (taken > 0 && bytes + (lf - pos) > kWindowBytes) break;
      lines.push_back(view(data, pos, lf));
      any_taken = true;
      last_taken = pos;
      bytes += lf - pos + 1;
      pos = lf + 1;
      if (++taken == kWindowLines) break;
    }
  }
  return true;
}

}  // namespace m2::dtx
