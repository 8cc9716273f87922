// What fresh memory costs this machine: a mapping of the given size is written once a page
// (first touch: the kernel finds and clears pages; under a hypervisor that took back freed
// memory, the host backs them again), then cleared again with memset (what a worker pays for a
// model it keeps), then given back and mapped again at once (pages the kernel still holds).
// With and without huge-page advice. Prints CPU seconds per GiB, user and system apart, so that
// a system-time share can be told apart from the program's own work. Not a test.
// Usage: page_cost_bench [MiB] [rounds]
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct Cpu {
  double user = 0, sys = 0;
};

Cpu Now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return {r.ru_utime.tv_sec + r.ru_utime.tv_usec * 1e-6, r.ru_stime.tv_sec + r.ru_stime.tv_usec * 1e-6};
}

void Report(const char* what, const Cpu& a, const Cpu& b, double gib) {
  std::printf("  %-28s user %6.3f  sys %6.3f  s/GiB\n", what, (b.user - a.user) / gib, (b.sys - a.sys) / gib);
}

constexpr uint64_t kHuge = uint64_t(1) << 21;

// n bytes on a 2 MiB boundary, marked for huge pages when asked; *raw is what to unmap (n + 2 MiB).
uint8_t* Map(uint64_t n, bool huge, void** raw) {
  void* p = mmap(nullptr, n + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  *raw = p;
  uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1));
  if (huge) madvise(q, n, MADV_HUGEPAGE);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  if (mib == 0 || rounds < 1) {
    std::fprintf(stderr, "usage: page_cost_bench [MiB] [rounds]\n");
    return 2;
  }
  const uint64_t n = mib << 20;
  const double gib = double(n) / double(1 << 30);
  for (const bool huge : {true, false}) {
    std::printf("%s, %llu MiB:\n", huge ? "huge-page advice" : "small pages", static_cast<unsigned long long>(mib));
    for (int r = 0; r < rounds; ++r) {
      void* raw = nullptr;
      uint8_t* p = Map(n, huge, &raw);
      if (p == nullptr) {
        std::fprintf(stderr, "mmap failed\n");
        return 1;
      }
      const Cpu t0 = Now();
      for (uint64_t i = 0; i < n; i += 4096) p[i] = 1;
      const Cpu t1 = Now();
      std::memset(p, 0, n);
      const Cpu t2 = Now();
      munmap(raw, n + kHuge);
      Report(r == 0 ? "first touch" : "touch after giving back", t0, t1, gib);
      if (r == 0) Report("clearing kept pages", t1, t2, gib);
    }
  }
  return 0;
}
