/*
 * Turns the bytes of an archive into a Parsed: tables plus a list of block records. Parse tries
 * the front first, where records are interleaved with the packed blocks, and then the end record,
 * found through the trailer at the very end of the archive. Both paths pass each record through a
 * RecordList and finish with its Complete check. CheckEndCopy runs both paths and compares them,
 * and List reshapes a Parsed into a report. The overloads taking a string wrap those taking a
 * Failure and keep only its message.
 */
#include "core/format/archive_reader.h"

#include <cstring>
#include <new>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/format/table_reader.h"
#include "core/varint.h"

namespace vorn {

namespace {

const char* const kNoCopyError = "no copy of the header";
const char* const kCopyDamagedError = "the copy of the header is damaged";
const char* const kCannotReadError = "cannot read the archive";
const char* const kDamagedOrLaterError = "the archive is damaged (or comes from a later Avelor)";
const char* const kNoMemoryError = "not enough memory to open the archive";
const char* const kCopyDiffersError = "the copy of the header differs from the front";

bool Fail(Failure* error, const std::string& message) { return error->Set(FailureKind::kDamage, message); }
bool Fail(Failure* error, FailureKind kind, const std::string& message) { return error->Set(kind, message); }

// The message for coded tables whose codec has no decoder: codecs 2, 3 and 6 belonged to
// test versions; any other id to a newer version.
const char* UnknownTablesCodec(uint8_t codec) {
  return codec == 2 || codec == 3 || codec == 6 ? kTestVersionError : kNewerVersionError;
}

// Checks the CRC-32C of the archive's first `length` bytes against `crc`, reading them
// with one ReadAt; fills `front` with them.
bool CheckFrontCrc(ArchiveSource& source, uint64_t length, uint32_t crc, std::vector<uint8_t>* front,
                   Failure* error) {
  front->resize(length);
  if (!source.ReadAt(0, front->data(), length))
    return Fail(error, source.ReadFailure().empty() ? FailureKind::kDamage : FailureKind::kRead, kTruncatedError);
  if (Crc32c(front->data(), length) != crc) return Fail(error, kHeaderDamagedError);
  return true;
}

// Reads a codec id, the raw and packed lengths, the payload and a checksum, then decodes the
// payload and parses it as a tables body. The checksum covers the archive from byte 0 to the
// payload's end: with the payload at 12 and 300 packed bytes, that is the first 312 bytes.
bool ParsePackedTables(ArchiveSource& source, Reader& r, Parsed* out, Failure* error) {
  uint8_t codec = r.U8();
  uint64_t raw = r.Leb128();
  uint64_t packed = r.Leb128();
  // Checked before the skip and the sum below, so `payload_at + packed` cannot wrap and the buffer
  // for the front is no larger than the archive.
  if (!r.ok() || packed > r.Left()) return Fail(error, kTruncatedError);
  uint64_t payload_at = r.Position();
  r.Skip(packed);
  uint32_t crc = r.U32();
  if (!r.ok()) return Fail(error, kTruncatedError);
  std::vector<uint8_t> front;
  if (!CheckFrontCrc(source, payload_at + packed, crc, &front, error)) return false;
  // Looked up only after the checksum matched, so an unknown id is reported as an unsupported
  // version and not mistaken for a damaged byte.
  const Codec* decoder = DecoderFor(codec);
  if (!decoder) return Fail(error, FailureKind::kUnsupported, UnknownTablesCodec(codec));
  // The raw length comes from the archive, so it has to be accepted before that much memory is
  // allocated.
  if (!TablesLengthAccepted(raw, packed)) return Fail(error, kHeaderDamagedError);
  std::vector<uint8_t> tables(raw);
  if (!decoder->Decode(front.data() + payload_at, packed, tables.data(), raw, nullptr))
    return Fail(error, kHeaderDamagedError);
  // Assigning a fresh vector gives the memory back before the parsed tables grow; clear() would
  // keep the capacity.
  front = std::vector<uint8_t>();
  SpanSource decoded(tables.data(), tables.size());
  Reader body(&decoded, raw);
  if (!ParseTablesBody(body, out, error)) return false;
  // The body must use up the decoded bytes exactly; leftovers mean the stated length and the
  // tables disagree.
  if (body.Left() != 0) return Fail(error, kHeaderDamagedError);
  return true;
}

}  // namespace

// Reads the tables and the block records from the front of the archive.
bool ParseFront(ArchiveSource& source, Parsed* out, Failure* error) {
  const uint64_t size = source.Size();
  Reader r(&source, size);
  bool packed = false;
  if (!ParseTables(r, &out->tier, &packed, error)) return false;
  if (packed) {
    if (!ParsePackedTables(source, r, out, error)) return false;
  } else {
    if (!ParseTablesBody(r, out, error)) return false;
    // The position is taken before the checksum is read, because the checksum does not cover
    // itself.
    uint64_t length = r.Position();
    uint32_t crc = r.U32();
    if (!r.ok()) return Fail(error, kTruncatedError);
    std::vector<uint8_t> front;
    if (!CheckFrontCrc(source, length, crc, &front, error)) return false;
  }

  RecordList list(out->streams);
  while (true) {
    Record record;
    record.codec = r.U8();
    if (!r.ok()) return Fail(error, kTruncatedError);
    // The end byte stands where the next record's codec id would be, so it is tested before any
    // other field is read.
    if (record.codec == kEndByte) break;
    record.stream = r.Leb128();
    record.raw_size = r.Leb128();
    record.packed_size = r.Leb128();
    record.crc = r.U32();
    if (!r.ok() || record.packed_size > r.Left()) return Fail(error, kTruncatedError);
    record.position = r.Position();
    r.Skip(record.packed_size);
    // Add gets the record by pointer and the push comes after it, so whatever Add sets is kept.
    // `offset` is not among the fields read from the archive.
    if (!list.Add(&record, error)) return false;
    out->blocks.push_back(record);
  }
  return list.Complete(error);
}

// Reads the tables and the block table from the copy in the end record.
bool ParseCopy(ArchiveSource& source, Parsed* out, Failure* error) {
  const uint64_t size = source.Size();
  if (size < kTrailerSize) return Fail(error, kNoCopyError);
  uint8_t trailer[kTrailerSize];
  // The trailer holds the end record's offset in its first 8 bytes, that record's CRC-32C in the
  // next 4, and the magic from byte 12.
  if (!source.ReadAt(size - kTrailerSize, trailer, kTrailerSize) ||
      std::memcmp(trailer + 12, kIndexMagic, 4) != 0)
    return Fail(error, kNoCopyError);
  const uint64_t end_at = GetFixed(trailer, 8);
  const uint32_t end_crc = static_cast<uint32_t>(GetFixed(trailer + 8, 4));
  // Keeps the subtraction below from wrapping and the record from being empty: if the trailer
  // starts at 984 and the record at 900, 84 bytes are read.
  if (end_at == 0 || end_at >= size - kTrailerSize) return Fail(error, kCopyDamagedError);
  std::vector<uint8_t> record(size - kTrailerSize - end_at);
  if (!source.ReadAt(end_at, record.data(), record.size())) return Fail(error, FailureKind::kRead, kCannotReadError);
  if (Crc32c(record.data(), record.size()) != end_crc) return Fail(error, kCopyDamagedError);

  ByteReader head(record.data(), record.size());
  uint8_t codec = 0;
  uint64_t length = 0;
  if (!head.Byte(&codec) || !head.Varint(&length)) return Fail(error, kCopyDamagedError);
  const Codec* decoder = DecoderFor(codec);
  if (!decoder) return Fail(error, FailureKind::kUnsupported, UnknownTablesCodec(codec));
  // The record stores no packed length, so its whole size, including the codec id and the length
  // field, is given as the bound.
  if (!TablesLengthAccepted(length, record.size())) return Fail(error, kCopyDamagedError);
  std::vector<uint8_t> content(length);
  if (!decoder->Decode(record.data() + head.Position(), head.Left(), content.data(), length, nullptr))
    return Fail(error, kCopyDamagedError);
  record = std::vector<uint8_t>();

  SpanSource copy(content.data(), content.size());
  Reader r(&copy, content.size());
  bool packed = false;
  if (!ParseTables(r, &out->tier, &packed, error) || !ParseTablesBody(r, out, error)) return false;
  r.U32();  // the CRC of the front as written, not of this copy
  uint64_t count = r.Leb128();
  // Every record takes at least one byte, so a count above the bytes left is refused before the
  // loop starts.
  if (!r.ok() || count > size || count > r.Left()) return Fail(error, kCopyDamagedError);
  RecordList list(out->streams);
  uint64_t previous_end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Record block;
    block.codec = r.U8();
    block.stream = r.Leb128();
    block.raw_size = r.Leb128();
    block.packed_size = r.Leb128();
    block.crc = r.U32();
    block.position = r.Leb128();
    // Blocks must follow each other without overlap and end before the end record. `packed_size`
    // is tested against `end_at` first so the subtraction cannot wrap. With `end_at` 900 and 100
    // packed bytes the last valid position is 799, which leaves at least one byte between the
    // block and the end record.
    if (!r.ok() || block.packed_size >= end_at || block.position < previous_end ||
        block.position >= end_at - block.packed_size)
      return Fail(error, kCopyDamagedError);
    previous_end = block.position + block.packed_size;
    if (!list.Add(&block, error)) return false;
    out->blocks.push_back(block);
  }
  if (!list.Complete(error)) return false;
  // Set only after every check, so it marks a copy that opened completely.
  out->from_copy = true;
  return true;
}

bool ParseFront(ArchiveSource& source, Parsed* out, std::string* error) {
  Failure failure;
  return Told(ParseFront(source, out, &failure), failure, error);
}

bool ParseCopy(ArchiveSource& source, Parsed* out, std::string* error) {
  Failure failure;
  return Told(ParseCopy(source, out, &failure), failure, error);
}

namespace {

// Each attempt fills its own Parsed, so entries or blocks from a front that failed halfway never
// mix with those of the copy.
bool ParseUnguarded(ArchiveSource& source, Parsed* out, Failure* error) {
  Failure front_error;
  Parsed front;
  if (ParseFront(source, &front, &front_error)) {
    *out = std::move(front);
    return true;
  }
  // Frees what the failed attempt had gathered before the copy needs memory for its own tables.
  front = Parsed();
  Failure copy_error;
  Parsed copy;
  if (ParseCopy(source, &copy, &copy_error)) {
    *out = std::move(copy);
    return true;
  }
  // A copy that names a version this one does not read says so; a front that does while its
  // copy is damaged or missing may be damage as well as a later version.
  if (copy_error.kind == FailureKind::kUnsupported)
    *error = copy_error;
  else if (front_error.kind == FailureKind::kUnsupported)
    error->Set(FailureKind::kDamage, kDamagedOrLaterError);
  else
    *error = front_error;
  return false;
}

}  // namespace

bool Parse(ArchiveSource& source, Parsed* out, Failure* error) {
  *out = Parsed();
  // Running out of memory while reading the front leaves ParseUnguarded at once, so the copy is
  // not tried and the failure is reported as memory, not damage.
  try {
    if (ParseUnguarded(source, out, error)) return true;
  } catch (const std::bad_alloc&) {
    error->Set(FailureKind::kMemory, kNoMemoryError);
  }
  *out = Parsed();
  return false;
}

namespace {

// The counts are compared first, which lets the loops below index both sides with the same `i`.
bool SameTables(const Parsed& a, const Parsed& b) {
  if (a.tier != b.tier || a.input_bytes != b.input_bytes || a.entries.size() != b.entries.size() ||
      a.recipes.size() != b.recipes.size() || a.streams.size() != b.streams.size() ||
      a.blocks.size() != b.blocks.size())
    return false;
  for (size_t i = 0; i < a.entries.size(); ++i)
    if (a.entries[i].name != b.entries[i].name || a.entries[i].size != b.entries[i].size) return false;
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    const Record &x = a.blocks[i], &y = b.blocks[i];
    if (x.codec != y.codec || x.stream != y.stream || x.offset != y.offset || x.raw_size != y.raw_size ||
        x.crc != y.crc || x.position != y.position || x.packed_size != y.packed_size)
      return false;
  }
  return true;
}

}  // namespace

bool CheckEndCopy(ArchiveSource& source, Failure* error) {
  try {
    Parsed front, copy;
    Failure front_failure;
    const bool front_opens = ParseFront(source, &front, &front_failure);
    if (!ParseCopy(source, &copy, error)) return false;
    // A front that does not open leaves nothing to compare, so the copy opening is enough and
    // `front_failure` is dropped.
    if (!front_opens || SameTables(front, copy)) return true;
    return Fail(error, kCopyDiffersError);
  } catch (const std::bad_alloc&) {
    return Fail(error, FailureKind::kMemory, kNoMemoryError);
  }
}

bool CheckEndCopy(ArchiveSource& source, std::string* error) {
  Failure failure;
  return Told(CheckEndCopy(source, &failure), failure, error);
}

bool Parse(ArchiveSource& source, Parsed* out, std::string* error) {
  Failure failure;
  return Told(Parse(source, out, &failure), failure, error);
}

std::string LevelName(uint8_t tier) {
  const std::vector<Tier>& tiers = Tiers();
  // The tier byte is used as an index only after this bound check; the explicit codec value is
  // tested afterwards, so it must lie beyond the presets.
  if (tier < tiers.size()) return tiers[tier].name;
  if (tier == kExplicitCodecTier) return "explicit codec";
  return "a newer tier";
}

bool List(ArchiveSource& source, ArchiveInfo* report, std::string* error) {
  Failure failure;
  return Told(List(source, report, &failure), failure, error);
}

bool List(ArchiveSource& source, ArchiveInfo* report, Failure* error) {
  Parsed parsed;
  // The report is first written after a successful parse, so a failure leaves it as the caller
  // passed it.
  if (!Parse(source, &parsed, error)) return false;
  report->from_copy = parsed.from_copy;
  report->level = LevelName(parsed.tier);
  report->input_bytes = parsed.input_bytes;
  report->entries = std::move(parsed.entries);
  report->recipes = std::move(parsed.recipes);
  report->streams = std::move(parsed.streams);
  report->blocks.clear();
  for (const Record& record : parsed.blocks) {
    BlockReport block;
    block.stream = record.stream;
    block.offset = record.offset;
    block.raw_size = record.raw_size;
    block.packed_size = record.packed_size;
    block.codec = CodecIdName(record.codec);
    StreamReport& stream = report->streams[record.stream];
    // Only a stream whose codec is still empty takes the block's name, so its first block decides
    // even if later ones use another codec.
    if (stream.codec.empty()) stream.codec = block.codec;
    report->blocks.push_back(std::move(block));
  }
  return true;
}

}  // namespace vorn
