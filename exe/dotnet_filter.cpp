/*
 * Run scans a buffer for PE images and hands each one to EncodeFile or DecodeFile. ParsePe
 * supplies its sections and directories, ParseMeta the place and column widths of its metadata
 * tables; RvaPass, Deltas and NativeRuns then rewrite the image, the last one over the bytes
 * BuildMask selects. Decoding has to derive the same layout, predictions and mask from the
 * filtered bytes, so the encoder builds the mask before RvaPass changes the RVAs and the decoder
 * after RvaPass has restored them. EncodeFile proves this for each image with a trial decode.
 */
#include "exe/dotnet_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exe/dotnet_metadata_schema.h"
#include "exe/exe_filters.h"

namespace qelbin {
namespace {

// ParsePe reads the four bytes at 0x3C before it compares any length, so Run must not offer it a
// shorter candidate than this.
constexpr size_t kMinBuffer = 512;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kMarker = 0x80000000u;
constexpr size_t kCliHeaderBytes = 72;
constexpr uint8_t kX64Filter = 2;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t ReadColumn(const uint8_t* p, unsigned width) {
  return width == 1 ? p[0] : width == 2 ? U16(p) : U32(p);
}
void WriteColumn(uint8_t* p, unsigned width, uint64_t v) {
  for (unsigned k = 0; k < width; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

struct Section {
  uint32_t va = 0, vsize = 0, raw_ptr = 0, raw_size = 0;
};

struct Pe {
  uint64_t image_len = 0;
  uint64_t headers_end = 0;
  uint64_t min_raw = 0;
  uint16_t machine = 0;
  std::vector<Section> sections;
  uint32_t dir_rva[16] = {};
  uint32_t dir_size[16] = {};
};

struct TableLayout {
  uint64_t offset = 0;
  uint32_t row_size = 0;
  uint8_t col_off[kCliMaxColumns] = {};
  uint8_t col_width[kCliMaxColumns] = {};
};

struct Meta {
  int64_t cli_off = -1;
  int64_t md_off = -1;
  uint32_t md_size = 0;
  uint32_t rows[kCliTableCount] = {};
  TableLayout tables[kCliTableCount];
};

// The (table, column) pairs stored as differences from the previous row.
struct DeltaColumn {
  CliTable table;
  uint8_t column;
};
// RvaPass reads MethodDef columns 1 and 2, and the decoder runs it before undoing these
// differences, so neither column may be listed here. Both directions walk this list, so changing
// it changes the filtered form.
constexpr DeltaColumn kDeltas[] = {
    {kMethodDef, 5},      {kCustomAttribute, 0}, {kMethodSemantics, 1}, {kMethodSemantics, 2}, {kConstant, 1},
    {kTypeDef, 4},        {kTypeDef, 5},         {kInterfaceImpl, 0},   {kNestedClass, 0},     {kGenericParam, 2},
    {kMethodImpl, 0},     {kFieldRva, 1},        {kFieldLayout, 1},
};

// The image offset of an RVA, or -1 when no section holds it.
int64_t MapRva(const Pe& pe, uint32_t rva) {
  for (const Section& s : pe.sections) {
    const uint64_t extent = std::max(s.vsize, s.raw_size);
    // The 64-bit sum keeps a section near the top of the address space from wrapping. With va
    // 0x2000 and raw_ptr 0x200, RVA 0x2050 gives 0x250. Where vsize exceeds raw_size the result
    // can lie past the section's raw data, so callers still compare it with the image length.
    if (s.va <= rva && rva < uint64_t{s.va} + extent) return int64_t{rva} - s.va + s.raw_ptr;
  }
  return -1;
}

// The PE headers of a candidate image at the start of `img`; false rejects the candidate.
bool ParsePe(const uint8_t* img, size_t rem, Pe* pe) {
  // The 'M' was already matched by the memchr in Run.
  if (img[1] != 'Z') return false;
  const uint32_t lfanew = U32(img + 0x3C);
  // The 120 bytes are the signature and file header (24) plus the smallest optional header
  // accepted below (96).
  if (lfanew < 64 || lfanew > 4096 || rem < uint64_t{lfanew} + 120) return false;
  const uint8_t* h = img + lfanew;
  if (h[0] != 'P' || h[1] != 'E' || h[2] != 0 || h[3] != 0) return false;
  const uint32_t sections = U16(h + 6);
  const uint32_t opt_size = U16(h + 20);
  if (sections < 1 || sections > 96 || opt_size < 96) return false;
  // End of the section table: lfanew 128, an optional header of 240 and 3 sections give 128 + 24 +
  // 240 + 120 = 512. The check after it covers the remaining header reads in this function.
  pe->headers_end = uint64_t{lfanew} + 24 + opt_size + 40ull * sections;
  if (rem < pe->headers_end) return false;
  const uint8_t* opt = h + 24;
  const uint16_t magic = U16(opt);
  if (magic != 0x20B && magic != 0x10B) return false;
  pe->machine = U16(h + 4);
  const bool plus = magic == 0x20B;
  const uint32_t dirs = U32(opt + (plus ? 108 : 92));
  const uint32_t dir_start = plus ? 112 : 96;
  for (uint32_t d = 0; d < std::min<uint32_t>(dirs, 16); ++d) {
    // The directory count may claim more entries than the optional header has room for; entries
    // beyond it stay zero.
    if (dir_start + 8 * d + 8 > opt_size) break;
    pe->dir_rva[d] = U32(opt + dir_start + 8 * d);
    pe->dir_size[d] = U32(opt + dir_start + 8 * d + 4);
  }
  const uint8_t* table = opt + opt_size;
  pe->min_raw = UINT64_MAX;
  for (uint32_t k = 0; k < sections; ++k) {
    const uint8_t* s = table + 40 * k;
    // The values follow the member order of Section, not the order in the header, where the
    // virtual size (+8) comes before the address (+12) and the raw size (+16) before the file
    // offset (+20).
    Section sec{U32(s + 12), U32(s + 8), U32(s + 20), U32(s + 16)};
    if (sec.raw_size != 0) {
      if (sec.raw_ptr > rem || rem - sec.raw_ptr < sec.raw_size) return false;
      pe->image_len = std::max<uint64_t>(pe->image_len, uint64_t{sec.raw_ptr} + sec.raw_size);
      pe->min_raw = std::min<uint64_t>(pe->min_raw, sec.raw_ptr);
    }
    pe->sections.push_back(sec);
  }
  // Run advances by image_len, so accepting a zero length would keep it on the same candidate
  // forever.
  return pe->image_len != 0;
}

unsigned CodedWidth(const Meta& m, const CodedIndexSchema& coded) {
  uint32_t most = 0;
  for (unsigned k = 0; k < coded.count; ++k)
    if (coded.tables[k] != kNoTable) most = std::max(most, m.rows[coded.tables[k]]);
  // The tag takes the low bits, so the row number has 16 - tag_bits left in a two-byte cell. With
  // 2 tag bits, 16383 rows still fit and 16384 need four bytes.
  return most >= (1u << (16 - coded.tag_bits)) ? 4 : 2;
}

unsigned ColumnWidth(const Meta& m, uint8_t heaps, CliColumn c) {
  switch (c.type) {
    case kFixed: return c.arg;
    case kStrings: return heaps & 0x01 ? 4 : 2;
    case kGuid: return heaps & 0x02 ? 4 : 2;
    case kBlob: return heaps & 0x04 ? 4 : 2;
    case kIndex: return m.rows[c.arg] > 0xFFFF ? 4 : 2;
    case kCodedIndex: return CodedWidth(m, kCoded[c.arg]);
  }
  return 2;
}

// The CLI header, the metadata root and the "#~" tables stream with every table's layout.
bool ParseMeta(const uint8_t* img, uint64_t n, const Pe& pe, Meta* m) {
  if (pe.dir_rva[14] == 0 || pe.dir_size[14] < kCliHeaderBytes) return false;
  m->cli_off = MapRva(pe, pe.dir_rva[14]);
  if (m->cli_off < 0 || uint64_t(m->cli_off) >= n || uint64_t(m->cli_off) + kCliHeaderBytes > n) return false;
  const uint8_t* cli = img + m->cli_off;
  m->md_off = MapRva(pe, U32(cli + 8));
  if (m->md_off < 0 || uint64_t(m->md_off) >= n) return false;
  m->md_size = U32(cli + 12);
  if (m->md_size < 64 || n - uint64_t(m->md_off) < m->md_size) return false;
  const uint8_t* md = img + m->md_off;
  const uint64_t size = m->md_size;
  if (U32(md) != 0x424A5342u) return false;
  const uint32_t version_len = U32(md + 12);
  if (version_len > 255 || size < version_len + 20ull) return false;
  const uint32_t streams = U16(md + version_len + 18);
  if (streams == 0) return false;

  // The 20 bytes are the fixed fields around the version string; the stream headers follow
  // directly.
  uint64_t at = version_len + 20ull;
  bool found = false;
  uint32_t t = 0, u = 0;
  for (uint32_t k = 0; k < std::min<uint32_t>(streams, 32); ++k) {
    if (at + 8 >= size) return false;
    const uint8_t* name = md + at + 8;
    const void* zero = std::memchr(name, 0, size - at - 8);
    if (!zero) return false;
    const size_t name_len = static_cast<const uint8_t*>(zero) - name;
    if (!found && name_len == 2 && name[0] == '#' && name[1] == '~') {
      t = U32(md + at);
      u = U32(md + at + 4);
      found = true;
    }
    // A name is padded with its terminator to a multiple of four: "#~" takes 4 bytes, "#Strings"
    // takes 8 + 4 = 12.
    at += 8 + (name_len & ~size_t{3}) + 4;
  }
  if (!found || u < 24 || t > size || size - t < u) return false;

  const uint8_t* ts = md + t;
  const uint8_t heaps = ts[6];
  uint64_t valid;
  std::memcpy(&valid, ts + 8, 8);
  uint64_t pos = 24;
  // All row counts are read before any layout is worked out, because the width of an index column
  // depends on the row count of its target, which may be a later table.
  for (unsigned table = 0; table < 64; ++table) {
    if (!(valid >> table & 1)) continue;
    if (table >= kCliTableCount) return false;
    if (pos + 4 > u) return false;
    m->rows[table] = U32(ts + pos);
    pos += 4;
  }
  if (heaps & 0x40) pos += 4;
  for (unsigned table = 0; table < kCliTableCount; ++table) {
    if (!(valid >> table & 1)) continue;
    const CliTableSchema& schema = kTables[table];
    TableLayout& layout = m->tables[table];
    uint32_t row = 0;
    for (unsigned c = 0; c < schema.columns; ++c) {
      const unsigned width = ColumnWidth(*m, heaps, schema.column[c]);
      // With two-byte heap and Param indexes, the MethodDef columns start at 0, 4, 6, 8, 10 and 12
      // and a row has 14 bytes. At most nine columns of up to four bytes keep every offset within
      // a uint8_t.
      layout.col_off[c] = static_cast<uint8_t>(row);
      layout.col_width[c] = static_cast<uint8_t>(width);
      row += width;
    }
    layout.row_size = row;
    layout.offset = uint64_t(m->md_off) + t + pos;
    const uint64_t bytes = uint64_t{m->rows[table]} * row;
    // The passes index rows without bounds checks of their own and rely on this one. A 32-bit
    // count times at most 36 bytes cannot overflow 64 bits.
    if (pos > u || bytes > u - pos) return false;
    pos += bytes;
  }
  return true;
}

// Bytes of the method body at `rva` (header, code and extra data sections), clipped to the image.
uint64_t BodySize(const uint8_t* img, uint64_t n, const Pe& pe, uint32_t rva) {
  const int64_t at = MapRva(pe, rva);
  if (at < 0 || uint64_t(at) >= n) return 0;
  const uint64_t p = uint64_t(at);
  const uint8_t h = img[p];
  uint64_t size = 0;
  if ((h & 3) == 2) {
    // Tiny header: one byte with the code size in its upper six bits. 0x2A means 10 bytes of code,
    // 11 in total.
    size = (h >> 2) + 1;
  } else if ((h & 3) == 3) {
    if (p + 12 > n) return 0;
    const unsigned nibble = img[p + 1] >> 4;
    // Fat header: the upper nibble of the second byte is the header size in four-byte units, taken
    // as 12 bytes when below 3; the code size is at +4.
    size = (nibble < 3 ? 12 : 4 * nibble) + uint64_t{U32(img + p + 4)};
    if (h & 0x08) {
      // Extra sections start on a four-byte boundary. Bit 0x40 of the kind selects a 24-bit length
      // instead of an 8-bit one, and bit 0x80 says that another section follows.
      uint64_t v = (p + size + 3) & ~uint64_t{3};
      while (v + 4 <= n) {
        const uint8_t kind = img[v];
        const uint64_t length = kind & 0x40 ? (img[v + 1] | img[v + 2] << 8 | uint32_t{img[v + 3]} << 16) : img[v + 1];
        size = std::max(size, v + 4 - p);
        // A length of 0 would leave v unchanged and never end the loop.
        if (length < 4) break;
        size = std::max(size, v + length - p);
        if (!(kind & 0x80)) break;
        v = (v + length + 3) & ~uint64_t{3};
      }
    }
  }
  return std::min(size, n - p);
}

// MethodDef RVAs against the end of the previous body.
void RvaPass(uint8_t* img, uint64_t n, const Pe& pe, const Meta& m, bool forward) {
  const TableLayout& t = m.tables[kMethodDef];
  uint32_t predicted = 0;
  for (uint32_t r = 0; r < m.rows[kMethodDef]; ++r) {
    uint8_t* row = img + t.offset + uint64_t{r} * t.row_size;
    const uint16_t impl = U16(row + t.col_off[1]);
    const uint16_t flags = U16(row + t.col_off[2]);
    // Abstract, P/Invoke, internal-call and runtime methods are stored without a prediction. The
    // test uses only columns that neither pass changes, so the decoder reaches the same answer.
    const bool body = (flags & 0x2400) == 0 && (impl & 0x1000) == 0 && (impl & 3) != 3;
    const uint32_t used = body ? predicted : 0;
    const uint32_t stored = U32(row);
    const uint32_t rva = forward ? stored : stored + used;
    Put32(row, forward ? rva - used : rva);
    // The prediction comes from the true RVA in both directions. A body of 11 bytes at 0x2050 ends
    // at 0x205B, which rounds up to 0x205C; a next body placed there is stored as 0. Rows with RVA
    // 0 leave the prediction as it was.
    if (rva != 0) predicted = (rva + static_cast<uint32_t>(BodySize(img, n, pe, rva)) + 3) & ~3u;
  }
}

// Row 0 keeps its value and starts the chain. Differences wrap at the column width: in two bytes,
// 5 after 7 is stored as 0xFFFE, and 0xFFFE + 7 masked to 16 bits is 5 again. `previous` must hold
// the original value, so the forward branch takes it from `v`, not from the rewritten cell.
void Deltas(uint8_t* img, const Meta& m, bool forward) {
  for (const DeltaColumn& d : kDeltas) {
    const TableLayout& t = m.tables[d.table];
    const uint32_t rows = m.rows[d.table];
    const unsigned width = t.col_width[d.column];
    const uint64_t mask = width == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * width)) - 1;
    uint64_t previous = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* cell = img + t.offset + uint64_t{r} * t.row_size + t.col_off[d.column];
      const uint64_t v = ReadColumn(cell, width);
      if (r == 0) {
        previous = v;
        continue;
      }
      if (forward) {
        WriteColumn(cell, width, (v - previous) & mask);
        previous = v;
      } else {
        previous = (v + previous) & mask;
        WriteColumn(cell, width, previous);
      }
    }
  }
}

// One byte per image byte, 1 where NativeRuns may work. Set clips to the image without forming at
// + len, so offsets and sizes straight from headers can be passed in. The Pe is held by reference
// and must outlive the mask.
class Mask {
 public:
  Mask(const Pe& pe, uint64_t n) : pe_(pe), bits_(n, 0) {}
  void Set(uint64_t at, uint64_t len, uint8_t v) {
    const uint64_t n = bits_.size();
    if (at >= n) return;
    len = std::min(len, n - at);
    std::fill(bits_.begin() + at, bits_.begin() + at + len, v);
  }
  void ClearRva(uint32_t rva, uint64_t len) {
    const int64_t at = MapRva(pe_, rva);
    if (at >= 0) Set(uint64_t(at), len, 0);
  }
  const std::vector<uint8_t>& bits() const { return bits_; }

 private:
  const Pe& pe_;
  std::vector<uint8_t> bits_;
};

// The native code of an AMD64 image: section data outside the headers, the CLI header and
// metadata, the resources and signature, the directories named below and the IL bodies.
std::vector<uint8_t> BuildMask(const uint8_t* img, uint64_t n, const Pe& pe, const Meta& m) {
  Mask mask(pe, n);
  for (const Section& s : pe.sections)
    if (s.raw_size) mask.Set(s.raw_ptr, s.raw_size, 1);
  // Sections are set first and everything else only clears, so the order of the exclusions from
  // here on does not matter.
  mask.Set(0, std::max(pe.headers_end, pe.min_raw), 0);
  mask.Set(uint64_t(m.cli_off), kCliHeaderBytes, 0);
  mask.Set(uint64_t(m.md_off), m.md_size, 0);
  const uint8_t* cli = img + m.cli_off;
  mask.ClearRva(U32(cli + 24), U32(cli + 28));
  mask.ClearRva(U32(cli + 32), U32(cli + 36));
  // These are the import, resource, base relocation and import address table directories.
  for (int d : {1, 2, 5, 12}) mask.ClearRva(pe.dir_rva[d], pe.dir_size[d]);
  // The debug directory is itself excluded because the loop below reads its entries; the decoder
  // must find them unchanged to build the same mask.
  mask.ClearRva(pe.dir_rva[6], pe.dir_size[6]);
  const int64_t debug = MapRva(pe, pe.dir_rva[6]);
  if (debug >= 0 && uint64_t(debug) < n) {
    const uint64_t end = std::min<uint64_t>(n, uint64_t(debug) + pe.dir_size[6]);
    // Each 28-byte entry gives its data's size at +16 and a file offset, not an RVA, at +24, hence
    // Set instead of ClearRva.
    for (uint64_t e = uint64_t(debug); e + 28 <= end; e += 28) mask.Set(U32(img + e + 24), U32(img + e + 16), 0);
  }
  const TableLayout& t = m.tables[kMethodDef];
  for (uint32_t r = 0; r < m.rows[kMethodDef]; ++r) {
    const uint32_t rva = U32(img + t.offset + uint64_t{r} * t.row_size);
    if (rva) mask.ClearRva(rva, BodySize(img, n, pe, rva));
  }
  return mask.bits();
}

// Filters each unbroken run of set bytes separately, passing its image offset along, so excluded
// bytes are never handed to the x64 filter. The inverse needs exactly the same mask, or its runs
// would start and end elsewhere.
void NativeRuns(uint8_t* img, const std::vector<uint8_t>& mask, bool forward) {
  const uint64_t n = mask.size();
  for (uint64_t at = 0; at < n;) {
    if (!mask[at]) {
      ++at;
      continue;
    }
    uint64_t end = at;
    while (end < n && mask[end]) ++end;
    if (forward)
      filter_x86_encode_at(kX64Filter, img + at, end - at, at);
    else
      filter_x86_decode_at(kX64Filter, img + at, end - at, at);
    at = end;
  }
}

bool Marked(const uint8_t* img, const Meta& m) { return U32(img + m.cli_off + 16) & kMarker; }

void SetMarker(uint8_t* img, const Meta& m, bool on) {
  uint32_t flags = U32(img + m.cli_off + 16);
  Put32(img + m.cli_off + 16, on ? flags | kMarker : flags & ~kMarker);
}

// Returns false, with the image untouched, when the metadata does not parse or the mark is absent.
// RvaPass must come before BuildMask, which finds the IL bodies through the restored RVAs.
bool DecodeFile(uint8_t* img, uint64_t n, const Pe& pe) {
  Meta m;
  if (!ParseMeta(img, n, pe, &m) || !Marked(img, m)) return false;
  SetMarker(img, m, false);
  RvaPass(img, n, pe, m, false);
  Deltas(img, m, false);
  if (pe.machine == kMachineAmd64) NativeRuns(img, BuildMask(img, n, pe, m), false);
  return true;
}

void EncodeFile(uint8_t* img, uint64_t n, const Pe& pe) {
  Meta m;
  // An image that already carries the mark is left alone, since the mark could no longer tell the
  // two states apart.
  if (!ParseMeta(img, n, pe, &m) || Marked(img, m)) return;
  const std::vector<uint8_t> kept(img, img + n);
  std::vector<uint8_t> mask;
  if (pe.machine == kMachineAmd64) mask = BuildMask(img, n, pe, m);
  RvaPass(img, n, pe, m, true);
  Deltas(img, m, true);
  // The mask stays empty for machines other than AMD64, which skips the native pass.
  if (!mask.empty()) NativeRuns(img, mask, true);
  SetMarker(img, m, true);
  std::vector<uint8_t> check(img, img + n);
  // On any mismatch the whole image is put back, mark included, so the decoder will pass over it.
  if (!DecodeFile(check.data(), n, pe) || check != kept) std::memcpy(img, kept.data(), n);
}

// Tries each 'M' as the start of an image. A rejected candidate moves the scan on by one byte; an
// accepted one by its whole length, even if filtering left it unchanged, so images nested inside
// it are not visited.
void Run(uint8_t* data, size_t len, bool forward) {
  if (len < kMinBuffer) return;
  size_t o = 0;
  while (o < len) {
    const void* hit = std::memchr(data + o, 'M', len - o);
    if (!hit) break;
    o = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (len - o < kMinBuffer) break;
    Pe pe;
    if (!ParsePe(data + o, len - o, &pe)) {
      ++o;
      continue;
    }
    if (forward)
      EncodeFile(data + o, pe.image_len, pe);
    else
      DecodeFile(data + o, pe.image_len, pe);
    o += pe.image_len;
  }
}

}  // namespace

void filter_dotnet_encode(uint8_t* data, size_t len) { Run(data, len, true); }
void filter_dotnet_decode(uint8_t* data, size_t len) { Run(data, len, false); }

}  // namespace qelbin
