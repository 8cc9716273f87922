// Latency of a dependent random read in a table as large as a context model's
// (one read per coded byte must wait for it, since the next byte's contexts
// depend on the byte before), with ordinary and with transparent huge pages.
// Both wall time and the thread's processor time are given: on a busy
// machine the wall clock counts the time the thread waits for a core, while
// the processor time still holds the stalls on memory, which is what bounds a
// model's speed per core. Not a test.
// The core's clock is measured too, from a chain of dependent additions, so
// that processor times convert to cycles where no cycle counter is offered
// (a virtual machine).
// Two more figures bear on fetching a model's lines ahead: the reach of the
// address translation (one line in each 4 KiB page of a run of pages, few
// enough lines for the caches, so that what grows with the pages is the cost
// of finding them; where huge pages are in effect it stays flat far beyond
// 16 MiB), and dependent reads of lines that a software prefetch asked for
// some reads before.
// Usage: latency_bench [MiB]   (default 256)
#include <sys/mman.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kMaxChains = 32;

double thread_nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e9 * double(t.tv_sec) + double(t.tv_nsec);
}

struct PerRead {
  double wall = -1;  // nanoseconds
  double cpu = -1;
};

// Time per read of `chains` walks through the table at once: one walk gives
// the latency of a read, several the rate at which the reads the models
// issue together can be served.
PerRead nanoseconds_per_read(uint64_t bytes, bool huge, int chains) {
  const uint64_t lines = bytes / 64, words = bytes / 8;
  void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  if (huge) madvise(raw, bytes, MADV_HUGEPAGE);
  auto* next = static_cast<uint64_t*>(raw);
  // One cycle through every line in random order; the walks start spread over it.
  std::vector<uint32_t> order(lines);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937_64 rng(1);
  for (uint64_t i = lines - 1; i > 0; --i) std::swap(order[i], order[rng() % (i + 1)]);
  for (uint64_t i = 0; i < lines; ++i) next[uint64_t(order[i]) * 8] = uint64_t(order[(i + 1) % lines]) * 8;
  const uint64_t reads = 20000000;
  uint64_t p[kMaxChains];
  for (int c = 0; c < chains; ++c) p[c] = uint64_t(order[lines / uint64_t(chains) * uint64_t(c)]) * 8;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = thread_nanoseconds();
  for (uint64_t i = 0; i < reads; i += uint64_t(chains))
    for (int c = 0; c < chains; ++c) p[c] = next[p[c]];
  const double cpu = thread_nanoseconds() - c0;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  munmap(raw, bytes);
  for (int c = 0; c < chains; ++c)
    if (p[c] >= words) return {};
  return {ns / double(reads), cpu / double(reads)};
}

// Processor time per dependent read of one line in each of `pages` 4 KiB
// pages in a row of a huge-page mapping, in random order.
double translation_nanoseconds(uint64_t pages) {
  const uint64_t bytes = pages * 4096;
  void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return -1;
  madvise(raw, bytes, MADV_HUGEPAGE);
  auto* next = static_cast<uint64_t*>(raw);
  std::vector<uint64_t> order(pages);
  std::iota(order.begin(), order.end(), uint64_t(0));
  std::mt19937_64 rng(2);
  for (uint64_t i = pages - 1; i > 0; --i) std::swap(order[i], order[rng() % (i + 1)]);
  // The line within each page varies too, so that the lines spread over the cache's sets.
  auto word = [&](uint64_t page) { return page * 512 + (page * 7 % 64) * 8; };
  for (uint64_t i = 0; i < pages; ++i) next[word(order[i])] = word(order[(i + 1) % pages]);
  uint64_t p = word(order[0]);
  for (uint64_t i = 0; i < 2 * pages; ++i) p = next[p];
  const uint64_t reads = 4000000;
  const double c0 = thread_nanoseconds();
  for (uint64_t i = 0; i < reads; ++i) p = next[p];
  const double cpu = thread_nanoseconds() - c0;
  munmap(raw, bytes);
  return p < bytes / 8 ? cpu / double(reads) : -1;
}

// Processor time per read of random lines of a huge-page table, each read
// waiting for the one before, with each line asked for `ahead` reads before
// it is read (0: not at all).
double prefetched_nanoseconds(uint64_t bytes, int ahead) {
  void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return -1;
  madvise(raw, bytes, MADV_HUGEPAGE);
  auto* mem = static_cast<uint64_t*>(raw);
  for (uint64_t i = 0; i < bytes / 8; i += 512) mem[i] = 0;
  const uint64_t reads = 2000000;
  std::vector<uint64_t> at(reads + 1024);
  std::mt19937_64 rng(3);
  for (auto& a : at) a = (rng() % (bytes / 64)) * 8;
  uint64_t x = 0;
  const double c0 = thread_nanoseconds();
  for (uint64_t i = 0; i < reads; ++i) {
    if (ahead > 0) __builtin_prefetch(mem + at[i + uint64_t(ahead)]);
    // Every word read is 0: the sum makes each read wait for the one before.
    x += mem[at[i] + x];
  }
  const double cpu = thread_nanoseconds() - c0;
  munmap(raw, bytes);
  return x == 0 ? cpu / double(reads) : -1;
}

// Cycles per nanosecond of processor time: each addition waits for the one
// before, one cycle apiece.
double gigahertz() {
  const uint64_t rounds = 50000000;
  uint64_t x = 0;
  const double c0 = thread_nanoseconds();
  for (uint64_t i = 0; i < rounds; ++i)
    asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                 : "+r"(x));
  const double ns = thread_nanoseconds() - c0;
  return x == 8 * rounds ? double(x) / ns : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  if (mib < 1 || mib > 65536) {
    std::fprintf(stderr, "usage: latency_bench [MiB, 1 to 65536]\n");
    return 2;
  }
  const double ghz = gigahertz();
  std::printf("core clock %.2f GHz (dependent additions)\n", ghz);
  for (bool huge : {false, true}) {
    const PerRead r = nanoseconds_per_read(mib << 20, huge, 1);
    std::printf("%6llu MiB, %s pages: %6.1f ns per dependent random read (%6.1f ns of processor time, %4.0f cycles)\n",
                (unsigned long long)mib, huge ? "huge " : "4 KiB", r.wall, r.cpu, r.cpu * ghz);
  }
  for (int chains = 2; chains <= kMaxChains; chains *= 2) {
    const PerRead r = nanoseconds_per_read(mib << 20, true, chains);
    std::printf("%6llu MiB, huge  pages, %2d reads at once: %6.1f ns per read (%6.1f ns of processor time)\n",
                (unsigned long long)mib, chains, r.wall, r.cpu);
  }
  for (uint64_t pages = 256; pages <= 65536; pages *= 4)
    std::printf("one line in each of %5llu pages (%4llu MiB, huge pages): %6.1f ns of processor time per read\n",
                (unsigned long long)pages, (unsigned long long)(pages / 256), translation_nanoseconds(pages));
  for (int ahead : {0, 16, 64, 256, 1024})
    std::printf("%6llu MiB, huge  pages, dependent reads, each line prefetched %4d reads before: %6.1f ns per read\n",
                (unsigned long long)mib, ahead, prefetched_nanoseconds(mib << 20, ahead));
  return 0;
}
