/*
 * Turns a zstd frame into its content and a record from which the frame can be made again, and
 * accepts it only when that works byte for byte. ZstdFrameAt runs its tests from cheap to costly:
 * the frame header, the frame's size, Record over the blocks, Decompress, then RebuildStream and a
 * comparison with the bytes in the file. Nothing reaches `out` before the last of them succeeds,
 * and no state is kept between calls. ZstdFramePays is a separate question, for a caller that can
 * estimate how small the content packs.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include "filters/zstd/zstd_frames.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"
#include "filters/deflate/tar_members.h"
#include "filters/zstd/literals.h"

namespace vorn {

const char* const kZstdContentName = "zstd content";

namespace {

// A window of 1 GiB. The streaming decoder refuses windows above 2^27 by default, so Decompress
// raises its limit to the value ZstdFrameAt checks in the header.
constexpr uint64_t kMaxWindowLog = 30;
constexpr size_t kOutputPiece = 131072;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The frame's content; false when it does not decompress exactly within `frame_size` bytes, or
// to more than `limit` bytes. The content is reserved once for what the frame's blocks can hold (or a content size the header
// gives), as far as the frame's size makes it plausible; a reservation that overshot is given back.
bool Decompress(const uint8_t* frame, size_t frame_size, std::vector<uint8_t>* content, uint64_t limit) {
  limit = std::min(limit, kStreamLimit);
  const unsigned long long bound = ZSTD_decompressBound(frame, frame_size);
  // The bound rests on what the frame's headers declare; the cap of 1024 times the frame lets a
  // 1000-byte frame reserve at most 1,024,000 bytes.
  if (bound != ZSTD_CONTENTSIZE_ERROR)
    content->reserve(static_cast<size_t>(std::min<uint64_t>({bound, limit, 1024 * uint64_t{frame_size}})));
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  if (!d || ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kMaxWindowLog))) return false;
  const std::unique_ptr<uint8_t[]> piece(new uint8_t[kOutputPiece]);
  ZSTD_inBuffer in{frame, frame_size, 0};
  for (;;) {
    ZSTD_outBuffer o{piece.get(), kOutputPiece, 0};
    const size_t consumed = in.pos;
    const size_t result = ZSTD_decompressStream(d.get(), &o, &in);
    // The piece is appended before the checks, so `content` can pass `limit` by up to one piece
    // before the call fails.
    content->insert(content->end(), piece.get(), piece.get() + o.pos);
    if (ZSTD_isError(result) || content->size() > limit) return false;
    if (result == 0) {
      if (content->capacity() > 2 * content->size() + kOutputPiece) content->shrink_to_fit();
      return in.pos == frame_size;
    }
    // Neither output nor input moved: the frame wants bytes beyond `frame_size`, and without this
    // test the loop would not end.
    if (o.pos == 0 && in.pos == consumed) return false;
  }
}

// The zstd record of a frame whose header is `header_size` bytes; empty when a block cannot be
// described.
std::vector<uint8_t> Record(const uint8_t* frame, size_t frame_size, size_t header_size, bool checksum,
                            const std::atomic<bool>* cancel) {
  std::vector<uint8_t> record{kZstdRecord, kRecordVersion};
  Put(record, header_size);
  record.insert(record.end(), frame, frame + header_size);
  size_t at = header_size;
  for (bool last = false; !last;) {
    if ((cancel && cancel->load()) || frame_size - at < 3) return {};
    const uint8_t* head = frame + at;
    const uint32_t value = head[0] | head[1] << 8 | static_cast<uint32_t>(head[2]) << 16;
    record.insert(record.end(), head, head + 3);
    at += 3;
    const uint32_t type = (value >> 1) & 3;
    const size_t n = value >> 3;
    last = (value & 1) != 0;
    // The size is the header without its low three bits: 0x100007 still means 131072 bytes, zstd's
    // largest block, and 0x100008 would mean 131073.
    if (type == 3 || value > 0x100007) return {};
    // In an RLE block `n` counts the repeats of a single stored byte. A raw block adds only its
    // header to the record, as its bytes stand in the content.
    const size_t stored = type == 1 ? 1 : n;
    if (stored > frame_size - at) return {};
    const uint8_t* block = frame + at;
    at += stored;
    if (type == 1) record.push_back(block[0]);
    if (type != 2) continue;
    zstd::LiteralHeader h;
    if (!zstd::ReadLiteralHeader(block, n, &h) || h.headerSize + h.payloadSize >= n) return {};
    size_t table = 0;
    if (h.type == zstd::kHuffmanLiterals) {
      HUF_CElt cells[zstd::kHuffmanTableCells] = {};
      unsigned max_symbol = 255, zero_weights = 0;
      // Only the length of the table description is used. The coded streams behind it stay out of
      // the record, because the content holds the literals they code.
      table = HUF_readCTable(cells, &max_symbol, block + h.headerSize, h.payloadSize, &zero_weights);
      if (HUF_isError(table) || table > h.payloadSize) return {};
    } else if (h.type == zstd::kRleLiterals) {
      table = 1;
    }
    Blob(record, block, h.headerSize);
    Blob(record, block + h.headerSize, table);
    const size_t sequences = h.headerSize + h.payloadSize;
    Blob(record, block + sequences, n - sequences);
  }
  if (checksum) {
    if (frame_size - at != 4) return {};
    record.insert(record.end(), frame + at, frame + frame_size);
    at = frame_size;
  }
  return at == frame_size ? record : std::vector<uint8_t>{};
}

}  // namespace

bool ZstdFramePays(const DeflateStream& s, uint64_t packed_content) {
  if (s.record.empty() || s.record[0] != kZstdRecord) return true;
  // The sizes are compared first so that the unsigned subtraction cannot wrap. With a frame of
  // 1000 bytes and a record of 400, 599 packed bytes pay and 600 do not.
  return s.record.size() < s.length && packed_content < s.length - s.record.size();
}

uint64_t ZstdFrameAt(const uint8_t* data, size_t size, size_t at, uint64_t min_size, std::vector<DeflateStream>* out,
                     const std::atomic<bool>* cancel, uint64_t limit) {
  const uint8_t* frame = data + at;
  const size_t left = size - at;
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, frame, left) != 0 || header.frameType != ZSTD_frame || header.dictID != 0 ||
      header.windowSize > (1ull << kMaxWindowLog))
    return 0;
  const size_t frame_size = ZSTD_findFrameCompressedSize(frame, left);
  if (ZSTD_isError(frame_size) || frame_size > kStreamLimit) return 0;
  // The record needs only the frame: a frame it cannot describe, or not in half its size, is
  // never decompressed.
  std::vector<uint8_t> record = Record(frame, frame_size, header.headerSize, header.checksumFlag != 0, cancel);
  if (record.empty() || record.size() > frame_size / 2) return 0;
  std::vector<uint8_t> content;
  if (!Decompress(frame, frame_size, &content, limit) || content.size() < min_size) return 0;
  std::vector<uint8_t> remade;
  // The comparison reads `frame_size` bytes of `remade`, so it relies on a successful
  // RebuildStream having written that many.
  if (!RebuildStream(content, record.data(), record.size(), frame_size, &remade, cancel) ||
      std::memcmp(remade.data(), frame, frame_size) != 0)
    return 0;
  DeflateStream s;
  s.offset = at;
  s.length = frame_size;
  s.byRecord = 1;
  s.record = std::move(record);
  s.label = kZstdContentName;
  // The tar members are looked up before `content` is moved from.
  s.members = FindTarMembers(content);
  s.data = std::move(content);
  out->push_back(std::move(s));
  return frame_size;
}

}  // namespace vorn
