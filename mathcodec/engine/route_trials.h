// Route trials: which streams of a packed block compress better in an external block coded by a
// general codec (slot 0: bsc, slot 1: qelcm), judged on samples coded with the real codecs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "mathcodec/engine/ext_forms.h"
#include "mathcodec/engine/mathcodec.h"

namespace vorn {
namespace mathcodec {

struct FormCost {
  int form = 0;
  int width = 1;
  uint64_t cost = ~0ull;  // 1/65536 bit; all ones: none
};

// The cheapest (form, width) of the list for the whole stream, estimated from a sample of about
// `sample` bytes coded with `codec`; the sample's serialised bytes are added to *counter.
FormCost TryForms(const mcvec<long long>& values, const std::vector<std::pair<int, int>>& forms, uint64_t sample,
                  const Codec& codec, uint64_t* counter);

// Sets the routes of the streams worth moving; whether any got one.
bool Route(const mcvec<mcvec<long long>>& streams, const mcvec<unsigned long long>& costs,
           const std::vector<unsigned char>& text_like, uint64_t n, const EncodeOptions& options,
           mcvec<tv::ExtRoute>* routes);

// The routed block: packs the program again with the routes and codes the external blocks.
// Fills *raw with the external raw blocks.
std::vector<unsigned char> RoutedBlock(const m2::Prog& prog, const mcvec<mcvec<long long>>& streams,
                                       const mcvec<tv::ExtRoute>& routes, const EncodeOptions& options,
                                       ExternalBlocks* raw, EncodeReport* report);

// The process-wide trial codecs.
const Codec& QuickCoder();
const Codec& BscCoder();
const Codec& QelcmCoder();
const Codec& QelcmMaxCoder();

}  // namespace mathcodec
}  // namespace vorn
