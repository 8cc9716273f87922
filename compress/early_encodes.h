// Speculative whole-stream encodes: while the probes still run their routing trials, threads
// they leave idle encode streams that will be one block each, so that the block pipeline can
// take the finished output over instead of encoding the stream again.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "compress/block_plan.h"
#include "core/codec.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// One speculative encode of a whole stream.
struct Speculative {
  uint64_t stream = 0;
  uint64_t raw_size = 0;     // the stream's size when the encode was started
  int mode = 0;              // 0: Encode of the whole stream; 1: EncodeStream
  const Codec* codec = nullptr;
  uint8_t filter = 0;
  std::atomic<bool> cancel{false};  // the task's own stop flag
  Progress progress;                // counts into the caller's counter; stops on `cancel`
  StreamReport report;              // the stream as the task reads it
  std::vector<uint8_t> output;
  bool ok = false;    // the encode succeeded
  bool done = false;  // the task ran to its end
  double seconds = 0;
  std::future<void> result;
};

using SpeculationList = std::vector<std::unique_ptr<Speculative>>;

// What the launch looks at: the planned streams with the probes' results for each.
struct SpeculationRequest {
  const BlockSizing& sizing;  // streams, chosen codecs, settings, threads, budget, block limit
  const std::vector<Entry>& entries;
  EntryReader& reader;
  const std::vector<uint8_t>& dotnet_candidates;
  const std::vector<uint8_t>& mathcodec_candidates;
  bool members_recorded = false;  // member de-duplication may still rebuild streams
};

// Starts the speculative encodes, longest estimated first, on the threads that the routing
// trials leave idle (two per mathcodec candidate) and within half the memory budget. Streams a
// later probe may still change (a .NET candidate, filters 2, 12 and 13), mathcodec candidates,
// stored streams and streams of more than one block are left alone. Nothing starts with
// VORN_NO_SPECULATION set, without mathcodec candidates or without a spare thread.
void LaunchSpeculation(const SpeculationRequest& request, SpeculationList* list);

// For every planned block, the speculative encode it takes over, or null: the last block that
// starts its stream at offset 0, holds the whole stream, has the encode's mode and whose stream
// still has the encode's codec and filter and was not routed. Every encode no block takes is
// stopped, waited for, has its progress taken back and its output freed.
std::vector<Speculative*> TakeOverSpeculation(const BlockPlan& plan, const std::vector<StreamReport>& streams,
                                              const std::vector<const Codec*>& codecs,
                                              const std::vector<uint8_t>& routed, SpeculationList& list);

// Waits for a taken-over encode in steps of 20 ms, passing a set `stop` flag on to it, and takes
// back what it added to the progress counter. True when the task ran to its end; `ok`, `output`
// and `seconds` are then its own.
bool AwaitSpeculative(Speculative& s, const std::atomic<bool>* stop, bool* ok, std::vector<uint8_t>* output,
                      double* seconds);

// Stops every speculative encode and waits for it when it goes out of scope, so that no task
// outlives the compression.
class WaitForSpeculation {
 public:
  explicit WaitForSpeculation(SpeculationList& list) : list_(list) {}
  ~WaitForSpeculation();
  WaitForSpeculation(const WaitForSpeculation&) = delete;
  WaitForSpeculation& operator=(const WaitForSpeculation&) = delete;

 private:
  SpeculationList& list_;
};

}  // namespace vorn
