// The deflate re-creation engine alone over some files: every deflate stream found in them
// (gzip members, zip entries, PDF and PNG streams...) is split into content and difference
// data and made again. Prints the streams, their packed, content and difference bytes, the
// difference as a share of the packed bytes, Split and Make speed in MB of content per
// second of processor time (one core) and a digest of all the difference data (equal digests
// of two builds: the same bytes); lists any stream that fails. Not a test.
//
//   deflate_remake_bench FILE...
#include <sys/resource.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/deflate/engine/remake.h"
#include "filters/deflate/find_deflate.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: deflate_remake_bench FILE...\n");
    return 1;
  }
  uint64_t streams = 0, refused = 0, wrong = 0, packed = 0, content = 0, diff_bytes = 0;
  uint64_t digest = 14695981039346656037ull;  // FNV-1a over the difference data in order
  double split_s = 0, make_s = 0;
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  };
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<vorn::DeflateStream> found;
    if (!vorn::FindDeflateStreams(bytes.data(), bytes.size(), 1, &found, true, nullptr)) continue;
    for (const vorn::DeflateStream& s : found) {
      if (s.byRecord) continue;
      const uint8_t* p = s.packed.empty() ? bytes.data() + s.offset : s.packed.data();
      size_t n = static_cast<size_t>(s.length);
      if (s.zlib) p += 2, n -= 6;  // the deflate data inside a zlib stream
      ++streams;
      std::vector<uint8_t> diff, made;
      const double t0 = cpu();
      const bool split = vorn::remake::Split(p, n, s.data.data(), s.data.size(), &diff);
      const double t1 = cpu();
      split_s += t1 - t0;
      if (!split) {
        ++refused;
        std::printf("refused: %s @%llu\n", argv[i], static_cast<unsigned long long>(s.offset));
        continue;
      }
      const bool ok = vorn::remake::Make(s.data.data(), s.data.size(), diff.data(), diff.size(), &made);
      make_s += cpu() - t1;
      if (!ok || made.size() != n || !std::equal(made.begin(), made.end(), p)) {
        ++wrong;
        std::printf("WRONG: %s @%llu\n", argv[i], static_cast<unsigned long long>(s.offset));
        continue;
      }
      packed += n;
      content += s.data.size();
      diff_bytes += diff.size();
      for (uint8_t b : diff) digest = (digest ^ b) * 1099511628211ull;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("streams\trefused\twrong\tpacked\tcontent\tdiff\tdiff_pct\tsplit_MBps\tmake_MBps\tpeak_rss_kb\tdigest\n");
  std::printf("%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%.3f\t%.1f\t%.1f\t%ld\t%016llx\n", static_cast<unsigned long long>(streams),
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(wrong),
              static_cast<unsigned long long>(packed), static_cast<unsigned long long>(content),
              static_cast<unsigned long long>(diff_bytes), packed ? 100.0 * diff_bytes / packed : 0.0,
              split_s > 0 ? content / 1e6 / split_s : 0.0, make_s > 0 ? content / 1e6 / make_s : 0.0,
              usage.ru_maxrss, static_cast<unsigned long long>(digest));
  return wrong ? 3 : 0;
}
