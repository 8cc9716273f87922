// The read, encode and write stages with which a compression runs its blocks through the
// pipeline, and the small adapters of the streamed (mode 2) encodes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compress/block_plan.h"
#include "compress/compress.h"
#include "compress/early_encodes.h"
#include "compress/stream_sources.h"
#include "core/codec.h"
#include "core/exec/pipeline.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

struct Compress::Job : PipelineJob {
  std::vector<uint8_t> input;   // the raw bytes (none for mode 2); freed by the encode stage
  std::vector<uint8_t> record;  // the complete block record, ready to be written
  BlockReport report;
  bool out_of_memory = false;
  std::string error;   // a record the container refused, or a taken-over block that could not be read
  std::string survey;  // the block's survey line, when surveyed
};

// Hands out at most `size` bytes of a source and keeps the CRC-32C of what it handed out.
class BlockSource : public ByteSource {
 public:
  BlockSource(ByteSource& source, uint64_t size) : source_(source), remaining_(size) {}
  size_t Read(uint8_t* dst, size_t n) override;
  uint64_t handed() const { return handed_; }
  uint32_t crc() const { return crc_; }
  // The source delivered less than asked before `size` bytes were handed out: it has ended.
  bool ended_early() const { return ended_early_; }

 private:
  ByteSource& source_;
  uint64_t remaining_;
  uint64_t handed_ = 0;
  uint32_t crc_ = 0;
  bool ended_early_ = false;
};

// A sink into the archive that remembers a failed write and refuses everything after it.
class CheckedSink : public ByteSink {
 public:
  explicit CheckedSink(ArchiveSink& sink) : sink_(sink) {}
  bool Write(const uint8_t* data, size_t n) override;
  bool failed() const { return failed_; }

 private:
  ArchiveSink& sink_;
  bool failed_ = false;
};

// What the stages work on; all of it outlives the pipeline.
struct BlockWork {
  const std::vector<Entry>& entries;
  EntryReader& reader;
  const std::vector<StreamReport>& streams;
  const std::vector<const Codec*>& codecs;  // the chosen codec of every stream
  const Codec& store;
  const Codec* second;                      // the preset's second codec, or null
  const BlockPlan& plan;
  const Settings& settings;
  int threads = 1;
  uint64_t memory = 0;  // what the blocks in flight may take
  ArchiveSink& sink;
  // Codecs that every block is also tried with, for a survey line (VORN_SURVEY), and the codec
  // name a block must have been coded with to be surveyed (VORN_SURVEY_OWN; empty: any).
  const std::vector<std::unique_ptr<Codec>>* survey = nullptr;
  std::string survey_own;
  // Per block, the speculative encode of its whole stream that it takes over, or null; null
  // when there are none.
  const std::vector<Speculative*>* speculation = nullptr;
  const Routing* routing = nullptr;  // the streams routed to the mathcodec, or null
};

class BlockStages {
 public:
  explicit BlockStages(const BlockWork& work) : work_(work) {}

  // Runs every planned block through the pipeline. On false, `error()` holds the message, or is
  // empty when the run was stopped by the cancel flag or failed without one of its own.
  bool Run();

  const std::vector<BlockReport>& reports() const { return reports_; }
  // One survey line per block (empty for blocks that were not surveyed).
  const std::vector<std::string>& survey_lines() const { return survey_lines_; }
  double reading_seconds() const { return reading_seconds_; }
  const std::string& error() const { return error_; }

  // The stages as the pipeline calls them.
  bool Read(size_t i, Compress::Job& job);
  void Encode(Compress::Job& job) const;
  uint64_t Charge(const Compress::Job& job) const;
  bool Write(size_t i, Compress::Job& job);

 private:
  bool Stopped() const;
  // A block's progress, counted into the run's shared counter.
  Progress BlockProgress() const;
  BlockHint HintFor(uint64_t stream) const;
  // The estimated coding seconds of a block read into `input`: the workers take the heaviest first.
  double Weight(const BlockRef& block, const std::vector<uint8_t>& input) const;
  // The alternative check of a routed block: the alternative codec's output replaces the
  // mathcodec's when that fails or, tried on a sample, promises to be smaller.
  void CheckAlternative(const BlockRef& block, const uint8_t* input, const BlockHint& hint, bool* ok,
                        std::vector<uint8_t>* out, const Codec** codec) const;
  // Reads the whole-stream block of an early encode that did not run to its end into the job's
  // input, as the read stage reads the others; false with the job's error set.
  bool ReadWhole(const BlockRef& block, Compress::Job& job) const;
  // Encodes the job's input into its record; may throw std::bad_alloc.
  void EncodeRecord(Compress::Job& job) const;
  // The survey line of a block whose record is made and whose input is still held.
  std::string Survey(const Compress::Job& job) const;
  bool WriteStreamed(size_t i);
  // Reads and drops `distance` bytes of the source; false with the error text set.
  bool Skip(StreamInput& source, uint64_t distance);

  const BlockWork& work_;
  std::vector<BlockReport> reports_;
  std::vector<std::string> survey_lines_;
  double reading_seconds_ = 0;
  std::string error_;
  // The read stage's open stream source and the position reached in it.
  std::unique_ptr<StreamInput> source_;
  uint64_t source_stream_ = 0;
  uint64_t position_ = 0;
  // At most four survey trials run at once across the workers.
  mutable std::mutex survey_mutex_;
  mutable std::condition_variable survey_wake_;
  mutable int survey_trials_ = 0;
};

}  // namespace vorn
