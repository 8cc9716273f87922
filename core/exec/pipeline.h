// The block pipeline: the calling thread reads jobs (longest first), workers encode or decode
// them under a memory budget and an in-flight limit, taking the heaviest of the jobs read first,
// and the calling thread writes the finished jobs strictly in block order. Compression and extraction supply their own stages and jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// What one block job needs while it is worked on.
struct JobCost {
  uint64_t memory = 0;  // estimate in bytes
  int threads = 1;      // threads it occupies while encoded
};

// The scheduler's part of a job. Job types derive from it; a job is the only object that
// crosses threads.
struct PipelineJob {
  virtual ~PipelineJob() = default;
  uint64_t index = 0;
  uint64_t memory = 0;  // copied from `need` on admission
  int threads = 1;      // copied from `need` on admission
  uint64_t held = 0;    // bytes kept after encoding, from `charge`
  double weight = 0;    // estimated seconds of work, set by `read`: workers take the heaviest first
  int state = 0;        // 0 queued, 1 encoding, 2 done
};

template <class Job>
struct PipelineStages {
  std::function<JobCost(size_t)> need;
  std::function<bool(size_t, Job&)> read;       // calling thread
  std::function<void(Job&)> encode;             // a worker; failures are recorded in the job
  std::function<uint64_t(Job&)> charge;         // a worker, right after encode
  std::function<bool(size_t, Job&)> write;      // calling thread, in block order
  std::function<bool()> cancelled;
};

// The scheduler behind Pipeline, on the job base type; `make` creates a zeroed job.
bool RunPipeline(size_t n, int threads, uint64_t budget, const std::vector<size_t>& order,
                 const PipelineStages<PipelineJob>& stages,
                 const std::function<std::unique_ptr<PipelineJob>()>& make);

// Runs n jobs through the stages; true when every job was written. With fewer than two threads
// or jobs it works sequentially in index order. `order` is the reading order, a permutation of
// 0..n-1 (an order that is not one is replaced by index order). An exception from a stage or
// from starting a worker ends the pipeline and is rethrown once every worker has ended.
template <class Job>
bool Pipeline(size_t n, int threads, uint64_t budget, const std::vector<size_t>& order,
              const PipelineStages<Job>& stages) {
  PipelineStages<PipelineJob> base;
  base.need = stages.need;
  base.read = [&](size_t i, PipelineJob& job) { return stages.read(i, static_cast<Job&>(job)); };
  base.encode = [&](PipelineJob& job) { stages.encode(static_cast<Job&>(job)); };
  base.charge = [&](PipelineJob& job) { return stages.charge(static_cast<Job&>(job)); };
  base.write = [&](size_t i, PipelineJob& job) { return stages.write(i, static_cast<Job&>(job)); };
  base.cancelled = stages.cancelled;
  return RunPipeline(n, threads, budget, order, base, [] { return std::make_unique<Job>(); });
}

// The reading order: the few jobs (at most `threads`) whose cost reaches half a thread's share
// and that `eligible` accepts, largest first, then every other job in index order.
std::vector<size_t> LongestFirst(const std::vector<double>& costs, int threads,
                                 const std::function<bool(size_t)>& eligible);

// The message for a block that cannot get the memory it needs.
std::string OutOfMemory(bool extracting, uint64_t bytes);

}  // namespace vorn
