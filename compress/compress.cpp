/*
 * Turns the caller's entries into one archive, planning first and writing afterwards. Compress
 * checks the request, and then a Driver runs the phases in order: duplicates, embedded streams,
 * classes, groups, stream cutting, probes, header, block plan, blocks and end. The phases share
 * the entry vector, the stream reports and the probe results, and each one builds on what the
 * earlier ones left there, so their order matters. The sink is first used for the header, once
 * planning has succeeded. Failures travel back as false with a message in `error`, and exceptions
 * become such messages in Compress.
 */
#include "compress/compress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>

#include "compress/archive_writing.h"
#include "compress/block_plan.h"
#include "compress/block_stages.h"
#include "compress/codec_choice.h"
#include "compress/memory_budget.h"
#include "compress/parts_reader.h"
#include "compress/plan/classes_phase.h"
#include "compress/plan/duplicates.h"
#include "compress/plan/embedded_streams.h"
#include "compress/plan/groups.h"
#include "compress/plan/member_dedup.h"
#include "compress/plan/small_files.h"
#include "compress/probes.h"
#include "compress/early_encodes.h"
#include "compress/framed_ahead.h"
#include "compress/whole_file_probes.h"
#include "core/fs/names.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Returns false so that a caller can report and leave in one statement. `error` must not be null,
// which Compress ensures before its first use.
bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// The codecs named in `names` (VORN_SURVEY), separated by commas; names the registry cannot make
// are left out.
std::vector<std::unique_ptr<Codec>> SurveyCodecs(const std::string& names) {
  std::vector<std::unique_ptr<Codec>> codecs;
  if (names.empty()) return codecs;
  // The bound is `<=` because the last name ends at names.size() and `at` then steps one past it.
  // For "zstd-1,nonsense,store" (21 characters) `at` runs 0, 7, 16 and then 22, which ends the
  // loop.
  for (size_t at = 0; at <= names.size();) {
    size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    if (std::unique_ptr<Codec> codec = MakeCodec(names.substr(at, comma - at))) codecs.push_back(std::move(codec));
    at = comma + 1;
  }
  return codecs;
}

// Cuts the entry vector back to the caller's entries when the call returns.
class CutBack {
 public:
  CutBack(std::vector<Entry>& entries) : entries_(entries), given_(entries.size()) {}
  // Runs on success, on failure and when an exception is caught, so entries appended by planning
  // do not reach the caller. Only growth is undone: changes to the caller's own entries stay.
  ~CutBack() {
    if (entries_.size() > given_) entries_.resize(given_);
  }

 private:
  std::vector<Entry>& entries_;
  size_t given_;
};

// The state of a single Compress call. It keeps references to the caller's entries, settings and
// sink, so it must not outlive them, and `parts_` is given the entry count from before planning
// appends anything.
class Driver {
 public:
  Driver(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings, ArchiveSink& sink)
      : entries_(entries),
        settings_(settings),
        sink_(sink),
        threads_(std::max(1, settings.resources.threads)),
        memory_(MemoryBudget(settings)),
        parts_(reader, entries.size()) {}

  bool Run(ArchiveInfo* info, std::string* error);

 private:
  bool Cancelled() const { return settings_.cancel && settings_.cancel->load(); }
  bool Probe(std::vector<StreamReport>& streams, uint64_t block_limit, bool members, ProbeResults* probes,
             EarlyEncodes* early, EmbeddedResult* embedded, FramedAhead* framed, std::string* error);
  // Every value from 0 up except 255 counts as a forced filter, 0 included; negative values and
  // 255 leave the choice open.
  bool FilterForced() const { return settings_.filter >= 0 && settings_.filter != 255; }
  void ResetPlanningMarks();
  uint64_t BlockLimit() const;
  bool Holds() const;
  uint64_t InputBytes() const;

  std::vector<Entry>& entries_;
  const Settings& settings_;
  ArchiveSink& sink_;
  const int threads_;
  const uint64_t memory_;
  PartsReader parts_;
  // Set by Probe and subtracted from the probe time in Run, so the two reported durations do not
  // overlap.
  double members_seconds_ = 0;
};

// Planning marks left on the entries by an earlier call, or set by the caller, would make
// this call plan from stale results: every phase sets them afresh.
void Driver::ResetPlanningMarks() {
  for (Entry& e : entries_) {
    e.duplicate_of = kNotDuplicate;
    e.rebuilt = false;
    e.part = false;
    // A class number outside the known range is treated as binary from here on.
    if (e.file_class >= kClassCount) e.file_class = kClassBinary;
  }
}

// An explicit block size wins, then an explicit codec means no limit, and only then does the tier
// decide. The tier can be read without a check there because Compress refuses a request that has
// neither tier nor codec.
uint64_t Driver::BlockLimit() const {
  if (settings_.block_size != 0) return settings_.block_size;
  if (!settings_.codec.empty()) return kUnlimitedBlock;
  int64_t preset = settings_.tier->block_size;
  // The sign is checked before the cast, since a negative preset would turn into a huge unsigned
  // limit. Zero and negative presets mean unlimited.
  return preset > 0 ? static_cast<uint64_t>(preset) : kUnlimitedBlock;
}

// Whether the parts reader keeps copies of files that ordering or reuse profiling read.
bool Driver::Holds() const {
  if (!settings_.codec.empty() || !settings_.tier) return false;
  const Tier& tier = *settings_.tier;
  // Either reason is enough: the tier orders files and ordering is not switched off, or it names a
  // long-range codec and no explicit block size is set.
  return (tier.order && !settings_.switches.no_order) || (settings_.block_size == 0 && !tier.long_range_codec.empty());
}

// Entries marked as parts are left out, so the total can be taken after planning. Duplicates still
// count with their full size.
uint64_t Driver::InputBytes() const {
  uint64_t total = 0;
  for (const Entry& e : entries_)
    if (!e.part && !e.directory) total += e.size;
  return total;
}

// Codecs and filters of every stream, the mathcodec routing and the whole-file filters.
bool Driver::Probe(std::vector<StreamReport>& streams, uint64_t block_limit, bool members, ProbeResults* probes,
                   EarlyEncodes* early, EmbeddedResult* embedded, FramedAhead* framed, std::string* error) {
  const bool routing =
      settings_.codec.empty() && settings_.tier && settings_.tier->mathcodec && !settings_.switches.no_mathcodec;
  // The same limits serve the probes and the later settling of the unwind filter, which keeps both
  // decisions under one set of rules.
  const UnwindProbeLimits unwind{FilterForced(), parts_.Given(), memory_};
  ProbeRequest request{streams, entries_, parts_, settings_, threads_, memory_, block_limit, routing, members,
                       BuiltFilterTools(), MakeCodec, unwind, early};
  const bool probed = RunProbes(request, probes);
  // A probe run that returns false is reported as cancelled. Real probe failures arrive in
  // `probes->errors`, and the first non-empty one is returned.
  if (!probed || Cancelled()) return Fail(error, kCancelledError);
  for (const std::string& e : probes->errors)
    if (!e.empty()) return Fail(error, e);
  if (settings_.switches.math_debug) {
    for (size_t s = 0; s < streams.size(); ++s)
      if (!probes->mathcodec_logs[s].empty())
        std::fprintf(stderr, "mathcodec: stream %zu (class %d, %zu files, %llu B): %s\n", s, streams[s].file_class,
                     streams[s].files.size(), static_cast<unsigned long long>(streams[s].raw_size),
                     probes->mathcodec_logs[s].c_str());
  }
  const Clock::time_point members_start = Clock::now();
  if (members) {
    // The transforms started ahead are dropped before deduplication works on the entries and
    // streams. The unwind filter of each stream is settled only afterwards.
    framed->Drop();
    MemberDedup dedup{entries_, streams, *probes, embedded->recipes, parts_, embedded->members,
                      threads_, settings_.cancel, settings_.switches.member_debug};
    if (!DeduplicateMembers(dedup, error)) return false;
    for (StreamReport& s : streams) SettleUnwindFilter(&s, parts_, entries_, threads_, unwind);
  }
  members_seconds_ = Seconds(members_start, Clock::now());
  // Puts the mathcodec in place of the chosen codec for routed streams. The previous choice must
  // be saved in `alternative` before it is overwritten. If the codec cannot be made, the routed
  // mark is cleared, so later steps see an ordinary stream with its chosen codec.
  for (size_t s = 0; s < streams.size(); ++s) {
    if (!probes->routed[s]) continue;
    std::unique_ptr<Codec> routed = MakeCodec(probes->mathcodec_names[s]);
    if (!routed) {
      probes->routed[s] = 0;
      continue;
    }
    probes->alternative[s] = probes->codecs.chosen[s];
    probes->codecs.chosen[s] = routed.get();
    // `candidates` takes ownership here; moving the unique_ptr leaves the codec at the same
    // address, so the plain pointer in `chosen` stays valid.
    probes->codecs.candidates[s].push_back(std::move(routed));
  }
  // The early encodes keep their threads.
  const int threads = std::max(1, threads_ - early->Threads());
  // With 8 threads and 3 held by the early encodes, 5 are used here. The floor of 1 applies when
  // they hold all of them.
  return SettleWholeFileFilters(&streams, parts_, entries_, threads, framed, settings_.cancel, error);
}

bool Driver::Run(ArchiveInfo* info, std::string* error) {
  const Clock::time_point start = Clock::now();
  ResetPlanningMarks();

  // Folders and empty files have no bytes to compare, so they are not offered as duplicates.
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].directory && entries_[i].size != 0) candidates.push_back(i);
  if (!FindDuplicates(candidates, entries_, parts_, threads_, settings_.cancel, error)) return false;
  const Clock::time_point deflate_start = Clock::now();
  // Stays empty when the search is switched off. The recipes written below are then empty too, and
  // member deduplication does not run.
  EmbeddedResult embedded;
  if (!settings_.switches.no_deflate) {
    EmbeddedOptions options;
    options.threads = threads_;
    options.memory = memory_;
    options.cancel = settings_.cancel;
    // Without a tier, or with an explicit codec, PNG handling is on; otherwise the tier decides.
    options.png = !settings_.tier || !settings_.codec.empty() || settings_.tier->png;
    options.preflate = !settings_.switches.no_preflate;
    options.rebuild = !settings_.switches.no_stream_rebuild;
    options.settings = &settings_;
    if (!FindEmbeddedStreams(entries_, parts_, options, &embedded, error)) return false;
  }
  const Clock::time_point classes_start = Clock::now();
  std::vector<uint8_t> kinds;
  if (!ClassifyEntries(entries_, parts_, threads_, settings_.cancel, &kinds, error)) return false;
  const uint64_t block_limit = BlockLimit();
  // The worksheet and JPEG transforms run beside the phases up to the probes.
  FramedAhead framed(parts_, entries_, kinds, std::max(1, threads_ / 2), kFramedKept, !FilterForced());
  const Clock::time_point groups_start = Clock::now();
  std::vector<uint32_t> group_roots;
  const GroupOptions grouping{!settings_.switches.no_group, settings_.switches.group_debug, block_limit};
  if (!FindGroups(entries_, kinds, parts_, threads_, settings_.cancel, grouping, &group_roots, error)) return false;
  const Clock::time_point groups_end = Clock::now();
  // A quarter of the memory budget, at most 512 MiB: a budget of 1 GiB gives 256 MiB, and from 2
  // GiB up the cap applies.
  if (Holds()) parts_.HoldRoom(entries_.size(), std::min<uint64_t>(memory_ / 4, 512ull << 20));

  SmallFilePlanning small{entries_, parts_, settings_, threads_, !settings_.switches.no_order,
                          settings_.switches.group_debug};
  std::string arrange_error;
  // CutStreams returns streams and no status, so the callback leaves its message in
  // `arrange_error`, which is checked right after the call. The outputs are set only on success.
  auto arrange = [&](uint8_t file_class, uint8_t kind, std::vector<uint32_t>* files, bool* long_range, uint8_t* window) {
    SmallFileStreams plan;
    if (!ArrangeSmallFiles(small, file_class, kind, files, &plan, &arrange_error)) return false;
    *long_range = plan.long_range;
    *window = plan.window;
    return true;
  };
  std::vector<StreamReport> streams = CutStreams(entries_, kinds, group_roots, arrange);
  if (!arrange_error.empty()) return Fail(error, arrange_error);
  const Clock::time_point probes_start = Clock::now();
  ProbeResults probes;
  const bool members = !embedded.members.empty() && !settings_.switches.no_member_dedup;
  // The routing pointer is null because routing is decided by the probes, which have not run yet.
  const BlockSizing early_sizing{streams, probes.codecs.chosen, settings_, threads_, memory_, block_limit,
                                 nullptr, &probes.fast_path};
  EarlyEncodes early({early_sizing, entries_, parts_, members}, streams.size());
  if (!Probe(streams, block_limit, members, &probes, &early, &embedded, &framed, error)) return false;
  const StreamCodecs& codecs = probes.codecs;
  const Clock::time_point probes_end = Clock::now();

  // Handed to WriteHeader and again to WriteEnd, so it has to live across the whole block stage.
  std::vector<uint8_t> plain;
  const std::vector<Recipe>& recipes = embedded.recipes;
  if (!WriteHeader(sink_, settings_, entries_, recipes, streams, &plain, error)) return false;

  const Clock::time_point blocks_start = Clock::now();
  std::unique_ptr<Codec> second;
  if (settings_.codec.empty() && !settings_.tier->second_codec.empty()) second = MakeCodec(settings_.tier->second_codec);
  const uint64_t input_bytes = InputBytes();
  const Routing routing{probes.routed, probes.second_test_text, probes.alternative, probes.reference_per_mib,
                        probes.kept};
  BlockSizing sizing{streams, codecs.chosen, settings_, threads_, memory_, block_limit, &routing, &probes.fast_path};
  BlockPlan plan = PlanBlocks(sizing, entries_, second.get(), input_bytes);
  early.Close();
  // The early encodes are closed before their list is read. `taken` holds plain pointers, so the
  // encodes must stay alive until the block stages are done.
  const std::vector<Speculative*> taken =
      TakeOverSpeculation(plan, streams, codecs.chosen, probes.routed, early.list());
  ReadTakenFirst(taken, streams, &plan);
  parts_.ReadAhead(plan.read_ahead);
  const std::vector<std::unique_ptr<Codec>> survey = SurveyCodecs(settings_.switches.survey);
  // The parts stay in memory while the blocks are coded: the blocks share what they leave.
  const uint64_t parts = parts_.PartBytes();
  // With a budget of 1024 MiB and 300 MiB of parts, 724 MiB remain. Parts as large as the budget
  // give 0, where a bare subtraction would wrap around.
  const uint64_t block_memory = memory_ > parts ? memory_ - parts : 0;
  BlockWork work{entries_, parts_, streams, codecs.chosen, SharedStoreCodec(), second.get(), plan,
                 settings_, threads_, block_memory, sink_, &survey, settings_.switches.survey_own, &taken, &routing};
  // The first block began with the pipeline, or earlier with an encode it takes over.
  Clock::time_point first_block = Clock::now();
  size_t early_blocks = 0;
  for (const Speculative* s : taken) {
    // A null slot has no early encode to take over.
    if (!s) continue;
    ++early_blocks;
    first_block = std::min(first_block, s->started);
  }
  BlockStages stages(work);
  bool ran = stages.Run();
  // Cancellation is tested before the result, so a cancelled run reports that and not the write
  // failure it may look like. A failure without a message is reported as a failed write.
  if (Cancelled()) return Fail(error, kCancelledError);
  if (!ran) return Fail(error, stages.error().empty() ? kCannotWrite : stages.error());

  for (const std::string& line : stages.survey_lines())
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());

  // The planned codec name is replaced by that of the stream's first reported block, so a stream
  // whose data ended up stored says "store".
  for (StreamReport& s : streams) {
    s.file_data.clear();
    s.codec.clear();
  }
  for (const BlockReport& b : stages.reports())
    if (streams[b.stream].codec.empty()) streams[b.stream].codec = b.codec;
  if (!WriteEnd(sink_, settings_, plain, stages.reports(), error)) return false;

  if (info) {
    info->level = settings_.codec.empty() ? settings_.tier->name : "explicit codec";
    info->from_copy = false;
    info->input_bytes = input_bytes;
    // Copied before CutBack runs, so the report also keeps entries that planning appended.
    info->entries = entries_;
    // The streams are moved out here; only reports and timings are still asked of `stages`
    // afterwards.
    info->streams = std::move(streams);
    info->blocks = stages.reports();
    info->recipes = recipes;
    info->planning = Seconds(start, blocks_start);
    // Can be smaller than `planning` when an early encode was taken over, because those start
    // during the probes.
    info->first_block = Seconds(start, first_block);
    info->early_blocks = early_blocks;
    info->reading = stages.reading_seconds();
    info->duplicates = Seconds(start, deflate_start);
    info->deflate = Seconds(deflate_start, classes_start);
    info->classes = Seconds(classes_start, groups_start);
    info->groups = Seconds(groups_start, groups_end);
    info->probes = Seconds(probes_start, probes_end) - members_seconds_;
    info->members = members_seconds_;
    info->order = small.order_seconds;
    info->reuse = small.reuse_seconds;
  }
  return true;
}

}  // namespace

bool Compress(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings, ArchiveSink& sink,
              ArchiveInfo* info, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // The Driver relies on this check: wherever no codec is named, it reads the tier without testing
  // it.
  if (!settings.tier && settings.codec.empty()) return Fail(error, "no tier or codec given");
  std::string unknown = UnknownCodec(settings);
  if (!unknown.empty()) return Fail(error, "unknown codec " + unknown);
  for (const Entry& e : entries)
    if (!SafeArchiveName(e.name)) return Fail(error, "cannot store the name " + e.name);
  // Every position in the archive counts from the sink's first byte: nothing may stand before it.
  if (sink.Tell() != 0) return Fail(error, "the archive sink is not empty");

  // Declared outside the try block, so the vector is cut back only after the Driver that refers to
  // it is gone.
  CutBack cut_back(entries);
  try {
    Driver driver(entries, reader, settings, sink);
    return driver.Run(info, error);
  } catch (const std::bad_alloc&) {
    // The handlers go from specific to general. std::bad_alloc and std::system_error both derive
    // from std::exception, whose handler would catch them if it came first.
    return Fail(error, "not enough memory to compress");
  } catch (const std::system_error& e) {
    return Fail(error, std::string("cannot start a thread: ") + e.what());
  } catch (const std::exception& e) {
    return Fail(error, std::string("compression failed: ") + e.what());
  } catch (...) {
    return Fail(error, "compression failed");
  }
}

}  // namespace vorn
