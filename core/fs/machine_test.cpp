/*
 * Tests the processor check, the sysfs and meminfo parsers and the core and memory rules on fixed
 * input, then the functions that ask the running machine. Sysfs is imitated by a tree of small
 * files in a temporary folder, which the reader takes as its root. Tests that limit the address
 * space do so in a forked child, because the limit holds for a whole process; the child reports by
 * exit code and the parent checks it. Results of the real machine are compared with bounds and
 * with each other, as they differ from one computer to the next.
 */
#include "core/fs/machine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fs/cpu_check.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(CpuCheck, FeatureMasks) {
  // Each refused case below is this value with one field changed: the leaf count drops below 7 or
  // a single bit is cleared. "no FMA", for example, clears bit 12 and turns 0x18901000 into
  // 0x18900000, so a failure points to one feature.
  const CpuFeatures good{0xd, 0x18901000, 0x7, 0x128};
  EXPECT_TRUE(CpuFeaturesPass(good));
  // A leaf count of exactly 7 is enough, and additional bits do not matter.
  EXPECT_TRUE(CpuFeaturesPass(CpuFeatures{7, 0xffffffff, 0xe7, 0xffffffff}));
  struct Case {
    const char* what;
    CpuFeatures features;
  } cases[] = {
      {"no leaves", {0, 0x18901000, 0x7, 0x128}},
      {"no leaf 7", {6, 0x18901000, 0x7, 0x128}},
      {"no FMA", {0xd, 0x18900000, 0x7, 0x128}},
      {"no SSE4.2", {0xd, 0x18801000, 0x7, 0x128}},
      {"no POPCNT", {0xd, 0x18101000, 0x7, 0x128}},
      {"no OSXSAVE", {0xd, 0x10901000, 0x7, 0x128}},
      {"no AVX", {0xd, 0x08901000, 0x7, 0x128}},
      {"AVX state not saved", {0xd, 0x18901000, 0x3, 0x128}},
      {"SSE state not saved", {0xd, 0x18901000, 0x5, 0x128}},
      {"no BMI1", {0xd, 0x18901000, 0x7, 0x120}},
      {"no AVX2", {0xd, 0x18901000, 0x7, 0x108}},
      {"no BMI2", {0xd, 0x18901000, 0x7, 0x028}},
  };
  for (const Case& c : cases) EXPECT_FALSE(CpuFeaturesPass(c.features)) << c.what;
}

TEST(CpuCheck, ThisProcessorPassesAndTheHookRanBeforeMain) {
  EXPECT_TRUE(CpuFeaturesPass(ReadCpuFeatures()));
  CheckCpu();  // returns
  EXPECT_TRUE(CpuCheckedAtStartup());
}

TEST(CpuCheckDeathTest, RefusalPrintsTheMessageAndExitsWithOne) {
  // The macro runs RefuseCpu in a child process, so its exit does not end the test program. The
  // pattern is a regular expression matched against stderr, hence the escaped brackets.
  EXPECT_EXIT(RefuseCpu(), ::testing::ExitedWithCode(1),
              "^Avelor needs a processor with AVX2 and FMA \\(x86-64-v3\\), and this one does not "
              "have them.\nMost PCs made since about 2015 do.\n$");
}

TEST(MachineQuery, CpuLists) {
  using V = std::vector<int>;
  EXPECT_EQ(ParseCpuList("0-3,8,10-11\n"), (V{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(ParseCpuList("5"), (V{5}));
  // Overlapping parts merge, and the result is sorted whatever the order in the text.
  EXPECT_EQ(ParseCpuList("2,0-2"), (V{0, 1, 2}));
  EXPECT_EQ(ParseCpuList(""), V{});
  EXPECT_EQ(ParseCpuList("\n"), V{});
  // A bad part is dropped by itself: the reversed range and the letter go, the 4 stays.
  EXPECT_EQ(ParseCpuList("3-1,x,4"), (V{4}));
  // The ten-digit bound fails the length test, so the whole range is dropped and no loop runs over
  // it. "-1" has nothing before its dash and "7-" nothing after it.
  EXPECT_EQ(ParseCpuList("0-4294967295,-1,7-"), V{});
  EXPECT_EQ(ParseCpuList("65535"), (V{65535}));
  // Five digits pass the length test, so here the upper bound itself must refuse the number.
  EXPECT_EQ(ParseCpuList("65536"), V{});
}

// A sysfs tree: `cores` lists the cpus of each physical core; `fast` and `slow` are the kernel's
// lists of performance and efficiency cores (none when empty).
void MakeTree(const fs::path& root, const std::string& online, const std::vector<std::string>& cores,
              const std::string& fast, const std::string& slow) {
  fs::path cpu = root / "sys/devices/system/cpu";
  fs::create_directories(cpu);
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // reads it.
  std::ofstream(cpu / "online") << online << "\n";
  for (const std::string& core : cores) {
    // Every cpu of a core gets the same list, which is what lets the reader count the core once.
    for (int n : ParseCpuList(core)) {
      fs::path topology = cpu / ("cpu" + std::to_string(n)) / "topology";
      fs::create_directories(topology);
      std::ofstream(topology / "core_cpus_list") << core << "\n";
    }
  }
  for (const auto& [name, list] : {std::pair<std::string, std::string>{"cpu_core", fast}, {"cpu_atom", slow}}) {
    // No file is made for an absent kind, so the reader meets a missing path and not an empty
    // list.
    if (list.empty()) continue;
    fs::create_directories(root / "sys/devices" / name);
    std::ofstream(root / "sys/devices" / name / "cpus") << list << "\n";
  }
}

TEST(MachineQuery, CpuFactsFromSysfs) {
  TempFolder hybrid;  // 8 performance threads on 4 cores, 8 efficiency cores
  MakeTree(hybrid.path(), "0-15", {"0-1", "2-3", "4-5", "6-7", "8", "9", "10", "11", "12", "13", "14", "15"},
           "0-7", "8-15");
  TempFolder smt;  // one kind, two threads per core
  MakeTree(smt.path(), "0-7", {"0,4", "1,5", "2,6", "3,7"}, "", "");
  TempFolder bare;  // no topology
  fs::create_directories(bare / "sys/devices/system/cpu");
  std::ofstream(bare / "sys/devices/system/cpu/online") << "0-3\n";
  TempFolder parked;  // efficiency cores offline, so one kind in use
  MakeTree(parked.path(), "0-7", {"0-1", "2-3", "4-5", "6-7"}, "0-7", "8-15");

  // In the hybrid tree these are two whole performance cores and one efficiency core: active is 5
  // and the fast counts fall to 4 and 2, while logical and physical still describe the whole
  // machine. In the smt tree cpu 8 is not online, so active is 4.
  const std::vector<int> some{0, 1, 2, 3, 8};
  // The expected numbers stand in the field order of CpuFacts. Hybrid has 4 paired and 8 single
  // cores, so 16 logical and 12 physical. Parked lists cpus 8-15 as efficiency cores, but online
  // stops at 7, which leaves one kind. With no online list at all, active is the size of the
  // allowed set, 5.
  struct Case {
    const char* what;
    fs::path root;
    const std::vector<int>* allowed;
    CpuFacts expect;
  } cases[] = {
      {"hybrid", hybrid.path(), nullptr, {16, 16, 12, 2, 8, 4}},
      {"hybrid, some allowed", hybrid.path(), &some, {5, 16, 12, 2, 4, 2}},
      {"smt", smt.path(), nullptr, {8, 8, 4, 1, 0, 0}},
      {"smt, some allowed", smt.path(), &some, {4, 8, 4, 1, 0, 0}},
      {"bare", bare.path(), nullptr, {4, 4, 0, 1, 0, 0}},
      {"parked", parked.path(), nullptr, {8, 8, 4, 1, 0, 0}},
      {"nothing", bare / "none", &some, {5, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    CpuFacts f = ReadCpuFacts(c.root, c.allowed);
    EXPECT_EQ(f.active, c.expect.active) << c.what;
    EXPECT_EQ(f.logical, c.expect.logical) << c.what;
    EXPECT_EQ(f.physical, c.expect.physical) << c.what;
    EXPECT_EQ(f.levels, c.expect.levels) << c.what;
    EXPECT_EQ(f.fast_logical, c.expect.fast_logical) << c.what;
    EXPECT_EQ(f.fast_physical, c.expect.fast_physical) << c.what;
  }
}

TEST(MachineQuery, Meminfo) {
  uint64_t total = 0, available = 0;
  ASSERT_TRUE(ParseMeminfo("MemTotal:       24682120 kB\nMemFree:  1 kB\nMemAvailable:   24281524 kB\n",
                           &total, &available));
  EXPECT_EQ(total, 24682120ull * 1024);
  EXPECT_EQ(available, 24281524ull * 1024);
  // MemFree is not accepted in place of the absent MemAvailable.
  EXPECT_FALSE(ParseMeminfo("MemTotal: 100 kB\nMemFree: 50 kB\n", &total, &available));
  EXPECT_FALSE(ParseMeminfo("MemTotal: 100 kB\nMemAvailable: x kB\n", &total, &available));
  // The number does not fit in 64 bits, so reading it from the stream fails before the range test.
  EXPECT_FALSE(ParseMeminfo("MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", &total, &available));
  EXPECT_FALSE(ParseMeminfo("", &total, &available));
}

TEST(Machine, CoreChoice) {
  // Zero fast counts mean that no restriction was chosen. With 4 active cores that are all
  // performance cores there is nothing to restrict, and where the physical count is unknown (0)
  // the logical count, 4, takes its place.
  struct Case {
    bool prefer;
    CpuFacts facts;
    bool qos;
    const char* line;
    int fast_logical, fast_physical;
  } cases[] = {
      {false, {16, 16, 12, 2, 8, 4}, false, "cores: all (-allcores)", 0, 0},
      {false, {8, 8, 4, 1, 0, 0}, true, "cores: all (-allcores), QoS user-initiated", 0, 0},
      {true, {8, 8, 4, 1, 0, 0}, false, "cores: all 8 (one kind of core listed)", 0, 0},
      {true, {10, 10, 6, 2, 4, 2}, false, "cores: 4 performance of 10 (by thread count)", 4, 2},
      {true, {10, 10, 0, 2, 4, 0}, true, "cores: 4 performance of 10 (by thread count), QoS user-initiated", 4, 4},
      {true, {4, 16, 12, 2, 4, 2}, false, "cores: all 4 (performance cores only already)", 0, 0},
      {true, {0, 0, 0, 1, 0, 0}, false, "cores: all 3 (one kind of core listed)", 0, 0},
  };
  for (const Case& c : cases) {
    FastCores fast;
    // The 3 is the `usable` argument; it shows only in the last case, where the active count is 0.
    EXPECT_EQ(ChooseCores(c.prefer, c.facts, c.qos, 3, &fast), c.line);
    EXPECT_EQ(fast.logical, c.fast_logical) << c.line;
    EXPECT_EQ(fast.physical, c.fast_physical) << c.line;
  }
}

TEST(Machine, ThreadsPerCoreAndMemoryRules) {
  EXPECT_EQ(ThreadsPerCoreOf(8, 4), 2);
  // Half a core's worth rounds up: (6 + 4 / 2) / 4 is 2, while 5 logical cores give 7 / 4, which
  // is 1.
  EXPECT_EQ(ThreadsPerCoreOf(6, 4), 2);
  EXPECT_EQ(ThreadsPerCoreOf(5, 4), 1);
  EXPECT_EQ(ThreadsPerCoreOf(1, 4), 1);
  EXPECT_EQ(ThreadsPerCoreOf(0, 4), 1);
  EXPECT_EQ(ThreadsPerCoreOf(8, 0), 1);
  EXPECT_EQ(MemoryLeft(100, 30), 70u);
  EXPECT_EQ(MemoryLeft(100, 100), 0u);
  // A plain unsigned subtraction would wrap to a huge amount here.
  EXPECT_EQ(MemoryLeft(100, 200), 0u);
  EXPECT_EQ(MemoryLeft(0, 0), 0u);
  // The address-space limit bounds the memory and the default threads; no limit changes nothing.
  EXPECT_EQ(MemoryWithin(8ull << 30, kNoLimit), 8ull << 30);
  EXPECT_EQ(MemoryWithin(8ull << 30, 700ull << 20), 700ull << 20);
  // With the free memory unknown, the limit alone is the answer.
  EXPECT_EQ(MemoryWithin(0, 700ull << 20), 700ull << 20);
  EXPECT_EQ(MemoryWithin(0, kNoLimit), 0u);
  // Default threads take at most half of the address space left; the budget comes from the rest.
  EXPECT_EQ(ThreadsWithin(16, kNoLimit), 16);
  // Half of 700 MiB is 350 MiB, which holds two shares of 128 MiB. Half of 10 MiB holds none, and
  // the result is raised to 1.
  EXPECT_EQ(ThreadsWithin(16, 700ull << 20), 2);
  EXPECT_EQ(ThreadsWithin(16, 1ull << 30), 4);
  EXPECT_EQ(ThreadsWithin(2, 1ull << 30), 2);
  EXPECT_EQ(ThreadsWithin(16, 10ull << 20), 1);
  EXPECT_EQ(AddressSpaceBeside(8, kNoLimit), kNoLimit);
  EXPECT_EQ(AddressSpaceBeside(4, 1ull << 30), 512ull << 20);
  // Zero workers are counted as one: 1024 - 128 is 896 MiB.
  EXPECT_EQ(AddressSpaceBeside(0, 1ull << 30), 896ull << 20);
  EXPECT_EQ(AddressSpaceBeside(16, 1ull << 30), 1u);  // never 0, which reads as unknown
  EXPECT_EQ(BudgetOf(0), 2ull << 30);
  EXPECT_EQ(BudgetOf(4ull << 30), 3ull << 30);
  // Three quarters of one byte is far below the floor of 256 MiB, which applies instead.
  EXPECT_EQ(BudgetOf(1), 256ull << 20);
}

// Limits the calling process's address space to `beyond` bytes more than it uses now.
bool LimitAddressSpace(uint64_t beyond) {
  // The first number in statm is the total mapped size in pages. The limit covers that total and
  // not just new mappings, so it has to be added to `beyond`.
  unsigned long long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return false;
  const bool read = fscanf(statm, "%llu", &pages) == 1;
  fclose(statm);
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  struct rlimit limit = {used + beyond, RLIM_INFINITY};
  // `read` is tested first, so a failed scan never sets a limit computed from 0 pages.
  return read && setrlimit(RLIMIT_AS, &limit) == 0;
}

// In a child whose address space is limited to 300 MiB beyond what it uses, that is what is left,
// and the free memory and default threads keep within it.
TEST(Machine, AddressSpaceLimitIsRead) {
  const pid_t child = fork();
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test program. The codes tell the failed step: 1 a limit was already in force, 3 it
  // could not be set, 4 and 5 the values were out of bounds.
  if (child == 0) {
    if (AddressSpaceLeft() != kNoLimit) _exit(1);
    if (!LimitAddressSpace(300ull << 20)) _exit(3);
    const uint64_t left = AddressSpaceLeft();
    // The window leaves room for what the child itself maps between measuring its size and asking
    // again.
    if (left > (300ull << 20) || left < (250ull << 20)) _exit(4);
    if (AvailableMemory() > left || UsableCores() > 2) _exit(5);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells a normal exit from death by a signal, for which the exit status has no meaning.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Under a 1 GiB address-space limit, the default workers, each holding memory of its own (its
// stack and an allocator arena), leave room for the whole default budget of blocks in flight.
TEST(Machine, WorkersAndTheirBudgetFitUnderAnAddressSpaceLimit) {
  const pid_t child = fork();
  if (child == 0) {
    if (!LimitAddressSpace(1ull << 30)) _exit(3);
    const int threads = UsableCores();
    const uint64_t budget = DefaultMemoryBudget(threads);
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool done = false;
    std::vector<void*> own(threads);  // kept until every worker has its arena
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        // Allocating inside the worker makes the allocator give this thread an arena; memory
        // handed over by the main thread would not.
        own[i] = std::malloc(4096);
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        // One condition variable serves both directions, so workers also wake when another one
        // starts; the predicate sends them back to waiting. They stay alive until the budget is
        // allocated, which keeps their stacks mapped.
        changed.wait(lock, [&] { return done; });
      });
    }
    void* blocks = nullptr;
    {
      // This scope must end before the joins: a worker needs the mutex to leave its wait, so
      // holding it there would block forever.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return started == threads; });
      // The block is never written to, so this tests address space and not physical memory.
      blocks = std::malloc(budget);
      done = true;
      changed.notify_all();
    }
    for (std::thread& t : workers) t.join();
    for (void* p : own) std::free(p);
    std::free(blocks);
    _exit(blocks != nullptr ? 0 : 4);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the budget could not be mapped beside the workers";
}

TEST(Machine, ThisMachine) {
  const std::string line = PreferFastCores(true);
  EXPECT_EQ(line.rfind("cores: ", 0), 0u) << line;
  // This second call leaves the choice at all cores for the counts below.
  EXPECT_EQ(PreferFastCores(false), "cores: all (-allcores)");
  const CpuFacts facts = MachineCpuFacts();
  EXPECT_GE(facts.active, 1);
  EXPECT_GE(UsableCores(), 1);
  // When sysfs gives no logical count, the value is compared with itself and the line checks
  // nothing.
  EXPECT_LE(UsableCores(), facts.logical > 0 ? facts.logical : UsableCores());
  EXPECT_GE(ThreadsPerCore(), 1);
  uint64_t total = 0, available = 0;
  ASSERT_TRUE(MachineMemory(&total, &available));
  const uint64_t free_now = AvailableMemory();
  EXPECT_GT(free_now, 0u);
  // Free memory changes between two readings, so the bound is the installed total and not
  // `available`.
  EXPECT_LE(free_now, total);
}

// The record a command works with: the defaults are the machine's, given values stand.
TEST(Machine, ResolvedResources) {
  const Resources defaults = ResolveResources(0, 0);
  EXPECT_EQ(defaults.threads, UsableCores());
  EXPECT_GE(defaults.memory, 256ull << 20);
  EXPECT_EQ(defaults.threads_per_core, ThreadsPerCore());
  EXPECT_TRUE(defaults.all_cores);
  const Resources given = ResolveResources(1, 5ull << 20);
  EXPECT_EQ(given.threads, 1);
  // The given 5 MiB stand although they are below 256 MiB; that floor belongs to the default
  // budget.
  EXPECT_EQ(given.memory, 5ull << 20);
  EXPECT_EQ(given.threads_per_core, ThreadsPerCore());
  // One thread counts as all cores just where one core is usable.
  EXPECT_EQ(given.all_cores, UsableCores() == 1);
  EXPECT_TRUE(ResolveResources(UsableCores() + 1, 0).all_cores);
}

}  // namespace
}  // namespace vorn
