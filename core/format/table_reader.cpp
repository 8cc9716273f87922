/*
 * Decodes the header, entry, recipe and stream tables of an archive and refuses those that break
 * the format's rules. Reader supplies the numbers and strings from an ArchiveSource within a fixed
 * limit; after a failure its reads give zero or an empty string, so the parsers test ok() before
 * they rely on a value. ParseTables takes the leading bytes, then ParseTablesBody fills one
 * Parsed, entries first because recipes and streams refer to them by index. RecordList then
 * matches blocks, in order, with the stream sizes found there. On failure a Parsed may be left
 * partly filled.
 */
#include "core/format/table_reader.h"

#include <algorithm>
#include <cstring>

#include "core/codec.h"
#include "core/format/container.h"
#include "core/fs/names.h"
#include "core/varint.h"

namespace vorn {

const char* const kNotArchiveError = "not an Avelor archive";
const char* const kTruncatedError = "truncated archive";
// Also reported for unknown flags, segment kinds, filters and codecs, not just for the version
// byte.
const char* const kNewerVersionError =
    "the archive was made by a newer version of Avelor: update Avelor to open it";
const char* const kTestVersionError =
    "the archive was made by a test version of Avelor from before 1.1.1, which this version doesn't read: "
    "open it with the version that made it, and compress it again";
const char* const kHeaderDamagedError = "the archive's header is damaged";
const char* const kBadBlockTableError = "bad block table";
const char* const kBlocksDoNotAddUpError = "blocks do not add up to their stream";

namespace {

constexpr size_t kReaderBuffer = 64 * 1024;
// A 64-bit value in groups of seven bits needs up to ten bytes, as nine hold only 63 bits.
constexpr size_t kMaxLeb = 10;
constexpr uint8_t kFlagFolder = 1, kFlagDuplicate = 2, kFlagPart = 4, kFlagRebuilt = 8, kFlagMode = 16,
                  kFlagLink = 32;
constexpr uint64_t kMaxLink = 4096;
constexpr uint64_t kMaxJoinedParts = 1ull << 30;

// A failure counts as damage unless the caller names another kind.
bool Fail(Failure* error, const std::string& message) { return error->Set(FailureKind::kDamage, message); }
bool Fail(Failure* error, FailureKind kind, const std::string& message) { return error->Set(kind, message); }

// Tests before adding, so the sum keeps its old value when the result would not fit in 64 bits.
bool AddChecked(uint64_t* sum, uint64_t v) {
  if (v > ~0ull - *sum) return false;
  *sum += v;
  return true;
}

// Largest filtered size a whole-file filter may give a file of `size` bytes.
uint64_t FilteredLimit(uint64_t size) {
  // Keeps the formula below from wrapping. A file of 1000 bytes may grow to 8096.
  if (size > (~0ull - 4096) / 4) return ~0ull;
  return size * 4 + 4096;
}

bool ParseEntries(Reader& r, Parsed* out, Failure* error) {
  uint64_t count = r.Leb128();
  // An entry takes at least one byte, so a count above the bytes left cannot be true and is
  // refused before the loop.
  if (!r.ok() || count > r.Left()) return Fail(error, kTruncatedError);
  bool seen_part = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t flags = r.U8();
    if (!r.ok()) return Fail(error, kTruncatedError);
    // Six flag bits are known, so a higher value must come from a newer format.
    if (flags > 63) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
    bool folder = flags & kFlagFolder, dup = flags & kFlagDuplicate, part = flags & kFlagPart,
         rebuilt = flags & kFlagRebuilt, link = flags & kFlagLink;
    // A link excludes the four lowest flags, so 34 (link and duplicate) is refused while 48 (link
    // and mode) passes. Once a part has been seen, only parts may follow.
    if ((link && (flags & 15)) || (part && (folder || rebuilt)) || (rebuilt && (folder || dup)) ||
        (seen_part && !part))
      return Fail(error, "bad entry flags");
    seen_part = seen_part || part;

    Entry e;
    e.directory = folder;
    e.part = part;
    e.rebuilt = rebuilt;
    e.class_source = kSourceScan;
    e.name = r.String(r.Leb128());
    if (!r.ok()) return Fail(error, kTruncatedError);
    if (!SafeArchiveName(e.name)) return Fail(error, "unsafe name in archive: " + e.name);
    e.mtime = UnZigZag(r.Leb128());
    if (flags & kFlagMode) {
      uint64_t mode = r.Leb128();
      if (!r.ok()) return Fail(error, kTruncatedError);
      if (mode > 4095) return Fail(error, "bad entry permissions");
      e.mode = static_cast<int32_t>(mode);
    }
    if (link) {
      uint64_t length = r.Leb128();
      if (!r.ok()) return Fail(error, kTruncatedError);
      // Bounded before the string is read, so the length cannot force a large allocation.
      if (length < 1 || length > kMaxLink) return Fail(error, "bad link entry");
      e.link = r.String(length);
      if (!r.ok()) return Fail(error, "bad link entry");
    }
    if (!link && !folder) {
      e.size = r.Leb128();
      e.file_class = r.U8();
      if (dup) {
        uint64_t of = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncatedError);
        // The current entry is not in the list yet, so a duplicate can point only backwards and
        // never at itself.
        if (of >= out->entries.size()) return Fail(error, "bad duplicate entry");
        const Entry& original = out->entries[of];
        // As the original may not be a duplicate itself, one step always leads to the content.
        if (original.directory || original.IsDuplicate() || original.size != e.size || e.size == 0)
          return Fail(error, "bad duplicate entry");
        e.duplicate_of = static_cast<uint32_t>(of);
      }
    }
    if (!r.ok()) return Fail(error, kTruncatedError);
    // Parts are left out of the total.
    if (!part && !AddChecked(&out->input_bytes, e.size)) return Fail(error, "bad entry size");
    out->entries.push_back(std::move(e));
  }
  return true;
}

// Segment kinds of a recipe.
enum : uint8_t { kCopy = 0, kDeflate = 1, kPreflate = 2, kContinue = 3, kRecord = 4, kJoined = 5 };

// Checks each recipe as an account with two balances. The target's size falls by each segment's
// length, and the skeleton's size falls by copied lengths and record sizes; both must end at
// exactly zero. For a target of 100 and a skeleton of 30, a copy of 20 leaves 80 and 10, and a
// preflate segment of length 80 with a record of 10 closes both.
bool ParseRecipes(Reader& r, Parsed* out, Failure* error) {
  const std::vector<Entry>& entries = out->entries;
  uint64_t count = r.Leb128();
  if (!r.ok() || count > entries.size() || count > r.Left()) return Fail(error, kTruncatedError);
  // These span all recipes: an entry is the target of at most one recipe, and a part is used at
  // most once, as a skeleton or in a segment.
  std::vector<bool> targeted(entries.size()), used(entries.size());
  // Claims a part entry for a recipe: it must be a part no recipe has used yet.
  auto claim = [&](uint64_t index) {
    if (index >= entries.size() || !entries[index].part || used[index]) return false;
    used[index] = true;
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    Recipe recipe;
    uint64_t target = r.Leb128();
    uint64_t skeleton = r.Leb128();
    recipe.crc = r.U32();
    uint64_t segments = r.Leb128();
    if (!r.ok()) return Fail(error, kTruncatedError);
    if (target >= entries.size() || !entries[target].rebuilt || targeted[target] || !claim(skeleton))
      return Fail(error, "bad recipe");
    if (segments > r.Left()) return Fail(error, kTruncatedError);
    targeted[target] = true;
    recipe.target = static_cast<uint32_t>(target);
    recipe.skeleton = static_cast<uint32_t>(skeleton);
    uint64_t to_produce = entries[target].size;
    uint64_t skeleton_left = entries[skeleton].size;
    bool seen_stream = false;
    for (uint64_t s = 0; s < segments; ++s) {
      RecipeSegment seg;  // parameters start as level 6, memLevel 8, windowBits 15, no wrapper
      uint8_t kind = r.U8();
      if (!r.ok()) return Fail(error, kTruncatedError);
      if (kind > kJoined) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
      // A continuation needs an earlier stream segment in the same recipe, though copies may stand
      // between them.
      if (kind == kContinue && !seen_stream) return Fail(error, "bad recipe");
      seen_stream = seen_stream || (kind != kCopy && kind != kContinue);
      seg.stream = kind == kDeflate || kind == kPreflate || kind == kRecord || kind == kJoined;
      seg.preflate = kind == kPreflate;
      seg.by_record = kind == kRecord || kind == kJoined;
      seg.continuation = kind == kContinue;
      if (kind == kDeflate || kind == kPreflate || kind == kRecord) {
        uint64_t part = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncatedError);
        if (!claim(part)) return Fail(error, "bad recipe");
        seg.part = static_cast<uint32_t>(part);
      }
      if (kind == kDeflate) {
        // The two reads happen in the order written. A levels byte of 0x95 means level 5 and
        // mem_level 9; a window byte of 0x0F means 15 bits without a wrapper.
        uint8_t levels = r.U8(), window = r.U8();
        if (!r.ok()) return Fail(error, kTruncatedError);
        seg.params.level = levels & 15;
        seg.params.mem_level = levels >> 4;
        seg.params.window_bits = window & 127;
        seg.params.zlib = window >> 7;
        if (seg.params.level < 1 || seg.params.level > 9 || seg.params.mem_level < 1 ||
            seg.params.mem_level > 9 || seg.params.window_bits < 8 || seg.params.window_bits > 15)
          return Fail(error, "bad recipe");
      }
      if (kind == kJoined) {
        uint64_t parts = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncatedError);
        // Each part can be claimed only once, so more parts than entries is impossible.
        if (parts < 2 || parts > entries.size()) return Fail(error, "bad recipe");
        uint64_t joined = 0;
        for (uint64_t p = 0; p < parts; ++p) {
          uint64_t part = r.Leb128();
          if (!r.ok()) return Fail(error, kTruncatedError);
          if (!claim(part)) return Fail(error, "bad recipe");
          // Limits the combined size of the joined parts to 1 GiB.
          if (!AddChecked(&joined, entries[part].size) || joined > kMaxJoinedParts)
            return Fail(error, "bad recipe");
          seg.parts.push_back(static_cast<uint32_t>(part));
        }
        // The single part field mirrors the first of the list.
        seg.part = seg.parts[0];
      }
      if (kind == kPreflate || kind == kRecord || kind == kJoined) {
        seg.record_size = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncatedError);
        // The record is taken out of the skeleton, and this test keeps the subtraction from
        // wrapping.
        if (seg.record_size > skeleton_left) return Fail(error, "bad recipe");
        skeleton_left -= seg.record_size;
      }
      seg.length = r.Leb128();
      if (!r.ok()) return Fail(error, kTruncatedError);
      // A zero length is refused, so each segment makes progress. A copy takes its bytes from the
      // skeleton and is bounded by both balances.
      if (seg.length == 0 || seg.length > to_produce || (kind == kCopy && seg.length > skeleton_left))
        return Fail(error, "bad recipe");
      to_produce -= seg.length;
      if (kind == kCopy) skeleton_left -= seg.length;
      recipe.segments.push_back(std::move(seg));
    }
    if (to_produce != 0 || skeleton_left != 0) return Fail(error, "bad recipe");
    out->recipes.push_back(std::move(recipe));
  }
  // Together with the claims this means that a rebuilt entry has exactly one recipe and a part has
  // exactly one use.
  for (size_t i = 0; i < entries.size(); ++i)
    if ((entries[i].rebuilt && !targeted[i]) || (entries[i].part && !used[i])) return Fail(error, "bad recipe");
  return true;
}

bool ParseStreams(Reader& r, Parsed* out, Failure* error) {
  const std::vector<Entry>& entries = out->entries;
  uint64_t count = r.Leb128();
  if (!r.ok() || count > r.Left()) return Fail(error, kTruncatedError);
  std::vector<bool> in_stream(entries.size());
  for (uint64_t i = 0; i < count; ++i) {
    StreamReport stream;
    stream.file_class = r.U8();
    stream.filter = r.U8();
    if (!r.ok()) return Fail(error, kTruncatedError);
    if (stream.filter > kLastFilterId) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
    uint64_t files = r.Leb128();
    if (!r.ok() || files > entries.size() || files > r.Left()) return Fail(error, kTruncatedError);
    for (uint64_t f = 0; f < files; ++f) {
      uint64_t index = r.Leb128();
      if (!r.ok()) return Fail(error, kTruncatedError);
      if (index >= entries.size()) return Fail(error, "bad stream table");
      const Entry& e = entries[index];
      // Only entries with content of their own belong in a stream, once each. Parts qualify;
      // duplicates and rebuilt files get their bytes from other entries.
      if (e.directory || e.size == 0 || e.IsDuplicate() || e.rebuilt || in_stream[index])
        return Fail(error, "bad stream table");
      in_stream[index] = true;
      stream.files.push_back(static_cast<uint32_t>(index));
      if (!AddChecked(&stream.raw_size, e.size)) return Fail(error, "bad stream table");
    }
    if (FilterRecordsSizes(stream.filter)) {
      // The sum of the entry sizes is replaced by that of the filtered sizes, which is what the
      // blocks must add up to. Files of 1000 and 500 bytes filtered to 900 and 700 give 1600, not
      // 1500.
      stream.raw_size = 0;
      for (uint32_t index : stream.files) {
        uint64_t filtered = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncatedError);
        if (filtered == 0 || filtered > FilteredLimit(entries[index].size) ||
            !AddChecked(&stream.raw_size, filtered))
          return Fail(error, "bad stream table");
        stream.filtered_sizes.push_back(filtered);
      }
    }
    out->streams.push_back(std::move(stream));
  }
  // The converse of the test above: an entry with content of its own that no stream lists could
  // not be unpacked.
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.directory && e.size > 0 && !e.IsDuplicate() && !e.rebuilt && !in_stream[i])
      return Fail(error, "a file is in no stream");
  }
  return true;
}

}  // namespace

// Limits the decoded length a coded length may claim. 1000 coded bytes allow 1,024,000 + 1,048,576
// = 2,072,576, if kMaxTablesLength is not lower. The product is worked out only for coded lengths
// below kMaxTablesLength / 1024, so it cannot overflow.
bool TablesLengthAccepted(uint64_t decoded, uint64_t coded) {
  constexpr uint64_t kSlack = 1ull << 20;
  if (decoded > kMaxTablesLength) return false;
  return coded >= kMaxTablesLength / 1024 || decoded <= coded * 1024 + kSlack;
}

bool SpanSource::ReadAt(uint64_t pos, uint8_t* dst, size_t n) {
  // Subtracting after the first test avoids a pos + n that could wrap.
  if (pos > size_ || size_ - pos < n) return false;
  if (n) std::memcpy(dst, data_ + pos, n);
  return true;
}

// Both limit and start are positions in the source, not lengths. A start past the limit fails at
// once, because limit_ - pos_ would wrap.
Reader::Reader(ArchiveSource* source, uint64_t limit, uint64_t start)
    : source_(source), limit_(limit), pos_(start) {
  if (start > limit) Fail();
}

// Makes up to want bytes available at pos_. Near the limit it succeeds with fewer, so a caller
// that needs an exact number has to check for itself.
bool Reader::Fill(size_t want) {
  if (!ok_) return false;
  want = static_cast<size_t>(std::min<uint64_t>(want, limit_ - pos_));
  // String and Skip can move pos_ beyond the buffered range, so the position is tested before the
  // bytes that remain are counted.
  if (pos_ >= buffer_start_ && pos_ - buffer_start_ <= buffer_length_ &&
      buffer_length_ - (pos_ - buffer_start_) >= want)
    return true;
  size_t length = static_cast<size_t>(std::min<uint64_t>(kReaderBuffer, limit_ - pos_));
  if (buffer_.size() < length) buffer_.resize(length);
  if (length && !source_->ReadAt(pos_, buffer_.data(), length)) {
    // The failed read may have overwritten part of the buffer, so none of it may be used. The
    // separate flag lets ParseTables tell a read error from a file that is too short.
    buffer_length_ = 0;
    read_failed_ = true;
    Fail();
    return false;
  }
  buffer_start_ = pos_;
  buffer_length_ = length;
  return true;
}

uint8_t Reader::U8() { return static_cast<uint8_t>(Fixed(1)); }
uint32_t Reader::U32() { return static_cast<uint32_t>(Fixed(4)); }
uint64_t Reader::U64() { return Fixed(8); }

uint64_t Reader::Fixed(int bytes) {
  // The second test is needed because Fill succeeds with a shorter range at the limit.
  if (!Fill(bytes) || limit_ - pos_ < static_cast<uint64_t>(bytes)) {
    Fail();
    return 0;
  }
  uint64_t v = GetFixed(buffer_.data() + (pos_ - buffer_start_), bytes);
  pos_ += bytes;
  return v;
}

uint64_t Reader::Leb128() {
  // Asks for the longest encoding, but only the bytes used are consumed. A varint cut off by the
  // limit fails in ByteReader, which sees no further than the buffer.
  if (!Fill(kMaxLeb)) return 0;
  size_t at = static_cast<size_t>(pos_ - buffer_start_);
  ByteReader bytes(buffer_.data() + at, buffer_length_ - at);
  uint64_t v = 0;
  if (!bytes.Varint(&v)) {
    Fail();
    return 0;
  }
  pos_ += bytes.Position();
  return v;
}

std::string Reader::String(uint64_t n) {
  // Tested before the string is allocated, so a false length cannot ask for more than the limit
  // leaves.
  if (!ok_ || n > limit_ - pos_) {
    Fail();
    return std::string();
  }
  std::string s(static_cast<size_t>(n), '\0');
  size_t done = 0;
  // Takes what is buffered and reads the rest straight from the source, leaving the buffer alone.
  // For 100 bytes with 30 buffered, it copies 30 and reads 70 from pos_ + 30.
  if (pos_ >= buffer_start_ && pos_ - buffer_start_ < buffer_length_) {
    size_t at = static_cast<size_t>(pos_ - buffer_start_);
    done = std::min<size_t>(s.size(), buffer_length_ - at);
    if (done) std::memcpy(s.data(), buffer_.data() + at, done);
  }
  if (done < s.size() &&
      !source_->ReadAt(pos_ + done, reinterpret_cast<uint8_t*>(s.data()) + done, s.size() - done)) {
    Fail();
    return std::string();
  }
  pos_ += n;
  return s;
}

// Only moves the position; the next Fill reloads the buffer if needed.
void Reader::Skip(uint64_t n) {
  if (!ok_ || n > limit_ - pos_) {
    Fail();
    return;
  }
  pos_ += n;
}

std::string Reader::ReadFailure() const { return "cannot read the archive" + source_->ReadFailure(); }

// Leaves the reader just after the tier byte. When packed comes back true, the codec, two lengths
// and the coded tables follow, so ParseTablesBody can't run on this reader directly.
bool ParseTables(Reader& r, uint8_t* tier, bool* packed, Failure* error) {
  uint8_t magic[4];
  for (uint8_t& b : magic) b = r.U8();
  // Comes before the magic test, so that a read error is not reported as a file of another kind.
  if (r.read_failed()) return Fail(error, FailureKind::kRead, r.ReadFailure());
  if (!r.ok() || std::memcmp(magic, kArchiveMagic, 4) != 0)
    return Fail(error, FailureKind::kNotArchive, kNotArchiveError);
  uint8_t version = r.U8();
  if (!r.ok()) return Fail(error, kTruncatedError);
  if (version >= 6 && version <= 12) return Fail(error, FailureKind::kUnsupported, kTestVersionError);
  if (version != kFormatVersion) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
  uint8_t flags = r.U8();
  if (!r.ok()) return Fail(error, kTruncatedError);
  if (flags & ~kPackedTablesFlag) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
  *tier = r.U8();
  if (!r.ok()) return Fail(error, kTruncatedError);
  *packed = flags & kPackedTablesFlag;
  return true;
}

bool ParseTablesBody(Reader& reader, Parsed* out, Failure* error) {
  return ParseEntries(reader, out, error) && ParseRecipes(reader, out, error) && ParseStreams(reader, out, error);
}

RecordList::RecordList(const std::vector<StreamReport>& streams) : streams_(streams), filled_(streams.size()) {}

// Blocks must be added in archive order, as stream numbers may not go down. Sets the block's
// offset within its stream: for a stream of 100 bytes, blocks of 60 and 40 get offsets 0 and 60,
// and one more byte is refused.
bool RecordList::Add(Record* record, Failure* error) {
  if (record->codec == kCodecTables) return Fail(error, kBadBlockTableError);
  const Codec* decoder = DecoderFor(record->codec);
  if (!decoder) return Fail(error, FailureKind::kUnsupported, kNewerVersionError);
  if (record->stream >= streams_.size() || record->stream < last_stream_) return Fail(error, kBadBlockTableError);
  if (decoder->MaxBlock() != kUnlimitedBlock && record->raw_size > kLimitedBlockMax)
    return Fail(error, kBadBlockTableError);
  uint64_t& filled = filled_[record->stream];
  // filled never exceeds the stream's size, so the subtraction cannot wrap.
  if (record->raw_size > streams_[record->stream].raw_size - filled) return Fail(error, kBadBlockTableError);
  record->offset = filled;
  filled += record->raw_size;
  last_stream_ = record->stream;
  return true;
}

// To be called after the last Add, which stops a stream from getting too much but cannot notice
// too little. An empty stream needs no blocks.
bool RecordList::Complete(Failure* error) const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (filled_[i] != streams_[i].raw_size) return Fail(error, kBlocksDoNotAddUpError);
  return true;
}

}  // namespace vorn
