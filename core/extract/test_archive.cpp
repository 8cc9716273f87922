/*
 * Assembles a whole archive in memory in the order a reader meets it: header tables, each stream's
 * blocks, the end byte and the end record. The tables are also kept apart in `plain`, and the
 * block reports gathered along the way join them to form the end record's content.
 */
#include "core/extract/test_archive.h"

#include <memory>

#include "core/codec.h"
#include "core/format/container.h"
#include "tests/stream_blocks.h"

namespace vorn::testing {

uint32_t ArchivePlan::Add(const std::string& name, std::vector<uint8_t> bytes, uint32_t duplicate_of) {
  Entry e;
  e.name = name;
  // The size is taken before `bytes` is moved into `contents`; both vectors grow together, so one
  // index serves an entry and its contents.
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
    if (!testarchive::AppendStreamBlocks(bytes, i, *codec, plan.block_size, false, archive, &blocks, error))
      return false;
  }
  archive->push_back(kEndByte);
  std::vector<uint8_t> content;
  if (!BuildEndContent(plain, blocks, &content, error)) return false;
  // archive->size() is read after the end byte was appended, so it is the offset at which the end
  // record starts.
  return BuildEndRecord(0, content.size(), content, archive->size(), archive, error);
}

}  // namespace vorn::testing
