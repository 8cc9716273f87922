/*
 * Parses just enough ZIP, Git pack, gzip, loose Git object and PDF framing to find where
 * compressed data starts, then inflates it. Inflate reports how many bytes it used, and the walks
 * over several streams continue from there. Those walks share one budget: Left(*total) bounds each
 * Inflate call, and content counts towards *total even when it is below min_size and not reported.
 * On bad input the ZIP and pack walks stop and keep what they have, gzip discards everything, and
 * the PDF search goes on.
 */
#include "filters/deflate/container_walks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "filters/deflate/inflate.h"
#include "filters/deflate/tar_members.h"

namespace vorn::deflate_walks {
namespace {

constexpr size_t kMaxGzipMembers = 16384;
constexpr size_t kMaxGzipName = 4096;
constexpr size_t kCancelPoll = 65536;

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint32_t Be32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

uint32_t Crc32(const uint8_t* p, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    // zlib takes the length as uInt, which may be narrower than size_t, so large buffers go in
    // steps of 1 GiB.
    const uInt step = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = crc32(crc, p, step);
    p += step;
    n -= step;
  }
  return static_cast<uint32_t>(crc);
}

DeflateStream Found(uint64_t offset, uint64_t length, std::vector<uint8_t> content) {
  DeflateStream s;
  s.offset = offset;
  s.length = length;
  s.data = std::move(content);
  return s;
}

}  // namespace

// Gives 0 once the limit is reached, where a plain subtraction would wrap to a huge allowance.
uint64_t Left(uint64_t total) { return total >= kStreamLimit ? 0 : kStreamLimit - total; }

bool ZipStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out) {
  uint64_t at = 0;
  std::vector<uint8_t> content;
  // `at` never passes size here, so the unsigned subtraction cannot wrap; 30 is the fixed part of
  // a local file header.
  while (size - at >= 30) {
    const uint8_t* h = d + at;
    if (std::memcmp(h, "PK\x03\x04", 4) != 0) break;
    const uint32_t flags = Le16(h + 6), method = Le16(h + 8);
    const uint32_t packed_size = Le32(h + 18), raw_size = Le32(h + 22);
    const uint32_t name_length = Le16(h + 26), extra_length = Le16(h + 28);
    if (flags & 1) break;
    const uint64_t data_at = at + 30 + name_length + extra_length;
    if (data_at > size) break;
    const bool descriptor = (flags & 8) != 0;
    if (method == 0) {
      // Stored data has no end mark of its own. Without a usable size in the header the next
      // member cannot be found, so the walk ends.
      if (packed_size == 0xFFFFFFFFu || descriptor || packed_size > size - data_at) break;
      at = data_at + packed_size;
      continue;
    }
    if (method != 8) break;
    uint64_t used = 0;
    const uint64_t hint = raw_size == 0xFFFFFFFFu ? 0 : raw_size;
    if (!Inflate(d + data_at, size - data_at, false, hint, &content, &used, Left(*total), nullptr)) break;
    // The header's packed size is compared only when it holds one: with a descriptor the sizes
    // follow the data, and 0xFFFFFFFF means they are kept elsewhere.
    if (packed_size != 0xFFFFFFFFu && !descriptor && packed_size != used) break;
    *total += content.size();
    if (content.size() >= min_size) {
      DeflateStream s = Found(data_at, used, std::move(content));
      s.label.assign(reinterpret_cast<const char*>(h + 30), name_length);
      out->push_back(std::move(s));
    }
    // The vector may have been moved from, so it is put back into a known empty state.
    content = {};
    at = data_at + used;
    // The descriptor's signature is optional: 16 bytes with it, 12 without.
    if (descriptor) at += (size - at >= 4 && std::memcmp(d + at, "PK\x07\x08", 4) == 0) ? 16 : 12;
    if (at > size) break;
  }
  return !out->empty();
}

bool PackStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out) {
  // Nothing is added here, but `out` may already hold streams from the caller, so the result still
  // depends on it.
  if (size < 32 || std::memcmp(d, "PACK", 4) != 0) return !out->empty();
  const uint32_t version = Be32(d + 4);
  if (version != 2 && version != 3) return !out->empty();
  const uint32_t objects = Be32(d + 8);
  size_t at = 12;
  std::vector<uint8_t> content;
  for (uint32_t n = 0; n < objects && at < size; ++n) {
    uint8_t b = d[at++];
    const int type = (b >> 4) & 7;
    uint64_t declared = b & 15;
    int shift = 4;
    // The size has 4 bits in the first byte and 7 in each further one, lowest first. Bytes B5 0A
    // give type 3 and 5 + (10 << 4) = 165. The bound on shift keeps it below 64.
    while ((b & 0x80) && at < size && shift <= 60) {
      b = d[at++];
      declared |= static_cast<uint64_t>(b & 0x7F) << shift;
      shift += 7;
    }
    if (type == 0 || type == 5) break;
    // Deltas name their base before the data: type 7 by a 20-byte id, type 6 by an offset of
    // variable length.
    if (type == 7) {
      if (size - at < 20) break;
      at += 20;
    } else if (type == 6) {
      while (at < size && (d[at] & 0x80)) ++at;
      if (at >= size) break;
      ++at;
    }
    if (at >= size) break;
    uint64_t used = 0;
    // The declared size is checked against the budget first, as it is also passed to Inflate as
    // the expected size. A pack stores no compressed length, so after a failure the next object
    // cannot be located.
    if (declared > Left(*total) ||
        !Inflate(d + at, size - at, true, declared, &content, &used, Left(*total), nullptr) ||
        content.size() != declared)
      break;
    *total += content.size();
    if (declared >= min_size) {
      DeflateStream s = Found(at, used, std::move(content));
      s.zlib = 1;
      out->push_back(std::move(s));
    }
    content = {};
    at += static_cast<size_t>(used);
  }
  return !out->empty();
}

bool GzipStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out,
                 const std::atomic<bool>* cancel) {
  auto fail = [&] {
    // Also drops streams of earlier members that were already appended.
    out->clear();
    return false;
  };
  // Scans a NUL-terminated field from `*at`; false when it runs off the file.
  auto zero_terminated = [&](size_t* at) {
    for (size_t polled = 0; *at < size; ++*at) {
      if (++polled == kCancelPoll) {
        polled = 0;
        if (cancel && cancel->load()) return false;
      }
      if (d[*at] == 0) return true;
    }
    return false;
  };
  // The last four bytes give the last member's size (mod 4 GiB): the first member's output
  // is reserved from it, as most files hold one member.
  const uint64_t last_size = size >= 4 ? Le32(d + size - 4) : 0;
  size_t at = 0;
  std::vector<uint8_t> content;
  for (size_t members = 0; at < size; ++members) {
    if ((cancel && cancel->load()) || members >= kMaxGzipMembers) return fail();
    // Other bytes after a complete member end the walk without failing it, so earlier members
    // stay.
    if (size - at < 2 || d[at] != 0x1F || d[at + 1] != 0x8B) break;
    if (size - at < 10 || d[at + 2] != 8 || d[at + 3] > 31) return fail();
    const uint8_t flags = d[at + 3];
    size_t p = at + 10;
    // The optional fields have a fixed order: extra, name, comment, header checksum. Each moves p
    // on, so the tests cannot be reordered.
    if (flags & 0x04) {
      if (size - p < 2) return fail();
      const size_t extra = Le16(d + p);
      if (size - p - 2 < extra) return fail();
      p += 2 + extra;
    }
    std::string name;
    if (flags & 0x08) {
      const size_t name_at = p;
      if (!zero_terminated(&p)) return fail();
      name.assign(reinterpret_cast<const char*>(d + name_at), p - name_at);
      ++p;
    }
    if (flags & 0x10) {
      if (!zero_terminated(&p)) return fail();
      ++p;
    }
    if (flags & 0x02) {
      // The checksum is the low 16 bits of the CRC-32 over the header from its first byte up to
      // this field.
      if (size - p < 2 || Le16(d + p) != (Crc32(d + at, p - at) & 0xFFFF)) return fail();
      p += 2;
    }
    uint64_t used = 0;
    // The last four bytes may be anything, so the hint is capped by the budget. It fits only the
    // first member.
    const uint64_t hint = members == 0 ? std::min(last_size, Left(*total)) : 0;
    if (Left(*total) == 0 || !Inflate(d + p, size - p, false, hint, &content, &used, Left(*total), cancel)) return fail();
    const size_t trailer = p + static_cast<size_t>(used);
    if (size - trailer < 8 || Le32(d + trailer) != Crc32(content.data(), content.size()) ||
        Le32(d + trailer + 4) != static_cast<uint32_t>(content.size()))
      return fail();
    *total += content.size();
    if (content.size() >= min_size) {
      DeflateStream s = Found(p, used, std::move(content));
      s.label = (!name.empty() && name.size() <= kMaxGzipName) ? name : kGzipStreamName;
      s.members = FindTarMembers(s.data);
      out->push_back(std::move(s));
    }
    content = {};
    at = trailer + 8;
  }
  return !out->empty();
}

bool LooseObject(const uint8_t* d, size_t size, uint64_t min_size, const uint64_t* total,
                 std::vector<DeflateStream>* out, const std::atomic<bool>* cancel) {
  std::vector<uint8_t> content;
  uint64_t used = 0;
  // The file has to be exactly one zlib stream, with no bytes left over.
  if (!Inflate(d, size, true, 0, &content, &used, Left(*total), cancel) || used != size || content.empty())
    return false;
  size_t p = 0;
  for (const char* type : {"blob ", "tree ", "commit ", "tag "}) {
    const size_t n = std::strlen(type);
    if (content.size() >= n && std::memcmp(content.data(), type, n) == 0) {
      p = n;
      break;
    }
  }
  if (p == 0) return false;
  uint64_t declared = 0;
  size_t digits = 0;
  for (; p < content.size() && content[p] >= '0' && content[p] <= '9'; ++p, ++digits) {
    const uint64_t digit = content[p] - '0';
    // Tests before multiplying, so the value cannot pass the limit of 1073741824: after 107374182
    // a digit 4 is accepted and a 5 refused.
    if (digits == 20 || declared > (kStreamLimit - digit) / 10) return false;
    declared = declared * 10 + digit;
  }
  if (digits == 0 || p >= content.size() || content[p] != 0) return false;
  const uint64_t header = p + 1;
  if (declared < min_size || declared != content.size() - header) return false;
  // Leaves out the 2-byte zlib header and the 4-byte Adler-32, so offset and length cover the raw
  // deflate data.
  DeflateStream s = Found(2, size - 6, std::move(content));
  ZlibHeader(d, &s.windowBits);
  // The object header stays in `data`, and prefix tells its length: "blob 165" and its NUL make 9.
  // The longest possible, 7 + 20 + 1 = 28, is within kMaxRecordPrefix.
  s.prefix = header;
  out->push_back(std::move(s));
  return true;
}

bool PdfStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out) {
  if (size < 9) return false;
  size_t pos = 0;
  std::vector<uint8_t> content;
  while (pos + 8 < size) {
    const void* hit = std::memchr(d + pos, 's', size - pos);
    if (!hit) break;
    const size_t s_at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
    pos = s_at + 1;
    if (size - s_at < 8 || std::memcmp(d + s_at, "stream", 6) != 0) continue;
    // This is the tail of "endstream", which closes a stream.
    if (s_at >= 3 && std::memcmp(d + s_at - 3, "end", 3) == 0) continue;
    size_t p = s_at + 6;
    const size_t before = p;
    if (p < size && d[p] == '\r') ++p;
    if (p < size && d[p] == '\n') ++p;
    // The keyword must be followed by CR, LF or both, then by two header bytes and at least one
    // byte of data.
    if (p == before || size - p < 3) continue;
    uint8_t window = 0;
    if (!ZlibHeader(d + p, &window)) continue;
    uint64_t used = 0;
    if (Left(*total) == 0 ||
        !Inflate(d + p + 2, size - p - 2, false, 0, &content, &used, Left(*total), nullptr))
      continue;
    // Resumes after the compressed bytes, so that a chance "stream" inside them is not tried.
    // After a failure the search goes on just past the 's' instead.
    pos = p + 2 + static_cast<size_t>(used);
    *total += content.size();
    if (content.size() >= min_size) {
      DeflateStream s = Found(p + 2, used, std::move(content));
      s.windowBits = window;
      s.label = kPdfStreamName;
      out->push_back(std::move(s));
    }
    content = {};
  }
  return !out->empty();
}

}  // namespace vorn::deflate_walks
