// The machine questions of the core: which cores to use, how many threads to run by default,
// how many hardware threads share a core, and how much memory is free.
#pragma once

#include <cstdint>
#include <string>

#include "core/fs/machine_query.h"
#include "core/model.h"

namespace vorn {

// Sets the calling thread's quality of service and decides whether later thread counts use only
// the performance cores; returns one line that tells the choice. Called once at start-up, before
// any worker thread exists and before ThreadsPerCore.
std::string PreferFastCores(bool prefer);
// The default number of worker threads, at least 1.
int UsableCores();
// Hardware threads per core, at least 1; computed once.
int ThreadsPerCore();
// The record of a command's cores and memory, after PreferFastCores: `threads` 0 takes the
// usable cores, `memory` 0 the default budget for that many workers.
Resources ResolveResources(int threads, uint64_t memory);
// An estimate of the free memory in bytes, within what the process's address-space limit
// (ulimit -v) still lets it map; 0 when unknown.
uint64_t AvailableMemory();
// The memory for blocks in flight when the caller gives none and `threads` workers run: three
// quarters of the free memory left beside the workers' own address space (the division first),
// never less than 256 MiB; 2 GiB when the free memory is unknown.
uint64_t DefaultMemoryBudget(int threads);
// The address space the process may still map under its limit; kNoLimit when it has none.
constexpr uint64_t kNoLimit = ~uint64_t{0};
uint64_t AddressSpaceLeft();

// The rules behind them, given the system's answers.
struct FastCores {
  int logical = 0;
  int physical = 0;
};
// The choice line; `fast` receives the performance-core counts when only those are to be used.
// `usable` stands in for an unknown active count.
std::string ChooseCores(bool prefer, const CpuFacts& facts, bool qos, int usable, FastCores* fast);
// (logical + physical / 2) / physical, at least 1; 1 when either is unknown.
int ThreadsPerCoreOf(int logical, int physical);
// total - used, or 0 when used reaches total or total is unknown.
uint64_t MemoryLeft(uint64_t total, uint64_t used);
// The free memory (0 when unknown) bounded by the address space left (kNoLimit when unlimited).
uint64_t MemoryWithin(uint64_t free, uint64_t address_space_left);
// A worker thread's share of the address space: its stack and its share of the allocator's
// arenas (reserved whole, used or not). By default the workers take at most half of the address
// space left, so that the blocks they code keep the other half.
constexpr uint64_t kThreadAddressSpace = 128ull << 20;
int ThreadsWithin(int threads, uint64_t address_space_left);
// The address space left for data once `threads` workers have taken their share; kNoLimit when
// there is no limit, and never 0 (which would read as unknown).
uint64_t AddressSpaceBeside(int threads, uint64_t address_space_left);
// The budget rule of DefaultMemoryBudget, given the free memory (0 when unknown).
uint64_t BudgetOf(uint64_t free);

}  // namespace vorn
