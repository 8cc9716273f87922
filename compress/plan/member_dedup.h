// Member de-duplication: a part whose content is a container (the tar inside a gzip file) is
// split into one entry per member when enough of its members duplicate other entries, so that
// those members are stored as references.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "compress/parts_reader.h"
#include "compress/plan/embedded_streams.h"
#include "compress/probes.h"
#include "core/model.h"

namespace vorn {

struct MemberDedup {
  std::vector<Entry>& entries;
  std::vector<StreamReport>& streams;
  ProbeResults& probes;  // one slot per stream, compacted with the streams
  std::vector<Recipe>& recipes;
  PartsReader& parts;
  const MembersMap& members;
  int threads = 1;
  const std::atomic<bool>* cancel = nullptr;
  bool debug = false;  // one line per proposal on standard error
};

// Proposes, decides and carries out the splits. False only when duplicate detection fails
// (its message in `error`); nothing is changed then.
bool DeduplicateMembers(MemberDedup& m, std::string* error);

}  // namespace vorn
