// Helpers of the disk tests: files with exact contents and times, shell commands, and an
// extraction driven through the entry writer calls.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/disk/disk_reader.h"
#include "core/disk/disk_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace vorn::disktest {

namespace fs = std::filesystem;

using testfiles::Slurp;
using testfiles::Spill;

// The umask is read once per process; the disk tests set the one they expect before anything runs.
inline const mode_t kUmask = [] {
  ::umask(022);
  return mode_t{022};
}();

// `n` random bytes as a file's contents; other seeds give other bytes.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  const std::vector<uint8_t> bytes = testdata::Random(n, seed);
  return std::string(bytes.begin(), bytes.end());
}

inline void SetTime(const fs::path& path, int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = ns / 1000000000;
  times[1].tv_nsec = ns % 1000000000;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline int64_t TimeOf(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

inline int ModeOf(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Runs a shell command; its exit code, with standard output and error in `output`.
inline int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every path below `root`, sorted.
inline std::vector<std::string> Everything(const fs::path& root) {
  std::vector<std::string> all;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    all.push_back(it->path().string());
  std::sort(all.begin(), all.end());
  return all;
}

// The names directly in `folder`, sorted.
inline std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline Entry FileEntry(const std::string& name, uint64_t size, int64_t mtime = 0, int mode = -1) {
  Entry e;
  e.name = name;
  e.size = size;
  e.mtime = mtime;
  e.mode = mode;
  return e;
}

inline Entry FolderEntry(const std::string& name, int mode = -1) {
  Entry e;
  e.name = name;
  e.directory = true;
  e.mode = mode;
  return e;
}

inline Entry LinkEntry(const std::string& name, const std::string& target) {
  Entry e;
  e.name = name;
  e.link = target;
  return e;
}

// One whole file through Open, Write (in pieces of `chunk` bytes), Close and Commit.
inline bool PutFile(DiskWriter* writer, size_t index, const Entry& entry, const std::string& data,
                    std::string* error, size_t chunk = 1 << 16) {
  if (!writer->Open(index, entry, error)) return false;
  for (size_t at = 0; at < data.size(); at += chunk) {
    size_t n = std::min(chunk, data.size() - at);
    if (!writer->Write(index, reinterpret_cast<const uint8_t*>(data.data()) + at, n, error))
      return false;
  }
  return writer->Close(index, error) && writer->Commit(index, error);
}

// Extracts collected entries: folders, then files read through `reader` in entry order (read
// ahead as planned), then links, then Finish. Pieces vary in size so that buffers are crossed
// at many offsets.
inline bool Extract(const std::vector<Entry>& entries, EntryReader* reader, DiskWriter* writer,
                    std::string* error) {
  std::vector<std::pair<uint32_t, uint64_t>> plan;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].directory && !entries[i].IsLink())
      plan.emplace_back(static_cast<uint32_t>(i), entries[i].size);
  reader->ReadAhead(plan);
  for (const Entry& e : entries)
    if (e.directory && !writer->Directory(e, error)) return false;
  std::vector<uint8_t> buffer;
  const size_t chunks[] = {1 << 20, 65536, 333, 1 << 22, 7};
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.directory || e.IsLink()) continue;
    if (!writer->Open(i, e, error)) return false;
    size_t chunk = chunks[i % 5];
    if (chunk == 7 && e.size > 100000) chunk = 70001;
    for (uint64_t at = 0; at < e.size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, e.size - at));
      buffer.resize(n);
      if (!reader->Read(i, at, buffer.data(), n)) {
        *error = "cannot read " + e.name;
        return false;
      }
      if (!writer->Write(i, buffer.data(), n, error)) return false;
      at += n;
    }
    if (!writer->Close(i, error) || !writer->Commit(i, error)) return false;
  }
  for (const Entry& e : entries)
    if (e.IsLink() && !writer->Link(e, error)) return false;
  return writer->Finish(error);
}

}  // namespace vorn::disktest
