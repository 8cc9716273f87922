/*
 * Reads, codes and writes the planned blocks as the stages of one Pipeline, set up in Run. Read
 * fills a job's input, Encode turns it into a finished record, Charge tells how much memory the
 * job still counts for, and Write appends the record to the sink. Blocks of mode 2 pass through
 * Read and Encode untouched and are read, coded and written by WriteStreamed. Encoding leaves its
 * failures in the job, and Write moves them to `error_`, where Read puts its own. Cancelling makes
 * the stages give up without a message.
 */
#include "compress/block_stages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>

#include "compress/archive_writing.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/memory_io.h"
#include "core/varint.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The codec's Encode; false also when it stops for the cancel flag.
bool TryEncode(const Codec& codec, const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) {
  try {
    return codec.Encode(data, n, hint, out);
  } catch (const Cancelled&) {
    // A bad_alloc still passes through; BlockStages::Encode turns it into `out_of_memory`.
    return false;
  }
}

// The report of `block`, coded with `codec` into `packed` bytes, begun at `start`.
BlockReport ReportOf(const BlockRef& block, const Codec& codec, uint64_t packed, uint32_t crc,
                     std::chrono::steady_clock::time_point start) {
  // `position` stays unset here, since it is known only when the record is written.
  BlockReport report;
  report.stream = block.stream;
  report.offset = block.offset;
  report.raw_size = block.raw_size;
  report.packed_size = packed;
  report.codec = codec.Name();
  report.codec_id = codec.Id();
  report.crc = crc;
  report.seconds = SecondsSince(start);
  return report;
}

// Holds one of the four places for survey trials while it lives.
class TrialSlot {
 public:
  TrialSlot(std::mutex& mutex, std::condition_variable& wake, int& trials) : mutex_(mutex), wake_(wake), trials_(trials) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting until at most 3 trials run and then adding one keeps the count at 4 or less.
    wake_.wait(lock, [this] { return trials_ <= 3; });
    ++trials_;
  }
  ~TrialSlot() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --trials_;
    }
    // Notifying after the lock is released lets a woken thread take the mutex at once.
    wake_.notify_all();
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& wake_;
  int& trials_;
};

}  // namespace

size_t BlockSource::Read(uint8_t* dst, size_t n) {
  // Capping at `remaining_` makes the codec see the end of its input at the end of the block,
  // though the stream may go on. A read at that point returns 0 and does not count as ended early.
  size_t k = static_cast<size_t>(std::min<uint64_t>(remaining_, n));
  if (k == 0) return 0;
  size_t got = source_.Read(dst, k);
  if (got < k) ended_early_ = true;
  // The CRC grows with the bytes handed out, so it is complete only once the codec has read the
  // whole block.
  crc_ = Crc32c(crc_, dst, got);
  remaining_ -= got;
  handed_ += got;
  return got;
}

bool CheckedSink::Write(const uint8_t* data, size_t n) {
  // A refusal is final: later writes do not reach the sink. WriteStreamed can thus tell a failed
  // sink from a codec that gave up, though EncodeStream may return false for both.
  if (failed_) return false;
  if (!sink_.Write(data, n)) failed_ = true;
  return !failed_;
}

bool BlockStages::Run() {
  // Sized before the pipeline starts, because Write stores each line under its block's index.
  survey_lines_.assign(work_.plan.blocks.size(), std::string());
  PipelineStages<Compress::Job> stages;
  stages.need = [this](size_t i) { return work_.plan.costs[i]; };
  stages.read = [this](size_t i, Compress::Job& job) { return Read(i, job); };
  stages.encode = [this](Compress::Job& job) { Encode(job); };
  stages.charge = [this](Compress::Job& job) { return Charge(job); };
  stages.write = [this](size_t i, Compress::Job& job) { return Write(i, job); };
  stages.cancelled = [this] { return Stopped(); };
  return Pipeline(work_.plan.blocks.size(), work_.threads, work_.memory, work_.plan.order, stages);
}

bool BlockStages::Stopped() const {
  // Without a flag the run cannot be cancelled. Relaxed order is enough, as no other data is
  // passed through the flag.
  return work_.settings.cancel && work_.settings.cancel->load(std::memory_order_relaxed);
}

Progress BlockStages::BlockProgress() const {
  Progress progress;
  progress.counter = work_.settings.progress;
  progress.cancel = work_.settings.cancel;
  progress.scale = work_.plan.scale;
  return progress;
}

BlockHint BlockStages::HintFor(uint64_t stream) const {
  const StreamReport& s = work_.streams[stream];
  BlockHint hint;
  hint.text = s.file_class == kClassText || s.file_class == kClassCode || s.filter == kFilterUtf16;
  hint.filter = s.filter;
  hint.kind = s.kind;
  return hint;
}

// Takes the routed coding in `ok`, `out` and `codec`, and replaces all three when the replaced
// codec does better. A large result is first tested on a sample, so that the whole block is coded
// again only when that looks worthwhile.
void BlockStages::CheckAlternative(const BlockRef& block, const uint8_t* input, const BlockHint& hint, bool* ok,
                                   std::vector<uint8_t>* out, const Codec** codec) const {
  const Codec* alternative = work_.routing->alternative[block.stream];
  if (!alternative) return;
  const uint64_t raw = block.raw_size;
  BlockHint plain = hint;
  plain.cuts.clear();
  auto whole = [&](bool only_if_smaller) {
    std::vector<uint8_t> other;
    if (!TryEncode(*alternative, input, raw, plain, &other)) return;
    if (*ok && only_if_smaller && other.size() >= out->size()) return;
    out->swap(other);
    *ok = true;
    *codec = alternative;
  };
  // With no routed coding to compare with, whatever the alternative produces is taken.
  if (!*ok) return whole(false);
  const uint64_t limit = work_.routing->reference_per_mib[block.stream];
  // With a reference of 300,000 bytes per MiB, a 4 MiB block is accepted up to 1,204,096 bytes.
  if (out->size() <= limit * raw / kMiB + 4096) return;
  const uint64_t sample = std::min(raw, kMiB);
  std::vector<uint8_t> trial;
  // The sample comes from the middle of the block and is scaled to its size: 330,000 bytes for 1
  // MiB of 4 stand for 1,320,000, which does not beat a result of 1,300,000. If the sample fails
  // to code, the whole block is tried all the same.
  if (TryEncode(*alternative, input + (raw - sample) / 2, sample, plain, &trial) &&
      trial.size() * raw / sample >= out->size())
    return;
  whole(true);
}

bool BlockStages::Skip(StreamInput& source, uint64_t distance) {
  if (distance == 0) return true;
  std::vector<uint8_t> scratch(static_cast<size_t>(std::min(distance, kMiB)));
  while (distance > 0) {
    size_t got = source.Read(scratch.data(), static_cast<size_t>(std::min<uint64_t>(distance, scratch.size())));
    // Bytes are still due here, so a read of nothing is a failure and not the end of the work.
    if (got == 0) {
      error_ = source.FailureText();
      return false;
    }
    distance -= got;
  }
  return true;
}

bool BlockStages::Read(size_t i, Compress::Job& job) {
  const BlockRef& block = work_.plan.blocks[i];
  job.weight = work_.plan.seconds[i];
  // WriteStreamed opens the stream itself, so the job carries no input.
  if (block.mode == 2) return true;
  // A block that takes over an early encode gets its bytes from it; a worker waits for it
  // before it starts a block of its own.
  if (work_.speculation && (*work_.speculation)[i]) {
    job.weight = std::numeric_limits<double>::max();
    return true;
  }
  auto start = std::chrono::steady_clock::now();
  // The open stream is kept from block to block: blocks at 0, 50 and 100 MiB are read in one pass.
  // Another stream or an earlier offset needs a new reader, which starts at 0; a gap ahead is
  // skipped.
  if (!source_ || source_stream_ != block.stream || block.offset < position_) {
    source_ = std::make_unique<StreamInput>(work_.reader, work_.entries, work_.streams[block.stream], false);
    source_stream_ = block.stream;
    position_ = 0;
  }
  try {
    job.input.resize(block.raw_size);
  } catch (const std::bad_alloc&) {
    error_ = OutOfMemory(false, job.memory);
    return false;
  }
  if (!Skip(*source_, block.offset - position_)) return false;
  if (!source_->ReadAll(job.input.data(), block.raw_size)) {
    error_ = source_->FailureText();
    return false;
  }
  reading_seconds_ += SecondsSince(start);
  position_ = block.offset + block.raw_size;
  // Replaces the plan's estimate, made from the size alone, with one made from the bytes
  // themselves.
  job.weight = Weight(block, job.input);
  return true;
}

double BlockStages::Weight(const BlockRef& block, const std::vector<uint8_t>& input) const {
  const StreamReport& stream = work_.streams[block.stream];
  const Codec& codec = *work_.codecs[block.stream];
  const bool text = HintFor(block.stream).text;
  double seconds = codec.EncodeSeconds(input.data(), input.size(), text);
  // These conditions mirror those in EncodeRecord under which the second codec also runs; change
  // them together, or the weight no longer reflects the work.
  if (block.mode == 0 && work_.second && !Routed(work_.routing, block.stream) &&
      TriesSecondCodec(codec, stream.file_class, block.raw_size))
    seconds += work_.second->EncodeSeconds(input.data(), input.size(), text);
  return seconds;
}

void BlockStages::Encode(Compress::Job& job) const {
  // A cancelled job leaves here with an empty record. Write checks the flag before anything else,
  // so the record is not used.
  if (work_.plan.blocks[job.index].mode == 2 || Stopped()) return;
  try {
    EncodeRecord(job);
  } catch (const std::bad_alloc&) {
    job.out_of_memory = true;
    // Swapping with an empty vector gives the memory back, which clear() need not do. Write
    // reports the failure when the block's turn comes.
    std::vector<uint8_t>().swap(job.input);
    std::vector<uint8_t>().swap(job.record);
  }
}

bool BlockStages::ReadWhole(const BlockRef& block, Compress::Job& job) const {
  // A reader of its own, because `source_` belongs to Read. It starts at the beginning of the
  // stream and skips nothing, so the block must have offset 0.
  StreamInput source(work_.reader, work_.entries, work_.streams[block.stream], true);
  job.input.resize(block.raw_size);
  if (source.ReadAll(job.input.data(), block.raw_size)) return true;
  job.error = source.FailureText();
  return false;
}

void BlockStages::EncodeRecord(Compress::Job& job) const {
  auto start = std::chrono::steady_clock::now();
  const BlockRef& block = work_.plan.blocks[job.index];
  const StreamReport& stream = work_.streams[block.stream];
  const uint64_t raw = block.raw_size;

  Progress progress = BlockProgress();
  BlockHint hint = HintFor(block.stream);
  hint.progress = &progress;
  hint.cuts = FileCuts(stream, work_.entries, block.offset, raw);

  const Codec* codec = work_.codecs[block.stream];
  const bool routed = Routed(work_.routing, block.stream);
  std::vector<uint8_t> out;
  bool ok = false;
  double speculated_seconds = 0;
  Speculative* speculative = work_.speculation ? (*work_.speculation)[job.index] : nullptr;
  // A successful wait delivers the input and the coding together. Otherwise the block is read here
  // and coded like any other.
  const bool speculated = speculative && AwaitSpeculative(*speculative, work_.settings.cancel, &ok, &job.input, &out,
                                                          &speculated_seconds);
  if (speculative && !speculated && !ReadWhole(block, job)) return;
  const uint8_t* input = job.input.data();
  const std::vector<uint8_t>* kept = routed ? &work_.routing->kept[block.stream] : nullptr;
  // The kept coding covers the whole stream, so it serves only a block that does too.
  const bool reused = kept && !kept->empty() && block.offset == 0 && raw == stream.raw_size;
  if (reused) {
    out = *kept;
    ok = true;
  }
  try {
    if (!speculated && !reused && block.mode == 0) {
      ok = codec->Encode(input, raw, hint, &out);
    } else if (!speculated && !reused) {
      MemorySource source(input, raw);
      VectorSink sink(&out);
      // A coding counts only if the source's total comes to the full block size.
      ok = codec->EncodeStream(&source, raw, hint, &sink) && source.total() == raw;
    }
  } catch (const Cancelled&) {
    // The block then goes on as a stored one, but Write drops it once it sees the cancel flag.
    ok = false;
  }

  if (routed) CheckAlternative(block, input, hint, &ok, &out, &codec);
  if (ok && !routed && block.mode == 0 && work_.second && TriesSecondCodec(*codec, stream.file_class, raw)) {
    std::vector<uint8_t> second_out;
    const bool second_ok = TryEncode(*work_.second, input, raw, hint, &second_out);
    // The second codec also wins with a result up to 1% larger: against 1,000,000 bytes it may
    // take 1,010,000.
    if (second_ok && second_out.size() <= out.size() + out.size() / 100) {
      out.swap(second_out);
      codec = work_.second;
    }
  }

  uint32_t crc = Crc32c(input, raw);
  // A coding of equal size saves nothing, so the block is stored then too. A head refused for the
  // codec also leads to storing, while one refused for the store is an error.
  bool stored = !ok || out.size() >= raw;
  std::string refused;
  if (!stored && !PutBlockHead(&job.record, codec->Id(), block.stream, raw, out.size(), crc, block.mode == 1,
                               &refused))
    stored = true;
  if (stored) {
    codec = &work_.store;
    job.record.clear();
    if (!PutBlockHead(&job.record, kCodecStore, block.stream, raw, raw, crc, false, &refused)) {
      job.error = refused;
      return;
    }
  }
  // Makes up what the codec did not report, such as for a reused coding, so that the counter
  // covers the whole block.
  if (progress.done < raw) progress.Advance(raw - progress.done);

  size_t header = job.record.size();
  if (stored)
    job.record.insert(job.record.end(), job.input.begin(), job.input.end());
  else
    job.record.insert(job.record.end(), out.begin(), out.end());

  job.report = ReportOf(block, *codec, job.record.size() - header, crc, start);
  // This job only took the coding over, so its own clock would not show what the coding cost.
  if (speculated) job.report.seconds = speculated_seconds;

  // The survey codes the input again and has to run before the input is released below.
  if (work_.survey && !work_.survey->empty() && (work_.survey_own.empty() || work_.survey_own == job.report.codec))
    job.survey = Survey(job);
  std::vector<uint8_t>().swap(job.input);
}

// Builds one comma-separated line: the block and its actual coding, then for each survey codec its
// name, packed size, encoding and decoding seconds, and 1 if decoding gave the input back. A codec
// that fails is listed with the raw size and 0.
std::string BlockStages::Survey(const Compress::Job& job) const {
  const BlockRef& block = work_.plan.blocks[job.index];
  const StreamReport& stream = work_.streams[block.stream];
  const BlockReport& report = job.report;
  char text[512];
  std::snprintf(text, sizeof text, "survey,%zu,%zu,%d,%d,%d,%llu,%s,%zu,%.3f", static_cast<size_t>(job.index),
                static_cast<size_t>(block.stream), stream.file_class, stream.kind, stream.filter,
                static_cast<unsigned long long>(report.raw_size), report.codec.c_str(),
                static_cast<size_t>(report.packed_size), report.seconds);
  std::string line = text;
  BlockHint hint = HintFor(block.stream);
  for (const auto& codec : *work_.survey) {
    // The slot is taken anew for each codec and freed between them, so waiting blocks can take
    // turns.
    TrialSlot slot(survey_mutex_, survey_wake_, survey_trials_);
    auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> packed;
    const bool encoded = TryEncode(*codec, job.input.data(), job.input.size(), hint, &packed);
    double encoding = SecondsSince(start);
    double decoding = 0;
    bool matched = false;
    if (encoded) {
      start = std::chrono::steady_clock::now();
      std::vector<uint8_t> decoded(job.input.size());
      matched = codec->Decode(packed.data(), packed.size(), decoded.data(), decoded.size(), nullptr) &&
                decoded == job.input;
      decoding = SecondsSince(start);
    }
    std::snprintf(text, sizeof text, ",%s,%zu,%.3f,%.3f,%d", codec->Name().c_str(),
                  encoded ? packed.size() : job.input.size(), encoding, decoding, matched ? 1 : 0);
    line += text;
  }
  return line;
}

uint64_t BlockStages::Charge(const Compress::Job& job) const {
  // A block of mode 2 has yet to be coded, inside Write, and keeps its full estimate. Any other is
  // down to its record.
  if (work_.plan.blocks[job.index].mode == 2) return job.memory;
  return job.record.size();
}

bool BlockStages::Write(size_t i, Compress::Job& job) {
  if (Stopped()) return false;
  if (work_.plan.blocks[i].mode == 2) return WriteStreamed(i);
  if (job.out_of_memory) {
    error_ = OutOfMemory(false, job.memory);
    return false;
  }
  if (!job.error.empty()) {
    error_ = job.error;
    return false;
  }
  ArchiveSink& sink = work_.sink;
  // The position is that of the packed bytes, after the head: at 1000, a record of 520 bytes with
  // 500 packed gives 1020. It is computed before the write, which moves Tell.
  job.report.position = sink.Tell() + job.record.size() - job.report.packed_size;
  if (!sink.Write(job.record.data(), job.record.size())) {
    error_ = kCannotWrite;
    return false;
  }
  reports_.push_back(job.report);
  survey_lines_[i] = std::move(job.survey);
  return true;
}

bool BlockStages::WriteStreamed(size_t i) {
  const BlockRef& block = work_.plan.blocks[i];
  const uint64_t raw = block.raw_size;
  ArchiveSink& sink = work_.sink;
  const Codec* codec = work_.codecs[block.stream];
  const uint64_t start_of_record = sink.Tell();
  // Runs at most twice: with the chosen codec and, if its head is refused or its coding fails or
  // saves nothing, with the store. Each pass opens the stream anew, since the bytes are needed
  // again from the start of the block.
  for (;;) {
    auto start = std::chrono::steady_clock::now();
    bool store = codec->Id() == kCodecStore;
    StreamInput source(work_.reader, work_.entries, work_.streams[block.stream], false);
    if (!Skip(source, block.offset)) return false;

    std::vector<uint8_t> header;
    std::string refused;
    // The CRC is not known yet and is written as 0, as is the packed size of a coded block. Both
    // are filled in after the coding. A stored block's size is known already.
    if (!PutBlockHead(&header, codec->Id(), block.stream, raw, store ? raw : 0, 0, !store, &refused)) {
      if (store) {
        error_ = refused;
        return false;
      }
      codec = &work_.store;
      continue;
    }
    if (!sink.Write(header.data(), header.size())) {
      error_ = kCannotWrite;
      return false;
    }

    Progress progress = BlockProgress();
    BlockHint hint = HintFor(block.stream);
    hint.progress = &progress;
    BlockSource input(source, raw);
    CheckedSink output(sink);
    bool ok = false;
    try {
      ok = codec->EncodeStream(&input, raw, hint, &output);
    } catch (const Cancelled&) {
      ok = false;
    } catch (const std::bad_alloc&) {
      error_ = OutOfMemory(false, codec->EncodeMemory(raw));
      return false;
    }

    // Cancelling, a failed input and a failed sink can each make the coding fail, so they are
    // ruled out first. Otherwise the block would be tried again as stored.
    if (Stopped()) return false;
    if (source.failed() != kNoFailedEntry || input.ended_early()) {
      error_ = source.FailureText();
      return false;
    }
    if (output.failed()) {
      error_ = kCannotWrite;
      return false;
    }

    // With the record at 1000, a head of 30 bytes and Tell at 5030, 4000 bytes are packed. The CRC
    // fills the head's last 4 bytes, at 1026, and the size ends just before it.
    uint64_t packed = sink.Tell() - start_of_record - header.size();
    if (ok && input.handed() == raw && (store || packed < raw)) {
      std::vector<uint8_t> crc;
      PutFixed(&crc, input.crc(), 4);
      bool patched = sink.WriteAt(start_of_record + header.size() - 4, crc.data(), crc.size());
      if (!store) {
        std::vector<uint8_t> size;
        // The padded form fills the width reserved in the head, so the packed bytes after it need
        // not move.
        PutPaddedVarint(&size, packed);
        patched = patched && sink.WriteAt(start_of_record + header.size() - 4 - size.size(), size.data(), size.size());
      }
      if (!patched) {
        error_ = kCannotWrite;
        return false;
      }
      if (progress.done < raw) progress.Advance(raw - progress.done);
      BlockReport report = ReportOf(block, *codec, packed, input.crc(), start);
      report.position = start_of_record + header.size();
      reports_.push_back(report);
      return true;
    }

    if (store) {
      error_ = "cannot store a block";
      return false;
    }
    // Takes back what this pass reported, or the stored pass would count the same bytes twice.
    if (progress.counter && progress.reported)
      progress.counter->fetch_sub(progress.reported, std::memory_order_relaxed);
    // Drops the head and the partial coding, so that the stored record begins at the same
    // `start_of_record`.
    if (!sink.Truncate(start_of_record)) {
      error_ = kCannotWrite;
      return false;
    }
    codec = &work_.store;
  }
}

}  // namespace vorn
