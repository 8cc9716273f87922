// The codec interface and the codec table: codecs by name, shared decoders by id.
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
  // The threads a block of n bytes occupies while it is coded, where each core runs
  // `threads_per_core` hardware threads (a codec that needs a whole core asks for all of them).
  virtual int ThreadsFor(uint64_t n, int threads_per_core) const;
  virtual double Speed(bool text) const;
  virtual bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const;
  virtual bool DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                            Progress* progress) const;
  // About how long decoding a block takes on one core; by default its raw size at `Speed`.
  // Last, so that the operations before it keep their slots.
  virtual double DecodeSeconds(uint64_t raw_size, uint64_t packed_size, bool text) const;
  // About how long encoding these bytes takes on one core; by default their size at `Speed`.
  virtual double EncodeSeconds(const uint8_t* data, size_t n, bool text) const;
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

// Filter ids as stored in archives (one byte per stream). A filter library adds the rows of its
// ids to the filter table (core/filter_table.h).
enum FilterId : uint8_t {
  kFilterNone = 0,
  kFilterX86 = 1,
  kFilterX64 = 2,
  kFilterDotnet = 3,
  kFilterArm64 = 4,
  kFilterArmThumb = 5,
  kFilterArm = 6,
  kFilterWav = 7,
  kFilterBmp = 8,
  kFilterFloat = 9,
  kFilterUtf16 = 10,
  kFilterRiscv = 11,
  kFilterXlsx = 12,
  kFilterJpeg = 13,
  kFilterX64Unwind = 14,
};
constexpr uint8_t kLastFilterId = kFilterX64Unwind;

// Whether the archive's tables record each file's filtered size for a stream of this filter:
// the framed whole-file filters (worksheet and JPEG), whether this build has them or not.
constexpr bool FilterRecordsSizes(uint8_t id) { return id == kFilterXlsx || id == kFilterJpeg; }

// The codec table. Every codec family is one row: its stored id, its factory (which holds the
// family's name grammar) and the shared decoder of its blocks. The core's own codecs (store, bsc,
// zstd, lzma, tables) are in it from the start; an engine adds its row from its own folder, so
// a new codec needs no edit of the core:
//
//   // exe/register.cpp
//   #include "core/codec.h"
//   AVELOR_LINK_ANCHOR(avelor_exe_codecs)
//   namespace vorn { namespace {
//   const CodecRegistration kRow({kCodecQelbin, MakeQelbinCodec, [] { return MakeQelbinCodec("qelbin-b"); }});
//   } }
//
//   # exe/CMakeLists.txt
//   avelor_engine(avelor_exe exe avelor_exe_codecs register.cpp ...)
//
// avelor_engine() makes every program that links the library keep the anchor's object file, so
// the registration object is built before main. A row's id must be new to the table.
struct CodecFamily {
  uint8_t id = 0;
  // The codec of a name in the family's grammar; null for every other name.
  std::unique_ptr<Codec> (*make)(const std::string& name) = nullptr;
  // The process-wide decoder of the id's blocks, made on first use: a codec of the family
  // whose Decode reads any block of the id.
  std::unique_ptr<Codec> (*decoder)() = nullptr;
  // How many bytes from a block's start the decoder's DecodeMemory wants to see; 0 for none.
  size_t head = 0;
  // The threads decoding a block needs, judged from those first bytes, when more than the
  // decoder's ThreadsFor says; null when ThreadsFor tells it all.
  int (*head_threads)(const uint8_t* head, size_t count, uint64_t raw_size, int threads_per_core) = nullptr;
};

// Adds a row to the codec table; a static object of the engine's library makes it.
struct CodecRegistration {
  explicit CodecRegistration(const CodecFamily& family);
};

// Defines the symbol that avelor_engine(<target> <folder> <anchor> ...) asks the linker for.
#define AVELOR_LINK_ANCHOR(anchor) \
  extern "C" void anchor() {}

// The codec of that name, or null for a name no row's factory knows.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeStoreCodec();
// The shared, process-wide decoder of a stored id; null for ids without one.
const Codec* DecoderFor(uint8_t id);
// The table's row of an id; null for an id no codec in this build has.
const CodecFamily* CodecRow(uint8_t id);
// The name of a stored id, known for every id the format defines, whether built or not.
const char* CodecIdName(uint8_t id);

// Factories of the core's own families; each returns null for a name outside its grammar.
std::unique_ptr<Codec> MakeBscCodec(const std::string& name);
std::unique_ptr<Codec> MakeZstdCodec(const std::string& name);
std::unique_ptr<Codec> MakeLzmaCodec(const std::string& name);
namespace tables {
std::unique_ptr<Codec> MakeTablesCodec();
}

// Copies `n` bytes from source to sink in steps of at most 1 MiB, advancing the progress;
// throws Cancelled when the progress's cancel flag is set.
bool CopyStream(ByteSource* source, uint64_t n, ByteSink* sink, Progress* progress);

}  // namespace vorn
