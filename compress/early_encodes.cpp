/*
 * Runs whole-stream encodes on std::async tasks beside the probes and hands their results to
 * blocks. Offer queues a settled stream, and StartFitting launches whatever fits the idle threads
 * and memory, called again whenever a probe or an encode ends. The thread and memory counters, the
 * queue and the growth of list_ are guarded by mutex_. TakeOverSpeculation walks the list without
 * that mutex, so Close has to come first. AwaitSpeculative then moves a finished task's buffers to
 * its block.
 */
#include "compress/early_encodes.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "compress/stream_sources.h"
#include "core/filter_table.h"
#include "core/memory_io.h"
#include "core/thread_memory.h"

namespace vorn {
namespace {

bool TextLike(const StreamReport& s) { return s.file_class == kClassText || s.file_class == kClassCode; }

// Reads and encodes the whole stream of `s`; writes only `s`. The bytes read are kept for the
// block that takes the encode over, unless the task stops before its end.
void RunTask(Speculative& s, EntryReader& reader, const std::vector<Entry>& entries) {
  const auto start = std::chrono::steady_clock::now();
  try {
    StreamInput source(reader, entries, s.report, true);
    std::vector<uint8_t>& input = s.input;
    input.resize(static_cast<size_t>(s.raw_size));
    // On a failed or cancelled read `done` stays false, so AwaitSpeculative returns false and
    // hands over nothing.
    if (!source.ReadAll(input.data(), s.raw_size, &s.cancel)) {
      std::vector<uint8_t>().swap(input);
      return;
    }
    BlockHint hint;
    hint.text = TextLike(s.report) || s.filter == kFilterUtf16;
    hint.filter = s.filter;
    hint.kind = s.report.kind;
    hint.progress = &s.progress;
    hint.cuts = FileCuts(s.report, entries, 0, s.raw_size);
    try {
      if (s.mode == 1) {
        MemorySource from(input.data(), input.size());
        VectorSink to(&s.output);
        s.ok = s.codec->EncodeStream(&from, s.raw_size, hint, &to) && from.total() == s.raw_size;
      } else {
        s.ok = s.codec->Encode(input.data(), input.size(), hint, &s.output);
      }
    } catch (const Cancelled&) {
      // Unlike the outer handler, this falls through to `done = true`: a cancelled encode counts
      // as finished with `ok` false.
      s.ok = false;
    }
  } catch (...) {
    // Not enough memory, or a codec that gave up: the block is then read and encoded as usual.
    s.ok = false;
    // Swapping with an empty vector gives the memory back, which clear() would not; Ended then
    // charges nothing for these buffers.
    std::vector<uint8_t>().swap(s.input);
    std::vector<uint8_t>().swap(s.output);
    return;
  }
  s.done = true;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the task to end, if it was started and not waited for yet.
void Join(Speculative& s) {
  // get() leaves the future invalid, so a second Join, such as the destructor's after
  // AwaitSpeculative, does nothing.
  if (s.result.valid()) s.result.get();
}

// Takes back from the shared counter what the task added to it.
void TakeBackProgress(Speculative& s) {
  // Call it only after Join, as a running task could still add to the counter. Zeroing `reported`
  // makes a repeated call harmless.
  if (s.progress.counter && s.progress.reported)
    s.progress.counter->fetch_sub(s.progress.reported, std::memory_order_relaxed);
  s.progress.reported = 0;
}

// The order matters: until Join returns, the task may still write its buffers and report progress.
void Stop(Speculative& s) {
  s.cancel.exchange(true);
  Join(s);
  TakeBackProgress(s);
  std::vector<uint8_t>().swap(s.input);
  std::vector<uint8_t>().swap(s.output);
}

}  // namespace

EarlyEncodes::EarlyEncodes(const SpeculationRequest& request, size_t probes)
    : request_(request),
      threads_(std::max(1, request.sizing.threads)),
      enabled_(threads_ >= 2 && !request.members_recorded && !request.sizing.settings.switches.no_speculation),
      probes_to_begin_(probes) {
  uint64_t input_bytes = 0, stream_bytes = 0;
  for (const Entry& e : request.entries)
    if (!e.part && !e.directory) input_bytes += e.size;
  for (const StreamReport& s : request.sizing.streams) stream_bytes += s.raw_size;
  // With 100 MB of entries in 50 MB of streams the scale is 2.0, so each stream byte counts as two
  // input bytes. Without stream bytes it stays 1.0.
  if (stream_bytes) scale_ = static_cast<double>(input_bytes) / static_cast<double>(stream_bytes);
}

EarlyEncodes::~EarlyEncodes() {
  {
    // The lock is released before the joins because each task takes mutex_ in Ended; holding it
    // would deadlock. With closed_ set, list_ no longer grows during the loops.
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  // Every task is told to stop before the first wait, so they wind down side by side.
  for (const auto& s : list_) s->cancel.exchange(true);
  for (const auto& s : list_) Join(*s);
}

void EarlyEncodes::ProbeBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++probe_threads_;
  // The guard keeps the unsigned count from wrapping below zero.
  if (probes_to_begin_ > 0) --probes_to_begin_;
}

void EarlyEncodes::ProbeEnds() {
  std::lock_guard<std::mutex> lock(mutex_);
  --probe_threads_;
  StartFitting();
}

void EarlyEncodes::HelperBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A helper occupies a thread but is no announced probe, so probes_to_begin_ stays as it is.
  ++probe_threads_;
}

void EarlyEncodes::HelperEnds() { ProbeEnds(); }

void EarlyEncodes::Offer(size_t i) {
  if (!enabled_) return;
  const BlockSizing& sizing = request_.sizing;
  const StreamReport& s = sizing.streams[i];
  const Codec* codec = sizing.codecs[i];
  if (!codec || codec->Id() == kCodecStore || s.raw_size == 0 || !OneBlockAlways(sizing, i)) return;
  // The framed whole-file filters settle the stream's size after the probes.
  const FilterRow* row = s.filter != 0 ? BuiltFilters().Find(s.filter) : nullptr;
  if (s.filter != 0 && (!row || row->resized)) return;
  // The two extra stream sizes leave room for the input and output buffers, which the record holds
  // beyond the encode.
  const uint64_t memory = codec->EncodeMemory(s.raw_size) + 2 * s.raw_size;
  const int mode = BlockMode(sizing, *codec, s.raw_size, memory);
  // RunTask knows only EncodeStream (mode 1) and Encode, so mode 2 is left to the pipeline.
  if (mode == 2) return;
  // 50,000,000 bytes at a speed of 10 give an estimate of 5 seconds.
  const double seconds = static_cast<double>(s.raw_size) / 1e6 / codec->Speed(TextLike(s));
  const int threads = codec->ThreadsFor(s.raw_size, sizing.settings.resources.threads_per_core);
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back({seconds, i, mode, threads, memory});
  std::stable_sort(waiting_.begin(), waiting_.end(),
                   [](const Waiting& a, const Waiting& b) { return a.seconds > b.seconds; });
  StartFitting();
}

void EarlyEncodes::StartFitting() {
  const Settings& settings = request_.sizing.settings;
  if (closed_ || probes_to_begin_ > 0 || (settings.cancel && settings.cancel->load())) return;
  // Once the probes are over, one thread goes on with the planning; while they run, more than
  // half the threads stay theirs, for the parallel parts of the probes still running.
  int idle = threads_ - std::max(1, probe_threads_) - encode_threads_;
  // With 8 threads, 3 probing and 2 encoding, 3 are idle, but the cap of (8 - 1) / 2 = 3 less the
  // 2 encoding leaves 1.
  if (probe_threads_ > 0) idle = std::min(idle, (threads_ - 1) / 2 - encode_threads_);
  for (auto w = waiting_.begin(); w != waiting_.end() && idle > 0;) {
    // A stream that does not fit is passed over, not waited for, so a shorter one behind it may
    // start first.
    if (w->threads > idle || memory_given_ + w->memory > request_.sizing.memory / 2) {
      ++w;
      continue;
    }
    // On failure the stream stays in waiting_ and is tried again at the next call.
    if (!Start(*w)) return;
    // Charging after the launch is sound because the caller holds mutex_: even a very quick task
    // cannot reach the subtraction in Ended before this.
    encode_threads_ += w->threads;
    memory_given_ += w->memory;
    idle -= w->threads;
    w = waiting_.erase(w);
  }
}

bool EarlyEncodes::Start(const Waiting& w) {
  const Settings& settings = request_.sizing.settings;
  const StreamReport& s = request_.sizing.streams[w.stream];
  try {
    auto record = std::make_unique<Speculative>();
    record->stream = w.stream;
    record->raw_size = s.raw_size;
    record->mode = w.mode;
    record->codec = request_.sizing.codecs[w.stream];
    record->filter = s.filter;
    record->threads = w.threads;
    record->memory = w.memory;
    record->report = s;
    record->progress.counter = settings.progress;
    // This points into the record itself, which stays put on the heap while list_ grows.
    record->progress.cancel = &record->cancel;
    record->progress.scale = scale_;
    record->started = std::chrono::steady_clock::now();
    Speculative* task = record.get();
    // Listed before the launch, so that a failing push_back cannot leave a running task without an
    // owner.
    list_.push_back(std::move(record));
    try {
      task->result = std::async(std::launch::async, [this, task] {
        RunTask(*task, request_.reader, request_.entries);
        Ended(*task);
      });
    } catch (...) {
      list_.pop_back();
      return false;
    }
  } catch (...) {
    // No memory or no thread to be had: the pipeline encodes the stream.
    return false;
  }
  return true;
}

void EarlyEncodes::Ended(Speculative& task) {
  // What the encode kept on its thread goes back before its share of the budget does.
  FitThreadMemory(0);
  std::lock_guard<std::mutex> lock(mutex_);
  encode_threads_ -= task.threads;
  memory_given_ -= task.memory;
  // The estimate gives way to what the buffers really hold: with 300 MB estimated, 50 MB of input
  // and 20 MB of output, 70 MB stay charged.
  memory_given_ += task.input.size() + task.output.size();
  // This happens before the task's future becomes ready, so whoever waits for it finds any
  // follow-on encode already in list_.
  StartFitting();
}

void EarlyEncodes::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  waiting_.clear();
}

int EarlyEncodes::Threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return encode_threads_;
}

std::vector<Speculative*> TakeOverSpeculation(const BlockPlan& plan, const std::vector<StreamReport>& streams,
                                              const std::vector<const Codec*>& codecs,
                                              const std::vector<uint8_t>& routed, SpeculationList& list) {
  std::vector<Speculative*> taken(plan.blocks.size(), nullptr);
  for (const auto& record : list) {
    Speculative& s = *record;
    size_t taker = plan.blocks.size();
    for (size_t b = 0; b < plan.blocks.size(); ++b) {
      const BlockRef& block = plan.blocks[b];
      if (block.stream != s.stream || block.offset != 0 || block.raw_size != s.raw_size) continue;
      const StreamReport& stream = streams[block.stream];
      if (stream.raw_size != s.raw_size || block.mode != s.mode || codecs[block.stream] != s.codec) continue;
      // A stream beyond the end of `routed` counts as not routed.
      if (stream.filter != s.filter || (block.stream < routed.size() && routed[block.stream])) continue;
      taker = b;
    }
    // If an earlier record already has the block, this one is stopped as well.
    if (taker < plan.blocks.size() && !taken[taker]) {
      taken[taker] = &s;
    } else {
      Stop(s);
    }
  }
  return taken;
}

void ReadTakenFirst(const std::vector<Speculative*>& taken, const std::vector<StreamReport>& streams, BlockPlan* plan) {
  // Stable, so both groups keep their order: {0, 2, 1} with block 1 taken becomes {1, 0, 2}.
  std::stable_partition(plan->order.begin(), plan->order.end(), [&](size_t b) { return taken[b]; });
  std::vector<uint8_t> read_early;
  for (const Speculative* s : taken) {
    if (!s) continue;
    for (uint32_t f : streams[s->stream].files) {
      if (f >= read_early.size()) read_early.resize(f + 1, 0);
      read_early[f] = 1;
    }
  }
  std::erase_if(plan->read_ahead,
                [&](const auto& item) { return item.first < read_early.size() && read_early[item.first]; });
}

bool AwaitSpeculative(Speculative& s, const std::atomic<bool>* stop, bool* ok, std::vector<uint8_t>* input,
                      std::vector<uint8_t>* output, double* seconds) {
  if (s.result.valid()) {
    // Setting the flag does not end the wait; the loop goes on until the task has really finished.
    while (s.result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (stop && stop->load(std::memory_order_relaxed)) s.cancel.exchange(true);
    Join(s);
  }
  // Taken back even after a successful encode, so nothing the task reported remains in the shared
  // counter.
  TakeBackProgress(s);
  if (!s.done) return false;
  *ok = s.ok;
  input->swap(s.input);
  output->swap(s.output);
  // After the swaps these hold the caller's former contents, which are freed here.
  std::vector<uint8_t>().swap(s.input);
  std::vector<uint8_t>().swap(s.output);
  *seconds = s.seconds;
  return true;
}

}  // namespace vorn
