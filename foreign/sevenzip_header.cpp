/*
 * Decodes the property lists of a 7-Zip header into an Archive, then works out where the data of
 * its files lies. HeaderParser moves a single cursor forward through the bytes, and its methods
 * return false at the first fault, so a failure unwinds through the callers. ParseHeader takes the
 * streams before the files, because the substreams counted there are later dealt out to the files.
 * PlaceStreams has to run between parsing and PlaceFiles: it turns pack sizes into file offsets
 * and supplies the substreams that PlaceFiles walks when the header listed none.
 */
#include "foreign/sevenzip_header.h"

#include <algorithm>

namespace vorn::sevenzip {
namespace {

enum : uint64_t {
  kEnd = 0x00,
  kArchiveProperties = 0x02,
  kAdditionalStreams = 0x03,
  kMainStreams = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
};

// kMaxStreams bounds the streams of one coder and also the running totals of a folder, so the
// 32-bit sums in ParseFolder stay small.
constexpr uint32_t kMaxCoders = 8, kMaxPacked = 8, kMaxStreams = 64;

// Picks the shortest form for the code point: 0x20AC takes the three-byte branch and becomes E2 82
// AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// With two outputs and one bind pair taking output 0, the result is output 1.
uint32_t Folder::MainOutput() const {
  for (uint32_t o = 0; o < out_total; ++o)
    if (std::none_of(binds.begin(), binds.end(), [&](const BindPair& b) { return b.out == o; })) return o;
  // ParseFolder creates one bind pair fewer than there are outputs, so a parsed folder has a free
  // output and leaves through the loop.
  return 0;
}

bool HeaderParser::ReadByte(uint8_t* b) {
  if (p_ >= end_) return Fail("truncated header");
  *b = *p_++;
  return true;
}

// The leading one bits of the first byte tell how many bytes follow, low byte first; its remaining
// bits go on top. 81 02 reads one extra byte and gives 0x102: 2 from the second byte and 1 << 8
// from the first. A first byte of FF is followed by eight full bytes.
bool HeaderParser::Number(uint64_t* v) {
  uint8_t first;
  if (!ReadByte(&first)) return false;
  uint64_t value = 0;
  uint8_t mask = 0x80;
  for (int i = 0; i < 8; ++i) {
    if ((first & mask) == 0) {
      *v = value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
      return true;
    }
    uint8_t b;
    if (!ReadByte(&b)) return false;
    value |= static_cast<uint64_t>(b) << (8 * i);
    mask >>= 1;
  }
  *v = value;
  return true;
}

// Ties a count to the bytes left before a caller sizes a vector from it. With 10 bytes left and 2
// per item the largest count accepted is 6.
bool HeaderParser::Count(uint64_t* v, uint64_t per_item_bytes_at_least) {
  if (!Number(v)) return false;
  if (*v > Left() / per_item_bytes_at_least + 1) return Fail("a count larger than its header");
  return true;
}

// The test comes before the move because n is a 64-bit value from the header, and adding it first
// could carry p_ past end_.
bool HeaderParser::Skip(uint64_t n) {
  if (n > Left()) return Fail("truncated header");
  p_ += n;
  return true;
}

// Bits are packed from the top of each byte down, and a new byte is fetched at every eighth bit.
// Ten bits take two bytes, the last of them being 0x40 of the second; a count of zero reads
// nothing.
bool HeaderParser::Bits(size_t count, std::vector<bool>* bits) {
  bits->assign(count, false);
  uint8_t byte = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i % 8 == 0 && !ReadByte(&byte)) return false;
    (*bits)[i] = (byte >> (7 - i % 8)) & 1;
  }
  return true;
}

// A non-zero first byte says that all values are present and no bit vector follows. Otherwise the
// vector tells which items have one; the others take no bytes and stay nullopt. Values are
// little-endian.
bool HeaderParser::Digests(size_t count, std::vector<std::optional<uint32_t>>* out) {
  uint8_t all;
  if (!ReadByte(&all)) return false;
  std::vector<bool> defined(count, true);
  if (!all && !Bits(count, &defined)) return false;
  out->assign(count, std::nullopt);
  for (size_t i = 0; i < count; ++i) {
    if (!defined[i]) continue;
    if (Left() < 4) return Fail("truncated header");
    (*out)[i] = static_cast<uint32_t>(p_[0]) | (static_cast<uint32_t>(p_[1]) << 8) |
                (static_cast<uint32_t>(p_[2]) << 16) | (static_cast<uint32_t>(p_[3]) << 24);
    p_ += 4;
  }
  return true;
}

// The sizes start at zero and keep that value if no kSize property comes. kSize and kCrc have no
// length of their own, so their extent follows from count.
bool HeaderParser::PackInfo(Streams* s) {
  uint64_t count;
  if (!Number(&s->pack_pos) || !Count(&count)) return false;
  s->pack_sizes.assign(count, 0);
  for (uint64_t type;;) {
    if (!Number(&type)) return false;
    if (type == kEnd) return true;
    if (type == kSize) {
      for (auto& size : s->pack_sizes)
        if (!Number(&size)) return false;
    } else if (type == kCrc) {
      // Read just to move the cursor past the digests; their values are dropped.
      std::vector<std::optional<uint32_t>> ignored;
      if (!Digests(count, &ignored)) return false;
    } else {
      // Other properties begin with their length in bytes, which lets unknown ones be passed over.
      uint64_t n;
      if (!Number(&n) || !Skip(n)) return false;
    }
  }
}

// Reads the coders, then the bind pairs, then the packed streams. The order is fixed: the number
// of bind pairs comes from the output total, and the number of packed streams from what the bind
// pairs leave over. Expects a fresh Folder, since the totals are added to.
bool HeaderParser::ParseFolder(Folder* f) {
  uint64_t coders;
  if (!Number(&coders)) return false;
  if (coders == 0 || coders > kMaxCoders) return Fail("a folder with too many coders");
  f->coders.resize(coders);
  for (Coder& c : f->coders) {
    uint8_t flags;
    if (!ReadByte(&flags)) return false;
    // The low four bits are the length of the id; 0x10 announces explicit stream counts and 0x20
    // properties.
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8 || (flags & 0x80)) return Fail("an unknown coder form");
    for (unsigned i = 0; i < id_size; ++i) {
      uint8_t b;
      if (!ReadByte(&b)) return false;
      // The id is stored high byte first: 03 01 01 becomes 0x030101, which is kIdLzma.
      c.id = (c.id << 8) | b;
    }
    if (flags & 0x10) {
      uint64_t in, out;
      if (!Number(&in) || !Number(&out)) return false;
      // Refusing zero outputs here also keeps out_total at one or more, which the subtraction
      // below relies on.
      if (in == 0 || out == 0 || in > kMaxStreams || out > kMaxStreams) return Fail("a coder with too many streams");
      c.in_streams = static_cast<uint32_t>(in);
      c.out_streams = static_cast<uint32_t>(out);
    }
    if (flags & 0x20) {
      uint64_t size;
      if (!Count(&size)) return false;
      c.props.assign(p_, p_ + size);
      p_ += size;
    }
    f->in_total += c.in_streams;
    f->out_total += c.out_streams;
    if (f->in_total > kMaxStreams || f->out_total > kMaxStreams) return Fail("a folder with too many streams");
  }
  // All outputs but one feed another coder; the one left is what MainOutput finds.
  f->binds.resize(f->out_total - 1);
  for (BindPair& b : f->binds) {
    uint64_t in, out;
    if (!Number(&in) || !Number(&out)) return false;
    if (in >= f->in_total || out >= f->out_total) return Fail("a bind pair out of range");
    b = {static_cast<uint32_t>(in), static_cast<uint32_t>(out)};
  }
  // Has to precede the unsigned subtraction, which would wrap.
  if (f->in_total < f->binds.size()) return Fail("more bind pairs than input streams");
  const size_t packed = f->in_total - f->binds.size();
  if (packed == 0 || packed > kMaxPacked) return Fail("a folder with too many packed streams");
  // A single packed stream is not written in the header but deduced as the input no bind pair
  // feeds: with two inputs and a bind pair into input 0, it is input 1.
  if (packed == 1) {
    for (uint32_t i = 0; i < f->in_total && f->packed.empty(); ++i)
      if (std::none_of(f->binds.begin(), f->binds.end(), [&](const BindPair& b) { return b.in == i; }))
        f->packed.push_back(i);
    if (f->packed.empty()) return Fail("a folder without a packed stream");
  } else {
    for (size_t k = 0; k < packed; ++k) {
      uint64_t index;
      if (!Number(&index)) return false;
      if (index >= f->in_total) return Fail("a packed stream out of range");
      f->packed.push_back(static_cast<uint32_t>(index));
    }
  }
  return true;
}

// The header lists all folders first, then all unpack sizes, then optional properties, hence the
// separate passes.
bool HeaderParser::UnpackInfo(Streams* s) {
  uint64_t type, count;
  uint8_t external;
  if (!Number(&type) || type != kFolder) return Fail("no folders where they belong");
  // A folder takes at least two bytes, its coder count and one flags byte.
  if (!Count(&count, 2) || !ReadByte(&external)) return false;
  if (external) return Fail("external folders");
  s->folders.resize(count);
  for (Folder& f : s->folders)
    if (!ParseFolder(&f)) return false;
  if (!Number(&type) || type != kCodersUnpackSize) return Fail("no unpack sizes where they belong");
  for (Folder& f : s->folders) {
    // The number of sizes is known only from out_total, which ParseFolder has set by now.
    f.unpack_sizes.resize(f.out_total);
    for (auto& size : f.unpack_sizes)
      if (!Number(&size)) return false;
  }
  for (;;) {
    if (!Number(&type)) return false;
    if (type == kEnd) return true;
    if (type == kCrc) {
      std::vector<std::optional<uint32_t>> crcs;
      if (!Digests(s->folders.size(), &crcs)) return false;
      for (size_t i = 0; i < crcs.size(); ++i) s->folders[i].crc = crcs[i];
    } else {
      uint64_t n;
      if (!Number(&n) || !Skip(n)) return false;
    }
  }
}

// Fills sub_sizes and sub_crcs in parallel, folder by folder. It needs the folders, with their
// sizes and CRCs, to be parsed already.
bool HeaderParser::SubStreamsInfo(Streams* s) {
  s->substreams.assign(s->folders.size(), 1);
  uint64_t type;
  if (!Number(&type)) return false;
  if (type == kNumUnpackStream) {
    uint64_t total = 0;
    for (auto& n : s->substreams) {
      uint64_t v;
      if (!Count(&v)) return false;
      total += v;
      // A folder with n substreams stores n - 1 sizes of at least one byte each, so the total
      // cannot exceed the bytes left plus one per folder.
      if (total > Left() + s->folders.size()) return Fail("more substreams than the header holds");
      n = static_cast<uint32_t>(v);
    }
    if (!Number(&type)) return false;
  }
  s->sub_sizes.clear();
  for (size_t f = 0; f < s->folders.size(); ++f) {
    const uint32_t n = s->substreams[f];
    if (n == 0) continue;
    const uint64_t whole = s->folders[f].UnpackSize();
    uint64_t sum = 0;
    if (type == kSize) {
      // The last size is not stored but is what remains: a folder of 100 with stored sizes 30 and
      // 50 gives 30, 50 and 20.
      for (uint32_t j = 0; j + 1 < n; ++j) {
        uint64_t size;
        if (!Number(&size)) return false;
        // Comparing with the remainder keeps whole - sum from wrapping.
        if (size > whole - sum) return Fail("substreams larger than their folder");
        sum += size;
        s->sub_sizes.push_back(size);
      }
    } else if (n > 1) {
      return Fail("substreams without sizes");
    }
    s->sub_sizes.push_back(whole - sum);
  }
  if (type == kSize && !Number(&type)) return false;
  // Digests of the substreams whose folder does not already give theirs.
  size_t wanted = 0;
  // This condition must match the one in the loop that hands the digests out, or they would land
  // on the wrong substreams.
  for (size_t f = 0; f < s->folders.size(); ++f)
    if (!(s->substreams[f] == 1 && s->folders[f].crc)) wanted += s->substreams[f];
  std::vector<std::optional<uint32_t>> digests;
  for (; type != kEnd;) {
    if (type == kCrc) {
      if (!Digests(wanted, &digests)) return false;
    } else {
      uint64_t n;
      if (!Number(&n) || !Skip(n)) return false;
    }
    if (!Number(&type)) return false;
  }
  s->sub_crcs.clear();
  size_t next = 0;
  for (size_t f = 0; f < s->folders.size(); ++f) {
    if (s->substreams[f] == 1 && s->folders[f].crc) {
      s->sub_crcs.push_back(s->folders[f].crc);
      continue;
    }
    // next advances just over substreams that needed a digest. If no kCrc property came, digests
    // is empty and they get nullopt.
    for (uint32_t j = 0; j < s->substreams[f]; ++j, ++next)
      s->sub_crcs.push_back(next < digests.size() ? digests[next] : std::nullopt);
  }
  return true;
}

// The sections are optional but ordered; type holds the id read last and not yet handled, so an id
// out of order ends in the failure below.
bool HeaderParser::ParseStreams(Streams* s) {
  uint64_t type;
  if (!Number(&type)) return false;
  if (type == kPackInfo) {
    if (!PackInfo(s) || !Number(&type)) return false;
  }
  if (type == kUnpackInfo) {
    if (!UnpackInfo(s) || !Number(&type)) return false;
  }
  if (type == kSubStreamsInfo) {
    if (!SubStreamsInfo(s) || !Number(&type)) return false;
  }
  if (type != kEnd) return Fail("an unknown streams property");
  return true;
}

bool HeaderParser::FilesInfo(Archive* a) {
  uint64_t count;
  if (!Count(&count)) return false;
  a->files.assign(count, File());
  std::vector<bool> empty_stream(count, false), empty_file, anti;
  size_t empties = 0;
  for (;;) {
    uint64_t type, size;
    if (!Number(&type)) return false;
    if (type == kEnd) break;
    if (!Number(&size)) return false;
    if (size > Left()) return Fail("a file property larger than its header");
    // Each property gets a parser confined to its own bytes, while the outer cursor jumps to the
    // next one at once. Bytes the property leaves unread, or a type not handled here, are thereby
    // skipped.
    HeaderParser part(p_, size);
    p_ += size;
    bool ok = true;
    switch (type) {
      case kEmptyStream:
        ok = part.Bits(count, &empty_stream);
        // The next two vectors have one bit per empty stream rather than per file, so this count
        // has to be known before they are read.
        empties = static_cast<size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
        break;
      case kEmptyFile: ok = part.Bits(empties, &empty_file); break;
      case kAnti: ok = part.Bits(empties, &anti); break;
      case kName: {
        uint8_t external;
        ok = part.ReadByte(&external) && !external;
        for (File& file : a->files) {
          if (!ok) break;
          for (;;) {
            if (part.Left() < 2) {
              ok = false;
              break;
            }
            uint32_t unit = part.p_[0] | (part.p_[1] << 8);
            part.p_ += 2;
            if (unit == 0) break;
            // Joins a UTF-16 surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A high unit without a matching low one is passed on by itself.
            if (unit >= 0xD800 && unit < 0xDC00 && part.Left() >= 2) {
              const uint32_t low = part.p_[0] | (part.p_[1] << 8);
              if (low >= 0xDC00 && low < 0xE000) {
                part.p_ += 2;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              }
            }
            AppendUtf8(unit, &file.name);
          }
        }
        break;
      }
      case kMTime:
      case kWinAttributes: {
        const size_t width = type == kMTime ? 8 : 4;
        uint8_t all, external;
        std::vector<bool> defined(count, true);
        // The short-circuit chain follows the byte order of the field: flag, optional bit vector,
        // external byte.
        ok = part.ReadByte(&all) && (all || part.Bits(count, &defined)) && part.ReadByte(&external) && !external;
        for (size_t i = 0; ok && i < count; ++i) {
          if (!defined[i]) continue;
          if (part.Left() < width) {
            ok = false;
            break;
          }
          uint64_t v = 0;
          for (size_t b = 0; b < width; ++b) v |= static_cast<uint64_t>(part.p_[b]) << (8 * b);
          part.p_ += width;
          if (type == kMTime)
            a->files[i].mtime = v;
          else
            a->files[i].attributes = static_cast<uint32_t>(v);
        }
        break;
      }
      default: break;
    }
    if (!ok) return Fail("a malformed file property");
  }
  // e counts the empty streams seen so far: if files 1 and 3 are empty, file 3 uses bit 1 of
  // empty_file and anti. An empty stream not marked as an empty file is a directory.
  for (size_t i = 0, e = 0; i < count; ++i) {
    File& file = a->files[i];
    if (!empty_stream[i]) continue;
    file.has_stream = false;
    const bool is_empty_file = e < empty_file.size() && empty_file[e];
    file.anti = e < anti.size() && anti[e];
    file.directory = !is_empty_file;
    ++e;
  }
  // Runs last so that the Windows directory attribute prevails over what the empty-stream bits
  // said.
  for (File& file : a->files)
    if (file.attributes && (*file.attributes & 0x10)) file.directory = true;
  return true;
}

bool HeaderParser::ParseHeader(Archive* out) {
  uint64_t type;
  if (!Number(&type)) return false;
  if (type == kArchiveProperties) {
    for (;;) {
      uint64_t t, n;
      if (!Number(&t)) return false;
      if (t == kEnd) break;
      if (!Number(&n) || !Skip(n)) return false;
    }
    if (!Number(&type)) return false;
  }
  if (type == kAdditionalStreams) {
    // Parsed to reach the section behind it; the result is discarded.
    Streams ignored;
    if (!ParseStreams(&ignored) || !Number(&type)) return false;
  }
  if (type == kMainStreams) {
    if (!ParseStreams(&out->streams) || !Number(&type)) return false;
  }
  if (type == kFilesInfo) {
    if (!FilesInfo(out) || !Number(&type)) return false;
  }
  if (type != kEnd) return Fail("an unknown header property");
  return true;
}

bool PlaceStreams(Streams* s, uint64_t base, uint64_t file_size, std::string* error) {
  // The signature header takes the first 32 bytes of the archive, and pack_pos counts from its
  // end.
  uint64_t offset = 32 + s->pack_pos;
  if (s->pack_pos > file_size) return *error = "packed streams beyond the end", false;
  s->pack_offsets.clear();
  for (uint64_t size : s->pack_sizes) {
    // Written with subtractions so that no sum can overflow. In an archive of 1000 bytes with
    // offset 32, a size of 968 fits and 969 does not. The check is relative to the archive; base
    // is added only to the stored offset.
    if (size > file_size || offset > file_size - size) return *error = "packed streams beyond the end", false;
    s->pack_offsets.push_back(base + offset);
    offset += size;
  }
  uint64_t next = 0;
  for (Folder& f : s->folders) {
    // Folders take packed streams in sequence, so the first index is the sum of the counts before
    // it.
    f.first_pack = next;
    next += f.packed.size();
    if (next > s->pack_sizes.size()) return *error = "folders with more packed streams than the archive", false;
  }
  if (s->substreams.empty() && !s->folders.empty()) {
    s->substreams.assign(s->folders.size(), 1);
    for (const Folder& f : s->folders) {
      s->sub_sizes.push_back(f.UnpackSize());
      s->sub_crcs.push_back(f.crc);
    }
  }
  return true;
}

// Files that have data and substreams are paired in order; files without data use up no substream
// and keep folder -1.
bool PlaceFiles(Archive* a, std::string* error) {
  const Streams& s = a->streams;
  size_t folder = 0, sub = 0, in_folder = 0;
  uint64_t offset = 0;
  for (File& file : a->files) {
    if (!file.has_stream) continue;
    // A loop, because folders may have no substreams: with counts 2, 0, 1 the third file goes to
    // folder 2 at offset 0.
    while (folder < s.folders.size() && in_folder >= s.substreams[folder]) {
      ++folder;
      in_folder = 0;
      offset = 0;
    }
    if (folder >= s.folders.size() || sub >= s.sub_sizes.size())
      return *error = "more files than substreams", false;
    file.folder = static_cast<int>(folder);
    file.size = s.sub_sizes[sub];
    file.crc = s.sub_crcs[sub];
    file.offset = offset;
    offset += file.size;
    ++sub;
    ++in_folder;
  }
  return true;
}

}  // namespace vorn::sevenzip
