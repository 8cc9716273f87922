#include "compress/archive_writing.h"

#include <cstdlib>

#include "core/codec.h"
#include "core/format/container.h"
#include "core/varint.h"

namespace vorn {
namespace {

// The "bsc-e2" coding of `data` with a text hint; empty when the codec is missing or fails.
std::vector<uint8_t> BscPacked(const uint8_t* data, size_t n) {
  std::vector<uint8_t> out;
  std::unique_ptr<Codec> bsc = MakeCodec("bsc-e2");
  if (!bsc || n == 0) return out;
  BlockHint hint;
  hint.text = true;
  if (!bsc->Encode(data, n, hint, &out)) out.clear();
  return out;
}

bool PlainTables() { return std::getenv("VORN_PLAIN_TABLES") != nullptr; }

}  // namespace

bool WriteHeader(ArchiveSink& sink, const Settings& settings, const std::vector<Entry>& entries,
                 const std::vector<Recipe>& recipes, const std::vector<StreamReport>& streams,
                 std::vector<uint8_t>* plain, std::string* error) {
  plain->clear();
  if (!WriteHeaderTables(plain, settings, settings.tier, entries, recipes, streams, error)) return false;
  std::vector<uint8_t> written;
  if (!PlainTables()) {
    const uint64_t n = plain->size() - kHeaderBytes - 4;
    std::vector<uint8_t> candidate = BscPacked(plain->data() + kHeaderBytes, n);
    uint64_t c = candidate.size();
    std::string refused;
    if (c > 0 && c + 1 + VarintLength(n) + VarintLength(c) < n)
      PackHeader(plain, kCodecBsc, candidate, &written, &refused);
  }
  const std::vector<uint8_t>& header = written.empty() ? *plain : written;
  if (!sink.Write(header.data(), header.size())) {
    *error = kCannotWrite;
    return false;
  }
  return true;
}

bool WriteEnd(ArchiveSink& sink, const std::vector<uint8_t>& plain, const std::vector<BlockReport>& blocks,
              std::string* error) {
  std::vector<uint8_t> content;
  if (!BuildEndContent(plain, blocks, &content, error)) return false;
  const uint8_t end_byte = kEndByte;
  if (!sink.Write(&end_byte, 1)) {
    *error = kCannotWrite;
    return false;
  }
  const uint64_t end_offset = sink.Tell();

  std::vector<uint8_t> packed = BscPacked(content.data(), content.size());
  bool use_bsc = !packed.empty() && packed.size() < content.size();
  std::vector<uint8_t> record;
  std::string refused;
  if (!(use_bsc && BuildEndRecord(kCodecBsc, content.size(), packed, end_offset, &record, &refused))) {
    record.clear();
    if (!BuildEndRecord(kCodecStore, content.size(), content, end_offset, &record, error)) return false;
  }
  if (!sink.Write(record.data(), record.size())) {
    *error = kCannotWrite;
    return false;
  }
  return true;
}

}  // namespace vorn
