// The codec interface, the registry that makes codecs by name, and the shared decoders by id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io.h"

namespace vorn {

constexpr uint64_t kUnlimitedBlock = ~0ull;

// What a codec is told about a block.
struct BlockHint {
  bool text = false;
  uint8_t filter = 0;
  uint8_t kind = 0;
  Progress* progress = nullptr;
  std::vector<uint64_t> cuts;
};

// A named codec. Every operation is const: one object serves several threads at once.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual uint8_t Id() const = 0;
  virtual std::string Name() const = 0;
  // Appends the packed form of `n` bytes to `out`.
  virtual bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const = 0;
  // Fills exactly `raw_size` bytes at `dst`.
  virtual bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
                      Progress* progress) const = 0;
  virtual uint64_t MaxBlock() const;
  virtual uint64_t EncodeMemory(uint64_t n) const;
  virtual uint64_t DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t raw_size) const;
  virtual int Threads() const;
  virtual int ThreadsFor(uint64_t n) const;
  virtual double Speed(bool text) const;
  virtual bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const;
  virtual bool DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                            Progress* progress) const;
};

// Codec ids as stored in archives.
enum CodecId : uint8_t {
  kCodecStore = 0,
  kCodecBsc = 1,
  kCodecLz = 4,
  kCodecQelbin = 5,
  kCodecQelcm = 7,
  kCodecZstd = 8,
  kCodecLzma = 9,
  kCodecTables = 10,
  kCodecMathcodec = 11,
};

// The codec of that name, or null for a name no factory knows.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeStoreCodec();
// The shared, process-wide decoder of a stored id; null for ids without one.
const Codec* DecoderFor(uint8_t id);
const char* CodecIdName(uint8_t id);

// Family factories; each returns null for a name outside its own grammar.
std::unique_ptr<Codec> MakeBscCodec(const std::string& name);
std::unique_ptr<Codec> MakeZstdCodec(const std::string& name);
std::unique_ptr<Codec> MakeLzmaCodec(const std::string& name);
std::unique_ptr<Codec> MakeQelcmCodec(const std::string& name);
std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name);
std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name);
namespace tables {
std::unique_ptr<Codec> MakeTablesCodec();
}

// Copies `n` bytes from source to sink in steps of at most 1 MiB, advancing the progress;
// throws Cancelled when the progress's cancel flag is set.
bool CopyStream(ByteSource* source, uint64_t n, ByteSink* sink, Progress* progress);

}  // namespace vorn
