#include "core/extract/decompress.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/exec/pipeline.h"
#include "core/extract/range_source.h"
#include "core/extract/rebuild_writer.h"
#include "core/extract/stream_writer.h"
#include "core/format/archive_reader.h"
#include "core/fs/machine.h"
#include "core/huge_alloc.h"
#include "core/memory_io.h"

namespace vorn {

struct Decompress::Job : PipelineJob {
  BlockBuffer packed;
  BlockBuffer decoded;
  uint8_t status = 0;  // one of BlockStatus
};

namespace {

constexpr uint64_t kStreamedBlock = 32ull << 20;  // larger blocks of unlimited codecs are decoded as streams

enum BlockMode : uint8_t {
  kInMemory = 0,        // decoded into memory on a worker
  kStreamToMemory = 1,  // decoded as a stream into memory on a worker
  kStreamHere = 2,      // decoded as a stream on the calling thread straight into the stream writer
};

enum BlockStatus : uint8_t { kDecoded = 0, kNotDecoded = 1, kMismatch = 2, kNoMemory = 3 };

struct BlockPlan {
  uint64_t memory = 0;
  uint64_t files_memory = 0;  // the part of `memory` that its files keep in the writers
  int threads = 1;
  uint8_t mode = kInMemory;
  double seconds = 0;  // the estimated decoding time
};

uint64_t Add(uint64_t a, uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }

std::string Mib(uint64_t bytes) { return std::to_string(bytes / (1ull << 20) + ((bytes >> 19) & 1)) + " MiB"; }

// For every block, the first of the files it holds bytes of (a position in its stream's file
// list) and their number.
struct FileRange {
  size_t first = 0;
  size_t count = 0;
};

// Fills a block's buffer; bytes beyond it fail the decoder.
class FillSink : public ByteSink {
 public:
  explicit FillSink(BlockBuffer* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override {
    if (n > out_->size() - filled_) return false;
    std::copy(data, data + n, out_->data() + filled_);
    filled_ += n;
    return true;
  }
  size_t filled() const { return filled_; }

 private:
  BlockBuffer* out_;
  size_t filled_ = 0;
};

std::vector<FileRange> FileRanges(const Parsed& parsed) {
  std::vector<std::vector<uint64_t>> ends(parsed.streams.size());  // each file's end in its stream
  for (size_t s = 0; s < parsed.streams.size(); ++s) {
    const StreamReport& stream = parsed.streams[s];
    const bool filtered = !stream.filtered_sizes.empty();
    uint64_t at = 0;
    for (size_t k = 0; k < stream.files.size(); ++k) {
      at = Add(at, filtered ? stream.filtered_sizes[k] : parsed.entries[stream.files[k]].size);
      ends[s].push_back(at);
    }
  }
  std::vector<FileRange> ranges(parsed.blocks.size());
  for (size_t i = 0; i < parsed.blocks.size(); ++i) {
    const Record& r = parsed.blocks[i];
    if (r.stream >= ends.size()) continue;
    const std::vector<uint64_t>& e = ends[r.stream];
    const auto first = std::upper_bound(e.begin(), e.end(), r.offset);
    const auto last = std::lower_bound(first, e.end(), Add(r.offset, r.raw_size));
    ranges[i].first = static_cast<size_t>(first - e.begin());
    ranges[i].count = static_cast<size_t>(last - first) + (last != e.end() ? 1 : 0);
  }
  return ranges;
}

}  // namespace

std::vector<uint64_t> FilesPerBlock(const Parsed& parsed) {
  const std::vector<FileRange> ranges = FileRanges(parsed);
  std::vector<uint64_t> counts(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) counts[i] = ranges[i].count;
  return counts;
}

uint64_t HeldPerFile(const Entry& entry) { return kHeldPerFile + entry.name.size(); }

std::vector<BlockHeld> HeldPerBlock(const Parsed& parsed) {
  // A file is held together with its duplicates.
  const std::vector<Entry>& entries = parsed.entries;
  std::vector<uint64_t> with_duplicates(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) with_duplicates[k] = HeldPerFile(entries[k]);
  for (const Entry& e : entries)
    if (e.IsDuplicate() && e.duplicate_of < entries.size())
      with_duplicates[e.duplicate_of] = Add(with_duplicates[e.duplicate_of], HeldPerFile(e));
  const std::vector<FileRange> ranges = FileRanges(parsed);
  std::vector<BlockHeld> held(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    const std::vector<uint32_t>& files = parsed.streams[parsed.blocks[i].stream].files;
    for (size_t k = ranges[i].first; k < ranges[i].first + ranges[i].count; ++k) {
      held[i].all = Add(held[i].all, with_duplicates[files[k]]);
      held[i].one = std::max(held[i].one, with_duplicates[files[k]]);
    }
  }
  return held;
}

namespace {

// The caller's writer, noting whether it refused an operation: a failure of the output, which is
// no fault of the archive.
class RefusalWatch : public EntryWriter {
 public:
  explicit RefusalWatch(EntryWriter& out) : out_(out) {}
  bool Directory(const Entry& entry, std::string* error) override { return Note(out_.Directory(entry, error)); }
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    return Note(out_.Open(index, entry, error));
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    return Note(out_.Write(index, data, n, error));
  }
  bool Close(size_t index, std::string* error) override { return Note(out_.Close(index, error)); }
  bool Commit(size_t index, std::string* error) override { return Note(out_.Commit(index, error)); }
  void Abort(size_t index) override { out_.Abort(index); }
  bool Link(const Entry& entry, std::string* error) override { return Note(out_.Link(entry, error)); }
  bool Finish(std::string* error) override { return Note(out_.Finish(error)); }
  bool refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  bool Note(bool ok) {
    if (!ok) refused_.store(true, std::memory_order_relaxed);
    return ok;
  }

  EntryWriter& out_;
  std::atomic<bool> refused_{false};
};

class Extraction {
 public:
  Extraction(const FilterTable& filters, const StreamRemake& remake, ArchiveSource& source,
             const Resources& resources, EntryWriter& writer, std::atomic<uint64_t>* progress,
             const std::atomic<bool>* cancel)
      : filters_(filters),
        remake_(remake),
        source_(source),
        resources_(resources),
        threads_(std::max(resources.threads, 1)),
        writer_(writer),
        progress_(progress),
        cancel_(cancel) {}

  bool Run(ArchiveInfo* info, Failure* error);
  // The message for an allocation that failed outside the stages: before the blocks are
  // planned it was the archive's list of files that did not fit, else the largest block.
  std::string OutOfMemoryMessage() const;

 private:
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  bool WriterRefused(const std::string& message, Failure* error);
  bool HandEarlyEntries(Failure* error);
  bool PlanBlocks(uint64_t budget, Failure* error);
  std::vector<size_t> ReadOrder() const;

  bool ReadBlock(size_t i, Decompress::Job& job);
  void DecodeBlock(Decompress::Job& job);
  bool WriteBlock(size_t i, Decompress::Job& job);
  bool StreamBlock(size_t i);
  bool OpenStream(uint64_t stream);
  bool FinishStreams();
  bool StreamFailed(const StreamWriter& stream);
  bool BlockFailed(size_t i, const char* what);
  std::string BlockOutOfMemory(size_t i) const;
  bool StageFailed(FailureKind kind, std::string message);
  bool Failed(Failure* error);
  // The kind of a failure that the stages or the writers reported.
  FailureKind Kind(FailureKind found) const;
  void Report(size_t i, double seconds);
  std::unique_ptr<StreamWriter> MakeStreamWriter(uint64_t stream);

  const FilterTable& filters_;
  const StreamRemake& remake_;
  ArchiveSource& source_;
  const Resources resources_;
  int threads_;
  RefusalWatch writer_;
  std::atomic<uint64_t>* progress_;
  const std::atomic<bool>* cancel_;

  Parsed parsed_;
  DuplicateLists duplicates_;
  std::vector<BlockPlan> plan_;
  std::vector<uint64_t> files_per_block_;
  std::vector<BlockReport> reports_;
  std::unique_ptr<RebuildWriter> rebuild_;
  // Destroyed before the rebuild writer, through which it aborts its open files.
  std::unique_ptr<StreamWriter> stream_;
  uint64_t current_stream_ = 0;
  uint64_t next_stream_ = 0;  // every stream below it has been opened
  std::string stage_error_;
  FailureKind stage_kind_ = FailureKind::kDamage;
};

bool Extraction::WriterRefused(const std::string& message, Failure* error) {
  return error->Set(Kind(FailureKind::kDamage), message.empty() ? "cannot write the files" : message);
}

FailureKind Extraction::Kind(FailureKind found) const {
  if (Cancelled()) return FailureKind::kStopped;
  if (writer_.refused()) return FailureKind::kWrite;
  if (rebuild_ && rebuild_->short_of_memory()) return FailureKind::kMemory;
  return found;
}

bool Extraction::StageFailed(FailureKind kind, std::string message) {
  stage_kind_ = kind;
  stage_error_ = std::move(message);
  return false;
}

bool Extraction::HandEarlyEntries(Failure* error) {
  const std::vector<Entry>& entries = parsed_.entries;
  std::string message;
  for (const Entry& e : entries)
    if (e.directory && !writer_.Directory(e, &message)) return WriterRefused(message, error);
  for (size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    if (e.IsLink()) {
      if (!writer_.Link(e, &message)) return WriterRefused(message, error);
      continue;
    }
    // A rebuilt file is written by its recipe, whatever its size.
    if (e.directory || e.size != 0 || e.rebuilt) continue;
    if (!rebuild_->Open(k, e, &message)) return WriterRefused(message, error);
    if (!rebuild_->Close(k, &message) || !rebuild_->Commit(k, &message)) {
      rebuild_->Abort(k);
      return WriterRefused(message, error);
    }
  }
  return true;
}

bool Extraction::PlanBlocks(uint64_t budget, Failure* error) {
  const std::vector<Record>& blocks = parsed_.blocks;
  std::vector<BlockPlan> plan(blocks.size());
  const std::vector<BlockHeld> held = HeldPerBlock(parsed_);
  files_per_block_ = FilesPerBlock(parsed_);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Record& r = blocks[i];
    const Codec* decoder = DecoderFor(r.codec);
    const CodecFamily* row = CodecRow(r.codec);
    std::vector<uint8_t> head(row ? static_cast<size_t>(std::min<uint64_t>(r.packed_size, row->head)) : 0);
    const size_t head_size = head.size();
    if (head_size > 0 && !source_.ReadAt(r.position, head.data(), head_size))
      return error->Set(FailureKind::kRead, "cannot read the archive");
    BlockPlan& p = plan[i];
    const uint8_t file_class = parsed_.streams[r.stream].file_class;
    p.seconds = decoder->DecodeSeconds(r.raw_size, r.packed_size, file_class == kClassText || file_class == kClassCode);
    p.threads = decoder->ThreadsFor(r.raw_size, resources_.threads_per_core);
    if (r.codec == kCodecBsc && resources_.all_cores) p.threads = std::max(p.threads, resources_.threads_per_core);
    if (row && row->head_threads && head_size > 0)
      p.threads = std::max(p.threads, row->head_threads(head.data(), head_size, r.raw_size, resources_.threads_per_core));
    const uint64_t decode_memory = decoder->DecodeMemory(head_size ? head.data() : nullptr, head_size, r.raw_size);
    p.memory = Add(Add(decode_memory, r.packed_size), r.raw_size);
    p.mode = kInMemory;
    if (decoder->MaxBlock() == kUnlimitedBlock && r.raw_size > kStreamedBlock) {
      if (threads_ >= 2 && r.codec != kCodecStore && p.memory <= budget / 4) {
        p.mode = kStreamToMemory;
      } else {
        p.mode = kStreamHere;
        p.memory = decode_memory;
      }
    }
    // A block checked before it is written has its files committed one by one; one decoded
    // as a stream holds all of them until its end.
    p.files_memory = p.mode == kStreamHere ? held[i].all : held[i].one;
    p.memory = Add(p.memory, p.files_memory);
  }
  plan_ = std::move(plan);
  return true;
}

std::vector<size_t> Extraction::ReadOrder() const {
  std::vector<double> costs(plan_.size());
  for (size_t i = 0; i < plan_.size(); ++i) costs[i] = plan_[i].seconds;
  return LongestFirst(costs, threads_, [this](size_t i) { return plan_[i].mode != kStreamHere; });
}

std::string Extraction::BlockOutOfMemory(size_t i) const {
  std::string message = OutOfMemory(true, plan_[i].memory);
  // Say so when much of it is what the block's files keep until its check.
  const uint64_t files = plan_[i].files_memory;
  const size_t at = message.find(" (");
  if (plan_[i].mode == kStreamHere && files >= (1ull << 20) && files >= plan_[i].memory / 4 &&
      at != std::string::npos)
    message.insert(at, ", " + Mib(files) + " of it for the " + std::to_string(files_per_block_[i]) +
                           " files it holds until its check");
  return message;
}

std::string Extraction::OutOfMemoryMessage() const {
  if (plan_.empty()) {
    // The entry list as read, its duplicate lists and the rebuild writer's per-entry tables.
    uint64_t list = 0;
    for (const Entry& e : parsed_.entries)
      list = Add(list, sizeof(Entry) + e.name.size() + e.link.size() + sizeof(std::vector<uint32_t>) +
                           sizeof(uint64_t) + sizeof(std::vector<uint8_t>));
    return "not enough memory to extract: the list of the archive's " + std::to_string(parsed_.entries.size()) +
           " entries needs about " + Mib(list) + " (close other programs, or extract on a computer with more memory)";
  }
  size_t largest = 0;
  for (size_t i = 1; i < plan_.size(); ++i)
    if (plan_[i].memory > plan_[largest].memory) largest = i;
  return BlockOutOfMemory(largest);
}

void Extraction::Report(size_t i, double seconds) {
  const Record& r = parsed_.blocks[i];
  BlockReport& report = reports_[i];
  report.stream = r.stream;
  report.offset = r.offset;
  report.raw_size = r.raw_size;
  report.packed_size = r.packed_size;
  report.codec = CodecIdName(r.codec);
  report.seconds = seconds;
}

// The jobs keep no weight: the workers take them in reading order, the longest first and then
// the others in block order, so that the writer, which has the files to write, is fed as it goes
// rather than left with most of them at the end.
bool Extraction::ReadBlock(size_t i, Decompress::Job& job) {
  if (plan_[i].mode == kStreamHere) return true;
  const Record& r = parsed_.blocks[i];
  try {
    job.packed = BlockBuffer(static_cast<size_t>(r.packed_size));
  } catch (const std::bad_alloc&) {
    return StageFailed(FailureKind::kMemory, BlockOutOfMemory(i));
  }
  if (!source_.ReadAt(r.position, job.packed.data(), job.packed.size()))
    return StageFailed(FailureKind::kRead, "cannot read the archive");
  return true;
}

void Extraction::DecodeBlock(Decompress::Job& job) {
  const size_t i = static_cast<size_t>(job.index);
  if (plan_[i].mode == kStreamHere || Cancelled()) return;
  const Record& r = parsed_.blocks[i];
  const Codec* decoder = DecoderFor(r.codec);
  const auto start = std::chrono::steady_clock::now();
  Progress progress;
  progress.counter = progress_;
  progress.cancel = cancel_;
  try {
    bool ok;
    job.decoded = BlockBuffer(static_cast<size_t>(r.raw_size));
    if (plan_[i].mode == kStreamToMemory) {
      MemorySource in(job.packed.data(), job.packed.size());
      FillSink out(&job.decoded);
      ok = decoder->DecodeStream(&in, r.packed_size, &out, r.raw_size, &progress) && out.filled() == r.raw_size;
    } else {
      ok = decoder->Decode(job.packed.data(), job.packed.size(), job.decoded.data(), job.decoded.size(), &progress);
    }
    if (!ok) {
      job.status = kNotDecoded;
    } else if (Crc32c(job.decoded.data(), job.decoded.size()) != r.crc) {
      job.status = kMismatch;
    } else {
      job.status = kDecoded;
    }
  } catch (const std::bad_alloc&) {
    job.status = kNoMemory;
    job.decoded.Reset();
  } catch (...) {  // vorn::Cancelled, or a decoder that gave up by throwing
    job.status = kNotDecoded;
  }
  if (progress.done < r.raw_size) progress.Advance(r.raw_size - progress.done);
  job.packed.Reset();
  Report(i, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

bool Extraction::BlockFailed(size_t i, const char* what) {
  return StageFailed(FailureKind::kDamage,
                     "block " + std::to_string(i) + " (" + CodecIdName(parsed_.blocks[i].codec) + ") " + what);
}

bool Extraction::StreamFailed(const StreamWriter& stream) {
  return StageFailed(stream.short_of_memory() ? FailureKind::kMemory : FailureKind::kDamage, stream.error());
}

std::unique_ptr<StreamWriter> Extraction::MakeStreamWriter(uint64_t stream) {
  return std::make_unique<StreamWriter>(rebuild_.get(), parsed_.entries, parsed_.streams[stream], duplicates_,
                                        threads_, progress_, filters_);
}

bool Extraction::OpenStream(uint64_t stream) {
  if (stream_ && current_stream_ == stream) return true;
  if (stream_) {
    if (!stream_->Finish()) return StreamFailed(*stream_);
    stream_.reset();
  }
  // Streams without blocks between the last one and this one still write their files in turn.
  for (; next_stream_ < stream; ++next_stream_) {
    std::unique_ptr<StreamWriter> empty = MakeStreamWriter(next_stream_);
    if (!empty->Finish()) return StreamFailed(*empty);
  }
  stream_ = MakeStreamWriter(stream);
  current_stream_ = stream;
  next_stream_ = stream + 1;
  return true;
}

bool Extraction::FinishStreams() {
  if (stream_) {
    if (!stream_->Finish()) return StreamFailed(*stream_);
    stream_.reset();
  }
  for (; next_stream_ < parsed_.streams.size(); ++next_stream_) {
    std::unique_ptr<StreamWriter> empty = MakeStreamWriter(next_stream_);
    if (!empty->Finish()) return StreamFailed(*empty);
  }
  return true;
}

bool Extraction::WriteBlock(size_t i, Decompress::Job& job) {
  if (Cancelled()) return false;
  try {
    if (!OpenStream(parsed_.blocks[i].stream)) return false;
    if (plan_[i].mode == kStreamHere) return StreamBlock(i);
    switch (job.status) {
      case kNoMemory:
        return StageFailed(FailureKind::kMemory, BlockOutOfMemory(i));
      case kNotDecoded:
        return BlockFailed(i, "failed to decode");
      case kMismatch:
        return BlockFailed(i, "checksum mismatch");
    }
    if (!stream_->WriteVerified(job.decoded.data(), job.decoded.size())) return StreamFailed(*stream_);
    job.decoded.Reset();
    return true;
  } catch (const std::bad_alloc&) {
    return StageFailed(FailureKind::kMemory, BlockOutOfMemory(i));
  }
}

bool Extraction::StreamBlock(size_t i) {
  const Record& r = parsed_.blocks[i];
  const Codec* decoder = DecoderFor(r.codec);
  const auto start = std::chrono::steady_clock::now();
  RangeSource in(&source_, r.position, r.packed_size);
  CrcSink out(stream_.get());
  Progress progress;
  progress.counter = progress_;
  progress.cancel = cancel_;
  bool ok = false;
  try {
    ok = decoder->DecodeStream(&in, r.packed_size, &out, r.raw_size, &progress);
  } catch (const vorn::Cancelled&) {
    return false;
  } catch (const std::bad_alloc&) {
    return StageFailed(FailureKind::kMemory, BlockOutOfMemory(i));
  } catch (...) {  // a decoder that gave up by throwing
    ok = false;
  }
  if (Cancelled()) return false;
  if (stream_->failed()) return StreamFailed(*stream_);
  if (in.failed()) return StageFailed(FailureKind::kRead, "cannot read the archive");
  if (ok && out.count() == r.raw_size) {
    if (out.crc() != r.crc) return BlockFailed(i, "checksum mismatch");
    if (progress.done < r.raw_size) progress.Advance(r.raw_size - progress.done);
    if (!stream_->Verified()) return StreamFailed(*stream_);
    Report(i, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
  }
  return BlockFailed(i, "failed to decode");
}

bool Extraction::Failed(Failure* error) {
  stream_.reset();  // aborts every file it opened and did not commit
  if (Cancelled()) return error->Set(FailureKind::kStopped, kCancelledError);
  // A writer that refused without a message leaves none.
  if (stage_error_.empty()) return error->Set(Kind(FailureKind::kWrite), "cannot write the files");
  return error->Set(Kind(stage_kind_), stage_error_);
}

bool Extraction::Run(ArchiveInfo* info, Failure* error) {
  if (!Parse(source_, &parsed_, error)) return false;
  for (const Record& r : parsed_.blocks)
    if (!DecoderFor(r.codec)) return error->Set(FailureKind::kUnsupported, kNewerVersionError);
  duplicates_ = MakeDuplicateLists(parsed_.entries);
  rebuild_ = std::make_unique<RebuildWriter>(&writer_, parsed_.entries, parsed_.recipes, duplicates_, threads_,
                                             progress_, cancel_, remake_);
  if (!HandEarlyEntries(error)) return false;
  const uint64_t budget = resources_.memory != 0 ? resources_.memory : DefaultMemoryBudget(threads_);
  if (!PlanBlocks(budget, error)) return false;
  reports_.assign(parsed_.blocks.size(), BlockReport{});

  PipelineStages<Decompress::Job> stages;
  stages.need = [this](size_t i) { return JobCost{plan_[i].memory, plan_[i].threads}; };
  stages.read = [this](size_t i, Decompress::Job& job) { return ReadBlock(i, job); };
  stages.encode = [this](Decompress::Job& job) { DecodeBlock(job); };
  stages.charge = [this](Decompress::Job& job) {
    return plan_[job.index].mode == kStreamHere ? plan_[job.index].memory : job.decoded.size();
  };
  stages.write = [this](size_t i, Decompress::Job& job) { return WriteBlock(i, job); };
  stages.cancelled = [this] { return Cancelled(); };
  if (!Pipeline(parsed_.blocks.size(), threads_, budget, ReadOrder(), stages)) return Failed(error);

  if (!FinishStreams()) return Failed(error);
  if (!rebuild_->Poll(&stage_error_, 0)) return Failed(error);
  if (!rebuild_->Complete()) {
    StageFailed(FailureKind::kDamage, "a rebuilt file's parts are missing");
    return Failed(error);
  }
  std::string message;
  if (!writer_.Finish(&message)) return WriterRefused(message, error);
  if (info) {
    info->level = LevelName(parsed_.tier);
    info->from_copy = parsed_.from_copy;
    info->input_bytes = parsed_.input_bytes;
    info->entries = parsed_.entries;
    info->streams = parsed_.streams;
    info->blocks = reports_;
    info->recipes = parsed_.recipes;
  }
  return true;
}

}  // namespace

bool DecompressWith(const FilterTable& filters, const StreamRemake& remake, ArchiveSource& source,
                    const Resources& resources, EntryWriter& writer, ArchiveInfo* info, Failure* error,
                    std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel) {
  Failure ignored;
  if (!error) error = &ignored;
  Extraction extraction(filters, remake, source, resources, writer, progress, cancel);
  try {
    return extraction.Run(info, error);
  } catch (const std::bad_alloc&) {
    error->Set(FailureKind::kMemory, extraction.OutOfMemoryMessage());
  } catch (const std::length_error&) {
    error->Set(FailureKind::kMemory, extraction.OutOfMemoryMessage());
  } catch (const std::system_error&) {
    error->Set(FailureKind::kMemory, kNoThreadError);
  }
  return false;
}

bool DecompressWith(const FilterTable& filters, const StreamRemake& remake, ArchiveSource& source,
                    const Resources& resources, EntryWriter& writer, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel) {
  Failure failure;
  return Told(DecompressWith(filters, remake, source, resources, writer, info, &failure, progress, cancel), failure,
              error);
}

bool Decompress(ArchiveSource& source, const Resources& resources, EntryWriter& writer, ArchiveInfo* info,
                Failure* error, std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel) {
  return DecompressWith(BuiltFilters(), BuiltStreamRemake(), source, resources, writer, info, error, progress, cancel);
}

bool Decompress(ArchiveSource& source, const Resources& resources, EntryWriter& writer, ArchiveInfo* info,
                std::string* error, std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel) {
  return DecompressWith(BuiltFilters(), BuiltStreamRemake(), source, resources, writer, info, error, progress, cancel);
}

}  // namespace vorn
