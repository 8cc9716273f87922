// The mathcodec's entry points: encoding a block of structured input into a mathcodec block,
// decoding it, and the memory the two need.
//
// Block layout: version 1; the number of external blocks (0 to 2); each external block as slot,
// codec id, raw size, packed size and the packed bytes; then the "MC2" payload to the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/ext_forms.h"
#include "mathcodec/engine/region.h"

namespace vorn {
namespace mathcodec {

struct EncodeOptions {
  unsigned char try_bsc = 0;    // run the bsc route trials
  unsigned char try_qelcm = 0;  // run the qelcm-bal route trials
  unsigned char max_mode = 0;   // route text-like streams to the "qelcm-max" external block
  unsigned char reserved = 0;
};

struct EncodeReport {
  std::string kinds;  // the kind names of the program's regions, joined with "+"
  uint64_t streams = 0;
  uint64_t bsc_streams = 0;
  uint64_t qelcm_streams = 0;
  uint64_t payload_bytes = 0;
  uint64_t bsc_raw_bytes = 0;
  uint64_t qelcm_raw_bytes = 0;
  bool all_raw = false;
  uint64_t plain_bytes = 0;
  std::string error;
};

// The external raw blocks of a routed block, indexed by slot.
using ExternalBlocks = std::pair<std::vector<unsigned char>, std::vector<unsigned char>>;

// Appends the mathcodec block of data[0..n) to *out. False (with *out as it was) when the block
// cannot be coded, when discovery found no structure in it, or when its check decode failed.
bool Encode(const unsigned char* data, size_t n, const EncodeOptions& options, std::vector<unsigned char>* out,
            EncodeReport* report, const std::vector<uint64_t>* cuts);

// Fills out[0..n) from a packed block; false for a damaged block. A set `cancel` flag stops the
// decode between regions.
bool Decode(const unsigned char* packed, size_t size, unsigned char* out, size_t n,
            const std::atomic<bool>* cancel = nullptr);

// From the first bytes of a packed block: whether its external blocks may need the qelcm decoder,
// and the extra memory they need.
std::pair<bool, uint64_t> ReadExternal(const unsigned char* head, size_t count, uint64_t n);

// The starts of the segments a block is coded in: the file cuts that lie ascending inside the
// block, less those whose first line repeats the previous segment's first line.
std::vector<uint64_t> SegmentStarts(const unsigned char* data, uint64_t n, const std::vector<uint64_t>* cuts);

uint64_t EncodeMemory(uint64_t n);
uint64_t DecodeMemory(uint64_t n);

namespace detail {
// Decode for the encoder's final check: `ext` (or null) stands in for the external blocks, and a
// failure's message, prefixed "check: ", goes to *error.
bool DecodeChecked(const unsigned char* packed, size_t size, unsigned char* out, size_t n, const ExternalBlocks* ext,
                   std::string* error);
}  // namespace detail

}  // namespace mathcodec
}  // namespace vorn

namespace m2 {
// The MC2 payload of a program and its streams; routes, ext (two blocks) and costs may be null.
mcvec<unsigned char> pack2(const Prog& prog, const mcvec<mcvec<long long>>& streams, const mcvec<tv::ExtRoute>* routes,
                           mcvec<unsigned char>* ext, mcvec<unsigned long long>* costs);

// The region program of one segment, from the region planner (discover/planner.cpp); tests may
// stand in for it process-wide with set_discover (null restores the planner).
Prog discover(const unsigned char* data, uint64_t n);
using DiscoverFn = Prog (*)(const unsigned char* data, uint64_t n);
void set_discover(DiscoverFn fn);
}  // namespace m2
