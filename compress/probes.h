// The probes of a compression: for every planned stream, its codec (from the request or the
// level preset, a long-range choice, or the store codec for data that does not pay), its content
// filter (for .NET assemblies by their round trip through the filter), and whether the mathcodec
// codes it better than the class's codec (the routing trial). Once every stream has its codec
// a stream settled for good by its probe may be encoded early, on the threads the probes leave idle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compress/codec_choice.h"
#include "compress/probe_filters.h"
#include "compress/early_encodes.h"
#include "compress/whole_file_probes.h"
#include "core/codec.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// What the probes settle per stream, one element each.
struct ProbeResults {
  StreamCodecs codecs;
  std::vector<std::string> errors;        // "cannot read " and a name, or empty
  std::vector<uint8_t> dotnet;            // the .NET round trip decided the filter
  std::vector<uint8_t> mathcodec;         // the routing trial ran
  std::vector<std::string> mathcodec_logs;
  std::vector<uint8_t> routed;            // coded by the mathcodec
  std::vector<uint64_t> reference_per_mib;  // a routed stream's best reference size per MiB
  std::vector<uint8_t> second_test_text;  // routed by the second test on a text or code stream
  std::vector<std::string> mathcodec_names;
  std::vector<std::vector<uint8_t>> kept;  // the mathcodec's coding of a whole routed stream
  std::vector<const Codec*> alternative;  // a routed stream's codec before the routing
  std::vector<uint8_t> fast_path;         // degenerate: coded with the fast codec in short blocks

  void Resize(size_t n);
};

using CodecMaker = std::unique_ptr<Codec> (*)(const std::string& name);

struct ProbeRequest {
  std::vector<StreamReport>& streams;  // filters and long-range windows are written here
  const std::vector<Entry>& entries;
  EntryReader& reader;  // read only with its thread-safe ReadAt and OpenFile
  const Settings& settings;
  int threads = 1;
  uint64_t memory = 0;       // the budget
  uint64_t block_limit = 0;
  bool mathcodec_routing = false;  // no named codec, a preset that allows it, VORN_NO_MATHCODEC unset
  bool members_recorded = false;   // member de-duplication will still run
  const FilterTools& filters;
  // Makes the mathcodec of the routing trial; the registry unless a test stands in for it.
  CodecMaker make_mathcodec = MakeCodec;
  // The x64 unwind-data test's limits; the probe settles that filter unless member
  // de-duplication may still change the stream's files.
  UnwindProbeLimits unwind;
  // Told of every probe's threads and of every stream its probe settles for good; may be null.
  EarlyEncodes* early = nullptr;
};

// Probes every stream on `threads` threads. False only when the cancel flag stopped it; a read
// that failed leaves its message in the stream's error.
bool RunProbes(const ProbeRequest& request, ProbeResults* results);

}  // namespace vorn
