/*
 * Finds MSZIP streams of cabinets that sit as streams inside an OLE compound file, and maps them
 * onto that file. Compound loads the sector table; CompoundCabStreams then walks the directory,
 * joins the sectors of each candidate into one buffer and hands it to CabAt. What CabAt finds is
 * relative to that buffer, so MapOntoFile rewrites offsets, packed bytes and record in terms of
 * the file. Open has to succeed before Chain or Sector is used, because it sets the sector size
 * and the table.
 */
#include <algorithm>
#include <cstring>

#include "filters/deflate/cab_streams.h"
#include "filters/deflate/records.h"

namespace vorn {
namespace {

constexpr uint8_t kOleMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Compound files normally keep streams under 4096 bytes in the mini stream, whose start numbers do
// not index the sector table, so Chain could not follow them.
constexpr uint64_t kMinCabStream = 4096;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One run of a folder's compressed bytes inside the compound file.
struct Piece {
  uint64_t fileOffset;
  // Where the run belongs in the folder's compressed order, which can differ from its order in the
  // file.
  uint64_t position;
  uint64_t length;
};

class Compound {
 public:
  Compound(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Open() {
    if (size_ < 512 || std::memcmp(data_, kOleMagic, 8) != 0 || data_[28] != 0xFE || data_[29] != 0xFF) return false;
    const uint16_t major = U16(data_ + 26), shift = U16(data_ + 30);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
    sector_ = 1u << shift;
    // Counts the header as one sector and drops a partial sector at the end. Valid sector numbers
    // are thus below sectors_ - 1: ten whole sectors leave numbers 0 to 8.
    sectors_ = size_ >> shift;
    const uint32_t fat_sectors = U32(data_ + 44), difat_sectors = U32(data_ + 72);
    // With fat_sectors at least 1, passing this means sectors_ is at least 1 too, so sectors_ - 1
    // below cannot wrap.
    if (fat_sectors == 0 || sectors_ < fat_sectors || sectors_ < difat_sectors) return false;
    std::vector<uint32_t> list;
    for (int i = 0; i < 109 && list.size() < fat_sectors; ++i) list.push_back(U32(data_ + 76 + 4 * i));
    std::vector<uint8_t> seen(sectors_, 0);
    uint32_t next = U32(data_ + 68);
    const uint32_t per = sector_ / 4;
    for (uint32_t d = 0; d < difat_sectors; ++d) {
      if (next >= sectors_ - 1 || seen[next]) return false;
      seen[next] = 1;
      const uint8_t* s = Sector(next);
      // The last entry of a list sector links to the next one, so 512 bytes give 127 table
      // sectors, not 128.
      for (uint32_t i = 0; i + 1 < per && list.size() < fat_sectors; ++i) list.push_back(U32(s + 4 * i));
      next = U32(s + 4 * (per - 1));
    }
    if (list.size() != fat_sectors) return false;
    std::fill(seen.begin(), seen.end(), 0);
    fat_.reserve(static_cast<size_t>(fat_sectors) * per);
    for (uint32_t f : list) {
      if (f >= sectors_ - 1 || seen[f]) return false;
      seen[f] = 1;
      const uint8_t* s = Sector(f);
      for (uint32_t i = 0; i < per; ++i) fat_.push_back(U32(s + 4 * i));
    }
    return true;
  }

  bool Chain(uint32_t start, std::vector<uint32_t>* chain) const {
    chain->clear();
    for (uint32_t i = start; i != kEndOfChain; i = fat_[i]) {
      // Links come from the file and may loop. Only sectors_ - 1 sectors exist, so a longer chain
      // must repeat one and fails. Starting at kEndOfChain gives true with an empty chain.
      if (i >= sectors_ - 1 || i >= fat_.size() || chain->size() + 1 >= sectors_) return false;
      chain->push_back(i);
    }
    return true;
  }

  const uint8_t* Sector(uint32_t i) const { return data_ + (static_cast<uint64_t>(i) + 1) * sector_; }
  uint64_t SectorOffset(uint32_t i) const { return (static_cast<uint64_t>(i) + 1) * sector_; }
  uint32_t sector() const { return sector_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t sector_ = 0;
  uint64_t sectors_ = 0;
  std::vector<uint32_t> fat_;
};

// Moves a stream found in the joined cabinet onto the file: pieces cut at sector boundaries,
// a compound record around its MSZIP record. False drops the stream.
bool MapOntoFile(const Compound& file, const std::vector<uint32_t>& chain, const uint8_t* data, DeflateStream* s) {
  const uint32_t size = file.sector();
  std::vector<Piece> runs;
  uint64_t position = 0;
  for (const auto& [offset, length] : s->pieces) {
    uint64_t c = offset, left = length;
    // With 512-byte sectors, a piece at 1000 of length 100 becomes 24 bytes at 488 in chain[1] and
    // 76 bytes at 0 in chain[2].
    while (left > 0) {
      const uint64_t in_sector = c % size;
      const uint64_t n = std::min<uint64_t>(left, size - in_sector);
      runs.push_back(Piece{file.SectorOffset(chain[c / size]) + in_sector, position, n});
      position += n;
      c += n;
      left -= n;
    }
  }
  if (runs.empty()) return false;
  // A chain may visit sectors in any order, but pieces must rise through the file. The record
  // keeps each run's position so that the compressed order can be restored.
  std::stable_sort(runs.begin(), runs.end(), [](const Piece& a, const Piece& b) { return a.fileOffset < b.fileOffset; });
  std::vector<uint8_t> record{kCompoundRecord, kRecordVersion};
  Blob(record, s->record.data(), s->record.size());
  Put(record, runs.size());
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  std::vector<uint8_t> packed;
  packed.reserve(s->packed.size());
  uint64_t end = 0;
  for (const Piece& r : runs) {
    if (r.fileOffset < end) return false;
    end = r.fileOffset + r.length;
    Put(record, r.position);
    Put(record, r.length);
    pieces.emplace_back(r.fileOffset, r.length);
    packed.insert(packed.end(), data + r.fileOffset, data + r.fileOffset + r.length);
  }
  // A record as large as the bytes it replaces gains nothing.
  if (record.size() >= packed.size()) return false;
  s->offset = pieces.front().first;
  s->pieces = std::move(pieces);
  s->packed = std::move(packed);
  s->record = std::move(record);
  return true;
}

}  // namespace

bool CompoundCabStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        const std::atomic<bool>* cancel, uint64_t limit) {
  Compound file(data, size);
  if (!file.Open()) return false;
  std::vector<uint32_t> directory, chain;
  if (!file.Chain(U32(data + 48), &directory)) return false;
  const uint32_t sector = file.sector();
  std::vector<DeflateStream> kept;
  uint64_t content = 0;
  for (uint32_t d : directory) {
    // Results wait in `kept` until the end, so a cancelled search leaves `out` as it was.
    if (cancel && cancel->load()) return false;
    for (uint32_t e = 0; e < sector / 128; ++e) {
      const uint8_t* entry = file.Sector(d) + 128 * e;
      const uint64_t stream_size = U32(entry + 120) | static_cast<uint64_t>(U32(entry + 124)) << 32;
      if (entry[66] != 2 || stream_size < kMinCabStream || stream_size > std::min<uint64_t>(size, kStreamLimit))
        continue;
      // The chain must have exactly the sectors the size needs: 5000 bytes in 512-byte sectors
      // take 10. This also ensures chain[0] exists before it is read.
      if (!file.Chain(U32(entry + 116), &chain) || chain.size() != (stream_size + sector - 1) / sector ||
          std::memcmp(file.Sector(chain[0]), "MSCF", 4) != 0)
        continue;
      std::vector<uint8_t> cabinet;
      cabinet.reserve(static_cast<size_t>(stream_size));
      // The last sector is cut to the stream's size: for 5000 bytes, nine full sectors give 4608
      // and the tenth adds 392.
      for (uint32_t s : chain)
        cabinet.insert(cabinet.end(), file.Sector(s),
                       file.Sector(s) + std::min<uint64_t>(sector, stream_size - cabinet.size()));
      std::vector<DeflateStream> found;
      if (!CabAt(cabinet.data(), cabinet.size(), 0, min_size, &found, cancel, limit - content)) continue;
      for (DeflateStream& s : found) {
        // Counted before mapping, so streams that MapOntoFile drops use up the limit as well.
        content += s.data.size();
        if (MapOntoFile(file, chain, data, &s)) kept.push_back(std::move(s));
      }
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const DeflateStream& a, const DeflateStream& b) { return a.offset < b.offset; });
  uint64_t end = 0;
  for (DeflateStream& s : kept) {
    // The span from first to last piece counts as taken, so a stream starting in a gap between a
    // kept stream's pieces is dropped too.
    if (s.offset < end) continue;
    end = s.pieces.back().first + s.pieces.back().second;
    out->push_back(std::move(s));
  }
  return !out->empty();
}

}  // namespace vorn
