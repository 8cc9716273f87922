/*
 * Moves data between the standard streams and temporary files. DataToStdout puts the original
 * standard output on a new descriptor kept in data_stream; it has to run before CopyToStdout,
 * which fails on a null stream even for an empty file. ReadStdinArchive spools descriptor 0 into a
 * TempFile and puts its path in place of the "-" operand, so that later code opens an ordinary
 * file. The caller's holder owns that file and has to live as long as the path is used.
 */
#include "cli/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "cli/args.h"
#include "core/fs/names.h"

namespace vorn::cli {
namespace {

constexpr size_t kCopyBuffer = 1 << 20;
constexpr int kNameAttempts = 100;

FILE* data_stream = nullptr;

std::filesystem::path TempFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : folder;
}

uint64_t RandomNumber() {
  uint64_t n = 0;
  if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
    // No entropy source: fall back on something that still differs between runs and calls.
    static uint64_t counter = 0;
    // The counter, multiplied by an odd constant, keeps calls of the same process within one
    // second apart.
    n = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(time(nullptr)) ^
        (++counter * 0x9E3779B97F4A7C15ull);
  }
  return n;
}

// Creates `path` as a new empty file; errno tells why not.
bool CreateExclusive(const std::filesystem::path& path) {
  // O_EXCL fails with EEXIST on a taken name, even that of a link that leads nowhere, so no
  // existing file is opened.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

TempFile::TempFile(const std::string& name) {
  const std::filesystem::path folder = TempFolder();
  const std::string prefix = "vorn-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path_ = folder / (prefix + std::to_string(RandomNumber()) + "-" + name);
    // errno has to come out of Make as CreateExclusive left it: EEXIST leads to another number, up
    // to 100 times, and a different error ends the loop at once.
    if (!note_.Make(path_, false, [&] { return CreateExclusive(path_); })) {
      if (errno == EEXIST) continue;
      break;
    }
    made_ = true;
    return;
  }
  error_ = "cannot write the temporary file " + path_.string();
}

TempFile::~TempFile() {
  // After a failure path_ still holds the last name tried, which may belong to someone else, so
  // made_ decides.
  if (made_) unlink(path_.c_str());
}

bool DataToStdout(bool filter) {
  // Text buffered so far belongs to the old target and has to leave before descriptor 1 changes.
  fflush(stdout);
  int saved = dup(1);
  if (saved < 0) return false;
  int replacement = filter ? open("/dev/null", O_WRONLY | O_CLOEXEC) : 2;
  if (replacement < 0 || dup2(replacement, 1) < 0) {
    close(saved);
    return false;
  }
  data_stream = fdopen(saved, "wb");
  return data_stream != nullptr;
}

FILE* DataStream() { return data_stream; }

bool SpoolFrom(int fd, const std::filesystem::path& path, std::string* error) {
  // Without O_CREAT the file has to exist already, as TempFile leaves it.
  int out = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) {
    *error = "cannot write the temporary file " + path.string();
    return false;
  }
  std::vector<uint8_t> buffer(kCopyBuffer);
  // A pipe hands over whatever its writer has written so far: only a read of 0 bytes ends it.
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(out);
      *error = "cannot read standard input";
      return false;
    }
    if (got == 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
      close(out);
      *error = "cannot write the temporary file " + path.string() + " (is its disk full?)";
      return false;
    }
  }
  // Some file systems report a failed write only at close.
  if (close(out) != 0) {
    *error = "cannot write the temporary file " + path.string();
    return false;
  }
  return true;
}

bool SpoolStdin(const std::filesystem::path& path, std::string* error) {
  if (isatty(0)) {
    *error = "standard input is a terminal: pipe or redirect the data into vorn";
    return false;
  }
  return SpoolFrom(0, path, error);
}

bool CopyToStdout(const std::filesystem::path& path, std::string* error) {
  const std::string cannot_read = "cannot read the temporary file " + path.string();
  int in = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) {
    if (in >= 0) close(in);
    *error = cannot_read;
    return false;
  }
  std::vector<uint8_t> buffer(kCopyBuffer);
  // The size is taken once: a file that grows meanwhile is copied up to this length, and one that
  // shrinks ends in the read error below.
  uint64_t remaining = static_cast<uint64_t>(st.st_size);
  while (remaining > 0) {
    // A file of 1 MiB and one byte takes two passes, of 1048576 bytes and of 1.
    size_t want = remaining < kCopyBuffer ? static_cast<size_t>(remaining) : kCopyBuffer;
    size_t have = 0;
    while (have < want) {
      ssize_t got = read(in, buffer.data() + have, want - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    if (have < want) {
      close(in);
      *error = cannot_read;
      return false;
    }
    if (!data_stream || fwrite(buffer.data(), 1, want, data_stream) != want) {
      close(in);
      *error = "cannot write to standard output";
      return false;
    }
    remaining -= want;
  }
  close(in);
  // The last bytes may still sit in the stdio buffer, so a write error can first show here.
  if (!data_stream || fflush(data_stream) != 0) {
    *error = "cannot write to standard output";
    return false;
  }
  return true;
}

bool ReadStdinArchive(Args* args, std::unique_ptr<TempFile>* holder) {
  if (args->inputs.empty() || args->inputs[0] != "-") return true;
  holder->reset();
  *holder = std::make_unique<TempFile>("in");
  std::string error;
  // When the file could not be made, the comma expression copies its error and yields false.
  bool ok = (*holder)->ok() ? SpoolStdin((*holder)->path(), &error) : (error = (*holder)->error(), false);
  if (!ok) {
    fprintf(stderr, "%s\n", Printable(error).c_str());
    return false;
  }
  args->inputs[0] = (*holder)->path().string();
  args->shown_name = "stdin";
  return true;
}

}  // namespace vorn::cli
