/*
 * Walks a tar archive header by header and collects offset, length and name of its non-empty
 * regular files. The walk is all or nothing: a header, size or ending it cannot accept discards
 * the members already found. Offsets count from the start of the content, not from the start of
 * the tar, which may lie up to 1023 bytes in.
 */
#include "filters/deflate/tar_members.h"

#include <algorithm>
#include <string>

#include "core/tar_header.h"

namespace vorn {
namespace {

constexpr size_t kMaxHeaders = 65536;
constexpr size_t kMaxMembers = 16384;
constexpr uint64_t kMaxLongName = 4096;

std::string Field(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// The size field: leading spaces, then octal digits up to byte 135, then only NUL or space.
bool SizeField(const uint8_t* h, uint64_t* size) {
  size_t i = 124;
  while (i < 136 && h[i] == ' ') ++i;
  if (i == 136 || h[i] < '0' || h[i] > '7') return false;
  uint64_t v = 0;
  for (; i < 136 && h[i] >= '0' && h[i] <= '7'; ++i) {
    // Before this step v is at most 2^27, so after it v is at most 2^30 + 7, and the rounding and
    // offset sums below cannot overflow.
    if (v > 0x8000000) return false;
    v = v * 8 + static_cast<uint64_t>(h[i] - '0');
  }
  for (; i < 136; ++i)
    if (h[i] != 0 && h[i] != ' ') return false;
  *size = v;
  return true;
}

}  // namespace

std::vector<ContentMember> FindTarMembers(const std::vector<uint8_t>& content) {
  const uint8_t* d = content.data();
  const size_t size = content.size();
  size_t at = 0;
  const size_t first_limit = std::min<size_t>(size, 1024);
  while (at < first_limit && !IsTar(d + at, size - at)) ++at;
  if (at >= first_limit) return {};
  std::vector<ContentMember> members;
  std::string long_name;
  bool have_long = false;
  for (size_t headers = 0; headers < kMaxHeaders; ++headers) {
    if (size - at < 512) return {};
    const uint8_t* h = d + at;
    if (h[0] == 0) {
      if (size - at < 1024 || std::any_of(h, h + 1024, [](uint8_t b) { return b != 0; })) return {};
      return members;
    }
    if (!IsTar(h, size - at)) return {};
    uint64_t member_size = 0;
    if (!SizeField(h, &member_size)) return {};
    const uint64_t data_at = at + 512;
    const uint64_t padded = (member_size + 511) / 512 * 512;
    // This keeps `at` from passing the end, so `size - at` at the top of the loop cannot wrap.
    // Sizes round up to whole blocks: 0 stays 0, 1 gives 512, 513 gives 1024.
    if (padded > size - data_at) return {};
    const uint8_t type = h[156];
    if (type == 'L' && member_size <= kMaxLongName) {
      long_name = Field(d + data_at, static_cast<size_t>(member_size));
      have_long = true;
    } else if (type == 0 || type == '0' || type == '7') {
      if (member_size != 0) {
        if (members.size() >= kMaxMembers) return {};
        ContentMember m;
        m.offset = data_at;
        m.length = member_size;
        if (have_long) {
          m.name = long_name;
        } else {
          m.name = Field(h, 100);
          const std::string prefix = Field(h + 345, 155);
          if (std::equal(h + 257, h + 262, "ustar") && !prefix.empty()) m.name = prefix + "/" + m.name;
        }
        members.push_back(std::move(m));
      }
      // Cleared for empty files too, or their long name would pass to the next file.
      long_name.clear();
      have_long = false;
    }
    at = static_cast<size_t>(data_at + padded);
  }
  return {};
}

}  // namespace vorn
