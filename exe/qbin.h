// The executables codec's engine entry: the QBIN container and its block driver. A call filters
// the input (once over the whole input, or per block), cuts it into at most 16 blocks, codes them
// on worker threads with one of the back ends and writes one self-contained container; the
// decoder checks every header field and the whole block table before it touches the output.
//
// Container (all integers unsigned LEB128 varints):
//   "QBIN", version 2, filter id, back-end id, flags 0,
//   raw size, raw size after the whole-input filter (the same value), block count 1..16,
//   per block its raw size and its payload size, then the payloads in block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelbin {

// Progress and cancel callbacks handed to the back ends; they may be called from several block
// workers at once, so the owner serialises them.
struct QelHooks {
  void (*progress)(void* user, size_t bytes) = nullptr;
  bool (*cancelled)(void* user) = nullptr;
  void* user = nullptr;
};

struct QelBinConfig {
  uint8_t filter = 0;   // filter id 0..11
  uint8_t codec = 0;    // back-end id 0..2
  int32_t blocks = 0;   // 0 or less: the driver chooses
  int32_t threads = 1;  // most threads on blocks, the caller included; 0 or less counts as 1
  int32_t level = 1;    // 0 fast, 1 balanced, 2 max
  int32_t context = 0;  // 1 x86 contexts, 2 word contexts, else automatic
  int32_t x86_width = 0;  // 1 32-bit x86, 2 x86-64, else from the filter
  const QelHooks* hooks = nullptr;
};

// What a back end is told about one block.
struct QelCodecOptions {
  int32_t code32 = 0;   // 1 for 32-bit x86 code
  int32_t level = 1;
  int32_t context = 0;  // 0 x86 contexts, 1 word contexts
  const QelHooks* hooks = nullptr;
  // When set, the context-mixing back end stores the cost of every byte here (1/256 bit).
  uint16_t* costs = nullptr;
};

struct QelBinStageMetric {
  std::string name;
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
  double ms = 0;
};

struct QelBinMetrics {
  std::vector<QelBinStageMetric> stages;
  uint64_t header_bytes = 0;
};

// Codes `len` bytes into one container. Throws std::runtime_error on an unknown filter or
// back-end id and passes on what a filter or back end throws.
std::vector<uint8_t> qelbin_compress(const uint8_t* data, size_t len, QelBinMetrics& metrics,
                                     const QelBinConfig& config);
std::vector<uint8_t> qelbin_compress(const std::vector<uint8_t>& data, QelBinMetrics& metrics,
                                     const QelBinConfig& config);

// Decodes one container into exactly `out_len` bytes at `out`. Every header field and the whole
// block table are checked before anything is written; each failure throws std::runtime_error
// with its own message. `config`, when given, receives the container's filter and back-end ids.
void qelbin_decompress_into(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, QelBinMetrics* metrics,
                            QelBinConfig* config, int threads, const QelHooks* hooks);

// Decodes a container into a new buffer of its stored raw size. The container is checked whole
// before anything is allocated, and a stored size above `max_raw` is refused
// ("qelbin: decoded size exceeds the limit"), so a small hostile container cannot make it
// allocate more than its caller allows.
std::vector<uint8_t> qelbin_decompress(const std::vector<uint8_t>& container, QelBinMetrics* metrics,
                                       QelBinConfig* config, int threads, uint64_t max_raw);

// The stored raw size, after checking the length and the magic.
uint64_t qelbin_decoded_size(const uint8_t* data, size_t len);

int qelbin_filter_id(const std::string& name);  // 0..11, -1 for any other name
int qelbin_codec_id(const std::string& name);   // 0 store, 1 o1, 2 cm, -1 otherwise
const char* qelbin_filter_name(uint8_t id);     // "?" out of range
const char* qelbin_codec_name(uint8_t id);
std::string qelbin_filter_choices();  // "none, x86, x64, dotnet, ..."
std::string qelbin_codec_choices();   // "store, o1, cm"

void put_varint(std::vector<uint8_t>& out, uint64_t v);
// Reads at most ten bytes from `pos`: "qelbin: truncated header" when the bytes run out, and
// "qelbin: malformed varint" when a tenth byte has its continuation bit; a tenth byte otherwise
// gives only its lowest bit, as bit 63.
uint64_t get_varint(const uint8_t* data, size_t len, size_t& pos);

}  // namespace qelbin
