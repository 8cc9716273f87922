/*
 * Turns a stream's content and its record back into the packed bytes. RebuildStream checks the
 * header and the size limits, then passes a Reader placed behind the two header bytes to the
 * routine for the record's kind, which goes on reading from there. The compound kind calls
 * RebuildStream again for its inner record. Success needs the record used up and exactly
 * `expected` bytes made; after a failure `out` may hold a part of the output.
 */
#include "filters/deflate/rebuild_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "filters/deflate/deflate_stream.h"
#include "filters/deflate/preflate.h"
#include "filters/deflate/records.h"
#include "filters/deflate/zlib_match.h"
#include "filters/zstd/make_zstd.h"

namespace vorn {
namespace {

constexpr uint64_t kMszipBlock = 32768;
constexpr size_t kWindowBlock = 32773;  // a stored block header and 32 KiB of history
constexpr uint8_t kEmptyFinal[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Kind 4: prefix, mode, then zlib settings or difference data.
bool MakeDeflate(const std::vector<uint8_t>& content, Reader& r, uint64_t expected, std::vector<uint8_t>* out,
                 const std::atomic<bool>* cancel) {
  const uint64_t prefix_size = r.Get();
  // Equality is refused too, since the mode byte must still follow the prefix.
  if (!r.ok || prefix_size > kMaxRecordPrefix || prefix_size >= r.left) return false;
  const uint8_t* prefix = r.pos;
  r.pos += prefix_size;
  r.left -= prefix_size;
  if (prefix_size > 0 && content.size() > kStreamLimit - prefix_size) return false;
  std::vector<uint8_t> joined;
  const std::vector<uint8_t>* input = &content;
  // The prefix was compressed together with the content but is kept in the record, so it goes back
  // in front before packing.
  if (prefix_size > 0) {
    joined.reserve(static_cast<size_t>(prefix_size) + content.size());
    joined.assign(prefix, prefix + prefix_size);
    joined.insert(joined.end(), content.begin(), content.end());
    input = &joined;
  }
  const uint8_t mode = r.Byte();
  if (!r.ok) return false;
  if (mode == 1) {
    const uint64_t n = r.Get();
    // The difference data must fill the rest of the record exactly, which bounds the read and
    // refuses trailing bytes at once.
    if (!r.ok || n > kStreamLimit || n != r.left) return false;
    const uint8_t* diff = r.pos;
    r.pos += n;
    r.left = 0;
    return !Cancelled(cancel) && PreflateMake(*input, diff, static_cast<size_t>(n), out);
  }
  if (mode != 0 || r.left != 2) return false;
  const uint8_t levels = r.Byte(), window = r.Byte();
  // The low four bits are the level and the high four the memory level: 0x86 gives level 6 and
  // memory level 8.
  const DeflateParams params{static_cast<uint8_t>(levels & 15), static_cast<uint8_t>(levels >> 4), window, 0};
  if (params.level < 1 || params.level > 9 || params.mem_level < 1 || params.mem_level > 9 || window < 8 ||
      window > 15)
    return false;
  return Redeflate(input->data(), input->size(), params, [&](const uint8_t* piece, size_t n) {
    // `out` starts empty and grows only after this check, so it never passes `expected` and the
    // subtraction cannot wrap.
    if (Cancelled(cancel) || n > expected - out->size()) return false;
    out->insert(out->end(), piece, piece + n);
    return true;
  });
}

// The 32 KiB history MSZIP carries into the block at content position p, as a stored block.
std::vector<uint8_t> WindowBlock(const std::vector<uint8_t>& content, uint64_t p) {
  // The header is a non-final stored block of length 0x8000 followed by the complement 0x7FFF,
  // both little-endian. History sits at the end of the block: at p = 100, 32668 zero bytes come
  // before the 100 known ones, and at p = 0 all of it is zero.
  std::vector<uint8_t> block(kWindowBlock, 0);
  block[0] = 0x00;
  block[1] = 0x00;
  block[2] = 0x80;
  block[3] = 0xFF;
  block[4] = 0x7F;
  const uint64_t n = std::min(p, kMszipBlock);
  std::memcpy(block.data() + kWindowBlock - n, content.data() + (p - n), static_cast<size_t>(n));
  return block;
}

// Kind 1: the blocks of one CAB folder, each re-created behind its window block.
bool MakeMszip(const std::vector<uint8_t>& content, Reader& r, uint64_t expected, std::vector<uint8_t>* out,
               const std::atomic<bool>* cancel) {
  const uint64_t blocks = r.Get();
  if (!r.ok || blocks < 1 || blocks > content.size() || blocks > r.left) return false;
  uint64_t p = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    if (Cancelled(cancel)) return false;
    // Declarators are evaluated from left to right, so the three reads follow the order in the
    // record. Merging them into the arguments of one call would lose that order.
    const uint64_t raw = r.Get(), packed = r.Get(), tail = r.Get();
    const std::vector<uint8_t> diff = r.ReadBlob(expected);
    if (!r.ok) return false;
    if (raw < 1 || raw > kMszipBlock || tail > 1 || raw > content.size() - p || packed > expected - out->size())
      return false;
    const std::vector<uint8_t> window = WindowBlock(content, p);
    // The difference data describes history and block as one content, so both are joined here,
    // without the five header bytes of the window block.
    std::vector<uint8_t> unpacked(static_cast<size_t>(kMszipBlock + raw));
    std::memcpy(unpacked.data(), window.data() + (kWindowBlock - kMszipBlock), kMszipBlock);
    std::memcpy(unpacked.data() + kMszipBlock, content.data() + p, static_cast<size_t>(raw));
    std::vector<uint8_t> made;
    if (!PreflateMake(unpacked, diff.data(), diff.size(), &made)) return false;
    // The made stream must begin with the window block itself, which is then dropped. With
    // `packed` 1000 and `tail` 1 it must have 33778 bytes, of which 32773 to 33772 are kept.
    if (made.size() != packed + 5 * tail + kWindowBlock || !std::equal(window.begin(), window.end(), made.begin()))
      return false;
    out->insert(out->end(), made.begin() + kWindowBlock, made.begin() + static_cast<ptrdiff_t>(kWindowBlock + packed));
    p += raw;
  }
  return p == content.size();
}

// Kind 3: an inner record's output cut into pieces and laid out in the record's order.
bool MakeCompound(const std::vector<uint8_t>& content, Reader& r, uint64_t expected, std::vector<uint8_t>* out,
                  const std::atomic<bool>* cancel) {
  const std::vector<uint8_t> inner_record = r.ReadBlob(expected);
  // Refusing a compound record inside another keeps the recursion one level deep.
  if (!r.ok || inner_record.size() < 2 || inner_record[0] == kCompoundRecord) return false;
  std::vector<uint8_t> inner;
  if (!RebuildStream(content, inner_record.data(), inner_record.size(), expected, &inner, cancel)) return false;
  const uint64_t count = r.Get();
  // Each piece takes at least two record bytes, so this bounds the reservation below by the
  // record's real size.
  if (!r.ok || count < 1 || count > expected || count > r.left / 2) return false;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  pieces.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t position = r.Get(), length = r.Get();
    // `inner` has exactly `expected` bytes here, so a range within `expected` is within `inner`.
    // The position is tested first to keep the subtraction from wrapping.
    if (!r.ok || position > expected || length < 1 || length > expected - position ||
        length > expected - out->size())
      return false;
    out->insert(out->end(), inner.begin() + static_cast<ptrdiff_t>(position),
                inner.begin() + static_cast<ptrdiff_t>(position + length));
    pieces.emplace_back(position, length);
  }
  // Sorted by position, the pieces must cover the inner output without gap or overlap: after (0,
  // 4) the next one has to start at 4.
  std::sort(pieces.begin(), pieces.end());
  uint64_t sum = 0;
  for (const auto& [position, length] : pieces) {
    if (position != sum) return false;
    sum += length;
  }
  return r.left == 0 && sum == expected && out->size() == expected;
}

}  // namespace

bool RebuildStream(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size,
                   uint64_t expected, std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  out->clear();
  if (Cancelled(cancel) || record_size < 2 || record_size > kStreamLimit || expected > kStreamLimit ||
      content.size() > kStreamLimit || record[1] != kRecordVersion || record[0] < 1 || record[0] > 4)
    return false;
  Reader r(record + 2, record_size - 2);
  bool made = false;
  switch (record[0]) {
    case kMszipRecord:
      made = MakeMszip(content, r, expected, out, cancel);
      break;
    case kCompoundRecord:
      // Returns directly because MakeCompound makes the final size and end-of-record checks
      // itself.
      return MakeCompound(content, r, expected, out, cancel);
    case kZstdRecord:
      made = MakeZstd(content, r, expected, out, cancel);
      break;
    case kDeflateRecord:
      made = MakeDeflate(content, r, expected, out, cancel);
      break;
  }
  return made && r.ok && r.left == 0 && out->size() == expected;
}

}  // namespace vorn
