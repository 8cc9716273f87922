// Standard streams and temporary files: the split of standard output into data and reports, the
// spooling of standard input into a temporary file, and the copy of a finished file to the data
// stream.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/fs/temporaries.h"

namespace vorn::cli {

struct Args;

// A new, empty file of the temporary folder (TMPDIR, else the current folder) named
// "vorn-" + process id + "-" + an unpredictable number + "-" + name, created exclusively with
// owner-only permissions: a name that is already taken, a link included, is skipped and left
// alone. The destructor removes the file it made; until then it is noted as a temporary of the
// process, which a stopping signal removes.
class TempFile {
 public:
  explicit TempFile(const std::string& name);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // False when no file could be made; error() then tells why.
  bool ok() const { return made_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  std::string error_;
  TemporaryNote note_;
};

// Keeps the process's standard output for data and points descriptor 1 at standard error (in
// filter mode at /dev/null), so that report lines never mix with data.
bool DataToStdout(bool filter);
// The data stream set by DataToStdout; null before.
FILE* DataStream();

// Reads the descriptor until its end into the file at `path`.
bool SpoolFrom(int fd, const std::filesystem::path& path, std::string* error);
// Standard input into the file at `path`; refuses a terminal.
bool SpoolStdin(const std::filesystem::path& path, std::string* error);
// The file at `path` to the data stream.
bool CopyToStdout(const std::filesystem::path& path, std::string* error);
// Replaces an archive operand "-" by a temporary file holding standard input, named "stdin" in
// messages. Prints its error; false on failure.
bool ReadStdinArchive(Args* args, std::unique_ptr<TempFile>* holder);

}  // namespace vorn::cli
