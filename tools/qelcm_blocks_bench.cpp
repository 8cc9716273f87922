// Blocks side by side: the input cut into equal blocks, coded and decoded by T threads that take
// blocks from a shared counter, for each thread count asked. Prints wall, user and system time
// and the speed per busy core, so the cost of model memory (system time) and the scaling with
// threads show directly. Not a test.
// Usage: qelcm_blocks_bench [codec name] [-b<KiB>] [-t<T,T,...>] [-r<rounds>] folder-or-file...
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "core/switches.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Times {
  double wall = 0, user = 0, sys = 0;
};

// RUSAGE_SELF sums the processor time of all the process's threads, finished ones included, so
// workers are counted after their join. The wall value counts from an arbitrary epoch; use it
// through since().
Times now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  Times t;
  t.wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  t.user = double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec);
  t.sys = double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
  return t;
}

Times since(const Times& a) {
  const Times b = now();
  return Times{b.wall - a.wall, b.user - a.user, b.sys - a.sys};
}

void append_path(const fs::path& p, std::vector<uint8_t>* all) {
  std::vector<fs::path> files;
  if (fs::is_directory(p)) {
    for (const auto& e : fs::recursive_directory_iterator(p))
      if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
  } else {
    files.push_back(p);
  }
  // Sorted within one argument, while the arguments keep their command-line order, so the block
  // cuts fall in the same places on each run.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    all->insert(all->end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

// Runs body(i) for every block on t threads; returns false when a body did.
template <class Body>
bool side_by_side(size_t n, int t, Body body) {
  // fetch_add gives each index to one thread, so no block is coded twice and a slow block does not
  // hold up the others. Every thread overshoots once to learn that the work is over: 5 blocks on 3
  // threads leave the counter at 8.
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto loop = [&] {
    // A failed block is noted but stops nothing, so the timing still covers all n blocks.
    for (size_t i; (i = next.fetch_add(1)) < n;)
      if (!body(i)) ok = false;
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the loop too; T1 creates no thread at all.
  for (int k = 1; k < t; ++k) pool.emplace_back(loop);
  loop();
  // The workers use this function's locals by reference, so they must end before it returns. The
  // join also makes their results visible to the caller.
  for (std::thread& th : pool) th.join();
  return ok;
}

void print(const char* what, int t, const Times& x, double mb) {
  // 100 MB in 2 s of wall and 16 s of processor time prints 50 MB/s and 6.25 MB/s per cpu s. The
  // 1e-9 floor avoids dividing by zero when a run is too short for the processor clock.
  std::printf("  %-7s T%-2d wall %7.2f s  user %7.2f  sys %6.2f (%4.1f %%)  %6.2f MB/s  %5.2f MB/s per cpu s\n", what, t,
              x.wall, x.user, x.sys, 100.0 * x.sys / std::max(1e-9, x.user + x.sys), mb / x.wall,
              mb / std::max(1e-9, x.user + x.sys));
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  std::string name = "qelcm-bal";
  uint64_t block = 1 << 20;
  std::vector<int> threads{1, 8};
  int rounds = 1;
  bool text = false;
  std::vector<uint8_t> data;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("-b", 0) == 0) {
      block = std::strtoull(a.c_str() + 2, nullptr, 10) << 10;
    } else if (a == "-text") {
      // Must be tested before the -t prefix, which it shares, or it would be parsed as a thread
      // list.
      text = true;
    } else if (a.rfind("-t", 0) == 0) {
      // A list replaces the default counts: -t1,8 parses 1, steps over the comma, then parses 8.
      // Counts below 1 are raised to 1.
      threads.clear();
      for (const char* p = a.c_str() + 2; *p;) {
        char* end = nullptr;
        threads.push_back(std::max(1, int(std::strtol(p, &end, 10))));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
      }
    } else if (a.rfind("-r", 0) == 0) {
      rounds = std::max(1, std::atoi(a.c_str() + 2));
    } else if (a.find('/') == std::string::npos && !fs::exists(a)) {
      // A word without a slash that names nothing on disk is the codec; an existing file or folder
      // of that name would be read as input instead.
      name = a;
    } else {
      append_path(a, &data);
    }
  }
  std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
  // A block size of zero, as from -b0 or -b without digits, has to be refused before the division
  // below.
  if (!codec || data.empty() || block == 0) {
    std::fprintf(stderr, "usage: qelcm_blocks_bench [codec] [-b<KiB>] [-t<T,...>] [-r<rounds>] [-text] input...\n");
    return 1;
  }
  // Rounded up so that the tail gets its own block: 2.5 MiB in 1 MiB blocks gives 3, the last
  // holding 0.5 MiB.
  const size_t n = (data.size() + block - 1) / block;
  const double mb = double(data.size()) / 1e6;
  std::printf("%s: %zu bytes in %zu blocks of %llu KiB, %s hint, %d round(s)\n", name.c_str(), data.size(), n,
              (unsigned long long)(block >> 10), text ? "text" : "binary", rounds);
  // Sized once before any thread starts; each block writes just its own element, so no lock is
  // needed.
  std::vector<std::vector<uint8_t>> packed(n);
  for (int r = 0; r < rounds; ++r) {
    for (int t : threads) {
      vorn::BlockHint hint;
      hint.text = text;
      Times t0 = now();
      bool ok = side_by_side(n, t, [&](size_t i) {
        packed[i].clear();
        const size_t len = std::min<uint64_t>(block, data.size() - i * block);
        return codec->Encode(data.data() + i * block, len, hint, &packed[i]);
      });
      const Times enc = since(t0);
      size_t total = 0;
      for (const auto& p : packed) total += p.size();
      print("encode", t, enc, mb);
      t0 = now();
      // The encode result is joined after the call, so decoding runs and is timed even when an
      // encode failed.
      ok = side_by_side(n, t, [&](size_t i) {
             const size_t len = std::min<uint64_t>(block, data.size() - i * block);
             // Allocating this buffer and comparing it with the input fall inside the timed part,
             // so they count in the decode figures.
             std::vector<uint8_t> back(len);
             return codec->Decode(packed[i].data(), packed[i].size(), back.data(), len, nullptr) &&
                    std::equal(back.begin(), back.end(), data.begin() + i * block);
           }) && ok;
      print("decode", t, since(t0), mb);
      std::printf("  -> %zu bytes%s\n", total, ok ? "" : "  ROUND TRIP FAILED");
    }
  }
  return 0;
}
