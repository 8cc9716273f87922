/*
 * Builds the bytes of an archive's metadata: the header tables, the head of a block, and the end
 * record that carries a second copy of the tables plus block positions. WriteHeaderTables makes a
 * plain header, PackHeader turns it into a packed one around a coded payload, and BuildEndContent
 * joins the plain header to the block list for BuildEndRecord to wrap. Tables and block lists are
 * run through the reader's own parsing code before they are appended. A function that fails
 * returns false with a message and leaves its output vector as it was.
 */
#include <cstring>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/format/table_reader.h"
#include "core/varint.h"

namespace vorn {

const char kArchiveMagic[4] = {'V', 'O', 'R', 'N'};
const char kIndexMagic[4] = {'V', 'O', 'R', 'T'};

namespace {

constexpr size_t kCrcSize = 4;
// The flags byte follows the four magic bytes and the version byte.
constexpr size_t kFlagsAt = 5;

bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

void PutMagic(std::vector<uint8_t>* out, const char (&magic)[4]) { out->insert(out->end(), magic, magic + 4); }


void PutEntry(std::vector<uint8_t>* out, const Entry& e) {
  // The bits must match the kFlag constants in table_reader.cpp. A duplicate with permissions
  // gives 2 + 16 = 18.
  uint8_t flags = (e.directory ? 1 : 0) | (e.IsDuplicate() ? 2 : 0) | (e.part ? 4 : 0) | (e.rebuilt ? 8 : 0) |
                  (e.mode >= 0 ? 16 : 0) | (e.IsLink() ? 32 : 0);
  out->push_back(flags);
  PutVarint(out, e.name.size());
  out->insert(out->end(), e.name.begin(), e.name.end());
  // The time is signed, so zigzag keeps small negative values short: -1 becomes 1 and 1 becomes 2.
  PutVarint(out, ZigZag(e.mtime));
  // A negative mode means none is recorded, and flag 16 is then clear. The mask keeps the twelve
  // bits the reader accepts, so octal 100644 is stored as 644.
  if (e.mode >= 0) PutVarint(out, static_cast<uint32_t>(e.mode) & 0xfff);
  if (e.IsLink()) {
    PutVarint(out, e.link.size());
    out->insert(out->end(), e.link.begin(), e.link.end());
  } else if (!e.directory) {
    PutVarint(out, e.size);
    out->push_back(e.file_class);
    // The reader resolves this index against the entries it has already parsed, so the original
    // must come earlier in the table.
    if (e.IsDuplicate()) PutVarint(out, e.duplicate_of);
  }
}

void PutSegment(std::vector<uint8_t>* out, const RecipeSegment& s) {
  // The kind decides which fields follow, in the order ParseRecipes reads them. Kinds 0 and 3
  // carry a length alone.
  int kind = s.Kind();
  out->push_back(static_cast<uint8_t>(kind));
  if (kind == 1 || kind == 2 || kind == 4) PutVarint(out, s.part);
  if (kind == 1) {
    // Two four-bit values share the byte: level 6 with mem_level 8 gives 0x86.
    out->push_back(static_cast<uint8_t>(s.params.mem_level << 4 | s.params.level));
    // The top bit tells whether there is a zlib wrapper: 15 window bits with it give 0x8F.
    out->push_back(static_cast<uint8_t>(s.params.zlib << 7 | s.params.window_bits));
  }
  if (kind == 5) {
    PutVarint(out, s.parts.size());
    for (uint32_t p : s.parts) PutVarint(out, p);
  }
  if (kind == 2 || kind == 4 || kind == 5) PutVarint(out, s.record_size);
  PutVarint(out, s.length);
}

void PutRecipe(std::vector<uint8_t>* out, const Recipe& r) {
  PutVarint(out, r.target);
  PutVarint(out, r.skeleton);
  PutFixed(out, r.crc, 4);
  PutVarint(out, r.segments.size());
  for (const RecipeSegment& s : r.segments) PutSegment(out, s);
}

// May already have appended bytes when it returns false, so the caller has to drop the buffer.
bool PutStream(std::vector<uint8_t>* out, const StreamReport& s) {
  out->push_back(s.file_class);
  out->push_back(s.filter);
  PutVarint(out, s.files.size());
  for (uint32_t f : s.files) PutVarint(out, f);
  if (FilterRecordsSizes(s.filter)) {
    if (s.filtered_sizes.size() != s.files.size()) return false;
    for (uint64_t size : s.filtered_sizes) PutVarint(out, size);
  }
  return true;
}

// Reads back header tables that a writer has built, by the reader's own rules.
bool CheckTables(const std::vector<uint8_t>& header, Parsed* parsed, std::string* error) {
  SpanSource source(header.data(), header.size());
  // The limit leaves out the crc, so a table that runs too far fails instead of taking crc bytes
  // as data. The crc itself is not compared here.
  Reader reader(&source, header.size() - kCrcSize);
  // Neither value is used afterwards, so a plain header that PackHeader has marked as packed still
  // parses here.
  uint8_t tier = 0;
  bool packed = false;
  Failure failure;
  if (!ParseTables(reader, &tier, &packed, &failure) || !ParseTablesBody(reader, parsed, &failure))
    return Fail(error, "cannot write the tables: " + failure.message);
  if (reader.Left() != 0) return Fail(error, "cannot write the tables: the tables do not end before the crc");
  return true;
}

}  // namespace

// Writes nine bytes whatever the value, so the field can be overwritten later without moving what
// follows. Eight bytes carry seven bits each with the continuation bit set, and the last carries
// the rest: 5 becomes 0x85, seven times 0x80, then 0x00. The value must be below 2^63, or the last
// byte would also ask for a continuation.
void PutPaddedVarint(std::vector<uint8_t>* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | 0x80));
  out->push_back(static_cast<uint8_t>(v >> 56));
}

bool WriteHeaderTables(std::vector<uint8_t>* out, const Settings& settings, const Tier* preset,
                       const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                       const std::vector<StreamReport>& streams, std::string* error) {
  // An explicitly chosen codec keeps this marker; otherwise the byte is the preset's index in
  // Tiers(), found by name.
  uint8_t tier = kExplicitCodecTier;
  if (settings.codec.empty()) {
    const std::vector<Tier>& tiers = Tiers();
    size_t index = 0;
    while (preset && index < tiers.size() && tiers[index].name != preset->name) ++index;
    if (!preset || index == tiers.size()) return Fail(error, "cannot write the tables: unknown level preset");
    tier = static_cast<uint8_t>(index);
  }
  // A separate buffer keeps the crc limited to the header even if out already holds bytes, and
  // lets a refused header be thrown away.
  std::vector<uint8_t> header;
  PutMagic(&header, kArchiveMagic);
  header.push_back(kFormatVersion);
  header.push_back(0);
  header.push_back(tier);
  PutVarint(&header, entries.size());
  for (const Entry& e : entries) PutEntry(&header, e);
  PutVarint(&header, recipes.size());
  for (const Recipe& r : recipes) PutRecipe(&header, r);
  PutVarint(&header, streams.size());
  for (const StreamReport& s : streams)
    if (!PutStream(&header, s)) return Fail(error, "cannot write the tables: a filtered size is missing");
  // Covers everything from the magic on, so it has to come last.
  PutFixed(&header, Crc32c(header.data(), header.size()), 4);

  Parsed parsed;
  if (!CheckTables(header, &parsed, error)) return false;
  out->insert(out->end(), header.begin(), header.end());
  return true;
}

// The payload must be the plain header's tables, without the fixed bytes and the crc, already
// coded with this codec; it is not decoded here to check.
bool PackHeader(std::vector<uint8_t>* plain, uint8_t codec, const std::vector<uint8_t>& payload,
                std::vector<uint8_t>* packed, std::string* error) {
  if (plain->size() < kHeaderBytes + kCrcSize || std::memcmp(plain->data(), kArchiveMagic, 4) != 0)
    return Fail(error, "cannot pack the tables: not a plain header");
  if (!DecoderFor(codec)) return Fail(error, "cannot pack the tables: no decoder for the codec");
  uint64_t raw = plain->size() - kHeaderBytes - kCrcSize;
  if (!TablesLengthAccepted(raw, payload.size())) return Fail(error, "cannot pack the tables: too long");
  std::vector<uint8_t> w(plain->begin(), plain->begin() + kHeaderBytes);
  w[kFlagsAt] = kPackedTablesFlag;
  w.push_back(codec);
  PutVarint(&w, raw);
  PutVarint(&w, payload.size());
  w.insert(w.end(), payload.begin(), payload.end());
  uint32_t crc = Crc32c(w.data(), w.size());
  PutFixed(&w, crc, 4);

  (*plain)[kFlagsAt] = kPackedTablesFlag;
  // The plain header now has the packed header's flags and crc, while its tables stay uncoded. Its
  // crc therefore no longer matches its own bytes, and the end content copies it in that state.
  std::memcpy(plain->data() + plain->size() - kCrcSize, w.data() + w.size() - kCrcSize, kCrcSize);
  packed->insert(packed->end(), w.begin(), w.end());
  return true;
}

bool PutBlockHead(std::vector<uint8_t>* out, uint8_t codec, uint64_t stream, uint64_t raw_size,
                  uint64_t packed_size, uint32_t crc, bool padded, std::string* error) {
  const Codec* decoder = DecoderFor(codec);
  // The tables codec has a decoder but is refused too, because RecordList::Add accepts no block
  // with it.
  if (!decoder || codec == kCodecTables) return Fail(error, "cannot write a block of codec id " + std::to_string(codec));
  if (decoder->MaxBlock() != kUnlimitedBlock && raw_size > kLimitedBlockMax)
    return Fail(error, "cannot write a block above 1 GiB");
  // The padded form has room for 63 bits only.
  if (padded && packed_size >> 63) return Fail(error, "cannot write a block of that packed size");
  out->push_back(codec);
  PutVarint(out, stream);
  PutVarint(out, raw_size);
  if (padded)
    PutPaddedVarint(out, packed_size);
  else
    PutVarint(out, packed_size);
  PutFixed(out, crc, 4);
  return true;
}

bool BuildEndContent(const std::vector<uint8_t>& plain_header, const std::vector<BlockReport>& blocks,
                     std::vector<uint8_t>* content, std::string* error) {
  if (plain_header.size() < kHeaderBytes + kCrcSize) return Fail(error, "cannot write the tables: no header");
  Parsed parsed;
  if (!CheckTables(plain_header, &parsed, error)) return false;
  RecordList list(parsed.streams);
  uint64_t end = 0;
  Failure failure;
  // Blocks must come in stream order and in file order, since both Add and the overlap test
  // compare each one with those before it.
  for (const BlockReport& b : blocks) {
    Record record;
    record.codec = b.codec_id;
    record.stream = b.stream;
    record.raw_size = b.raw_size;
    record.packed_size = b.packed_size;
    record.position = b.position;
    if (!list.Add(&record, &failure)) return Fail(error, "cannot write the block table: " + failure.message);
    // A block at 100 with 50 packed bytes sets end to 150, so the next may start at 150 but not at
    // 149. The second test keeps the sum below from wrapping.
    if (b.position < end || b.packed_size > ~0ull - b.position)
      return Fail(error, "cannot write the block table: blocks overlap");
    end = b.position + b.packed_size;
  }
  if (!list.Complete(&failure)) return Fail(error, "cannot write the block table: " + failure.message);

  content->insert(content->end(), plain_header.begin(), plain_header.end());
  PutVarint(content, blocks.size());
  for (const BlockReport& b : blocks) {
    content->push_back(b.codec_id);
    PutVarint(content, b.stream);
    PutVarint(content, b.raw_size);
    PutVarint(content, b.packed_size);
    PutFixed(content, b.crc, 4);
    PutVarint(content, b.position);
  }
  return true;
}

bool BuildEndRecord(uint8_t method, uint64_t content_length, const std::vector<uint8_t>& data,
                    uint64_t end_offset, std::vector<uint8_t>* out, std::string* error) {
  if (!DecoderFor(method)) return Fail(error, "cannot write the end record: no decoder for its method");
  if (method == kCodecStore && data.size() != content_length)
    return Fail(error, "cannot write the end record: stored content of another length");
  // The offset is written as given, and zero is refused because the archive's header lies there.
  if (end_offset == 0) return Fail(error, "cannot write the end record: it cannot start the archive");
  std::vector<uint8_t> record;
  record.push_back(method);
  PutVarint(&record, content_length);
  // The method byte and the length varint count towards the coded size.
  if (!TablesLengthAccepted(content_length, record.size() + data.size()))
    return Fail(error, "cannot write the end record: too long");
  record.insert(record.end(), data.begin(), data.end());
  // Covers the method, length and data, but not end_offset. The offset, crc and magic form a tail
  // of 8 + 4 + 4 = 16 bytes, so it can be located from the end of the file.
  uint32_t crc = Crc32c(record.data(), record.size());
  out->insert(out->end(), record.begin(), record.end());
  PutFixed(out, end_offset, 8);
  PutFixed(out, crc, 4);
  PutMagic(out, kIndexMagic);
  return true;
}

}  // namespace vorn
