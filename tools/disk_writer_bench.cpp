// Writes many small files through DiskWriter and compares with `tar x` of the same files.
// Usage: disk_writer_bench [files=100000] [threads=0 (default cap)] [folder=/tmp]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/disk/disk_writer.h"

namespace fs = std::filesystem;

namespace {

// Times the writing of many small files through a DiskWriter, then `tar x` of the same files, and
// prints both rates. The tar archive is packed from the folder the writer has just filled, so the
// writer must run and finish first. Both outputs live under one folder named by process id, which
// is removed at the end.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Gives the raw status of std::system, where zero means the shell command succeeded.
int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const fs::path base = fs::path(argc > 3 ? argv[3] : "/tmp") / ("vorn-disk-bench-" + std::to_string(::getpid()));
  const int per_folder = 1000;
  fs::remove_all(base);
  fs::create_directories(base);

  // Small files of 100 to 4,195 bytes in folders of 1000.
  std::vector<uint8_t> pool(1 << 16);
  // Xorshift state: it must start nonzero, since zero would stay zero and fill the pool with
  // zeros.
  uint32_t x = 2463534242u;
  for (auto& b : pool) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  uint64_t bytes = 0;
  const fs::path ours = base / "ours";
  auto start = std::chrono::steady_clock::now();
  {
    vorn::DiskWriter writer(ours.string(), false);
    // With 0 the writer keeps its own default.
    if (threads > 0) writer.set_threads(threads);
    std::string error;
    char name[64];
    for (int i = 0; i < count; ++i) {
      // Each folder is announced before its first file: i = 1000 makes d0001, then
      // d0001/f001000.txt.
      if (i % per_folder == 0) {
        std::snprintf(name, sizeof name, "d%04d", i / per_folder);
        vorn::Entry folder;
        folder.name = name;
        folder.directory = true;
        folder.mode = 0755;
        if (!writer.Directory(folder, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 2;
      }
      vorn::Entry file;
      std::snprintf(name, sizeof name, "d%04d/f%06d.txt", i / per_folder, i);
      file.name = name;
      // Multiplying scatters the sizes repeatably: i = 0 gives 100 bytes, i = 1 gives 100 + 2481 =
      // 2581.
      file.size = 100 + (static_cast<uint64_t>(i) * 2654435761u) % 4096;
      file.mtime = 1700000000000000000 + i;
      file.mode = 0644;
      const uint8_t* data = pool.data() + (i * 7919) % (pool.size() - file.size);
      bytes += file.size;
      // The index i ties the four calls to one file; the first failure skips the rest.
      if (!writer.Open(i, file, &error) || !writer.Write(i, data, file.size, &error) ||
          !writer.Close(i, &error) || !writer.Commit(i, &error))
        return std::fprintf(stderr, "%s\n", error.c_str()), 2;
    }
    if (!writer.Finish(&error)) return std::fprintf(stderr, "%s\n", error.c_str()), 2;
  }
  // Read after the writer's scope ends, so Finish and the destructor both count.
  const double ours_seconds = Seconds(start);

  const fs::path tar = base / "files.tar";
  if (Run("tar cf '" + tar.string() + "' -C '" + ours.string() + "' .") != 0) return 2;
  // Flushes pending writes before the clock restarts, so that earlier output does not slow tar's
  // run.
  Run("sync");
  const fs::path theirs = base / "tar";
  fs::create_directories(theirs);
  start = std::chrono::steady_clock::now();
  // This time includes starting the shell and tar.
  if (Run("tar xf '" + tar.string() + "' -C '" + theirs.string() + "'") != 0) return 2;
  const double tar_seconds = Seconds(start);

  std::printf("files: %d (%.1f MB)\n", count, bytes / 1e6);
  std::printf("DiskWriter: %.2f s, %.0f files/s\n", ours_seconds, count / ours_seconds);
  std::printf("tar x:      %.2f s, %.0f files/s\n", tar_seconds, count / tar_seconds);
  fs::remove_all(base);
  return 0;
}
