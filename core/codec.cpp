#include "core/codec.h"

#include <algorithm>
#include <cstring>

namespace vorn {

uint64_t Codec::MaxBlock() const { return 1ull << 30; }
uint64_t Codec::EncodeMemory(uint64_t n) const { return 4 * n + (64ull << 20); }
uint64_t Codec::DecodeMemory(const uint8_t*, size_t, uint64_t raw_size) const { return EncodeMemory(raw_size); }
int Codec::Threads() const { return 1; }
int Codec::ThreadsFor(uint64_t) const { return Threads(); }
double Codec::Speed(bool) const { return 4.0; }
bool Codec::EncodeStream(ByteSource*, uint64_t, const BlockHint&, ByteSink*) const { return false; }
bool Codec::DecodeStream(ByteSource*, uint64_t, ByteSink*, uint64_t, Progress*) const { return false; }

bool CopyStream(ByteSource* source, uint64_t n, ByteSink* sink, Progress* progress) {
  if (n == 0) return true;
  std::vector<uint8_t> buffer(std::min<uint64_t>(n, 1ull << 20));
  while (n > 0) {
    if (progress) progress->ThrowIfCancelled();
    size_t k = static_cast<size_t>(std::min<uint64_t>(buffer.size(), n));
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
    if (raw_size) std::memcpy(dst, packed, raw_size);
    return true;
  }
  uint64_t MaxBlock() const override { return kUnlimitedBlock; }
  uint64_t EncodeMemory(uint64_t) const override { return 0; }
  double Speed(bool) const override { return 1000.0; }
  bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const override {
    return CopyStream(source, n, sink, hint.progress);
  }
  bool DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                    Progress* progress) const override {
    if (packed_size != raw_size) return false;
    return CopyStream(source, packed_size, sink, progress);
  }
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct SharedDecoders {
  std::unique_ptr<Codec> store = MakeStoreCodec();
  std::unique_ptr<Codec> bsc = MakeBscCodec("bsc-e2");
  // Every context-mixing block names its own model set and level, so a codec of any set decodes it.
  std::unique_ptr<Codec> qelcm = MakeQelcmCodec("qelcm-max");
  std::unique_ptr<Codec> qelbin = MakeQelbinCodec("qelbin-b");
  std::unique_ptr<Codec> zstd = MakeZstdCodec("zstd-9");
  std::unique_ptr<Codec> lzma = MakeLzmaCodec("lzma-6");
  std::unique_ptr<Codec> mathcodec = MakeMathcodecCodec("mathcodec");
  std::unique_ptr<Codec> tables = tables::MakeTablesCodec();
};

}  // namespace

std::unique_ptr<Codec> MakeStoreCodec() { return std::make_unique<StoreCodec>(); }

std::unique_ptr<Codec> MakeCodec(const std::string& name) {
  if (name == "store") return MakeStoreCodec();
  if (StartsWith(name, "bsc-")) return MakeBscCodec(name);
  if (StartsWith(name, "qelcm-")) return MakeQelcmCodec(name);
  if (StartsWith(name, "qelbin-")) return MakeQelbinCodec(name);
  if (StartsWith(name, "zstd-")) return MakeZstdCodec(name);
  if (StartsWith(name, "lzma-")) return MakeLzmaCodec(name);
  if (StartsWith(name, "mathcodec")) return MakeMathcodecCodec(name);
  return nullptr;
}

const Codec* DecoderFor(uint8_t id) {
  static const SharedDecoders decoders;
  switch (id) {
    case kCodecStore: return decoders.store.get();
    case kCodecBsc: return decoders.bsc.get();
    case kCodecQelbin: return decoders.qelbin.get();
    case kCodecQelcm: return decoders.qelcm.get();
    case kCodecZstd: return decoders.zstd.get();
    case kCodecLzma: return decoders.lzma.get();
    case kCodecTables: return decoders.tables.get();
    case kCodecMathcodec: return decoders.mathcodec.get();
    default: return nullptr;
  }
}

const char* CodecIdName(uint8_t id) {
  static const char* const kNames[] = {"store", "bsc",  "unknown", "unknown", "lz",     "qelbin",
                                       "unknown", "qelcm", "zstd", "lzma",    "tables", "mathcodec"};
  return id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[id] : "unknown";
}

}  // namespace vorn
