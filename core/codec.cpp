/*
 * Holds the default behaviour of codecs, the store codec, and the table that finds codecs by name
 * or stored id. MakeCodec asks the rows' factories in turn and gives the caller a new object;
 * DecoderFor returns a shared one. The shared decoders are built once, at the first DecoderFor
 * call, so rows must be registered before then: a later row would be found by name but have no
 * decoder.
 */
#include "core/codec.h"

#include <algorithm>
#include <cstring>

namespace vorn {

uint64_t Codec::MaxBlock() const { return 1ull << 30; }
// A 16 MiB block, for example, is put at 4 * 16 + 64 = 128 MiB.
uint64_t Codec::EncodeMemory(uint64_t n) const { return 4 * n + (64ull << 20); }
uint64_t Codec::DecodeMemory(const uint8_t*, size_t, uint64_t raw_size) const { return EncodeMemory(raw_size); }
int Codec::Threads() const { return 1; }
int Codec::ThreadsFor(uint64_t, int) const { return Threads(); }
double Codec::Speed(bool) const { return 4.0; }
double Codec::DecodeSeconds(uint64_t raw_size, uint64_t, bool text) const {
  // Speed is in units of 10^6 bytes per second: 8,000,000 bytes at 4.0 take 2 seconds.
  return (static_cast<double>(raw_size) / 1e6) / Speed(text);
}
double Codec::EncodeSeconds(const uint8_t*, size_t n, bool text) const {
  return (static_cast<double>(n) / 1e6) / Speed(text);
}
// The stream defaults return false with source and sink untouched; a codec with a stream path
// overrides them.
bool Codec::EncodeStream(ByteSource*, uint64_t, const BlockHint&, ByteSink*) const { return false; }
bool Codec::DecodeStream(ByteSource*, uint64_t, ByteSink*, uint64_t, Progress*) const { return false; }

bool CopyStream(ByteSource* source, uint64_t n, ByteSink* sink, Progress* progress) {
  if (n == 0) return true;
  std::vector<uint8_t> buffer(std::min<uint64_t>(n, 1ull << 20));
  while (n > 0) {
    if (progress) progress->ThrowIfCancelled();
    size_t k = static_cast<size_t>(std::min<uint64_t>(buffer.size(), n));
    // A short read is a failure. Chunks written before it stay in the sink, so the caller must
    // discard the output on false.
    if (source->Read(buffer.data(), k) != k) return false;
    if (!sink->Write(buffer.data(), k)) return false;
    if (progress) progress->Advance(k);
    n -= k;
  }
  return true;
}

namespace {

class StoreCodec : public Codec {
 public:
  uint8_t Id() const override { return kCodecStore; }
  std::string Name() const override { return "store"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    out->insert(out->end(), data, data + n);
    return true;
  }
  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size, Progress*) const override {
    if (packed_size != raw_size) return false;
    // Guarded because memcpy needs valid pointers even for zero bytes, and an empty block may come
    // with a null dst.
    if (raw_size) std::memcpy(dst, packed, raw_size);
    return true;
  }
  uint64_t MaxBlock() const override { return kUnlimitedBlock; }
  // The inherited DecodeMemory calls this, so decoding is counted as 0 too.
  uint64_t EncodeMemory(uint64_t) const override { return 0; }
  double Speed(bool) const override { return 1000.0; }
  // Writes the same bytes as Encode, so either decode path reads the result of either encode path.
  bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const override {
    return CopyStream(source, n, sink, hint.progress);
  }
  bool DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                    Progress* progress) const override {
    if (packed_size != raw_size) return false;
    return CopyStream(source, packed_size, sink, progress);
  }
};

std::unique_ptr<Codec> MakeStoreByName(const std::string& name) {
  return name == "store" ? MakeStoreCodec() : nullptr;
}

// The rows, in the order of registration; the core's own come first.
std::vector<CodecFamily>& Rows() {
  // A function-local static is built on first use, so registration objects in other source files
  // can add rows during static initialisation, whatever their order. The tables row has no factory
  // and is reached by id alone.
  static std::vector<CodecFamily> rows = {
      {kCodecStore, MakeStoreByName, MakeStoreCodec},
      {kCodecBsc, MakeBscCodec, [] { return MakeBscCodec("bsc-e2"); }},
      {kCodecZstd, MakeZstdCodec, [] { return MakeZstdCodec("zstd-9"); }},
      {kCodecLzma, MakeLzmaCodec, [] { return MakeLzmaCodec("lzma-6"); }},
      {kCodecTables, nullptr, tables::MakeTablesCodec},
  };
  return rows;
}

// The shared decoders, made together on the first question, after every registration.
const std::vector<std::unique_ptr<Codec>>& SharedDecoders() {
  static const std::vector<std::unique_ptr<Codec>> decoders = [] {
    // One slot for each value of a uint8_t id, so DecoderFor needs no range check; ids without a
    // decoder stay null.
    std::vector<std::unique_ptr<Codec>> made(256);
    for (const CodecFamily& row : Rows())
      if (row.decoder) made[row.id] = row.decoder();
    return made;
  }();
  return decoders;
}

}  // namespace

// Ids must be unique: with a duplicate, CodecRow would find the first row while SharedDecoders
// kept the last decoder made.
CodecRegistration::CodecRegistration(const CodecFamily& family) { Rows().push_back(family); }

std::unique_ptr<Codec> MakeStoreCodec() { return std::make_unique<StoreCodec>(); }

std::unique_ptr<Codec> MakeCodec(const std::string& name) {
  for (const CodecFamily& row : Rows()) {
    if (!row.make) continue;
    // The first factory to accept the name wins, so the name grammars of different rows must not
    // overlap.
    if (std::unique_ptr<Codec> codec = row.make(name)) return codec;
  }
  return nullptr;
}

// The table owns the object; callers must not delete it.
const Codec* DecoderFor(uint8_t id) { return SharedDecoders()[id].get(); }

// The pointer leads into the vector and holds only until another row is added.
const CodecFamily* CodecRow(uint8_t id) {
  for (const CodecFamily& row : Rows())
    if (row.id == id) return &row;
  return nullptr;
}

const char* CodecIdName(uint8_t id) {
  // Indexed by stored id, so unassigned ids keep a place: 8 must land on "zstd".
  static const char* const kNames[] = {"store", "bsc",  "unknown", "unknown", "lz",     "qelbin",
                                       "unknown", "qelcm", "zstd", "lzma",    "tables", "mathcodec"};
  return id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[id] : "unknown";
}

}  // namespace vorn
