// Early whole-stream encodes: a stream whose probe has settled everything about it, and that is
// one block whatever the other streams' decisions are, is encoded while the other probes and the
// rest of the planning still run, on the threads they leave idle, so that the block pipeline can
// take the output over instead of encoding the stream again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "compress/block_plan.h"
#include "core/codec.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// One early encode of a whole stream.
struct Speculative {
  uint64_t stream = 0;
  uint64_t raw_size = 0;     // the stream's size when the encode was started
  int mode = 0;              // 0: Encode of the whole stream; 1: EncodeStream
  const Codec* codec = nullptr;
  uint8_t filter = 0;
  int threads = 1;           // the threads the encode occupies
  uint64_t memory = 0;       // its memory estimate
  std::chrono::steady_clock::time_point started;
  std::atomic<bool> cancel{false};  // the task's own stop flag
  Progress progress;                // counts into the caller's counter; stops on `cancel`
  StreamReport report;              // the stream as the task reads it
  std::vector<uint8_t> input;       // the stream's bytes, for the block that takes the encode over
  std::vector<uint8_t> output;
  bool ok = false;    // the encode succeeded
  bool done = false;  // the task ran to its end
  double seconds = 0;
  std::future<void> result;
};

using SpeculationList = std::vector<std::unique_ptr<Speculative>>;

// What the early encodes look at: the planned streams, with the chosen codec of each stream
// filled in by its probe.
struct SpeculationRequest {
  const BlockSizing& sizing;  // streams, chosen codecs, settings, threads, budget, block limit
  const std::vector<Entry>& entries;
  EntryReader& reader;
  bool members_recorded = false;  // member de-duplication may still rebuild and renumber streams
};

// Starts the early encodes and accounts for the threads they share with the probes. The probes
// announce each stream's probe as it begins and ends; an encode starts only when every probe has
// begun, on threads no probe and no other encode occupies (while probes run, the encodes take
// fewer than half the threads; once the probes are over, at least one is left to the planning),
// the longest estimated first and within half the memory budget. Nothing starts with
// VORN_NO_SPECULATION set, with member de-duplication still to run or with fewer than two
// threads. Stops every encode and waits for it when it goes out of scope, so that no task
// outlives the compression.
class EarlyEncodes {
 public:
  EarlyEncodes(const SpeculationRequest& request, size_t probes);
  ~EarlyEncodes();
  EarlyEncodes(const EarlyEncodes&) = delete;
  EarlyEncodes& operator=(const EarlyEncodes&) = delete;

  // A stream's probe begins or ends on a probe thread.
  void ProbeBegins();
  void ProbeEnds();
  // A probe runs a trial on a thread of its own beside it, or that trial has ended.
  void HelperBegins();
  void HelperEnds();
  // Stream i's probe has ended, and no later step can change its codec or filter (it is no
  // mathcodec candidate; the .NET round trip ran in the probe): the stream is encoded early
  // unless it is stored, has a framed whole-file filter (settled after the probes) or may be cut
  // into more than one block.
  void Offer(size_t i);
  // No encode starts after this; the block pipeline takes over those that did.
  void Close();
  // The threads the running encodes occupy.
  int Threads();

  SpeculationList& list() { return list_; }

 private:
  struct Waiting {
    double seconds;  // estimated
    size_t stream;
    int mode;
    int threads;
    uint64_t memory;
  };
  // Starts what fits of the waiting streams; called with the mutex held.
  void StartFitting();
  // Starts the encode of a waiting stream; false when no memory or thread could be had.
  bool Start(const Waiting& w);
  void Ended(Speculative& task);

  const SpeculationRequest request_;
  const int threads_;
  const bool enabled_;
  double scale_ = 1.0;  // input bytes per stream byte, for the progress counter
  std::mutex mutex_;
  std::vector<Waiting> waiting_;
  size_t probes_to_begin_;
  int probe_threads_ = 0;
  int encode_threads_ = 0;
  uint64_t memory_given_ = 0;
  bool closed_ = false;
  SpeculationList list_;
};

// For every planned block, the early encode it takes over, or null: the last block that starts
// its stream at offset 0, holds the whole stream, has the encode's mode and whose stream still has
// the encode's codec and filter and was not routed. Every encode no block takes is stopped,
// waited for, has its progress taken back and its output freed.
std::vector<Speculative*> TakeOverSpeculation(const BlockPlan& plan, const std::vector<StreamReport>& streams,
                                              const std::vector<const Codec*>& codecs,
                                              const std::vector<uint8_t>& routed, SpeculationList& list);

// Moves the blocks that take over an early encode (one per planned block, or null) to the front
// of the reading order, so that the pipeline's workers wait for those encodes before they start
// blocks of their own, and leaves their files out of the read-ahead: the encodes read them.
void ReadTakenFirst(const std::vector<Speculative*>& taken, const std::vector<StreamReport>& streams, BlockPlan* plan);

// Waits for a taken-over encode in steps of 20 ms, passing a set `stop` flag on to it, and takes
// back what it added to the progress counter. True when the task ran to its end; `ok`, the
// stream's bytes in `input`, `output` and `seconds` are then its own.
bool AwaitSpeculative(Speculative& s, const std::atomic<bool>* stop, bool* ok, std::vector<uint8_t>* input,
                      std::vector<uint8_t>* output, double* seconds);

}  // namespace vorn
