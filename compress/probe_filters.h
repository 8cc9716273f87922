// The content detectors and filters that the probes choose a stream's filter with. A member
// left null is one this build does not have: its detector finds nothing, and a filter that
// `table` does not hold is never given to a stream, so that no stream is written with a filter
// that its reading or its extraction could not apply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/code_detect.h"
#include "core/filter_table.h"
#include "compress/plan/content_tests.h"
#include "compress/probe_samples.h"
#include "filters/filter_stream.h"

namespace vorn {

struct FilterTools {
  // The filters streams can be written with and extracted; null for none.
  const FilterTable* table = nullptr;
  // The one-shot forward filter, for the filter trials on a sample.
  ProbeFilterFn apply = nullptr;
  bool (*looks_like_x86)(const uint8_t* data, size_t n) = nullptr;
  // 4 arm64, 5 armt, 6 arm, 0 none.
  uint8_t (*detect_arm)(const uint8_t* data, size_t n) = nullptr;
  // 1 audio, 2 bitmap, 0 neither.
  uint8_t (*detect_media)(const uint8_t* data, size_t n) = nullptr;
  bool (*looks_like_float)(const uint8_t* data, size_t n) = nullptr;
  bool (*looks_like_utf16)(const uint8_t* data, size_t n) = nullptr;
};

// The tools this build has: its filter table and the content detectors.
inline const FilterTools& BuiltFilterTools() {
  static const FilterTools tools{&BuiltFilters(),   FilterEncode,       LooksLikeX86Code,  DetectArmCode,
                                 DetectMediaKind,   LooksLikeFloatData, LooksLikeUtf16Text};
  return tools;
}

}  // namespace vorn
