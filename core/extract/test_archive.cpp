#include "core/extract/test_archive.h"

#include <memory>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"

namespace vorn::testing {

uint32_t ArchivePlan::Add(const std::string& name, std::vector<uint8_t> bytes, uint32_t duplicate_of) {
  Entry e;
  e.name = name;
  e.size = bytes.size();
  e.duplicate_of = duplicate_of;
  entries.push_back(e);
  contents.push_back(std::move(bytes));
  return static_cast<uint32_t>(entries.size() - 1);
}

bool BuildArchive(const ArchivePlan& plan, std::vector<uint8_t>* archive, std::string* error) {
  Settings settings;
  std::vector<uint8_t> plain;
  if (!WriteHeaderTables(&plain, settings, &Tiers()[1], plan.entries, plan.recipes, plan.streams, error))
    return false;
  *archive = plain;
  std::unique_ptr<Codec> codec = MakeCodec(plan.codec);
  if (!codec) {
    *error = "unknown codec " + plan.codec;
    return false;
  }
  std::vector<BlockReport> blocks;
  for (size_t i = 0; i < plan.streams.size(); ++i) {
    std::vector<uint8_t> bytes;
    if (i < plan.stored.size() && !plan.stored[i].empty()) {
      bytes = plan.stored[i];
    } else {
      for (uint32_t f : plan.streams[i].files)
        bytes.insert(bytes.end(), plan.contents[f].begin(), plan.contents[f].end());
    }
    for (uint64_t at = 0; at < bytes.size(); at += plan.block_size) {
      BlockReport b;
      b.stream = i;
      b.offset = at;
      b.raw_size = std::min<uint64_t>(plan.block_size, bytes.size() - at);
      b.codec_id = codec->Id();
      b.crc = Crc32c(bytes.data() + at, b.raw_size);
      std::vector<uint8_t> packed;
      if (!codec->Encode(bytes.data() + at, b.raw_size, BlockHint{}, &packed)) {
        *error = "cannot encode";
        return false;
      }
      b.packed_size = packed.size();
      if (!PutBlockHead(archive, b.codec_id, i, b.raw_size, b.packed_size, b.crc, false, error)) return false;
      b.position = archive->size();
      archive->insert(archive->end(), packed.begin(), packed.end());
      blocks.push_back(b);
    }
  }
  archive->push_back(kEndByte);
  std::vector<uint8_t> content;
  if (!BuildEndContent(plain, blocks, &content, error)) return false;
  return BuildEndRecord(0, content.size(), content, archive->size(), archive, error);
}

}  // namespace vorn::testing
