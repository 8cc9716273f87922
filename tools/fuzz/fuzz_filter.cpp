// Fuzz target: hostile bytes for the inverse of every filter of the build. Byte 0 names the
// filter id; bytes 1 to 3 (little-endian) give a whole-file filter the size of the file it must
// give back, and a streaming filter the length of the pieces it is handed; the rest is the
// filtered data. A streaming pass must finish no more than it was given, and all of a final piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/filter_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const vorn::FilterRow* row = vorn::BuiltFilters().Find(data[0]);
  if (!row) return 0;
  const uint64_t number = data[1] | (data[2] << 8) | (static_cast<uint64_t>(data[3]) << 16);
  const uint8_t* body = data + 4;
  const size_t n = size - 4;
  if (!row->streaming) {
    if (!row->inverse) return 0;
    std::vector<uint8_t> file(body, body + n);
    row->inverse(&file, number);
    return 0;
  }
  std::unique_ptr<vorn::FilterPass> pass = row->pass(false);
  const size_t step = std::max<size_t>(1, number);
  std::vector<uint8_t> pending;
  for (size_t at = 0; at < n;) {
    const size_t take = std::min(step, n - at);
    pending.insert(pending.end(), body + at, body + at + take);
    at += take;
    const bool final = at == n;
    const size_t done = pass->Process(pending.data(), pending.size(), final);
    if (done > pending.size() || (final && done != pending.size())) std::abort();
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(done));
  }
  return 0;
}
