#include "compress/early_encodes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "compress/stream_sources.h"
#include "core/filter_table.h"
#include "core/memory_io.h"
#include "filters/filter_stream.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kStreamCut = 32 * kMiB;

bool TextLike(const StreamReport& s) { return s.file_class == kClassText || s.file_class == kClassCode; }

// Encodes the whole stream of `s`; writes only `s`.
void RunTask(Speculative& s, EntryReader& reader, const std::vector<Entry>& entries) {
  const auto start = std::chrono::steady_clock::now();
  try {
    StreamInput source(reader, entries, s.report, true);
    std::vector<uint8_t> input(static_cast<size_t>(s.raw_size));
    for (uint64_t done = 0; done < s.raw_size;) {
      if (s.cancel.load(std::memory_order_relaxed)) return;
      size_t got = source.Read(input.data() + done, static_cast<size_t>(std::min(s.raw_size - done, kMiB)));
      if (got == 0) return;
      done += got;
    }
    BlockHint hint;
    hint.text = TextLike(s.report) || s.filter == 10;
    hint.filter = s.filter;
    hint.kind = s.report.kind;
    hint.progress = &s.progress;
    try {
      if (s.mode == 1) {
        MemorySource from(input.data(), input.size());
        VectorSink to(&s.output);
        s.ok = s.codec->EncodeStream(&from, s.raw_size, hint, &to) && from.total() == s.raw_size;
      } else {
        s.ok = s.codec->Encode(input.data(), input.size(), hint, &s.output);
      }
    } catch (const Cancelled&) {
      s.ok = false;
    }
  } catch (...) {
    // Not enough memory, or a codec that gave up: the block is then encoded as usual.
    s.ok = false;
    std::vector<uint8_t>().swap(s.output);
    return;
  }
  s.done = true;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the task to end, if it was started and not waited for yet.
void Join(Speculative& s) {
  if (s.result.valid()) s.result.get();
}

// Takes back from the shared counter what the task added to it.
void TakeBackProgress(Speculative& s) {
  if (s.progress.counter && s.progress.reported)
    s.progress.counter->fetch_sub(s.progress.reported, std::memory_order_relaxed);
  s.progress.reported = 0;
}

void Stop(Speculative& s) {
  s.cancel.exchange(true);
  Join(s);
  TakeBackProgress(s);
  std::vector<uint8_t>().swap(s.output);
}

}  // namespace

void LaunchSpeculation(const SpeculationRequest& request, SpeculationList* list) {
  const BlockSizing& sizing = request.sizing;
  const Settings& settings = sizing.settings;
  const std::vector<StreamReport>& streams = sizing.streams;
  const int threads = std::max(1, settings.resources.threads);
  const uint64_t budget = sizing.memory;
  const int64_t candidates =
      std::count(request.mathcodec_candidates.begin(), request.mathcodec_candidates.end(), uint8_t{1});
  if (settings.cancel && settings.cancel->load()) return;
  if (candidates < 1 || request.members_recorded || std::getenv("VORN_NO_SPECULATION")) return;
  const int64_t spare = threads - 2 * std::min<int64_t>(candidates, threads);
  if (spare <= 0) return;

  uint64_t input_bytes = 0, stream_bytes = 0;
  for (const Entry& e : request.entries)
    if (!e.part && !e.directory) input_bytes += e.size;
  for (const StreamReport& s : streams) stream_bytes += s.raw_size;
  const double scale = stream_bytes ? static_cast<double>(input_bytes) / static_cast<double>(stream_bytes) : 1.0;
  const uint64_t total = CodedRawBytes(streams, sizing.codecs);

  std::vector<std::pair<double, size_t>> eligible;  // (estimated seconds, stream)
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamReport& s = streams[i];
    const Codec& codec = *sizing.codecs[i];
    if (request.mathcodec_candidates[i] || request.dotnet_candidates[i] || codec.Id() == kCodecStore) continue;
    // Streams whose filter the whole-file probes may still change (a forced 14 may become 2).
    if (s.raw_size == 0 || s.filter == kFilterX64 || (s.filter != 0 && !BuiltFilters().Streaming(s.filter))) continue;
    if (s.raw_size > StreamBlockSize(sizing, i, total)) continue;
    eligible.emplace_back(static_cast<double>(s.raw_size) / 1e6 / codec.Speed(TextLike(s)), i);
  }
  std::stable_sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  int64_t threads_given = 0;
  uint64_t memory_given = 0;
  for (const auto& [seconds, i] : eligible) {
    const StreamReport& s = streams[i];
    const Codec* codec = sizing.codecs[i];
    const uint64_t memory = codec->EncodeMemory(s.raw_size) + 2 * s.raw_size;
    int mode = 0;
    if (s.raw_size > kStreamCut && codec->MaxBlock() == kUnlimitedBlock) mode = memory <= budget / 4 ? 1 : 2;
    if (mode == 2) continue;
    const int need = codec->ThreadsFor(s.raw_size, sizing.settings.resources.threads_per_core);
    if (threads_given + need > spare || memory_given + memory > budget / 2) continue;

    auto record = std::make_unique<Speculative>();
    record->stream = i;
    record->raw_size = s.raw_size;
    record->mode = mode;
    record->codec = codec;
    record->filter = s.filter;
    record->report = s;
    record->progress.counter = settings.progress;
    record->progress.cancel = &record->cancel;
    record->progress.scale = scale;
    Speculative* task = record.get();
    EntryReader* reader = &request.reader;
    const std::vector<Entry>* entries = &request.entries;
    try {
      record->result = std::async(std::launch::async, [task, reader, entries] { RunTask(*task, *reader, *entries); });
    } catch (const std::system_error&) {
      continue;
    }
    threads_given += need;
    memory_given += memory;
    list->push_back(std::move(record));
  }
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
      if (stream.filter != s.filter || (block.stream < routed.size() && routed[block.stream])) continue;
      taker = b;
    }
    if (taker < plan.blocks.size() && !taken[taker]) {
      taken[taker] = &s;
    } else {
      Stop(s);
    }
  }
  return taken;
}

bool AwaitSpeculative(Speculative& s, const std::atomic<bool>* stop, bool* ok, std::vector<uint8_t>* output,
                      double* seconds) {
  if (s.result.valid()) {
    while (s.result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (stop && stop->load(std::memory_order_relaxed)) s.cancel.exchange(true);
    Join(s);
  }
  TakeBackProgress(s);
  if (!s.done) return false;
  *ok = s.ok;
  output->swap(s.output);
  std::vector<uint8_t>().swap(s.output);
  *seconds = s.seconds;
  return true;
}

WaitForSpeculation::~WaitForSpeculation() {
  for (const auto& s : list_) s->cancel.exchange(true);
  for (const auto& s : list_) Join(*s);
}

}  // namespace vorn
