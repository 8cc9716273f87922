/*
 * Splits an index into columns, codes each column with the method that costs least, and rebuilds
 * the index from such a payload. Encode lets Analyze fill a Model, writes a short header, queues
 * the columns in a Writer, and calls Finish to choose codings in parallel before Append writes the
 * records. Decode reads the same header and records through a Reader and hands the Model to
 * Synthesize. Records carry no column id, so both sides must walk the columns in the same order.
 * Library codings of long columns go through a process-wide cache guarded by a mutex. Encode
 * decodes its own payload before releasing it.
 */
#include "core/tables/tables_codec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/codec.h"
#include "core/exec/parallel_for.h"
#include "core/tables/column_model.h"
#include "core/tables/rans.h"
#include "core/varint.h"

namespace vorn::tables {
namespace {

constexpr uint8_t kVersion = 1;
constexpr uint8_t kEndRecordFlag = 1;
// Encode sets this in every payload, while Decode takes payloads with or without it and passes the
// choice to the model.
constexpr uint8_t kComponentNamesFlag = 2;
constexpr size_t kBscMinimum = 48;     // shorter columns are not worth a block-sorting trial
constexpr size_t kZstdMinimum = 64;
constexpr size_t kCacheMinimum = 4096;  // shorter columns are coded again rather than looked up
constexpr uint64_t kCacheLimit = 8ull << 20;
constexpr int kMostThreads = 6;

// Library codings of long columns, shared by all encodes of the process: the header tables
// and the end record's copy of them give the same long columns, so the second encode finds
// them here.
struct CacheKey {
  // The column itself is not kept, only its hash and length. The hint is not part of the key
  // either, so a method must be used with one codec and one hint throughout, as Choose does.
  uint64_t hash;
  uint64_t length;
  int method;
  bool operator<(const CacheKey& o) const {
    return std::tie(hash, length, method) < std::tie(o.hash, o.length, o.method);
  }
};
std::map<CacheKey, std::vector<uint8_t>> g_cache;
uint64_t g_cache_bytes = 0;
// Guards both g_cache and g_cache_bytes.
std::mutex g_cache_mutex;

// Xors in each byte and then multiplies, as FNV-1a does, wrapping at 64 bits. The hash never
// reaches a payload, so changing it affects only lookups within the process.
uint64_t Hash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Expects an empty `out`: a hit replaces its contents, and a miss stores all of it as the coding.
// The lock is released while the codec runs, so other threads can look up and store meanwhile; two
// threads may then code the same column, and the later store replaces the earlier.
bool CachedEncode(const Codec& codec, int method, const std::vector<uint8_t>& column, const BlockHint& hint,
                  std::vector<uint8_t>* out) {
  if (column.size() < kCacheMinimum) return codec.Encode(column.data(), column.size(), hint, out);
  const CacheKey key{Hash(column), column.size(), method};
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto hit = g_cache.find(key);
    if (hit != g_cache.end()) {
      *out = hit->second;
      return true;
    }
  }
  if (!codec.Encode(column.data(), column.size(), hint, out)) return false;
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  if (g_cache_bytes + out->size() <= kCacheLimit) {
    g_cache_bytes += out->size();
  } else {
    // Nothing is evicted singly: when the new coding would pass the limit, the whole cache is
    // dropped and starts again with this entry.
    g_cache.clear();
    g_cache_bytes = out->size();
  }
  g_cache[key] = *out;
  return true;
}

// Made on first use, which C++ guarantees to happen once even when several Choose threads arrive
// together. Choose leaves the method out when this is null.
const Codec* Zstd15() {
  static const std::unique_ptr<Codec> codec = MakeCodec("zstd-15");
  return codec.get();
}

const Codec* Bsc2() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return codec.get();
}

// The column records of one payload, with their coding chosen per column.
class Writer {
 public:
  explicit Writer(bool bsc_surcharge) : surcharge_(bsc_surcharge ? 25 : 0) {}

  // Keeps a pointer to the bytes, not a copy, so the column must stay alive and unchanged until
  // Append is done.
  void Bytes_(const std::string& name, const std::vector<uint8_t>& bytes) {
    Item item;
    item.name = name;
    item.raw = &bytes;
    items_.push_back(std::move(item));
  }
  // A number column: its tokens and, when a number needs them, its bits.
  void Nums(const std::string& name, const Column& column) {
    Bytes_(name, column.bytes);
    // No record is written when there are no bits. Reader::Nums learns the same from the tokens,
    // so the two conditions have to agree.
    if (column.bit_count) Bytes_(name + " bits", column.bits);
  }
  // Chooses every item's method, the longest items first, on up to six threads.
  void Finish();
  void Append(std::vector<uint8_t>* payload, std::vector<StreamStat>* stats) const;

 private:
  // `coded` stays empty for kRaw and holds the one repeated byte for kConstant.
  struct Item {
    std::string name;
    const std::vector<uint8_t>* raw = nullptr;
    uint8_t method = kRaw;
    std::vector<uint8_t> coded;
  };
  void Choose(Item* item) const;

  const int surcharge_;  // percent added to the cost of "bsc-e2"
  std::vector<Item> items_;
};

// Cost of a coded record in hundredths of a byte: its bytes and its length field.
uint64_t CodedCost(size_t m, int percent) { return percent * (m + VarintLength(m)); }

// Runs on several threads at once, so it may write only to its own item. An empty column passes
// every length test below and stays raw.
void Writer::Choose(Item* item) const {
  const std::vector<uint8_t>& raw = *item->raw;
  const size_t n = raw.size();
  item->method = kRaw;
  item->coded.clear();
  // The method byte and raw length are left out because every record has them. With n = 1000, a
  // zstd coding of 860 bytes costs 100 * (860 + 2) = 86200; a bsc coding of 700 with the surcharge
  // costs 125 * (700 + 2) = 87750 and loses, though it is smaller.
  uint64_t cost = 100 * uint64_t{n};
  if (n >= 1 && std::all_of(raw.begin(), raw.end(), [&](uint8_t b) { return b == raw[0]; })) {
    // A single byte stays raw, as a constant record would be just as long.
    if (n >= 2) {
      item->method = kConstant;
      item->coded.assign(1, raw[0]);
    }
    return;
  }
  auto consider = [&](uint8_t method, std::vector<uint8_t>& coded, int percent) {
    const uint64_t c = CodedCost(coded.size(), percent);
    // A tie keeps the earlier candidate, so the order of the trials below is part of what decides
    // the payload.
    if (c < cost) {
      cost = c;
      item->method = method;
      item->coded.swap(coded);
    }
  };
  if (n >= 2) {
    std::vector<uint8_t> coded;
    rans::Encode(raw.data(), n, 0, &coded);
    consider(kRansOrder0, coded, 100);
  }
  if (n >= 16) {
    std::vector<uint8_t> coded;
    rans::Encode(raw.data(), n, 1, &coded);
    consider(kRansOrder1, coded, 100);
  }
  if (n >= kZstdMinimum && Zstd15()) {
    std::vector<uint8_t> coded;
    if (CachedEncode(*Zstd15(), kZstd, raw, BlockHint(), &coded) && coded.size() < n) consider(kZstd, coded, 100);
  }
  if (n >= kBscMinimum && Bsc2()) {
    BlockHint text;
    text.text = true;
    std::vector<uint8_t> coded;
    if (CachedEncode(*Bsc2(), kBsc, raw, text, &coded) && coded.size() < n) consider(kBsc, coded, 100 + surcharge_);
  }
}

void Writer::Finish() {
  std::vector<Item*> order;
  for (Item& item : items_) order.push_back(&item);
  // Starting with the longest columns keeps a slow one from being left to run alone at the end.
  // Only the pointers are sorted; items_ keeps the order in which Append writes.
  std::stable_sort(order.begin(), order.end(),
                   [](const Item* a, const Item* b) { return a->raw->size() > b->raw->size(); });
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const size_t threads =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMostThreads, order.size()});
  ParallelFor(order.size(), static_cast<int>(threads), [&](size_t i) {
    Choose(order[i]);
    return true;
  });
}

void Writer::Append(std::vector<uint8_t>* payload, std::vector<StreamStat>* stats) const {
  for (const Item& item : items_) {
    const size_t start = payload->size();
    payload->push_back(item.method);
    PutVarint(payload, item.raw->size());
    if (item.method == kRaw) {
      payload->insert(payload->end(), item.raw->begin(), item.raw->end());
    } else {
      // A constant's coded part is known to be one byte, so it has no length field: 3000 equal
      // bytes take a method byte, two length bytes and the value.
      if (item.method != kConstant) PutVarint(payload, item.coded.size());
      payload->insert(payload->end(), item.coded.begin(), item.coded.end());
    }
    if (stats)
      stats->push_back(StreamStat{item.name, item.raw->size(), payload->size() - start, item.method});
  }
}

// Reads the column records of a payload.
class Reader {
 public:
  Reader(const uint8_t* payload, size_t n, size_t len) : in_(payload, n), len_(len) {}

  bool Varint(uint64_t* v) { return in_.Varint(v); }
  bool Byte(uint8_t* v) { return in_.Byte(v); }
  size_t Left() const { return in_.Left(); }

  bool Get(std::vector<uint8_t>* column);
  bool Nums(Column* column) {
    if (!Get(&column->bytes)) return false;
    const uint64_t bits = TokenBits(column->bytes.data(), column->bytes.size());
    if (bits == 0) return true;
    // The bit count follows from the tokens, and the bits column must have exactly that many bits
    // rounded up to bytes: 13 bits need 2.
    return Get(&column->bits) && column->bits.size() == (bits + 7) / 8;
  }

 private:
  ByteReader in_;
  const uint64_t len_;
  // All columns of a payload together: a valid payload's columns never hold more than about
  // twice the bytes they rebuild, so a payload that claims more is refused before its
  // columns are expanded.
  uint64_t budget_left_ = 4 * len_ + 4096;
};

bool Reader::Get(std::vector<uint8_t>* column) {
  uint8_t method = 0;
  uint64_t raw = 0;
  // Both limits are tested before any assign or resize, so a claimed length cannot cause a large
  // allocation by itself.
  if (!in_.Byte(&method) || !in_.Varint(&raw) || raw > len_ + 8 || raw > budget_left_) return false;
  budget_left_ -= raw;
  const uint8_t* p = nullptr;
  if (method == kRaw) {
    if (!in_.Bytes(raw, &p)) return false;
    column->assign(p, p + raw);
    return true;
  }
  if (method == kConstant) {
    if (raw == 0 || !in_.Bytes(1, &p)) return false;
    column->assign(raw, *p);
    return true;
  }
  uint64_t coded = 0;
  if (method > kZstd || !in_.Varint(&coded) || !in_.Bytes(coded, &p)) return false;
  column->resize(raw);
  switch (method) {
    case kRansOrder0: return rans::Decode(p, coded, 0, column->data(), raw);
    case kRansOrder1: return rans::Decode(p, coded, 1, column->data(), raw);
    // Only kBsc and kZstd get here: raw and constant have returned above, and larger method
    // numbers were refused.
    default: {
      const Codec* decoder = DecoderFor(method == kBsc ? kCodecBsc : kCodecZstd);
      return decoder && decoder->Decode(p, coded, column->data(), raw, nullptr);
    }
  }
}

class TablesCodec : public Codec {
 public:
  uint8_t Id() const override { return kCodecTables; }
  std::string Name() const override { return "tables"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    // Blocks are always coded as a tables body without the surcharge. Decoding needs no such
    // choice, as the payload's flags tell the two kinds apart.
    return tables::Encode(data, n, false, false, out, nullptr);
  }
  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size, Progress*) const override {
    return tables::Decode(packed, packed_size, dst, raw_size);
  }
  uint64_t EncodeMemory(uint64_t n) const override { return 8 * n + (16ull << 20); }
  double Speed(bool) const override { return 100.0; }
};

}  // namespace

bool Encode(const uint8_t* data, size_t n, bool end_record, bool bsc_surcharge, std::vector<uint8_t>* out,
            std::vector<StreamStat>* stats) {
  if (n == 0) return false;
  Model model;
  if (!Analyze(data, n, end_record, true, &model)) return false;

  std::vector<uint8_t> payload;
  payload.push_back(kVersion);
  payload.push_back(kComponentNamesFlag | (end_record ? kEndRecordFlag : 0));
  if (end_record) payload.insert(payload.end(), model.header, model.header + 3);
  PutVarint(&payload, model.entries);
  PutVarint(&payload, model.recipes);
  PutVarint(&payload, model.streams);
  PutVarint(&payload, model.time_unit);
  if (end_record) PutVarint(&payload, model.blocks);

  Writer writer(bsc_surcharge);
  const int columns = end_record ? kColumnCount : kFirstEndColumn;
  // The column id is implied by position, so Decode has to repeat this loop with the same bounds
  // and the same test for numbers.
  for (int id = 0; id < columns; ++id) {
    if (kColumnKinds[id].numbers)
      writer.Nums(kColumnKinds[id].name, model.columns[id]);
    else
      writer.Bytes_(kColumnKinds[id].name, model.columns[id].bytes);
  }
  writer.Finish();
  std::vector<StreamStat> records;
  writer.Append(&payload, stats ? &records : nullptr);
  if (stats) stats->insert(stats->end(), records.begin(), records.end());
  // Frees the columns before the check builds its own model. The writer still points into them, so
  // it must not be used after this.
  model = Model();

  std::vector<uint8_t> check(n);
  if (!Decode(payload.data(), payload.size(), check.data(), n) || std::memcmp(check.data(), data, n) != 0)
    return false;
  out->insert(out->end(), payload.begin(), payload.end());
  return true;
}

bool Decode(const uint8_t* payload, size_t n, uint8_t* out, size_t len) {
  // The two flags add up to 3, so a larger value has a bit set that this version does not know.
  if (n < 2 || payload[0] != kVersion || payload[1] > (kEndRecordFlag | kComponentNamesFlag)) return false;
  Model model;
  model.end_record = payload[1] & kEndRecordFlag;
  model.component_names = payload[1] & kComponentNamesFlag;
  Reader in(payload + 2, n - 2, len);
  if (model.end_record)
    for (uint8_t& b : model.header)
      if (!in.Byte(&b)) return false;
  if (!in.Varint(&model.entries) || !in.Varint(&model.recipes) || !in.Varint(&model.streams) ||
      !in.Varint(&model.time_unit) || model.time_unit == 0 || (model.end_record && !in.Varint(&model.blocks)))
    return false;
  const int columns = model.end_record ? kColumnCount : kFirstEndColumn;
  for (int id = 0; id < columns; ++id) {
    Column& column = model.columns[id];
    if (!(kColumnKinds[id].numbers ? in.Nums(&column) : in.Get(&column.bytes))) return false;
  }
  if (in.Left() != 0) return false;
  std::vector<uint8_t> rebuilt;
  // The result is built in a separate buffer, so `out` is written only once everything has
  // succeeded.
  if (!Synthesize(model, len, &rebuilt)) return false;
  if (len) std::memcpy(out, rebuilt.data(), len);
  return true;
}

std::unique_ptr<Codec> MakeTablesCodec() { return std::make_unique<TablesCodec>(); }

}  // namespace vorn::tables
