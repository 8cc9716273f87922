// The block pipeline, its reading order, its out-of-memory message and the parallel loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/exec/parallel_for.h"
#include "core/exec/pipeline.h"
#include "core/thread_memory.h"
#include "tests/support/gate.h"

namespace vorn {
namespace {

using testing::Gate;

TEST(LongestFirst, Examples) {
  auto all = [](size_t) { return true; };
  struct Case {
    std::vector<double> costs;
    int threads;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {{10, 1, 1, 1, 9}, 4, {0, 4, 1, 2, 3}},   // threshold (22 / 4) * 0.5 = 2.75
      {{10, 1, 1, 1, 9}, 1, {0, 1, 2, 3, 4}},   // one thread: identity
      {{7}, 8, {0}},                            // one job: identity
      {{1, 5, 5, 5, 5}, 3, {1, 2, 3, 0, 4}},    // at most `threads` jobs go first
      {{0, 0, 0}, 4, {0, 1, 2}},                // nothing costs anything
      {{}, 4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(LongestFirst(c.costs, c.threads, all), c.order);
  // A job that is not eligible keeps its place.
  EXPECT_EQ(LongestFirst({10, 1, 1, 1, 9}, 4, [](size_t i) { return i != 0; }),
            (std::vector<size_t>{4, 0, 1, 2, 3}));
}

TEST(OutOfMemory, Messages) {
  EXPECT_EQ(OutOfMemory(false, 100ull << 20),
            "not enough memory to compress: a block needs about 100 MiB (close other programs, or use a lower level)");
  EXPECT_EQ(OutOfMemory(true, 3ull << 29),
            "not enough memory to extract: a block needs about 1.5 GiB (close other programs, or extract on a "
            "computer with more memory)");
  EXPECT_NE(OutOfMemory(false, (1ull << 30) - 1).find("1024 MiB"), std::string::npos);
  EXPECT_NE(OutOfMemory(false, ~0ull).find(" GiB "), std::string::npos);
}

struct TestJob : PipelineJob {
  uint64_t value = 0;
};

// A pipeline run over n jobs whose writes are recorded, with counters of what ran at once.
struct Harness {
  size_t n = 0;
  std::vector<JobCost> costs;
  std::vector<double> weights;  // set by the read stage, when given
  std::vector<size_t> written;
  std::atomic<int> encoding{0};
  std::atomic<int> most_encoding{0};
  std::atomic<size_t> read_count{0};
  std::function<bool(size_t)> fail_read = [](size_t) { return false; };
  std::function<bool(size_t)> fail_write = [](size_t) { return false; };
  std::function<bool()> cancelled = [] { return false; };
  std::function<void(TestJob&)> encode_extra = [](TestJob&) {};

  bool Go(int threads, uint64_t budget, const std::vector<size_t>& order) {
    PipelineStages<TestJob> s;
    s.need = [&](size_t i) { return costs.empty() ? JobCost{1000, 1} : costs[i]; };
    s.read = [&](size_t i, TestJob& job) {
      if (fail_read(i)) return false;
      EXPECT_EQ(job.index, i);
      job.value = i * 3;
      if (!weights.empty()) job.weight = weights[i];
      ++read_count;
      return true;
    };
    s.encode = [&](TestJob& job) {
      int now = ++encoding;
      int seen = most_encoding.load();
      while (now > seen && !most_encoding.compare_exchange_weak(seen, now)) {
      }
      // Jobs of uneven length, so that they finish out of order.
      for (size_t k = 0; k < 20 * (job.index % 7); ++k) std::this_thread::yield();
      encode_extra(job);
      job.value += 1;
      --encoding;
    };
    s.charge = [](TestJob&) { return uint64_t{10}; };
    s.write = [&](size_t i, TestJob& job) {
      EXPECT_EQ(job.state, 2);
      EXPECT_EQ(job.value, i * 3 + 1);
      if (fail_write(i)) return false;
      written.push_back(i);
      return true;
    };
    s.cancelled = [&] { return cancelled(); };
    return Pipeline(n, threads, budget, order, s);
  }
};

std::vector<size_t> Reversed(size_t n) {
  std::vector<size_t> order;
  for (size_t i = n; i-- > 0;) order.push_back(i);
  return order;
}

std::vector<size_t> Identity(size_t n) {
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) order.push_back(i);
  return order;
}

TEST(Pipeline, WritesInBlockOrderWithATinyBudget) {
  for (int threads : {1, 2, 8}) {
    for (const auto& order : {Identity(40), Reversed(40)}) {
      Harness run;
      run.n = 40;
      ASSERT_TRUE(run.Go(threads, /*budget=*/1, order)) << threads;
      EXPECT_EQ(run.written, Identity(40)) << threads;
      // Below any estimate only the next block to write and one other are ever admitted.
      EXPECT_LE(run.most_encoding.load(), 2) << threads;
      if (order == Identity(40)) {
        EXPECT_EQ(run.most_encoding.load(), 1) << threads;
      }
    }
  }
}

TEST(Pipeline, RunsJobsAtOnceWithinBudgetAndThreads) {
  Harness run;
  run.n = 64;
  // The first job to encode keeps its thread until a second one encodes beside it, so that jobs
  // meet whatever the machine's load; a pipeline that runs one at a time fails the wait.
  Gate second_in;
  std::atomic<bool> first_taken{false};
  run.encode_extra = [&](TestJob&) {
    if (run.encoding.load() >= 2) second_in.Open();
    if (!first_taken.exchange(true)) {
      EXPECT_TRUE(second_in.WaitFor(std::chrono::seconds(60)));
    }
  };
  ASSERT_TRUE(run.Go(4, 1ull << 40, Reversed(64)));
  EXPECT_EQ(run.written, Identity(64));
  EXPECT_LE(run.most_encoding.load(), 4);
  EXPECT_GE(run.most_encoding.load(), 2);
}

// Of the jobs read, the heaviest goes first, and equals in reading order. Each job takes both
// threads, so they run one at a time. The first job is the heaviest, so it goes first whether
// or not others have been read by then, and holds the threads until the reader has queued every
// job but the last; that one is the lightest, so it takes its place whenever it comes.
TEST(Pipeline, WorkersTakeTheHeaviestJobRead) {
  Harness run;
  run.n = 7;
  run.costs.assign(run.n, JobCost{1, 2});
  run.weights = {10, 3, 9, 1, 7, 7, 0.5};
  Gate queued;
  run.fail_read = [&](size_t i) {
    if (i == run.n - 1) queued.Open();
    return false;
  };
  std::mutex mutex;
  std::vector<size_t> started;
  run.encode_extra = [&](TestJob& job) {
    if (job.index == 0) queued.Wait();
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(job.index);
  };
  ASSERT_TRUE(run.Go(2, 1ull << 30, Identity(run.n)));
  EXPECT_EQ(started, (std::vector<size_t>{0, 2, 4, 5, 1, 3, 6}));
  EXPECT_EQ(run.written, Identity(run.n));
}

TEST(Pipeline, EdgeCases) {
  Harness empty;
  EXPECT_TRUE(empty.Go(4, 1, {}));
  EXPECT_TRUE(empty.written.empty());

  // One job needs more threads than there are: it runs alone, and is not starved.
  Harness wide;
  wide.n = 6;
  wide.costs = {{1, 1}, {1, 5}, {1, 1}, {1, 5}, {1, 1}, {1, 1}};
  ASSERT_TRUE(wide.Go(2, 1ull << 30, Identity(6)));
  EXPECT_EQ(wide.written, Identity(6));

  // An order that is not a permutation falls back to index order.
  Harness bad_order;
  bad_order.n = 5;
  ASSERT_TRUE(bad_order.Go(3, 1ull << 30, {0, 0, 1, 2, 3}));
  EXPECT_EQ(bad_order.written, Identity(5));
}

TEST(Pipeline, FailuresEndWithAPrefixOfTheBlocks) {
  for (int threads : {1, 4}) {
    Harness read_fails;
    read_fails.n = 30;
    read_fails.fail_read = [](size_t i) { return i == 12; };
    EXPECT_FALSE(read_fails.Go(threads, 1ull << 30, Identity(30)));
    ASSERT_LE(read_fails.written.size(), 12u);
    EXPECT_EQ(read_fails.written, Identity(read_fails.written.size()));

    Harness write_fails;
    write_fails.n = 30;
    write_fails.fail_write = [](size_t i) { return i == 7; };
    EXPECT_FALSE(write_fails.Go(threads, 1ull << 30, Reversed(30)));
    EXPECT_EQ(write_fails.written, Identity(7));

    Harness cancelled;
    cancelled.n = 30;
    cancelled.cancelled = [&] { return cancelled.read_count >= 5; };
    EXPECT_FALSE(cancelled.Go(threads, 1ull << 30, Identity(30)));
    EXPECT_EQ(cancelled.read_count.load(), 5u);
  }
}

TEST(Pipeline, StageExceptionsSurfaceAfterTheWorkersEnded) {
  for (int threads : {1, 3}) {
    Harness throws;
    throws.n = 20;
    throws.encode_extra = [](TestJob& job) {
      if (job.index == 9) throw std::runtime_error("codec fault");
    };
    EXPECT_THROW(throws.Go(threads, 1ull << 30, Identity(20)), std::runtime_error);
    EXPECT_LE(throws.written.size(), 9u);
  }
  Harness read_throws;
  read_throws.n = 10;
  read_throws.fail_read = [](size_t i) -> bool {
    if (i == 4) throw std::runtime_error("reader fault");
    return false;
  };
  EXPECT_THROW(read_throws.Go(4, 1ull << 30, Identity(10)), std::runtime_error);
}

// Memory a fake engine keeps on each thread after a job, and its sum over the threads.
thread_local uint64_t fake_kept = 0;
std::atomic<uint64_t> fake_kept_total{0};
void FakeKeep(uint64_t bytes) {
  fake_kept_total += bytes - fake_kept;
  fake_kept = bytes;
}
const bool fake_keeper = AddThreadMemoryKeeper({[] { return fake_kept; }, [] { FakeKeep(0); }});

// A worker starts a job with what it kept from its last one when the job's estimate covers it
// (the job reuses it) or when the budget holds both (a worker alternating between engines keeps
// its pages); a job too small for it under a budget without that room finds it given back.
TEST(Pipeline, KeptThreadMemoryStaysForTheNextJobWhenItFits) {
  ASSERT_TRUE(fake_keeper);
  struct Case {
    int threads;
    uint64_t budget;
    size_t small_jobs_beside_kept;  // small jobs that start with the kept 50 bytes still there
  };
  // Room for 50 kept bytes beside a 10-byte job, or not (55); each worker's first job starts
  // with nothing kept, and there are three workers.
  for (const Case c : {Case{1, 1ull << 30, 10}, Case{3, 1ull << 30, 7}, Case{1, 55, 0}, Case{3, 55, 0}}) {
    FakeKeep(0);
    Harness run;
    run.n = 40;
    for (size_t i = 0; i < run.n; ++i) run.costs.push_back({i % 4 == 2 ? 10u : 100u, 1});
    std::mutex mutex;
    std::vector<uint64_t> kept_at_start(run.n);
    run.encode_extra = [&](TestJob& job) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        kept_at_start[job.index] = ThreadKeptMemory();
      }
      FakeKeep(50);
    };
    ASSERT_TRUE(run.Go(c.threads, c.budget, Identity(run.n)));
    size_t reused = 0, beside = 0;
    for (size_t i = 0; i < run.n; ++i) {
      const uint64_t cost = run.costs[i].memory;
      EXPECT_TRUE(kept_at_start[i] <= cost || kept_at_start[i] + cost <= c.budget) << i;
      reused += cost == 100 && kept_at_start[i] == 50;
      beside += cost == 10 && kept_at_start[i] == 50;
    }
    if (c.threads == 1) {
      EXPECT_EQ(reused, 29u);  // every 100-byte job but the first
      EXPECT_EQ(beside, c.small_jobs_beside_kept);
    } else if (c.small_jobs_beside_kept == 0) {
      EXPECT_EQ(beside, 0u);  // 100-byte jobs do not fit either: they wait for kept memory to go back
    } else {
      EXPECT_GT(reused, 0u);
      EXPECT_GE(beside, c.small_jobs_beside_kept);
    }
  }
}

// What idle workers keep counts against the budget: the jobs that run and what every thread
// keeps never pass it, with room for two jobs and more workers, in either reading order, with
// jobs of one size (each reuses what its worker kept) and of two (a small job may run beside
// what its worker kept); and with one size most jobs still run on memory their worker kept.
TEST(Pipeline, KeptThreadMemoryStaysWithinTheBudget) {
  ASSERT_TRUE(fake_keeper);
  FakeKeep(0);
  constexpr uint64_t kBudget = 250;
  for (const bool mixed : {false, true}) {
    for (const bool reversed : {false, true}) {
      Harness run;
      run.n = 30;
      for (size_t i = 0; i < run.n; ++i) run.costs.push_back({mixed && i % 3 == 1 ? 30u : 100u, 1});
      std::mutex mutex;
      const uint64_t before = fake_kept_total;  // left by threads that have ended
      uint64_t running = 0, most = 0;
      size_t reused = 0;
      run.encode_extra = [&](TestJob& job) {
        uint64_t own = 0;  // what the job takes over from its thread: all it kept, if it fits
        {
          std::lock_guard<std::mutex> lock(mutex);
          own = fake_kept <= job.memory ? fake_kept : 0;
          reused += own != 0;
          running += job.memory - own;
          most = std::max(most, fake_kept_total - before + running);
        }
        for (int k = 0; k < 50; ++k) std::this_thread::yield();
        std::lock_guard<std::mutex> lock(mutex);
        FakeKeep(job.memory);  // the job ends: its memory is what the thread keeps now
        running -= job.memory - own;
      };
      ASSERT_TRUE(run.Go(4, kBudget, reversed ? Reversed(run.n) : Identity(run.n)));
      EXPECT_LE(most, kBudget) << mixed << reversed;
      if (!mixed) {
        EXPECT_GE(reused, run.n / 4);  // jobs go to the idle workers that keep memory for them
      }
      EXPECT_EQ(run.written, Identity(run.n));
    }
  }
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  for (int threads : {1, 2, 8, 100}) {
    std::vector<std::atomic<int>> hits(257);
    EXPECT_TRUE(ParallelFor(hits.size(), threads, [&](size_t i) {
      ++hits[i];
      return true;
    }));
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  }
  EXPECT_TRUE(ParallelFor(0, 4, [](size_t) -> bool { throw std::logic_error("never called"); }));
}

TEST(ParallelFor, StopsAtFalse) {
  // One thread: in order, stopping at the first false.
  std::vector<size_t> seen;
  EXPECT_FALSE(ParallelFor(10, 1, [&](size_t i) {
    seen.push_back(i);
    return i != 3;
  }));
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));

  // Several threads: no item starts after the flag is seen. The range is longer than any loop
  // could run through, so the call returns only because the loop stops; the items after the one
  // that stops wait until it has run.
  std::atomic<size_t> started{0};
  Gate stopped;
  EXPECT_FALSE(ParallelFor(SIZE_MAX, 4, [&](size_t i) {
    ++started;
    if (i == 10) {
      stopped.Open();
      return false;
    }
    if (i > 10) stopped.Wait();
    return true;
  }));
  EXPECT_GT(started.load(), 10u);
}

TEST(ParallelFor, RethrowsABodyException) {
  std::atomic<size_t> started{0};
  Gate thrown;
  // As above, the range is too long to run through: the call returns because the fault stops it,
  // however long the throwing thread takes to unwind.
  EXPECT_THROW(ParallelFor(SIZE_MAX, 4,
                           [&](size_t i) -> bool {
                             ++started;
                             if (i == 5) {
                               thrown.Open();
                               throw std::runtime_error("body fault");
                             }
                             if (i > 5) thrown.Wait();
                             return true;
                           }),
               std::runtime_error);
  EXPECT_GT(started.load(), 5u);
}

}  // namespace
}  // namespace vorn
