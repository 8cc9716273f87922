/*
 * Turns the MSZIP folders of a cabinet held in memory into streams, each made of inflated content
 * and a record that remakes the packed bytes. After the header and file table are checked, each
 * folder's blocks are walked in order, because a block can refer back to content inflated from the
 * ones before it. Every block is inflated behind that history, split into content and a diff, and
 * added to the record. A folder is kept only if rebuilding it gives its packed bytes again, and
 * results reach the caller's list only once the whole cabinet has been accepted.
 */
#include "filters/deflate/cab_streams.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "filters/deflate/preflate.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"

namespace vorn {

const char* const kCabFolderName = "cab folder";

namespace {

constexpr size_t kHistory = 32768;
constexpr size_t kWindowBlock = kHistory + 5;  // a stored block header and the history
constexpr uint8_t kEmptyFinal[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
constexpr uint32_t kMaxFiles = 16384;
constexpr size_t kMaxName = 4095;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// The deflate input of one data block: the history before content position `p` as a stored
// block of 32768 bytes (zeros in front while the folder is young), then the block's data.
std::vector<uint8_t> BlockInput(const std::vector<uint8_t>& content, const uint8_t* block, size_t block_size) {
  std::vector<uint8_t> input(kWindowBlock + block_size, 0);
  // Together with the zero bytes before it this gives a non-final stored block of length 0x8000,
  // followed by the complement 0x7FFF, both little-endian.
  input[2] = 0x80;
  input[3] = 0xFF;
  input[4] = 0x7F;
  // History is aligned to the end of the window so that back-reference distances stay right: 100
  // bytes of content occupy 32673 to 32772, directly before the block.
  const size_t n = std::min(content.size(), kHistory);
  if (n > 0) std::memcpy(input.data() + kWindowBlock - n, content.data() + content.size() - n, n);
  std::memcpy(input.data() + kWindowBlock, block, block_size);
  return input;
}

struct FileEntry {
  uint64_t offset, length;
  std::string name;
  uint16_t folder;
};

// The folder's members when they lie one after another inside its content; else none.
std::vector<ContentMember> FolderMembers(std::vector<FileEntry> files, uint16_t folder, uint64_t content_size) {
  std::vector<FileEntry> mine;
  // `files` is the function's own copy, so moving entries out leaves the caller's table whole for
  // the next folder.
  for (FileEntry& f : files)
    if (f.folder == folder) mine.push_back(std::move(f));
  std::stable_sort(mine.begin(), mine.end(), [](const FileEntry& a, const FileEntry& b) { return a.offset < b.offset; });
  std::vector<ContentMember> members;
  uint64_t end = 0;
  for (FileEntry& f : mine) {
    // One overlap or overrun drops the whole list, while gaps are accepted. With content of 100,
    // offset 90 and length 20 fail as 20 > 10; testing the offset first keeps the subtraction from
    // wrapping.
    if (f.offset < end || f.offset > content_size || f.length > content_size - f.offset) return {};
    end = f.offset + f.length;
    members.push_back(ContentMember{f.offset, f.length, std::move(f.name)});
  }
  return members;
}

}  // namespace

bool InflateMszip(const std::vector<uint8_t>& input, size_t raw_size, std::vector<uint8_t>* out) {
  const size_t want = kHistory + raw_size;
  // The spare byte exposes data that inflates too far: it fills the extra place and fails the
  // `total_out` test instead of stopping at the expected size. It is cut off again on every
  // return.
  out->assign(want + 1, 0);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    out->resize(want);
    return false;
  }
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == want && z.avail_in == 0;
  inflateEnd(&z);
  out->resize(want);
  return ok;
}

bool CabAt(const uint8_t* data, size_t size, size_t at, uint64_t min_size, std::vector<DeflateStream>* out,
           const std::atomic<bool>* cancel, uint64_t limit) {
  if (at > size || size - at < 36 || std::memcmp(data + at, "MSCF", 4) != 0) return false;
  const uint8_t* cab = data + at;
  const uint32_t cb_cabinet = U32(cab + 8), coff_files = U32(cab + 16);
  const uint16_t folders = U16(cab + 26), files = U16(cab + 28), flags = U16(cab + 30);
  // `cb_cabinet` is held within the buffer here, so later offsets need checking only against it.
  if (coff_files > cb_cabinet || cb_cabinet < 36 || cb_cabinet > size - at || cab[24] != 3 || cab[25] != 1 ||
      (flags & ~4u) != 0 || folders == 0 || U32(cab + 4) != 0 || U32(cab + 12) != 0 || U32(cab + 20) != 0)
    return false;
  uint64_t folder_at = 36;
  uint32_t folder_reserve = 0, data_reserve = 0;
  // The optional reserve sizes shift and widen the tables: a header reserve of 20 and a folder
  // reserve of 4 put the folder entries at 60, 12 bytes apart.
  if (flags & 4) {
    if (cb_cabinet < 40) return false;
    const uint16_t header_reserve = U16(cab + 36);
    if (header_reserve > cb_cabinet - 40) return false;
    folder_reserve = cab[38];
    data_reserve = cab[39];
    folder_at = 40 + static_cast<uint64_t>(header_reserve);
  }
  const uint64_t folder_size = 8 + folder_reserve;
  const uint64_t folders_end = folder_at + folders * folder_size;
  if (folders_end > cb_cabinet || folders_end > coff_files) return false;

  // The file table: members of the folders, or incomplete.
  std::vector<FileEntry> entries;
  // A file table that can't be read in full costs the streams their member lists but does not
  // refuse the cabinet.
  bool complete = files <= kMaxFiles;
  uint64_t table_end = coff_files;
  if (complete) {
    uint64_t p = coff_files;
    for (uint32_t i = 0; i < files; ++i) {
      if (p + 16 >= cb_cabinet) {
        complete = false;
        break;
      }
      const uint8_t* e = cab + p;
      const uint8_t* name = e + 16;
      const size_t room = static_cast<size_t>(cb_cabinet - (p + 16));
      // The search stops at the cabinet's end or after 4096 bytes, enough for the longest accepted
      // name and its terminator.
      const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(name, 0, std::min(room, kMaxName + 1)));
      if (!nul || U16(e + 8) >= folders) {
        complete = false;
        break;
      }
      // Empty files are not listed as members, but their entries still move `table_end`.
      if (U32(e) != 0)
        entries.push_back(FileEntry{U32(e + 4), U32(e), std::string(reinterpret_cast<const char*>(name), nul - name),
                                    U16(e + 8)});
      p = static_cast<uint64_t>(nul - cab) + 1;
      table_end = p;
    }
  }

  std::vector<DeflateStream> kept;
  uint64_t kept_content = 0;
  uint64_t used_end = coff_files;
  for (uint16_t f = 0; f < folders; ++f) {
    const uint8_t* entry = cab + folder_at + f * folder_size;
    const uint32_t start = U32(entry);
    const uint16_t blocks = U16(entry + 4), type = U16(entry + 6);
    if (blocks == 0 || type != 1) continue;
    // Folders must lie in file order without overlap, so no packed byte belongs to two streams.
    // Skipped folders are not held to this.
    if (start > cb_cabinet || start < used_end) return false;
    DeflateStream s;
    s.label = kCabFolderName;
    s.byRecord = 1;
    s.record = {kMszipRecord, kRecordVersion};
    // The record holds the block count, then for each block its content size, packed size, tail
    // flag and diff; this order must match what the rebuild reads.
    Put(s.record, blocks);
    uint64_t p = start;
    std::vector<uint8_t> inflated;
    for (uint16_t b = 0; b < blocks; ++b) {
      if (Cancelled(cancel) || p + 8 + data_reserve > cb_cabinet) return false;
      const uint8_t* h = cab + p;
      const uint16_t cb_data = U16(h + 4), cb_uncomp = U16(h + 6);
      const uint64_t data_at = p + 8 + data_reserve;
      // The size tests come first so that the signature bytes are read only inside the cabinet.
      // The limit counts the folders kept so far plus the current one.
      if (cb_data < 3 || data_at + cb_data > cb_cabinet || cb_uncomp < 1 || cb_uncomp > kHistory ||
          kept_content + s.data.size() + cb_uncomp > std::min(limit, kStreamLimit) || cab[data_at] != 'C' || cab[data_at + 1] != 'K')
        return false;
      std::vector<uint8_t> input = BlockInput(s.data, cab + data_at + 2, cb_data - 2u);
      uint8_t tail = 0;
      // A block without a final deflate block never reaches the end of stream, so it is tried once
      // more with an empty final block appended. `tail` records this, as those 5 bytes are not in
      // the cabinet.
      if (!InflateMszip(input, cb_uncomp, &inflated)) {
        input.insert(input.end(), kEmptyFinal, kEmptyFinal + 5);
        tail = 1;
        if (!InflateMszip(input, cb_uncomp, &inflated)) return false;
      }
      std::vector<uint8_t> diff;
      if (!PreflateSplit(input.data(), input.size(), inflated, &diff)) return false;
      Put(s.record, cb_uncomp);
      Put(s.record, cb_data - 2u);
      Put(s.record, tail);
      Blob(s.record, diff.data(), diff.size());
      // Pieces are offsets into `data`, not into the cabinet, and leave out the two signature
      // bytes.
      s.pieces.emplace_back(at + data_at + 2, cb_data - 2u);
      s.packed.insert(s.packed.end(), cab + data_at + 2, cab + data_at + cb_data);
      // The first 32768 inflated bytes only repeat the window, so just this block's own content is
      // added.
      s.data.insert(s.data.end(), inflated.begin() + kHistory, inflated.end());
      p = data_at + cb_data;
    }
    used_end = p;
    if (complete && start >= table_end) s.members = FolderMembers(entries, f, s.data.size());
    // From here a folder can be dropped without refusing the cabinet, here for too little content
    // or a record no smaller than the data it replaces.
    if (s.data.size() < min_size || s.record.size() >= s.packed.size()) continue;
    // The length is the sum of the pieces, not the span from first to last, since block headers
    // lie between them.
    s.offset = s.pieces.front().first;
    s.length = s.packed.size();
    std::vector<uint8_t> remade;
    if (!RebuildStream(s.data, s.record.data(), s.record.size(), s.length, &remade, cancel) || remade != s.packed)
      continue;
    kept_content += s.data.size();
    kept.push_back(std::move(s));
  }
  // Nothing can be refused any more, so `out` is touched only now.
  for (DeflateStream& s : kept) out->push_back(std::move(s));
  return true;
}

}  // namespace vorn
