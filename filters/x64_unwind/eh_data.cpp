// The pass over the C++ exception data that the unwind records' handlers point
// to: handler fields and the addresses inside function-information records are
// stored relative to where they are expected.
#include <algorithm>
#include <unordered_set>

#include "filters/x64_unwind/unwind_passes.h"

namespace vorn::unwind {
namespace {

// Handler addresses below this limit leave the top two bits free for the two flags that follow.
constexpr uint32_t kHandlerLimit = 0x40000000;
constexpr uint32_t kRewritten = 0x80000000;
constexpr uint32_t kVersion3 = 0x40000000;
constexpr uint32_t kExecutable = 0x20000000;
constexpr uint64_t kHeaderWindow = 64;
constexpr uint64_t kMapWindow = 1 << 20;
constexpr uint32_t kMaxMapEntries = 1000000;

// Accepts 0x19930520 to 0x19930522 and ignores the top three bits.
bool IsVersion3(uint32_t w) { return (w & 0x1FFFFFFE) == 0x19930520 || (w & 0x1FFFFFFF) == 0x19930522; }

// Rewrites the 32-bit field at `offset` relative to `expected`; answers the
// real value.
uint32_t Relative(uint8_t *data, uint64_t offset, uint32_t expected, bool encode, Journal *journal) {
  Save(journal, data, offset, 4);
  const uint32_t stored = Get32(data + offset);
  if (encode) {
    Put32(data + offset, stored - expected);
    return stored;
  }
  const uint32_t real = stored + expected;
  Put32(data + offset, real);
  return real;
}

// The version-3 record at file offset `at`: the try-block map stored after the
// unwind map, the IP map after the try-block map.
void Version3(uint8_t *data, uint64_t at, bool encode, Journal *journal) {
  const uint32_t maxState = Get32(data + at + 4);
  const uint32_t unwindMap = Get32(data + at + 8);
  const uint32_t tryCount = Get32(data + at + 12);
  const uint32_t ipCount = Get32(data + at + 20);
  // Zero means no expectation, and a field without one keeps its plain value.
  const uint32_t e1 = unwindMap ? unwindMap + 8 * maxState : 0;
  uint32_t tryMap = Get32(data + at + 16);
  if (tryCount && e1) tryMap = Relative(data, at + 16, e1, encode, journal);
  uint32_t e2 = e1;
  if (tryCount) e2 = tryMap ? tryMap + 20 * tryCount : 0;
  if (ipCount && e2) Relative(data, at + 24, e2, encode, journal);
}

enum MapKind { kUnwindMap, kTryMap, kIpMap };

// Length of a compressed map within `window` bytes; 0 when it does not fit.
uint64_t MapLength(const uint8_t *p, uint64_t window, MapKind kind) {
  uint32_t count = 0;
  uint64_t g = ReadUns(p, window, &count);
  if (g == 0 || count > kMaxMapEntries) return 0;
  auto uns = [&]() {
    uint32_t v = 0;
    const size_t n = ReadUns(p + g, window - g, &v);
    g += n;
    return n != 0;
  };
  auto skip4 = [&]() {
    if (window - g < 4) return false;
    g += 4;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (kind == kUnwindMap) {
      uint32_t v = 0;
      const size_t n = ReadUns(p + g, window - g, &v);
      if (n == 0) return 0;
      g += n;
      // The low two bits choose the entry's tail: 0 has none, 3 has four bytes, and 1 or 2 have
      // four bytes and another packed number.
      if ((v & 3) != 0 && !skip4()) return 0;
      if (((v & 3) == 1 || (v & 3) == 2) && !uns()) return 0;
    } else if (kind == kTryMap) {
      if (!uns() || !uns() || !uns() || !skip4()) return 0;
    } else {
      if (!uns() || !uns()) return 0;
    }
  }
  return g;
}

// The compressed record at RVA `d`: its map addresses stored relative to the
// end of what precedes them. False when its header cannot be read (nothing
// changed, not counted).
bool Compressed(uint8_t *data, const Pe &pe, uint32_t d, bool encode, Journal *journal) {
  const uint64_t s = std::min(pe.Available(d), kHeaderWindow);
  uint64_t at = 0;
  if (s < 2 || !pe.Translate(d, s, &at)) return false;
  const uint8_t *h = data + at;
  const uint8_t flags = h[0];
  uint64_t g = 1;
  if (flags & 4) {
    uint32_t v = 0;
    const size_t n = ReadUns(h + 1, s - 1, &v);
    if (n == 0) return false;
    g = 1 + n;
  }
  uint64_t fields[3];
  MapKind kinds[3];
  int count = 0;
  // The flags decide which addresses are present, and the IP map's is there in every case. With
  // flags 0x18 the fields sit at offsets 1, 5 and 9, and the first map is expected at `d` + 13.
  if (flags & 8) kinds[count] = kUnwindMap, fields[count++] = g, g += 4;
  if (flags & 16) kinds[count] = kTryMap, fields[count++] = g, g += 4;
  kinds[count] = kIpMap, fields[count++] = g, g += 4;
  if (flags & 1) {
    if (g >= s) return false;
    uint32_t v = 0;
    const size_t n = ReadUns(h + g, s - g, &v);
    if (n == 0) return false;
    g += n;
  }
  if (g > s) return false;

  uint32_t expected = static_cast<uint32_t>(d + g);
  for (int i = 0; i < count; ++i) {
    const uint32_t real = Relative(data, at + fields[i], expected, encode, journal);
    // Without a readable map there is no end to predict from, so the remaining fields stay plain.
    // The decoder stops at the same field because it tests the same real address.
    if (real == 0) break;
    const uint64_t window = std::min(pe.Available(real), kMapWindow);
    uint64_t mapAt = 0;
    if (window < 1 || !pe.Translate(real, window, &mapAt)) break;
    const uint64_t length = MapLength(data + mapAt, window, kinds[i]);
    if (length == 0) break;
    expected = static_cast<uint32_t>(real + length);
    if (expected == 0) break;
  }
  return true;
}

}  // namespace

// Reads a packed number whose low bits give its length: 0, 01, 011 and 0111 mean one to four
// bytes, and 1111 means a full 32-bit value after the first byte. Answers the bytes used, or 0
// when too few are available.
size_t ReadUns(const uint8_t *bytes, uint64_t available, uint32_t *value) {
  if (available == 0) return 0;
  const uint8_t b = bytes[0];
  size_t n = 5;
  if (!(b & 1))
    n = 1;
  else if ((b & 3) == 1)
    n = 2;
  else if ((b & 7) == 3)
    n = 3;
  else if ((b & 15) == 7)
    n = 4;
  if (available < n) return 0;
  uint32_t v = 0;
  if (n == 5) {
    v = Get32(bytes + 1);
  } else {
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    // The length tag has as many bits as the number has bytes: 0x41 0x01 reads as 0x0141, and
    // shifting by 2 gives 80.
    v >>= n;
  }
  *value = v;
  return n;
}

// Visits each even unwind address once, in table order. Encoding must run while records are still
// complete, and decoding after they are rebuilt, since flags and slot counts locate the handler
// fields.
void EhPass(uint8_t *data, const Pe &pe, const std::vector<Entry> &entries, bool encode, Journal *journal,
            UnwindStats *stats) {
  std::unordered_set<uint32_t> seen;
  std::unordered_set<uint32_t> handled;
  for (const Entry &e : entries) {
    const uint32_t u = e.unwind;
    if ((u & 1) || !seen.insert(u).second) continue;
    uint64_t at = 0;
    if (!pe.Translate(u, 4, &at)) continue;
    const uint8_t b0 = data[at];
    if ((b0 & 7) == 0 || (b0 & 0x20) || !(b0 & 0x18)) continue;
    // Code slots are padded to an even count: 3 slots put the handler at `u` + 12 and the end of
    // its two fields at `u` + 20.
    const uint64_t hRva = u + 4 + 2 * ((static_cast<uint64_t>(data[at + 2]) + 1) & ~1ull);
    uint64_t hAt = 0;
    if (!pe.Translate(hRva, 8, &hAt)) continue;
    const uint32_t h = Get32(data + hAt);
    const uint32_t after = static_cast<uint32_t>(hRva + 8);
    uint32_t d = Get32(data + hAt + 4);
    bool version3 = false;
    if (encode) {
      if (h >= kHandlerLimit) continue;
      const Section *s = pe.Find(d);
      uint64_t dAt = 0;
      if (!s || (s->characteristics & kExecutable) || !pe.Translate(d, 4, &dAt)) continue;
      const uint32_t w = Get32(data + dAt);
      version3 = IsVersion3(w);
      // Data whose first byte has its top bit set is not taken for a compressed header.
      if (!version3 && (w & 0x80)) continue;
      Save(journal, data, hAt, 8);
      // The flags tell the decoder what was done: handler 0x1234 becomes 0xC0001234 for version 3
      // and 0x80001234 for a compressed record.
      Put32(data + hAt, h + kRewritten + (version3 ? kVersion3 : 0));
      // Only a compressed record's address becomes relative; a version-3 address stays plain.
      if (!version3) Put32(data + hAt + 4, d - after);
    } else {
      if (!(h & kRewritten)) continue;
      Save(journal, data, hAt, 8);
      Put32(data + hAt, h & (kHandlerLimit - 1));
      version3 = (h & kVersion3) != 0;
      if (!version3) {
        d += after;
        Put32(data + hAt + 4, d);
      }
    }
    if (stats) ++stats->handlers;
    // Several unwind records may share one data record. Their own handler fields each need
    // rewriting, but the shared fields must be adjusted just once.
    if (!handled.insert(d).second) continue;
    if (version3) {
      uint64_t dAt = 0;
      if (!pe.Translate(d, 28, &dAt)) continue;
      Version3(data, dAt, encode, journal);
      if (stats) ++stats->handlerMaps;
    } else if (Compressed(data, pe, d, encode, journal) && stats) {
      ++stats->handlerMaps;
    }
  }
}

}  // namespace vorn::unwind
