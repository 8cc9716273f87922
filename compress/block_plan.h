// The archive's shape: which files share a solid stream, and how every stream is cut into
// blocks with their modes, memory estimates, costs and reading order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/exec/pipeline.h"
#include "core/model.h"

namespace vorn {

constexpr uint32_t kNoGroup = 0xFFFFFFFFu;
constexpr uint64_t kLongRangeBytes = 1ull << 30;

// One planned block.
struct BlockRef {
  uint64_t stream = 0;
  uint64_t offset = 0;    // in the stream
  uint64_t raw_size = 0;
  int mode = 0;           // 0 coded in memory, 1 stream-coded on a worker, 2 stream-coded by the writer
};

// The number of content kinds of a class.
int KindsOfClass(uint8_t file_class);

// Arranges the files below 4 MiB of one class and kind, given in file order, before they are
// cut: may reorder them, and may make them long-range streams (cut at 1 GiB, with a window
// exponent). False stops the cutting.
using ArrangeFiles = std::function<bool(uint8_t file_class, uint8_t kind, std::vector<uint32_t>* files,
                                        bool* long_range, uint8_t* window)>;

// Forms the streams class by class and kind by kind: files below 4 MiB in file order (or as
// `arrange` leaves them), cut into streams of at most 32 MiB; every larger file in a stream of
// its own together with the large files whose group root it is. `kinds` and `group_roots` hold
// one value per entry. Empty when `arrange` failed.
std::vector<StreamReport> CutStreams(const std::vector<Entry>& entries, const std::vector<uint8_t>& kinds,
                                     const std::vector<uint32_t>& group_roots, const ArrangeFiles& arrange = {});

// What the probes decided for the streams they routed to the mathcodec, one element per stream.
struct Routing {
  const std::vector<uint8_t>& routed;
  const std::vector<uint8_t>& second_test_text;  // the second test decided on a text or code stream
  const std::vector<const Codec*>& alternative;  // the codec routing replaced
  const std::vector<uint64_t>& reference_per_mib;  // the best reference codec's bytes per MiB
  const std::vector<std::vector<uint8_t>>& kept;   // the mathcodec's coding of a whole stream
};

// What the block size of a stream depends on.
struct BlockSizing {
  const std::vector<StreamReport>& streams;
  const std::vector<const Codec*>& codecs;  // the chosen codec of every stream
  const Settings& settings;
  int threads = 1;
  uint64_t memory = 0;       // the budget
  uint64_t block_limit = 0;
  const Routing* routing = nullptr;  // null before the routing
  const std::vector<uint8_t>* fast_path = nullptr;  // the probes' degenerate streams
};

// Where the stream's files after its first begin within the `size` bytes from `offset`, counted
// from `offset`: the file cuts a block's codec is told of.
std::vector<uint64_t> FileCuts(const StreamReport& stream, const std::vector<Entry>& entries, uint64_t offset,
                               uint64_t size);

// Whether the probes routed stream s to the mathcodec.
inline bool Routed(const Routing* routing, size_t s) {
  return routing && s < routing->routed.size() && routing->routed[s];
}

// Sum of the raw sizes of the streams that are not stored.
uint64_t CodedRawBytes(const std::vector<StreamReport>& streams, const std::vector<const Codec*>& codecs);

// The block size of stream s; `total` is CodedRawBytes.
uint64_t StreamBlockSize(const BlockSizing& sizing, size_t s, uint64_t total);

// Whether stream s is one block whatever the other streams are: the planned block size is
// smallest when the coded streams hold no more than s itself, and s still fits in one block then.
bool OneBlockAlways(const BlockSizing& sizing, size_t s);

// The mode of a block of `size` bytes coded with `codec`, whose memory estimate is `memory`.
int BlockMode(const BlockSizing& sizing, const Codec& codec, uint64_t size, uint64_t memory);

struct BlockPlan {
  std::vector<BlockRef> blocks;
  std::vector<JobCost> costs;
  std::vector<double> seconds;           // estimated coding time of every block
  std::vector<size_t> order;             // reading order
  std::vector<uint64_t> blocks_per_stream;
  double scale = 1.0;                    // input bytes per stream byte, for the progress counter
  std::vector<std::pair<uint32_t, uint64_t>> read_ahead;  // (entry, bytes) in reading order
};

// Whether a block of `size` bytes of a stream of class `file_class`, coded with `codec`, is also
// tried with the preset's second codec (which keeps the smaller result).
bool TriesSecondCodec(const Codec& codec, uint8_t file_class, uint64_t size);

// Cuts every stream into blocks and orders them for reading. `second` is the preset's second
// codec or null; `input_bytes` the bytes of the entries that are neither parts nor folders.
BlockPlan PlanBlocks(const BlockSizing& sizing, const std::vector<Entry>& entries, const Codec* second,
                     uint64_t input_bytes);

}  // namespace vorn
