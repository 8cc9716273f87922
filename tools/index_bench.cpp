// Index benchmark: the bytes an archive's own index takes per file, for the entries of real
// folder trees, and the time to list an archive of that many entries.
//
//   index_bench WORK_DIR COUNT INPUT...
//
// Collects the inputs as vorn does and keeps the first COUNT entries. Reports:
//   - the header tables of those entries (real sizes, one stream per class, 64 MiB blocks)
//     plain, packed by "bsc-e2" and by the tables codec, and the index as the compression
//     driver writes it (front header, end byte, end record and trailer);
//   - an archive of an empty copy of the entries (every file 0 bytes), its size and the time
//     to list it; the same empty copy, made on disk in WORK_DIR, archived by 7z (7zz -mx=9,
//     links stored as links) and zpaq (-m4, which leaves links out) when they are installed,
//     with their sizes and listing times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "compress/archive_writing.h"
#include "compress/compress.h"
#include "core/codec.h"
#include "core/disk/collect.h"
#include "core/format/archive_reader.h"
#include "core/format/container.h"
#include "core/fs/names.h"
#include "core/memory_io.h"
#include "core/switches.h"
#include "core/tables/tables_codec.h"
#include "tests/support/table_samples.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Makes the empty copy of the entries under `root`: folders, empty files and links with
// their times and modes.
bool EmptyCopy(const std::vector<Entry>& entries, const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  for (const Entry& e : entries) {
    const fs::path p = root / e.name;
    fs::create_directories(p.parent_path(), ec);
    if (e.directory) {
      fs::create_directories(p, ec);
    } else if (e.IsLink()) {
      if (symlink(e.link.c_str(), p.c_str()) != 0) return false;
    } else {
      std::ofstream(p, std::ios::binary);
    }
    if (e.mode >= 0 && !e.IsLink()) chmod(p.c_str(), e.directory ? (e.mode | 0700) : e.mode);
  }
  // Times last, deepest first, so that creating children does not move their folders' times.
  for (size_t i = entries.size(); i-- > 0;) {
    const Entry& e = entries[i];
    const timespec t = {static_cast<time_t>(e.mtime / 1000000000), static_cast<long>(e.mtime % 1000000000)};
    const timespec times[2] = {t, t};
    utimensat(AT_FDCWD, (root / e.name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

// Runs a shell command, returning its wall time, or -1 when it failed.
double Timed(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return Since(start);
}

uint64_t FileSize(const fs::path& p) {
  std::error_code ec;
  const uint64_t size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

void Row(const char* what, uint64_t bytes, size_t files, const char* note = "") {
  std::printf("  %-44s %12llu bytes %9.2f bytes/entry %s\n", what, static_cast<unsigned long long>(bytes),
              static_cast<double>(bytes) / files, note);
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  if (argc < 4) {
    std::fprintf(stderr, "usage: index_bench WORK_DIR COUNT INPUT...\n");
    return 1;
  }
  const fs::path work = argv[1];
  const size_t count = std::strtoull(argv[2], nullptr, 10);
  std::vector<std::string> inputs(argv + 3, argv + argc);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  if (!CollectInputs(inputs, &entries, &paths, &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Names the archive refuses (a backslash, for one) are left out, as vorn would refuse them.
  std::erase_if(entries, [](const Entry& e) { return !SafeArchiveName(e.name); });
  if (entries.size() > count) entries.resize(count);
  const size_t n = entries.size();
  std::printf("%zu entries from", n);
  for (const std::string& in : inputs) std::printf(" %s", in.c_str());
  std::printf("\n");

  // The index of the real tree.
  const std::vector<StreamReport> streams = testtables::StreamsByClass(entries);
  Settings settings;
  settings.tier = FindTier("balanced");
  std::vector<uint8_t> plain;
  if (!WriteHeaderTables(&plain, settings, settings.tier, entries, {}, streams, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const uint8_t* body = plain.data() + kHeaderBytes;
  const size_t body_size = plain.size() - kHeaderBytes - 4;
  std::vector<uint8_t> bsc, by_tables;
  BlockHint text;
  text.text = true;
  Clock::time_point start = Clock::now();
  MakeCodec("bsc-e2")->Encode(body, body_size, text, &bsc);
  const double bsc_seconds = Since(start);
  start = Clock::now();
  std::vector<tables::StreamStat> stats;
  tables::Encode(body, body_size, false, true, &by_tables, &stats);
  const double tables_seconds = Since(start);

  MemoryArchive written;
  std::vector<uint8_t> copy;
  start = Clock::now();
  if (!WriteHeader(written, settings, entries, {}, streams, &copy, &error)) return 2;
  const uint64_t front = written.Tell();
  const std::vector<BlockReport> blocks = testtables::SampleBlocks(entries, streams, 64ull << 20, front);
  MemoryArchive end;
  if (!WriteEnd(end, settings, copy, blocks, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const double write_seconds = Since(start);

  std::printf("index of the real tree (%zu blocks):\n", blocks.size());
  Row("header tables, plain", body_size, n);
  char note[96];
  std::snprintf(note, sizeof note, "(%.3f s)", bsc_seconds);
  Row("header tables, bsc-e2", bsc.size(), n, note);
  std::snprintf(note, sizeof note, "(%.3f s)", tables_seconds);
  Row("header tables, tables codec", by_tables.size(), n, note);
  Row("front header as written", front, n);
  std::snprintf(note, sizeof note, "(method %d)", end.bytes().at(1));
  Row("end byte, end record and trailer", end.Tell(), n, note);
  std::snprintf(note, sizeof note, "(written in %.3f s)", write_seconds);
  Row("whole index", front + end.Tell(), n, note);
  std::printf("  largest columns of the tables codec's payload:\n");
  std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  for (size_t i = 0; i < stats.size() && i < 8; ++i)
    std::printf("    %-18s raw %10llu  coded %9llu  method %d\n", stats[i].name.c_str(),
                static_cast<unsigned long long>(stats[i].raw_length), static_cast<unsigned long long>(stats[i].bytes),
                stats[i].method);

  // An archive of the empty copy, and its listing.
  std::vector<Entry> empty = entries;
  for (Entry& e : empty)
    if (!e.directory && !e.IsLink()) e.size = 0;
  std::vector<std::vector<uint8_t>> no_bytes(n);
  MemoryReader reader(&no_bytes);
  MemoryArchive archive;
  Settings store;
  store.codec = "store";
  start = Clock::now();
  if (!Compress(empty, reader, store, archive, nullptr, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const double compress_seconds = Since(start);
  fs::create_directories(work);
  const fs::path qel = work / "empty.qel";
  std::ofstream(qel, std::ios::binary).write(reinterpret_cast<const char*>(archive.bytes().data()),
                                             static_cast<std::streamsize>(archive.Tell()));
  double list_seconds = 1e9;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    std::ifstream in(qel, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryArchive source(std::move(bytes));
    ArchiveInfo info;
    if (!List(source, &info, &error) || info.entries.size() != n) {
      std::fprintf(stderr, "cannot list: %s\n", error.c_str());
      return 2;
    }
    list_seconds = std::min(list_seconds, Since(start));
  }
  std::printf("archives of an empty copy (every file 0 bytes):\n");
  std::snprintf(note, sizeof note, "(made in %.3f s, listed in %.3f s)", compress_seconds, list_seconds);
  Row("vorn (store, index packed)", archive.Tell(), n, note);

  const fs::path tree = work / "tree";
  if (!EmptyCopy(entries, tree)) {
    std::fprintf(stderr, "cannot make the empty copy in %s\n", tree.c_str());
    return 2;
  }
  const std::string members = "$(ls -A " + tree.string() + ")";
  struct Peer {
    const char* name;
    const char* tool;
    std::string archive, make, list;
  };
  const fs::path a7 = work / "empty.7z", az = work / "empty.zpaq";
  fs::remove(a7);
  fs::remove(az);
  const Peer peers[] = {
      {"7z (7zz a -mx=9 -snl)", "7zz", a7.string(),
       "cd " + tree.string() + " && 7zz a -t7z -mx=9 -snl " + a7.string() + " " + members + " > /dev/null",
       "7zz l " + a7.string() + " > /dev/null"},
      {"zpaq (zpaq a -m4)", "zpaq", az.string(),
       "cd " + tree.string() + " && zpaq a " + az.string() + " " + members + " -m4 > /dev/null 2>&1",
       "zpaq l " + az.string() + " > /dev/null 2>&1"},
  };
  for (const Peer& p : peers) {
    if (std::system((std::string("command -v ") + p.tool + " > /dev/null").c_str()) != 0) {
      std::printf("  %-44s not installed\n", p.name);
      continue;
    }
    const double made = Timed(p.make);
    double listed = 1e9;
    for (int round = 0; round < 3; ++round) listed = std::min(listed, Timed(p.list));
    std::snprintf(note, sizeof note, "(made in %.3f s, listed in %.3f s)", made, listed);
    Row(p.name, FileSize(p.archive), n, note);
  }
  return 0;
}
