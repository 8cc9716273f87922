// The arrangement of the small files of one class and content kind before they are cut into
// streams: the similarity order for context-mixing codecs, and the choice of one long-range
// stream when the usual cuts would lose much repeated content.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/parts_reader.h"
#include "core/model.h"

namespace vorn {

struct SmallFilePlanning {
  std::vector<Entry>& entries;
  PartsReader& reader;
  const Settings& settings;
  int threads = 1;
  bool order_enabled = true;  // off: no list is ordered by similarity
  bool debug = false;         // reuse profiles on standard error
  double order_seconds = 0;   // time spent ordering, over all calls
  double reuse_seconds = 0;   // time spent profiling, over all calls
};

struct SmallFileStreams {
  bool long_range = false;
  uint8_t window = 0;  // the window exponent of a long-range stream
};

// Arranges `files` (the files below 4 MiB of one class and kind, in name order): reorders them
// by similarity where the preset's codec for the class is a context-mixing one, and decides
// whether they form one long-range stream. False with "cancelled" or "cannot read a file to
// compress" in `error`.
bool ArrangeSmallFiles(SmallFilePlanning& planning, uint8_t file_class, uint8_t kind, std::vector<uint32_t>* files,
                       SmallFileStreams* out, std::string* error);

}  // namespace vorn
