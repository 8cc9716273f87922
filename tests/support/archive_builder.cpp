/*
 * Turns an ArchivePlan into the bytes of a complete archive. BuildArchive writes the header
 * tables, then cuts each stream into coded blocks, and finally derives the end record from the
 * reports gathered on the way. Each step appends to the same vector, whose current size supplies
 * the recorded positions, so the steps cannot be reordered. A failure at any step returns false
 * and may leave a partly written archive behind.
 */
#include "tests/support/archive_builder.h"

#include <algorithm>
#include <memory>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/tables/tables_codec.h"

namespace vorn::testing {

namespace {

// The codec that packs tables for a codec id.
std::unique_ptr<Codec> TablesCoder(uint8_t id) {
  // An id without a case here falls back to store. CodeTables then compares the codec's own id
  // with the requested one, so such an id is reported as an error instead of being packed under
  // the wrong number.
  switch (id) {
    case kCodecBsc: return MakeCodec("bsc-e2");
    case kCodecZstd: return MakeCodec("zstd-9");
    case kCodecLzma: return MakeCodec("lzma-6");
    default: return MakeCodec("store");
  }
}

// Codes a header tables body, or with `end_record` an end record's content, which the tables
// codec takes in a mode of its own.
bool CodeTables(uint8_t id, const std::vector<uint8_t>& data, std::vector<uint8_t>* out, bool end_record,
                std::string* error) {
  bool ok;
  if (id == kCodecTables) {
    ok = tables::Encode(data.data(), data.size(), end_record, false, out, nullptr);
  } else {
    // The tables go to a general codec with the text hint set, unlike stream blocks, which get a
    // default hint. A null codec or a differing id ends the chain before Encode is called.
    std::unique_ptr<Codec> codec = TablesCoder(id);
    BlockHint text;
    text.text = true;
    ok = codec && codec->Id() == id && codec->Encode(data.data(), data.size(), text, out);
  }
  if (!ok) *error = "cannot pack tables with codec " + std::to_string(id);
  return ok;
}

// Text-like bytes of stream `index`, `size` of them, different for every stream.
std::vector<uint8_t> StreamText(size_t index, uint64_t size) {
  static const char* const kWords[] = {"archive ", "stream ", "block ", "entry ", "\n", "record ", "0x1f ", "table "};
  std::vector<uint8_t> out;
  out.reserve(size);
  // The seed depends on the index alone, so a stream's text is the same on every run.
  uint64_t state = index * 0x9E3779B97F4A7C15ull + 1;
  while (out.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top three bits give 0 to 7, one for each of the eight words; a change to the list's
    // length needs a change to this shift.
    const char* word = kWords[state >> 61];
    // The size test inside the loop cuts the last word short, so the result has exactly the
    // requested size.
    for (const char* p = word; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// The bytes stream `index` stores: as given, its files' contents, or made-up text of its size.
bool StoredBytes(const ArchivePlan& plan, size_t index, std::vector<uint8_t>* bytes, std::string* error) {
  const StreamReport& stream = plan.streams[index];
  // An empty vector counts as not given, so the stream falls through to the contents or the
  // made-up text.
  if (index < plan.stored.size() && !plan.stored[index].empty()) {
    *bytes = plan.stored[index];
    return true;
  }
  if (plan.contents.empty()) {
    uint64_t size = 0;
    // For these two filters the stored length differs from the files' own sizes, so the planned
    // filtered sizes are summed instead. In the other branch a file index beyond the entries adds
    // nothing.
    if (stream.filter == 12 || stream.filter == 13)
      for (uint64_t f : stream.filtered_sizes) size += f;
    else
      for (uint32_t f : stream.files) size += f < plan.entries.size() ? plan.entries[f].size : 0;
    *bytes = StreamText(index, size);
    return true;
  }
  // The files are joined in the stream's order with no filter applied; a stream whose filtered
  // form matters has to bring it in the plan's stored bytes.
  bytes->clear();
  for (uint32_t f : stream.files) {
    if (f >= plan.contents.size()) {
      *error = "no contents for file " + std::to_string(f);
      return false;
    }
    bytes->insert(bytes->end(), plan.contents[f].begin(), plan.contents[f].end());
  }
  return true;
}

// Appends the blocks of stream `stream` (`bytes`, `block_size` raw bytes a block, the last
// one shorter) coded with `codec`, and their reports to `blocks`. With `padded` the packed
// sizes take the nine-byte form.
bool AppendStreamBlocks(const std::vector<uint8_t>& bytes, uint64_t stream, Codec& codec, uint64_t block_size,
                        bool padded, std::vector<uint8_t>* archive, std::vector<BlockReport>* blocks,
                        std::string* error) {
  // A stream of 25000 bytes with blocks of 10000 gives 10000, 10000 and 5000; an empty stream
  // gives no block. The block size must be above zero, or the offset would never advance.
  for (uint64_t at = 0; at < bytes.size(); at += block_size) {
    BlockReport b;
    b.stream = stream;
    b.offset = at;
    b.raw_size = std::min<uint64_t>(block_size, bytes.size() - at);
    b.codec_id = codec.Id();
    b.crc = Crc32c(bytes.data() + at, b.raw_size);
    std::vector<uint8_t> packed;
    if (!codec.Encode(bytes.data() + at, b.raw_size, BlockHint{}, &packed)) {
      *error = "cannot encode";
      return false;
    }
    b.packed_size = packed.size();
    if (!PutBlockHead(archive, b.codec_id, stream, b.raw_size, b.packed_size, b.crc, padded, error)) return false;
    // Read after the head is written and before the packed bytes go in, so the position is where
    // the packed data starts, not the head.
    b.position = archive->size();
    archive->insert(archive->end(), packed.begin(), packed.end());
    blocks->push_back(b);
  }
  return true;
}

}  // namespace

// The returned index fits both vectors as long as entries and contents have grown together; an
// entry pushed directly without contents would shift the later ones apart.
uint32_t ArchivePlan::Add(const std::string& entry_name, std::vector<uint8_t> bytes, uint32_t duplicate_of) {
  Entry e;
  e.name = entry_name;
  e.size = bytes.size();
  e.duplicate_of = duplicate_of;
  entries.push_back(e);
  contents.push_back(std::move(bytes));
  return static_cast<uint32_t>(entries.size() - 1);
}

bool BuildArchive(const ArchivePlan& plan, std::vector<uint8_t>* archive, std::string* error) {
  Settings settings;
  if (plan.tier == kExplicitCodecTier) settings.codec = plan.codec;
  // A tier outside the preset table, such as one marking an explicit codec, leaves the preset
  // null.
  const Tier* preset = plan.tier < Tiers().size() ? &Tiers()[plan.tier] : nullptr;
  std::vector<uint8_t> plain;
  if (!WriteHeaderTables(&plain, settings, preset, plan.entries, plan.recipes, plan.streams, error)) return false;
  archive->clear();
  if (plan.tables_codec) {
    // What gets packed is the plain form without its fixed header and its last four bytes. The
    // plain vector is kept, because the end content is built from it further down.
    std::vector<uint8_t> body(plain.begin() + kHeaderBytes, plain.end() - 4), payload;
    if (!CodeTables(plan.tables_codec, body, &payload, false, error)) return false;
    if (!PackHeader(&plain, plan.tables_codec, payload, archive, error)) return false;
  } else {
    *archive = plain;
  }

  std::unique_ptr<Codec> codec = MakeCodec(plan.codec);
  if (!codec) {
    *error = "unknown codec " + plan.codec;
    return false;
  }
  std::vector<BlockReport> blocks;
  for (size_t i = 0; i < plan.streams.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (!StoredBytes(plan, i, &bytes, error)) return false;
    if (!AppendStreamBlocks(bytes, i, *codec, plan.block_size, plan.padded, archive, &blocks, error)) return false;
  }
  archive->push_back(kEndByte);
  std::vector<uint8_t> content;
  if (!BuildEndContent(plain, blocks, &content, error)) return false;
  std::vector<uint8_t> coded;
  if (plan.end_method && !CodeTables(plan.end_method, content, &coded, true, error)) return false;
  // The archive's size is taken before the call appends anything, so it is the offset just past
  // the end byte. The size passed with it is that of the unpacked content, even when the coded
  // form is written.
  return BuildEndRecord(plan.end_method, content.size(), plan.end_method ? coded : content, archive->size(), archive,
                        error);
}

}  // namespace vorn::testing
