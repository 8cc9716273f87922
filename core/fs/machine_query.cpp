/*
 * Turns the text that Linux keeps in sysfs and procfs into core counts and byte counts. The
 * parsers take plain text and the sysfs reader takes a root folder, so both also work on made-up
 * input; thin wrappers apply them to the running machine. Cpu lists travel as sorted vectors
 * without duplicates, which the intersections of online, allowed and per-kind cores depend on. An
 * unreadable file gives empty text, then an empty list and a count of 0, so absence shows as a
 * number and not as an error.
 */
#include "core/fs/machine_query.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxCpu = 65535;

std::string ReadText(const fs::path& path) {
  // Reads until the stream ends and asks for no size first, because procfs files report a size of
  // 0.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int> ReadCpuList(const fs::path& path) { return ParseCpuList(ReadText(path)); }

// A decimal number of at most five digits filling the whole of `text`; -1 otherwise.
int SmallNumber(const std::string& text) {
  // The length limit keeps n at 99999 or less, so the sum below cannot overflow an int.
  if (text.empty() || text.size() > 5) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxCpu ? n : -1;
}

// A null `b` means no restriction, not an empty set. Both lists must be sorted.
std::vector<int> Intersect(const std::vector<int>& a, const std::vector<int>* b) {
  if (!b) return a;
  std::vector<int> out;
  std::set_intersection(a.begin(), a.end(), b->begin(), b->end(), std::back_inserter(out));
  return out;
}

// The number of distinct physical cores the cpus sit on; 0 when a cpu does not say.
int PhysicalCores(const fs::path& root, const std::vector<int>& cpus) {
  std::set<std::string> cores;
  for (int cpu : cpus) {
    fs::path topology = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology";
    std::vector<int> siblings = ReadCpuList(topology / "core_cpus_list");
    if (siblings.empty()) siblings = ReadCpuList(topology / "thread_siblings_list");
    // One silent cpu makes the whole count unknown, since skipping it would give a number that is
    // too low.
    if (siblings.empty()) return 0;
    // Cpus of one core list the same siblings and so build the same key: cpu 0 and cpu 1 both give
    // "0,1,", which the set keeps once.
    std::string key;
    for (int s : siblings) key += std::to_string(s) + ",";
    cores.insert(key);
  }
  return static_cast<int>(cores.size());
}

}  // namespace

std::vector<int> ParseCpuList(const std::string& text) {
  std::set<int> cpus;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && (part.back() == '\n' || part.back() == ' ')) part.pop_back();
    size_t dash = part.find('-');
    int first = SmallNumber(part.substr(0, dash));
    int last = dash == std::string::npos ? first : SmallNumber(part.substr(dash + 1));
    // Also catches half-open parts: "7-" leaves an empty text after the dash, which reads as -1
    // and is below 7.
    if (first < 0 || last < first) continue;
    for (int cpu = first; cpu <= last; ++cpu) cpus.insert(cpu);
  }
  return std::vector<int>(cpus.begin(), cpus.end());
}

CpuFacts ReadCpuFacts(const fs::path& root, const std::vector<int>* allowed) {
  CpuFacts facts;
  std::vector<int> online = ReadCpuList(root / "sys/devices/system/cpu/online");
  facts.logical = static_cast<int>(online.size());
  facts.physical = PhysicalCores(root, online);
  facts.active = static_cast<int>(Intersect(online, allowed).size());
  if (online.empty() && allowed) facts.active = static_cast<int>(allowed->size());

  // Hybrid processors: the kernel names the two kinds as separate performance-monitoring units.
  std::vector<int> fast = Intersect(ReadCpuList(root / "sys/devices/cpu_core/cpus"), &online);
  std::vector<int> slow = Intersect(ReadCpuList(root / "sys/devices/cpu_atom/cpus"), &online);
  // Decided before `allowed` narrows the list, so a process confined to performance cores still
  // learns that the machine has two kinds.
  facts.levels = (!fast.empty() && !slow.empty()) ? 2 : 1;
  if (facts.levels == 2) {
    fast = Intersect(fast, allowed);
    facts.fast_logical = static_cast<int>(fast.size());
    facts.fast_physical = PhysicalCores(root, fast);
  }
  return facts;
}

CpuFacts MachineCpuFacts() {
  std::vector<int> allowed;
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the facts are then read
  // without a restriction.
  bool known = ::sched_getaffinity(0, sizeof(set), &set) == 0;
  if (known) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
    }
  }
  CpuFacts facts = ReadCpuFacts("/", known ? &allowed : nullptr);
  if (facts.active <= 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    facts.active = online > 0 && online <= kMaxCpu ? static_cast<int>(online) : 0;
  }
  return facts;
}

bool ParseMeminfo(const std::string& text, uint64_t* total, uint64_t* available) {
  bool have_total = false, have_available = false;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    uint64_t* slot = key == "MemTotal" ? total : key == "MemAvailable" ? available : nullptr;
    if (!slot) continue;
    std::stringstream value(line.substr(colon + 1));
    uint64_t kib = 0;
    std::string unit;
    // More than 2^54 - 1 KiB would lose its top bits in the shift to bytes. After a false return
    // one of the outputs may already have been written.
    if (!(value >> kib) || !(value >> unit) || unit != "kB" || kib > (~uint64_t{0} >> 10)) return false;
    *slot = kib << 10;
    (slot == total ? have_total : have_available) = true;
  }
  return have_total && have_available;
}

bool MachineMemory(uint64_t* total, uint64_t* available) {
  return ParseMeminfo(ReadText("/proc/meminfo"), total, available);
}

bool SetUserInitiatedQos() { return false; }

}  // namespace vorn
