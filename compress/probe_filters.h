// The content detectors and filters that the probes choose a stream's filter with. A member
// left null is one this build does not have: its detector finds nothing, and a filter that
// `usable` does not accept is never given to a stream, so that no stream is written with a
// filter that its reading or its extraction could not apply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/code_detect.h"
#include "compress/plan/content_tests.h"
#include "compress/probe_samples.h"
#include "filters/filter_stream.h"

namespace vorn {

struct FilterTools {
  // Whether streams can be written with this filter (the streaming ids 1, 2, 4 to 11, and 14)
  // and extracted.
  bool (*usable)(uint8_t filter) = nullptr;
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

// The filters a stream may be given: the streaming ones and x64 with unwind data.
inline bool UsableFilter(uint8_t filter) { return IsStreamingFilter(filter) || filter == kFilterX64Unwind; }

// The tools this build has: the streaming filters and the content detectors.
inline const FilterTools& BuiltFilterTools() {
  static const FilterTools tools{UsableFilter,      FilterEncode,       LooksLikeX86Code,  DetectArmCode,
                                 DetectMediaKind,   LooksLikeFloatData, LooksLikeUtf16Text};
  return tools;
}

}  // namespace vorn
