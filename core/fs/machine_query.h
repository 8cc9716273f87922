// What the system tells about the processors and the memory, read from sysfs and procfs: the
// numbers other systems answer by name (active, logical and physical cores, the cores of the
// fastest kind, installed and free memory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {

struct CpuFacts {
  int active = 0;         // online cores this process may run on
  int logical = 0;        // online logical cores
  int physical = 0;       // distinct physical cores among them; 0 when unknown
  int levels = 0;         // kinds of core: 2 where the kernel lists performance and efficiency cores
  int fast_logical = 0;   // performance cores this process may run on, when there are two kinds
  int fast_physical = 0;  // their physical cores; 0 when unknown
};

// A kernel cpu list such as "0-3,8,10-11"; malformed parts and numbers above 65535 are dropped.
std::vector<int> ParseCpuList(const std::string& text);

// The facts below `root` ("/" for this machine); `allowed`, when given, is the set of cores the
// process may run on.
CpuFacts ReadCpuFacts(const std::filesystem::path& root, const std::vector<int>* allowed);
// This machine's facts, limited to the process's affinity.
CpuFacts MachineCpuFacts();

// MemTotal and MemAvailable of a /proc/meminfo text, in bytes.
bool ParseMeminfo(const std::string& text, uint64_t* total, uint64_t* available);
// The same for this machine.
bool MachineMemory(uint64_t* total, uint64_t* available);

// Threads have no quality-of-service classes here: false, nothing changes.
bool SetUserInitiatedQos();

}  // namespace vorn
