/*
 * Decides how many threads to run and how much memory to use, from the processor's core counts,
 * the free memory and the address-space limit. PreferFastCores records its choice in two atomics
 * that UsableCores and ThreadsPerCore read; it has to run before the first ThreadsPerCore, which
 * keeps its value for good. ResolveResources joins the parts and fills in what the caller left
 * open. Free memory of 0 stands for unknown, and kNoLimit for an unlimited address space.
 */
#include "core/fs/machine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace vorn {

namespace {

// Written once by PreferFastCores(true) at start-up, read by the thread counts afterwards.
std::atomic<int> fast_logical{0};
std::atomic<int> fast_physical{0};

}  // namespace

// Writes *fast only when the fast cores are fewer than the active ones. With two levels, 12 active
// and 8 fast, it stores 8 and reports "8 performance of 12"; otherwise *fast stays as passed.
std::string ChooseCores(bool prefer, const CpuFacts& facts, bool qos, int usable, FastCores* fast) {
  const char* suffix = qos ? ", QoS user-initiated" : "";
  char line[128];
  int active = facts.active;
  if (!prefer) {
    std::snprintf(line, sizeof(line), "cores: all (-allcores)%s", suffix);
    return line;
  }
  bool two_kinds = facts.levels >= 2 && facts.fast_logical > 0;
  if (active > 0 && facts.fast_logical < active && two_kinds) {
    fast->logical = facts.fast_logical;
    fast->physical = facts.fast_physical > 0 ? facts.fast_physical : facts.fast_logical;
    std::snprintf(line, sizeof(line), "cores: %d performance of %d (by thread count)%s",
                  facts.fast_logical, active, suffix);
    return line;
  }
  if (active <= 0) active = usable;
  std::snprintf(line, sizeof(line), "cores: all %d (%s)%s", active,
                two_kinds ? "performance cores only already" : "one kind of core listed", suffix);
  return line;
}

int ThreadsPerCoreOf(int logical, int physical) {
  if (logical <= 0 || physical <= 0) return 1;
  // Adding half the divisor rounds to the nearest whole number: 12 logical on 8 physical give 16 /
  // 8 = 2, and 11 give 15 / 8 = 1.
  int ratio = (logical + physical / 2) / physical;
  return ratio > 1 ? ratio : 1;
}

uint64_t MemoryLeft(uint64_t total, uint64_t used) { return used >= total ? 0 : total - used; }

uint64_t MemoryWithin(uint64_t free, uint64_t address_space_left) {
  if (address_space_left == kNoLimit) return free;
  // An unknown amount must not win the minimum as 0, so the limit alone decides.
  return free == 0 ? address_space_left : std::min(free, address_space_left);
}

int ThreadsWithin(int threads, uint64_t address_space_left) {
  if (address_space_left == kNoLimit) return threads;
  // Each thread is counted twice, which leaves as much room for data as for the threads: space for
  // 10 allows 5. At least one thread is always granted.
  const uint64_t fit = address_space_left / (2 * kThreadAddressSpace);
  return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(threads, 1))));
}

uint64_t AddressSpaceBeside(int threads, uint64_t address_space_left) {
  if (address_space_left == kNoLimit) return kNoLimit;
  const uint64_t taken = static_cast<uint64_t>(std::max(threads, 1)) * kThreadAddressSpace;
  // Returns 1 when nothing is left, because BudgetOf would take 0 for unknown and grant 2 GiB
  // instead of the 256 MiB minimum.
  return address_space_left > taken ? address_space_left - taken : 1;
}

uint64_t BudgetOf(uint64_t free) {
  constexpr uint64_t kUnknown = 2ull << 30, kSmallest = 256ull << 20;
  if (free == 0) return kUnknown;
  // Dividing first keeps the product from overflowing. 8 GiB free give 6 GiB, while 300 MiB give
  // 225 MiB, which is raised to 256.
  return std::max((free / 4) * 3, kSmallest);
}

uint64_t AddressSpaceLeft() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  // The first field of statm is the size of the address space in use, in pages.
  unsigned long long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const uint64_t used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return MemoryLeft(static_cast<uint64_t>(limit.rlim_cur), used);
}

std::string PreferFastCores(bool prefer) {
  bool qos = SetUserInitiatedQos();
  CpuFacts facts = MachineCpuFacts();
  FastCores fast;
  int usable = facts.active > 0 ? facts.active : UsableCores();
  std::string line = ChooseCores(prefer, facts, qos, usable, &fast);
  if (fast.logical > 0) {
    fast_logical.store(fast.logical, std::memory_order_relaxed);
    fast_physical.store(fast.physical, std::memory_order_relaxed);
  }
  return line;
}

int UsableCores() {
  int fast = fast_logical.load(std::memory_order_relaxed);
  if (fast > 0) return ThreadsWithin(fast, AddressSpaceLeft());
  int active = MachineCpuFacts().active;
  if (active > 0) return ThreadsWithin(active, AddressSpaceLeft());
  // hardware_concurrency may return 0 when it cannot tell, and one thread is used then.
  int hardware = static_cast<int>(std::thread::hardware_concurrency());
  return ThreadsWithin(hardware > 0 ? hardware : 1, AddressSpaceLeft());
}

int ThreadsPerCore() {
  static const int value = [] {
    int fast = fast_logical.load(std::memory_order_relaxed);
    if (fast > 0) return ThreadsPerCoreOf(fast, fast_physical.load(std::memory_order_relaxed));
    CpuFacts facts = MachineCpuFacts();
    return ThreadsPerCoreOf(facts.logical, facts.physical);
  }();
  return value;
}

namespace {

uint64_t FreeMemory() {
  uint64_t total = 0, available = 0;
  if (!MachineMemory(&total, &available) || total == 0) return 0;
  return MemoryLeft(total, available < total ? total - available : 0);
}

}  // namespace

uint64_t AvailableMemory() { return MemoryWithin(FreeMemory(), AddressSpaceLeft()); }

Resources ResolveResources(int threads, uint64_t memory) {
  Resources r;
  const int usable = UsableCores();
  r.threads = threads > 0 ? threads : usable;
  // The thread count has to be settled first, since the default budget sets aside address space
  // for that many threads.
  r.memory = memory != 0 ? memory : DefaultMemoryBudget(r.threads);
  r.threads_per_core = ThreadsPerCore();
  r.all_cores = r.threads >= usable;
  return r;
}

uint64_t DefaultMemoryBudget(int threads) {
  return BudgetOf(MemoryWithin(FreeMemory(), AddressSpaceBeside(threads, AddressSpaceLeft())));
}

}  // namespace vorn
