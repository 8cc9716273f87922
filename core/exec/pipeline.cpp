#include "core/exec/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/invariant.h"
#include "core/thread_memory.h"

namespace vorn {
namespace {

bool IsPermutation(const std::vector<size_t>& order, size_t n) {
  if (order.size() != n) return false;
  std::vector<bool> seen(n, false);
  for (size_t i : order) {
    if (i >= n || seen[i]) return false;
    seen[i] = true;
  }
  return true;
}

// A new job for block i, admitted with the cost `need`.
std::unique_ptr<PipelineJob> NewJob(const std::function<std::unique_ptr<PipelineJob>()>& make, size_t i,
                                    const JobCost& need) {
  std::unique_ptr<PipelineJob> job = make();
  job->index = i;
  job->memory = need.memory;
  job->threads = need.threads;
  return job;
}

bool RunSequential(size_t n, uint64_t budget, const PipelineStages<PipelineJob>& stages,
                   const std::function<std::unique_ptr<PipelineJob>()>& make) {
  for (size_t i = 0; i < n; ++i) {
    if (stages.cancelled()) return false;
    std::unique_ptr<PipelineJob> job = NewJob(make, i, stages.need(i));
    if (!stages.read(i, *job)) return false;
    // What the thread keeps stays beside a job that cannot reuse it while the budget holds both.
    const uint64_t kept = ThreadKeptMemory();
    if (kept > budget || job->memory > budget - kept) FitThreadMemory(job->memory);
    stages.encode(*job);
    job->state = 2;
    if (!stages.write(i, *job)) return false;
  }
  return true;
}

class Scheduler {
 public:
  Scheduler(size_t n, int threads, uint64_t budget, const std::vector<size_t>& order,
            const PipelineStages<PipelineJob>& stages,
            const std::function<std::unique_ptr<PipelineJob>()>& make)
      : n_(n),
        threads_(threads),
        budget_(budget),
        order_(order),
        stages_(stages),
        make_(make),
        slots_(n),
        owner_(n, -1),
        kept_(threads, 0),
        awaiting_(threads, false) {}

  bool Run() {
    std::vector<std::thread> workers;
    std::exception_ptr fault;
    bool ok = false;
    try {
      workers.reserve(threads_);
      for (int t = 0; t < threads_; ++t) workers.emplace_back([this, t] { Work(t); });
      ok = Drive();
    } catch (...) {
      fault = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers) w.join();
    if (fault) std::rethrow_exception(fault);
    if (worker_fault_) std::rethrow_exception(worker_fault_);
    return ok;
  }

 private:
  // The calling thread's loop: admits and reads jobs, writes finished ones in block order.
  bool Drive() {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t g = 0, j = 0;
    for (;;) {
      if (worker_fault_) return false;
      if (slots_[g] && slots_[g]->state == 2) {
        std::unique_ptr<PipelineJob> job = std::move(slots_[g]);
        AVELOR_ASSERT(job->held <= used_);
        used_ -= job->held;
        lock.unlock();
        bool written = stages_.write(g, *job);
        job.reset();
        lock.lock();
        --in_flight_;
        wake_.notify_all();
        ++g;
        if (!written) return false;
        if (g == n_) return true;
        continue;
      }
      if (j == n_) {
        wake_.wait(lock);
        continue;
      }
      size_t h = order_[j];
      JobCost need = stages_.need(h);
      // An idle worker whose kept memory the job can reuse is to take it: the job then adds
      // only the rest.
      const int heir = Heir(need.memory);
      const uint64_t reused = heir < 0 ? 0 : kept_[heir];
      // What idle workers keep is counted in used_; the subtractions below stay above zero.
      AVELOR_ASSERT(reused <= idle_kept_ && idle_kept_ <= used_);
      bool fits = need.memory <= budget_ && used_ - reused <= budget_ - need.memory;
      // The next job to write, or one on an idle pipeline, goes in even when it does not fit,
      // once the idle workers have given back what they keep.
      bool admit = (in_flight_ < 4 * static_cast<size_t>(threads_) && fits) ||
                   ((h == g || active_ == 0) && (fits || idle_kept_ == 0));
      if (short_ != !fits) {
        short_ = !fits;
        if (short_) wake_.notify_all();
      }
      if (!admit) {
        wake_.wait(lock);
        continue;
      }
      if (stages_.cancelled()) return false;
      if (heir >= 0) {
        owner_[h] = heir;
        awaiting_[heir] = true;
        used_ -= reused;
        idle_kept_ -= reused;
        kept_[heir] = 0;
      }
      lock.unlock();
      std::unique_ptr<PipelineJob> job = NewJob(make_, h, need);
      bool read = stages_.read(h, *job);
      lock.lock();
      if (!read) return false;
      used_ += need.memory;
      ++active_;
      ++in_flight_;
      queue_.push_back(job.get());
      slots_[h] = std::move(job);
      wake_.notify_all();
      ++j;
    }
  }

  // The idle worker that keeps the most memory within `need`, or -1.
  int Heir(uint64_t need) const {
    int best = -1;
    for (int w = 0; w < threads_; ++w) {
      if (kept_[w] != 0 && kept_[w] <= need && !awaiting_[w] && (best < 0 || kept_[w] > kept_[best])) best = w;
    }
    return best;
  }

  // Worker `id`: takes the job handed to it, else the heaviest queued job handed to no one whose
  // threads fit (the first in reading order among equals); encodes it and records its charge.
  // What the thread keeps for its next job counts as used while it waits, and goes back when the
  // next job to read does not fit.
  void Work(int id) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t& kept = kept_[id];
    for (;;) {
      if (done_) return;
      auto pick = queue_.end();
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        const int owner = owner_[(*it)->index];
        if (owner != id && (owner >= 0 || awaiting_[id])) continue;
        if (busy_ != 0 && busy_ + (*it)->threads > threads_) continue;
        if (pick == queue_.end() || (*it)->weight > (*pick)->weight) pick = it;
      }
      if (pick == queue_.end()) {
        if (short_ && kept != 0) {
          const uint64_t given = kept;
          kept = 0;  // no job is handed to it meanwhile
          lock.unlock();
          FitThreadMemory(0);
          lock.lock();
          AVELOR_ASSERT(given <= idle_kept_ && idle_kept_ <= used_);
          used_ -= given;
          idle_kept_ -= given;
          wake_.notify_all();
          continue;
        }
        wake_.wait(lock);
        continue;
      }
      PipelineJob* job = *pick;
      queue_.erase(pick);
      awaiting_[id] = false;
      job->state = 1;
      busy_ += job->threads;
      // What the thread keeps and the job cannot reuse stays, counted beside the job, while the
      // budget has room for both: a worker that alternates between engines does not take fresh
      // pages from the kernel for each. Otherwise the job's estimate covers what it reuses and
      // FitThreadMemory returns the rest.
      const uint64_t held = kept > job->memory && !short_ && used_ <= budget_ ? kept : 0;
      AVELOR_ASSERT(kept <= idle_kept_ && idle_kept_ <= used_);
      used_ -= kept - held;
      idle_kept_ -= kept;
      kept = 0;
      lock.unlock();
      uint64_t charge = 0;
      uint64_t keeps = 0;
      std::exception_ptr fault;
      try {
        if (held == 0) FitThreadMemory(job->memory);
        stages_.encode(*job);
        charge = stages_.charge(*job);
        keeps = ThreadKeptMemory();
      } catch (...) {
        fault = std::current_exception();
      }
      lock.lock();
      // The job's estimate went into used_ when it was read, and what it held beside since.
      AVELOR_ASSERT(busy_ >= job->threads && active_ > 0 && job->memory + held <= used_);
      busy_ -= job->threads;
      --active_;
      used_ = used_ - job->memory - held + charge + keeps;
      idle_kept_ += keeps;
      kept = keeps;
      short_ = false;  // until the reader has looked again: the next job may be handed to it
      job->held = charge;
      job->state = 2;
      if (fault && !worker_fault_) worker_fault_ = fault;
      wake_.notify_all();
    }
  }

  const size_t n_;
  const int threads_;
  const uint64_t budget_;
  const std::vector<size_t>& order_;
  const PipelineStages<PipelineJob>& stages_;
  const std::function<std::unique_ptr<PipelineJob>()>& make_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<PipelineJob>> slots_;
  std::deque<PipelineJob*> queue_;
  std::vector<int> owner_;       // by block: the worker a job is handed to, or -1
  std::vector<uint64_t> kept_;   // by worker: what it keeps while idle, counted in used_
  std::vector<bool> awaiting_;   // by worker: a job is handed to it and not yet taken
  int busy_ = 0;
  size_t active_ = 0;     // queued or encoding
  size_t in_flight_ = 0;  // admitted and not yet written
  uint64_t used_ = 0;       // estimates of the jobs admitted, bytes held by done ones, idle_kept_
  uint64_t idle_kept_ = 0;  // what idle workers keep for their next job
  bool done_ = false;
  bool short_ = false;  // the next job to read does not fit: idle workers give back what they keep
  std::exception_ptr worker_fault_;
};

}  // namespace

bool RunPipeline(size_t n, int threads, uint64_t budget, const std::vector<size_t>& order,
                 const PipelineStages<PipelineJob>& stages,
                 const std::function<std::unique_ptr<PipelineJob>()>& make) {
  if (n == 0) return true;
  if (threads < 2 || n < 2) return RunSequential(n, budget, stages, make);
  std::vector<size_t> identity;
  const std::vector<size_t>* reading = &order;
  if (!IsPermutation(order, n)) {
    identity.resize(n);
    for (size_t i = 0; i < n; ++i) identity[i] = i;
    reading = &identity;
  }
  // The calling thread codes nothing while the workers run: what it kept from earlier work (the
  // probes' trial encodes) would sit beside them uncounted.
  FitThreadMemory(0);
  Scheduler scheduler(n, threads, budget, *reading, stages, make);
  return scheduler.Run();
}

std::vector<size_t> LongestFirst(const std::vector<double>& costs, int threads,
                                 const std::function<bool(size_t)>& eligible) {
  size_t n = costs.size();
  std::vector<size_t> order;
  order.reserve(n);
  if (threads < 2 || n < 2) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  double sum = 0;
  for (double c : costs) sum += c;
  double threshold = (sum / threads) * 0.5;
  std::vector<size_t> first;
  for (size_t i = 0; i < n; ++i)
    if (costs[i] >= threshold && costs[i] > 0 && eligible(i)) first.push_back(i);
  std::stable_sort(first.begin(), first.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  if (first.size() > static_cast<size_t>(threads)) first.resize(threads);
  std::vector<bool> taken(n, false);
  for (size_t i : first) {
    order.push_back(i);
    taken[i] = true;
  }
  for (size_t i = 0; i < n; ++i)
    if (!taken[i]) order.push_back(i);
  return order;
}

std::string OutOfMemory(bool extracting, uint64_t bytes) {
  char size[64];
  if (bytes < (1ull << 30)) {
    std::snprintf(size, sizeof size, "%llu MiB", static_cast<unsigned long long>((bytes + (1ull << 19)) >> 20));
  } else {
    unsigned __int128 b = static_cast<unsigned __int128>(bytes) * 10 + (1ull << 29);
    std::snprintf(size, sizeof size, "%llu.%llu GiB", static_cast<unsigned long long>(b / (10ull << 30)),
                  static_cast<unsigned long long>((b >> 30) % 10));
  }
  return std::string("not enough memory to ") + (extracting ? "extract" : "compress") +
         ": a block needs about " + size +
         (extracting ? " (close other programs, or extract on a computer with more memory)"
                     : " (close other programs, or use a lower level)");
}

}  // namespace vorn
