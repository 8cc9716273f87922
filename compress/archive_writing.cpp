#include "compress/archive_writing.h"

#include "core/codec.h"
#include "core/format/container.h"
#include "core/tables/tables_codec.h"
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

// Tables this long or longer are not tried with bsc once the tables codec has shortened them.
constexpr uint64_t kBscTrialBelow = 65536;

}  // namespace

bool WriteHeader(ArchiveSink& sink, const Settings& settings, const std::vector<Entry>& entries,
                 const std::vector<Recipe>& recipes, const std::vector<StreamReport>& streams,
                 std::vector<uint8_t>* plain, std::string* error) {
  plain->clear();
  if (!WriteHeaderTables(plain, settings, settings.tier, entries, recipes, streams, error)) return false;
  std::vector<uint8_t> written;
  if (!settings.switches.plain_tables) {
    // The tables codec first; bsc only where it may pay: on bodies below 64 KiB, or when the
    // tables codec declined.
    const uint8_t* body = plain->data() + kHeaderBytes;
    const uint64_t n = plain->size() - kHeaderBytes - 4;
    std::vector<uint8_t> candidate;
    uint8_t method = kCodecTables;
    if (!tables::Encode(body, n, false, true, &candidate, nullptr)) candidate.clear();
    if (candidate.empty() || n < kBscTrialBelow) {
      std::vector<uint8_t> bsc = BscPacked(body, n);
      if (!bsc.empty() && (candidate.empty() || bsc.size() < candidate.size())) {
        candidate.swap(bsc);
        method = kCodecBsc;
      }
    }
    // Packed only when that saves bytes, its own length fields included.
    const uint64_t c = candidate.size();
    std::string refused;
    if (c > 0 && c + 1 + VarintLength(n) + VarintLength(c) < n && !PackHeader(plain, method, candidate, &written, &refused))
      written.clear();
  }
  const std::vector<uint8_t>& header = written.empty() ? *plain : written;
  if (!sink.Write(header.data(), header.size())) {
    *error = kCannotWrite;
    return false;
  }
  return true;
}

bool WriteEnd(ArchiveSink& sink, const Settings& settings, const std::vector<uint8_t>& plain,
              const std::vector<BlockReport>& blocks, std::string* error) {
  std::vector<uint8_t> content;
  if (!BuildEndContent(plain, blocks, &content, error)) return false;
  const uint8_t end_byte = kEndByte;
  if (!sink.Write(&end_byte, 1)) {
    *error = kCannotWrite;
    return false;
  }
  const uint64_t end_offset = sink.Tell();

  // The tables codec's output when it is shorter; bsc's when that is shorter still, but not
  // tried above 64 KiB once the tables codec has shortened the content.
  std::vector<uint8_t> by_tables;
  const bool tables_shorter = !settings.switches.plain_tables &&
                              tables::Encode(content.data(), content.size(), true, false, &by_tables, nullptr) &&
                              by_tables.size() < content.size();
  uint8_t method = tables_shorter ? kCodecTables : kCodecStore;
  std::vector<uint8_t> by_bsc;
  if (!(tables_shorter && content.size() >= kBscTrialBelow)) {
    by_bsc = BscPacked(content.data(), content.size());
    if (!by_bsc.empty() && by_bsc.size() < content.size() && !(tables_shorter && by_tables.size() < by_bsc.size()))
      method = kCodecBsc;
  }
  const std::vector<uint8_t>& data =
      method == kCodecTables ? by_tables : method == kCodecBsc ? by_bsc : content;
  std::vector<uint8_t> record;
  std::string refused;
  if (!BuildEndRecord(method, content.size(), data, end_offset, &record, &refused)) {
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
